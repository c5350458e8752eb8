/*
 * Formats log lines as "time,thread,level,category,source,message" and filters them by sets of
 * levels and categories. TClientLogFile holds lines in memory while it is buffering and writes
 * them once StartLogging opens the file. The file is locked and emptied on opening, and each line
 * goes out in its own write. A process-wide atomic pointer, with an owner object that outlives
 * main, lets the free Log functions reach the installed log from any thread. Installing, removing
 * and the owner's destruction all clear or publish that pointer before ownership changes.
 */
#include "base/LogFile.h"

#include "base/AsciiText.h"
#include "base/Exception.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

constexpr std::string_view BannerRule = "---------------------------------------------------------------"; // 63

// Replaces every occurrence left to right; the inserted text is not searched again in this pass.
std::string ReplaceAllNoCase(std::string_view text, std::string_view pattern, std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    // Example: text "%1 and %1", pattern "%1" and replacement "x" give "x and x". Since `from`
    // moves past each hit, the search never runs over the text it has already passed.
    for (std::size_t hit = FindIgnoringCase(text, pattern, 0); hit != std::string_view::npos;
         hit = FindIgnoringCase(text, pattern, from)) {
        out.append(text.substr(from, hit - from));
        out.append(replacement);
        from = hit + pattern.size();
    }
    out.append(text.substr(from));
    return out;
}

std::string TwoDigits(int value) {
    char buf[16];
    // Zero-padded to two digits; the year is passed in modulo 100, so only its last two digits
    // show.
    std::snprintf(buf, sizeof buf, "%02d", value);
    return buf;
}

// Written with release and read with acquire, so a thread that sees the pointer also sees the
// fully built log.
constinit std::atomic<TClientLogFile*> GLogFile{nullptr};

// Owns the installed log; at process exit it is unhooked first, so late writers find nothing, then
// destroyed (closing banner).
struct TLogOwner {
    std::unique_ptr<TClientLogFile> Log;
    // The pointer is cleared in the destructor body; the Log member is destroyed only after that,
    // so its closing banner is written while no late caller can reach it.
    ~TLogOwner() { GLogFile.store(nullptr, std::memory_order_release); }
};
TLogOwner GLogOwner;

} // namespace

std::string_view LogLevelText(TLogLevel level) noexcept {
    switch (level) {
    case lvDebug:
        return "DEBUG";
    case lvWarning:
        return "WARNING";
    case lvError:
        return "ERROR";
    case lvAll:
        return "ALL";
    }
    return "";
}

std::string_view LogCategoryText(TLogCategory category) noexcept {
    switch (category) {
    case lcImportant:
        return "Important";
    case lcAll:
        return "All";
    case lcUsefull:
        return "Usefull";
    case lcProcedureInfo:
        return "ProcedureInfo";
    case lcCommands:
        return "Commands";
    case lcInfo:
        return "Info";
    }
    return "";
}

std::string TLogArg::Text() const {
    if (const auto* i = std::get_if<std::int64_t>(&FValue)) return std::to_string(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&FValue)) return std::to_string(*u);
    return std::get<std::string>(FValue);
}

std::string FormatArgs(std::string_view fmt, const TLogArgs& args) {
    std::string result(fmt);
    // Arguments replace %1, %2 and so on in turn, each pass working on the result of the one
    // before. Example: "Exception %1: %2" with {"EStreamError", "full"} becomes "Exception
    // EStreamError: full".
    for (std::size_t i = 0; i < args.size(); ++i)
        result = ReplaceAllNoCase(result, "%" + std::to_string(i + 1), args[i].Text());
    return result;
}

std::string FormatLogTime(const TLogTime& time) {
    return FormatLogTimeShort(time) + ":" + TwoDigits(time.Second);
}

std::string FormatLogTimeShort(const TLogTime& time) {
    return TwoDigits(time.Day) + "-" + TwoDigits(time.Month) + "-" + TwoDigits(time.Year % 100) + " " +
           TwoDigits(time.Hour) + ":" + TwoDigits(time.Minute);
}

