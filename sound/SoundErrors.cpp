/*
 * Holds one process-wide error reporter behind a mutex: setting it swaps the new one in and hands
 * back the old one, and reporting copies it under the lock and calls the copy outside the lock.
 */
#include "sound/SoundErrors.h"

#include <mutex>

namespace qb {

namespace {
std::mutex ReporterLock;
TSoundErrorReporter& Reporter() {
    static TSoundErrorReporter reporter;
    return reporter;
}
} // namespace

TSoundErrorReporter SetSoundErrorReporter(TSoundErrorReporter reporter) {
    std::lock_guard lock(ReporterLock);
    std::swap(Reporter(), reporter);
    return reporter;
}

void ReportSoundError(const std::string& message) {
    TSoundErrorReporter reporter;
    {
        std::lock_guard lock(ReporterLock);
        reporter = Reporter();
    }
    if (reporter) reporter(message);
}

} // namespace qb
