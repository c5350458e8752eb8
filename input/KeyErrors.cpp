#include "input/KeyErrors.h"

#include <mutex>
#include <utility>

namespace qb {

namespace {
std::mutex ReporterLock;
TKeyErrorReporter& Reporter() {
    static TKeyErrorReporter reporter;
    return reporter;
}
} // namespace

TKeyErrorReporter SetKeyErrorReporter(TKeyErrorReporter reporter) {
    std::lock_guard lock(ReporterLock);
    std::swap(Reporter(), reporter);
    return reporter;
}

void ReportKeyError(const std::string& message) {
    TKeyErrorReporter reporter;
    {
        std::lock_guard lock(ReporterLock);
        reporter = Reporter();
    }
    // Called outside the lock: an error box may run a nested event loop that reports again.
    if (reporter) reporter(message);
}

} // namespace qb
