/*
 * Implements the queue behind TCallbackSynchronizer. Add appends under FLock and then posts. DoIt
 * pops one record under the lock and runs the handler only after releasing it. Clear and Count use
 * the same mutex.
 */
#include "protocol/CallbackSynchronizer.h"

#include "base/LogFile.h"

#include <exception>
#include <optional>
#include <string_view>
#include <utility>

namespace qb {

namespace {

constexpr std::string_view DoItSource = "TCallbackSynchronizer.DoIt";

// Adds the record's type to the warning when a record had already been taken before the failure.
void LogHandlerException(std::string_view className, std::string_view message,
                         const std::optional<std::uint32_t>& takenType) {
    if (takenType)
        LogFmt(lvWarning, lcAll, DoItSource, "Exception %1: %2 ##doing %3##", {className, message, *takenType});
    else
        LogFmt(lvWarning, lcAll, DoItSource, "Exception %1: %2 ", {className, message});
}

} // namespace

TCallbackSynchronizer::TCallbackSynchronizer(TPostHook post, THandler handler)
    : FPost(std::move(post)), FHandler(std::move(handler)) {}

TCallbackSynchronizer::~TCallbackSynchronizer() {
    Clear();
}

void TCallbackSynchronizer::Add(TCallbackRecord record) {
    {
        std::lock_guard lock(FLock);
        FRecords.push_back(std::move(record));
    }
    // Outside the lock: a hook that dispatches at once (DoIt on this thread) must not deadlock.
    if (FPost) FPost();
}

bool TCallbackSynchronizer::DoIt() {
    // takenType is set only after a record is popped. DoIt therefore returns true even when the
    // handler threw, and false when the queue was empty.
    std::optional<std::uint32_t> takenType;
    try {
        std::optional<TCallbackRecord> record;
        {
            std::lock_guard lock(FLock);
            if (!FRecords.empty()) {
                record.emplace(std::move(FRecords.front()));
                FRecords.pop_front();
            }
        }
        if (!record) return false;
        takenType = record->Type();
        if (FHandler) FHandler(*record);
    } catch (const std::exception& e) {
        LogHandlerException(ExceptionClassName(e), e.what(), takenType);
    } catch (...) {
        LogHandlerException("unknown", "", takenType);
    }
    return takenType.has_value();
}

void TCallbackSynchronizer::Clear() {
    std::deque<TCallbackRecord> dropped;
    {
        std::lock_guard lock(FLock);
        // Swapping into a local means the records are destroyed after the lock is released, so
        // their destructors do not run while FLock is held.
        dropped.swap(FRecords);
    }
}

std::size_t TCallbackSynchronizer::Count() const {
    std::lock_guard lock(FLock);
    return FRecords.size();
}

TCallbackSink TCallbackSynchronizer::Sink() {
    return [this](const std::uint8_t* record, std::size_t size) {
        Add(TCallbackRecord(ByteSpan(record, size)));
        // Always returns true, so the producer sees every record as accepted.
        return true;
    };
}

} // namespace qb
