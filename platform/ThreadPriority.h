#pragma once

// Thread scheduling. A device thread asks for real-time (SCHED_FIFO) priority so that a busy desktop does not
// starve it; network threads ask for the highest normal priority. Where the system refuses (no RLIMIT_RTPRIO or
// RLIMIT_NICE, containers) a thread keeps its normal priority, which is only a risk of delays, never a failure.

namespace qb {

// For the calling thread; true when real-time priority was granted.
bool RaiseToRealtimePriority() noexcept;

// For the calling thread: the highest of the normal priorities, ThreadHighestBoost nice steps above what it
// has, for network threads that must not wait behind the other normal threads. Not real-time: a busy network
// thread can never starve the desktop or delay the audio threads. Needs CAP_SYS_NICE or a large enough
// RLIMIT_NICE; true when granted. SetProcessPriorityHigh later sets such a thread like every other.
constexpr int ThreadHighestBoost = 5;
bool RaiseToHighestPriority() noexcept;

// The process's priority: high gives every thread of the process (and the threads it starts later) the nice
// value ProcessHighNice, normal gives them 0. Lowering the nice value needs CAP_SYS_NICE or a large enough
// RLIMIT_NICE; false when the system refused it for any thread (those keep what they had).
constexpr int ProcessHighNice = -10;
bool SetProcessPriorityHigh(bool high) noexcept;

} // namespace qb
