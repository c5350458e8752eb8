#pragma once

// Scheduling of audio threads: a device thread asks for real-time (SCHED_FIFO) priority so that a busy
// desktop does not starve it; where the system refuses (no RLIMIT_RTPRIO, containers) the thread keeps its
// normal priority, which is only a risk of drop-outs, never a failure.

namespace qb {

// For the calling thread; true when real-time priority was granted.
bool RaiseToRealtimePriority() noexcept;

} // namespace qb