std::string FormatLogLine(const TLogTime& time, std::int64_t threadId, TLogLevel level, TLogCategory category,
                          std::string_view source, std::string_view msg) {
    std::string line = FormatLogTime(time);
    line += ',';
    line += std::to_string(threadId);
    line += ',';
    line += LogLevelText(level);
    line += ',';
    line += LogCategoryText(category);
    line += ',';
    line += source;
    line += ',';
    line += msg;
    return line;
}

TLogTime LocalLogTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the local time cannot be had, a default-built TLogTime is used instead.
    if (::localtime_r(&now, &local) == nullptr) return {};
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::int64_t CurrentThreadId() noexcept {
    return static_cast<std::int64_t>(::gettid());
}

// ---- TLogObject ----

TLogObject::TLogObject(std::string fileName, TLogLevels levels, TLogCategories categories) noexcept
    : FLevels(levels.Byte()), FCategories(categories.Byte()), FFileName(std::move(fileName)) {}

void TLogObject::Log(TLogLevel level, TLogCategory category, std::string_view source, std::string_view msg) {
    // The filter is checked before DoLog, so a line that is filtered out is never formatted.
    if (IsEnabled(level, category)) DoLog(msg, source, level, category);
}

void TLogObject::LogFmt(TLogLevel level, TLogCategory category, std::string_view source, std::string_view fmt,
                        const TLogArgs& args) {
    if (IsEnabled(level, category)) DoLog(FormatArgs(fmt, args), source, level, category);
}

void TLogObject::SetFilter(TLogLevels levels, TLogCategories categories) noexcept {
    FLevels.store(levels.Byte(), std::memory_order_relaxed);
    FCategories.store(categories.Byte(), std::memory_order_relaxed);
}

bool TLogObject::IsEnabled(TLogLevel level, TLogCategory category) const noexcept {
    TLogLevels levels = Levels();
    // lvAll in the level set lets every level through, and lcAll does the same for categories.
    if (!levels.Contains(level) && !levels.Contains(lvAll)) return false;
    TLogCategories categories = Categories();
    return categories.Contains(lcAll) || categories.Contains(category);
}

// ---- TClientLogFile ----

TClientLogFile::TClientLogFile(std::string fileName, TLogLevels levels, TLogCategories categories,
                               TLogEnvironment environment)
    : TLogObject(std::move(fileName), levels, categories), FEnvironment(std::move(environment)) {}

// CloseFile runs again after LogEnd; it returns at once when the file is already closed, so this
// covers the case where LogEnd threw before closing.
TClientLogFile::~TClientLogFile() {
    try {
        LogEnd();
    } catch (...) {
        // Out of memory while building the banner: the file is still closed below.
    }
    std::lock_guard lock(FLock);
    CloseFile();
}

TLogTime TClientLogFile::Now() const {
    // The environment can supply the clock and the thread id; without them, local time and gettid
    // are used.
    return FEnvironment.Now ? FEnvironment.Now() : LocalLogTime();
}

std::int64_t TClientLogFile::ThreadId() const {
    return FEnvironment.ThreadId ? FEnvironment.ThreadId() : CurrentThreadId();
}

void TClientLogFile::DoLog(std::string_view msg, std::string_view source, TLogLevel level, TLogCategory category) {
    // The formatted line keeps its level and category, so a buffered line is filtered by the
    // filter in force when it is finally written.
    FilteredWrite(FormatLogLine(Now(), ThreadId(), level, category, source, msg), level, category);
}

void TClientLogFile::LogStart() {
    // Banners go through RawWrite and so pass no level or category filter.
    RawWrite(BannerRule);
    RawWrite("-------------- log started at " + FormatLogTimeShort(Now()) + " -------------");
    RawWrite(BannerRule);
}

void TClientLogFile::LogEnd() {
    RawWrite(BannerRule);
    RawWrite("--------------- log ended at " + FormatLogTimeShort(Now()) + " --------------");
    RawWrite(BannerRule);
    std::lock_guard lock(FLock);
    // Once the file is closed, later lines are dropped, because writes happen only while the file
    // is open.
    CloseFile();
}

