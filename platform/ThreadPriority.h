#pragma once

// Scheduling of audio threads: a device thread asks for real-time (SCHED_FIFO) priority so that a busy
// desktop does not starve it; where the system refuses (no RLIMIT_RTPRIO, containers) the thread keeps its
// normal priority, which is only a risk of drop-outs, never a failure.

namespace qb {

// For the calling thread; true when real-time priority was granted.
bool RaiseToRealtimePriority() noexcept;

// The process's priority: high gives every thread of the process (and the threads it starts later) the nice
// value ProcessHighNice, normal gives them 0. Lowering the nice value needs CAP_SYS_NICE or a large enough
// RLIMIT_NICE; false when the system refused it for any thread (those keep what they had).
constexpr int ProcessHighNice = -10;
bool SetProcessPriorityHigh(bool high) noexcept;

} // namespace qb
