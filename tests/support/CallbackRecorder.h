/*
 * Gathers every callback record handed to its sink under one mutex, so a test thread can wait for
 * records of a type to arrive and then read them back decoded, in arrival order. Sink feeds
 * FRecords and signals FChanged; the query methods read FRecords under the same lock.
 */
#pragma once

// Collects every callback record a client raises, for tests.

#include "protocol/CallbackRecords.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace qb::testing {

class TCallbackRecorder {
public:
    // The lambda captures this, so the recorder must outlive every client that holds the sink; it
    // always returns true, and each record wakes any WaitFor.
    TCallbackSink Sink() {
        return [this](const std::uint8_t* data, std::size_t size) {
            std::lock_guard lock(FLock);
            FRecords.emplace_back(ByteSpan(data, size));
            FChanged.notify_all();
            return true;
        };
    }
    std::vector<std::uint32_t> Types() {
        std::lock_guard lock(FLock);
        std::vector<std::uint32_t> out;
        for (const auto& r : FRecords) out.push_back(r.Type());
        return out;
    }
    // Counts from the snapshot Types returns, so the lock is not held while counting.
    std::size_t Count(std::uint32_t type) {
        auto types = Types();
        return static_cast<std::size_t>(std::count(types.begin(), types.end(), type));
    }
    // Counts every record of the type since the last Clear, earlier arrivals included; returns
    // false if fewer than count are there when timeoutMs runs out.
    bool WaitFor(std::uint32_t type, int timeoutMs, std::size_t count = 1) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return static_cast<std::size_t>(std::count_if(FRecords.begin(), FRecords.end(),
                                                          [&](const auto& r) { return r.Type() == type; })) >= count;
        });
    }
    // The fields of every record of T's type, in order.
    template <class T>
    std::vector<T> All() {
        std::lock_guard lock(FLock);
        std::vector<T> out;
        for (const auto& r : FRecords)
            if (auto fields = ReadCallbackRecord<T>(r)) out.push_back(*fields);
        return out;
    }
    template <class T>
    std::optional<T> First() {
        // Builds the whole decoded list on each call and takes its front; Last takes its back.
        auto all = All<T>();
        if (all.empty()) return std::nullopt;
        return all.front();
    }
    template <class T>
    std::optional<T> Last() {
        auto all = All<T>();
        if (all.empty()) return std::nullopt;
        return all.back();
    }
    // After Clear, a WaitFor waits only for records that arrive afterwards.
    void Clear() {
        std::lock_guard lock(FLock);
        FRecords.clear();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TCallbackRecord> FRecords;
};

} // namespace qb::testing