void TClientLogFile::LogMemory(TLogLevel level, TLogCategory category, std::string_view source, const void*,
                               std::size_t, std::int32_t) {
    DoLog(" !!! LogMemory not supported yet !!!", source, level, category);
}

void TClientLogFile::Enter(TLogLevel level, TLogCategory category, std::string_view source, std::string_view msg) {
    DoLog(std::string(" Entered ").append(msg), source, level, category);
}

void TClientLogFile::EnterFmt(TLogLevel level, TLogCategory category, std::string_view source, std::string_view fmt,
                              const TLogArgs& args) {
    DoLog(" Entered " + FormatArgs(fmt, args), source, level, category);
}

void TClientLogFile::Leave(TLogLevel level, TLogCategory category, std::string_view source, std::string_view msg) {
    DoLog(std::string(" Left ").append(msg), source, level, category);
}

void TClientLogFile::LeaveFmt(TLogLevel level, TLogCategory category, std::string_view source, std::string_view fmt,
                              const TLogArgs& args) {
    DoLog(" Left " + FormatArgs(fmt, args), source, level, category);
}

void TClientLogFile::StartLogging() {
    std::lock_guard lock(FLock);
    // Buffering is switched off before the replay, so the replayed lines go to the file instead of
    // back into FPendingLines.
    FBuffering = false;
    FEnabled = true;
    OpenFile();
    for (const TPendingLine& entry : FPendingLines) {
        if (entry.Raw)
            RawWrite(entry.Line);
        else
            FilteredWrite(entry.Line, static_cast<TLogLevel>(entry.Level), static_cast<TLogCategory>(entry.Category));
    }
    FPendingLines.clear();
    FPendingLines.shrink_to_fit();
}

void TClientLogFile::StopLogging() {
    std::lock_guard lock(FLock);
    // Pending lines are thrown away; an already open file stays open.
    FBuffering = false;
    FEnabled = false;
    FPendingLines.clear();
    FPendingLines.shrink_to_fit();
}

bool TClientLogFile::Enabled() const {
    std::lock_guard lock(FLock);
    return FEnabled;
}

bool TClientLogFile::Buffering() const {
    std::lock_guard lock(FLock);
    return FBuffering;
}

bool TClientLogFile::FileOpen() const {
    std::lock_guard lock(FLock);
    return FFileOpen;
}

std::size_t TClientLogFile::PendingCount() const {
    std::lock_guard lock(FLock);
    return FPendingLines.size();
}

void TClientLogFile::RawWrite(std::string_view line) {
    std::lock_guard lock(FLock);
    if (!FEnabled) return;
    if (FBuffering) {
        FPendingLines.push_back({std::string(line), true, 0, 0});
        return;
    }
    if (FFileOpen) WriteLineToFile(line);
}

void TClientLogFile::FilteredWrite(std::string_view line, TLogLevel level, TLogCategory category) {
    std::lock_guard lock(FLock);
    if (!FEnabled) return;
    if (FBuffering) {
        FPendingLines.push_back({std::string(line), false, level, category});
        return;
    }
    // Lines are filtered here as well as in Log, because buffered and direct callers both end up
    // here.
    if (FFileOpen && IsEnabled(level, category)) WriteLineToFile(line);
}

