#pragma once

// Hands callback records from any thread to one consumer thread (the window's), in order, one record
// per post. Add queues a record and calls the post hook, which arranges one later call of DoIt on the
// consumer thread (a queued call in the window, a loop step in the headless client).
//
// Threading: Add and Clear may be called from any thread. DoIt runs the handler outside the lock, so a
// handler may Add records itself. The post hook runs on the adding thread, outside the lock.

#include "protocol/CallbackRecords.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace qb {

class TCallbackSynchronizer {
public:
    using TPostHook = std::function<void()>;
    using THandler = std::function<void(const TCallbackRecord&)>;

    TCallbackSynchronizer(TPostHook post, THandler handler);
    TCallbackSynchronizer(const TCallbackSynchronizer&) = delete;
    TCallbackSynchronizer& operator=(const TCallbackSynchronizer&) = delete;
    // Records still queued are discarded unread.
    ~TCallbackSynchronizer();

    // Queues `record` and posts once. An exception from the post hook reaches the caller; the record
    // stays queued and is handed on by a later DoIt.
    void Add(TCallbackRecord record);
    // Hands the oldest record to the handler; false when none was queued. An exception from the handler
    // is logged as a warning and swallowed.
    bool DoIt();
    // Discards every queued record.
    void Clear();
    std::size_t Count() const;

    // A sink that copies each record it is given into this synchronizer and returns true. It refers to
    // this object: it must not be used after the synchronizer is destroyed.
    TCallbackSink Sink();

private:
    TPostHook FPost;
    THandler FHandler;
    mutable std::mutex FLock;
    std::deque<TCallbackRecord> FRecords;
};

} // namespace qb