void TClientLogFile::WriteLineToFile(std::string_view line) noexcept {
    std::string buffer;
    try {
        buffer.reserve(line.size() + 2);
        // Each line ends with CRLF; if the buffer cannot be allocated, the line is dropped.
        buffer.append(line).append("\r\n");
    } catch (...) {
        return;
    }
    // One write per line; a short write (nearly full disk) is completed, a failure is dropped: logging
    // must never disturb its writers.
    const char* p = buffer.data();
    std::size_t left = buffer.size();
    while (left > 0) {
        ssize_t n = ::write(FLogStream, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void TClientLogFile::OpenFile() noexcept {
    if (FFileOpen) return;
    // Not O_TRUNC: while another instance holds the log we must leave its file alone, so the lock is
    // taken first and the file emptied only then.
    int fd = ::open(FileName().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return;
    // A non-blocking exclusive lock: if another instance holds it, the file stays closed and lines
    // are dropped.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    struct stat st {};
    // Only a regular file is emptied; a device or a pipe named as the log is left as it is.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return;
        }
        if (::fchmod(fd, 0600) != 0) {
            // Not ours to change (another owner); the log is still usable.
        }
    }
    FLogStream = fd;
    FFileOpen = true;
}

void TClientLogFile::CloseFile() noexcept {
    if (!FFileOpen) return;
    ::close(FLogStream);
    FLogStream = -1;
    FFileOpen = false;
}

// ---- The process-wide log ----

TClientLogFile* LogFile() noexcept {
    return GLogFile.load(std::memory_order_acquire);
}

std::unique_ptr<TClientLogFile> InstallLogFile(std::unique_ptr<TClientLogFile> log) noexcept {
    // The pointer is published before the swap; the previous log is returned, and if the caller
    // discards it, it is destroyed and writes its closing banner.
    GLogFile.store(log.get(), std::memory_order_release);
    std::swap(GLogOwner.Log, log);
    return log;
}

std::unique_ptr<TClientLogFile> RemoveLogFile() noexcept {
    GLogFile.store(nullptr, std::memory_order_release);
    // The pointer is cleared before ownership leaves, so no caller reaches a log that is about to
    // be destroyed.
    return std::move(GLogOwner.Log);
}

void Log(TLogLevel level, TLogCategory category, std::string_view source, std::string_view msg) {
    if (TClientLogFile* log = LogFile()) log->Log(level, category, source, msg);
}

void LogFmt(TLogLevel level, TLogCategory category, std::string_view source, std::string_view fmt,
            const TLogArgs& args) {
    if (TClientLogFile* log = LogFile()) log->LogFmt(level, category, source, fmt, args);
}

bool LogEnabled(TLogLevel level, TLogCategory category) noexcept {
    TClientLogFile* log = LogFile();
    return log != nullptr && log->IsEnabled(level, category);
}

std::string_view ExceptionClassName(const std::exception& e) noexcept {
    // Only exceptions derived from qb::Exception report their own class name.
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
    return "std::exception";
}

void LogException(std::string_view source, const std::exception& e) {
    LogFmt(lvWarning, lcAll, source, "Exception %1: %2", {ExceptionClassName(e), std::string_view(e.what())});
}

bool HasDebugSwitch(int argc, const char* const* argv) noexcept {
    if (argv == nullptr) return false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Scanning stops at the first argument that is not an option. Example: "-x -d host" finds
        // the switch, but "host -d" does not; the match ignores case.
        if (arg == nullptr || arg[0] != '-') break;
        if (SameTextIgnoringCase(arg, "-D") || SameTextIgnoringCase(arg, "--DEBUG")) return true;
    }
    return false;
}

std::filesystem::path DefaultLogPath() {
    std::filesystem::path dir = paths::ProgramDir();
    // The program's own folder is used only when it is neither an installed location nor
    // unwritable; otherwise the state folder is used.
    if (paths::IsInstalledProgramDir(dir) || !paths::IsWritableDir(dir)) dir = paths::StateDir();
    return dir / "QBClient.log";
}

void ApplyLogLevel(TClientLogFile& log, int logLevel) {
    // Example: 2 enables warnings and errors in every category; 0 or less clears the filter and
    // stops logging without starting it.
    switch (logLevel) {
    case 1:
        log.SetFilter({lvError}, {lcAll});
        break;
    case 2:
        log.SetFilter({lvWarning, lvError}, {lcAll});
        break;
    case 3:
        log.SetFilter({lvDebug, lvWarning, lvError}, {lcAll});
        break;
    default:
        if (logLevel <= 0) {
            log.SetFilter({}, {});
            log.StopLogging();
            return;
        }
        // Only a damaged settings file holds a value above 3: open the log with every level, so whatever
        // went wrong is on record.
        log.SetFilter({lvAll}, {lcAll});
        break;
    }
    log.StartLogging();
}

} // namespace qb
