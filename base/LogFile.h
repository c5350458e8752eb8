#pragma once

// The diagnostic log. Every subsystem writes through the process-wide `LogFile()` with `Log` / `LogFmt`;
// the object buffers its lines in memory until the user's log level is known (StartLogging / StopLogging).
//
// Threading: writers may call from any thread. Formatting and line building run on the writer's thread
// without a lock; every write to the pending list or the file holds the object's re-entrant lock, so lines
// never interleave. The filter sets are single bytes read without the lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qb {

enum TLogLevel : std::uint8_t { lvDebug = 0, lvWarning = 1, lvError = 2, lvAll = 3 };

enum TLogCategory : std::uint8_t {
    lcImportant = 0,
    lcAll = 1,
    lcUsefull = 2,
    lcProcedureInfo = 3,
    lcCommands = 4,
    lcInfo = 5
};

// "DEBUG", "WARNING", ...; "" for a value outside the table.
std::string_view LogLevelText(TLogLevel level) noexcept;
// "Important", "All", ...; "" for a value outside the table.
std::string_view LogCategoryText(TLogCategory category) noexcept;

// A set of up to eight enum members in one byte: bit n stands for member n.
template <class E> class TByteSet {
public:
    constexpr TByteSet() noexcept = default;
    constexpr TByteSet(std::initializer_list<E> members) noexcept {
        for (E m : members)
            Include(m);
    }
    static constexpr TByteSet FromByte(std::uint8_t bits) noexcept {
        TByteSet s;
        s.FBits = bits;
        return s;
    }
    constexpr TByteSet& Include(E member) noexcept {
        if (static_cast<unsigned>(member) < 8)
            FBits = static_cast<std::uint8_t>(FBits | (1u << static_cast<unsigned>(member)));
        return *this;
    }
    constexpr bool Contains(E member) const noexcept {
        return static_cast<unsigned>(member) < 8 && (FBits >> static_cast<unsigned>(member) & 1u) != 0;
    }
    constexpr std::uint8_t Byte() const noexcept { return FBits; }
    constexpr bool Empty() const noexcept { return FBits == 0; }
    friend constexpr bool operator==(TByteSet, TByteSet) noexcept = default;

private:
    std::uint8_t FBits = 0;
};

using TLogLevels = TByteSet<TLogLevel>;
using TLogCategories = TByteSet<TLogCategory>;

// The filter of the debug switch and of a failed start-up.
inline constexpr TLogLevels DebugLogLevels{lvDebug, lvWarning, lvError};
inline constexpr TLogCategories AllLogCategories{lcAll};

// One argument of a formatted message: an integer (written in decimal) or a text.
class TLogArg {
public:
    template <class T>
    requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)&&(!std::is_same_v<T, char>)TLogArg(T value)
        : FValue(ToVariant(value)) {}
    TLogArg(const char* text) : FValue(std::string(text != nullptr ? text : "")) {}
    TLogArg(std::string_view text) : FValue(std::string(text)) {}
    TLogArg(std::string text) : FValue(std::move(text)) {}

    std::string Text() const;

private:
    using TValue = std::variant<std::int64_t, std::uint64_t, std::string>;
    template <class T> static TValue ToVariant(T value) {
        if constexpr (std::is_signed_v<T>)
            return static_cast<std::int64_t>(value);
        else
            return static_cast<std::uint64_t>(value);
    }
    TValue FValue;
};

using TLogArgs = std::vector<TLogArg>;

// Replaces %1, %2, ... by the arguments in order: every occurrence in the current result, so a later
// argument also sees text an earlier one produced. A placeholder without an argument stays as written.
std::string FormatArgs(std::string_view fmt, const TLogArgs& args);

// Wall-clock time of a log line, already in local time.
struct TLogTime {
    int Year = 2000;
    int Month = 1; // 1..12
    int Day = 1;   // 1..31
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
};

// "dd-mm-yy hh:nn:ss"
std::string FormatLogTime(const TLogTime& time);
// "dd-mm-yy hh:nn" (banners)
std::string FormatLogTimeShort(const TLogTime& time);
// "<time>,<tid>,<LEVEL>,<Category>,<Source>,<Msg>" without line end; nothing is quoted or escaped.
std::string FormatLogLine(const TLogTime& time, std::int64_t threadId, TLogLevel level, TLogCategory category,
                          std::string_view source, std::string_view msg);

// Where time stamps and thread ids come from; tests replace both. Empty members use the real sources.
struct TLogEnvironment {
    std::function<TLogTime()> Now;
    std::function<std::int64_t()> ThreadId;
};

TLogTime LocalLogTime();
std::int64_t CurrentThreadId() noexcept; // the kernel's id of the calling thread

// The abstract log writer.
class TLogObject {
public:
    TLogObject(std::string fileName, TLogLevels levels, TLogCategories categories) noexcept;
    TLogObject(const TLogObject&) = delete;
    TLogObject& operator=(const TLogObject&) = delete;
    virtual ~TLogObject() = default;

    virtual void DoLog(std::string_view msg, std::string_view source, TLogLevel level, TLogCategory category) = 0;
    virtual void LogEnd() {}
    virtual void LogStart() = 0;
    virtual void Log(TLogLevel level, TLogCategory category, std::string_view source, std::string_view msg);
    virtual void LogFmt(TLogLevel level, TLogCategory category, std::string_view source, std::string_view fmt,
                        const TLogArgs& args);
    virtual void LogMemory(TLogLevel level, TLogCategory category, std::string_view source, const void* data,
                           std::size_t size, std::int32_t extra) = 0;
    virtual void Enter(TLogLevel level, TLogCategory category, std::string_view source, std::string_view msg) = 0;
    virtual void EnterFmt(TLogLevel level, TLogCategory category, std::string_view source, std::string_view fmt,
                          const TLogArgs& args) = 0;
    virtual void Leave(TLogLevel level, TLogCategory category, std::string_view source, std::string_view msg) = 0;
    virtual void LeaveFmt(TLogLevel level, TLogCategory category, std::string_view source, std::string_view fmt,
                          const TLogArgs& args) = 0;

    void SetFilter(TLogLevels levels, TLogCategories categories) noexcept;
    bool IsEnabled(TLogLevel level, TLogCategory category) const noexcept;

    TLogLevels Levels() const noexcept { return TLogLevels::FromByte(FLevels.load(std::memory_order_relaxed)); }
    TLogCategories Categories() const noexcept {
        return TLogCategories::FromByte(FCategories.load(std::memory_order_relaxed));
    }
    const std::string& FileName() const noexcept { return FFileName; }

private:
    std::atomic<std::uint8_t> FLevels;
    std::atomic<std::uint8_t> FCategories;
    std::string FFileName;
};

// The log file "QBClient.log". Starts buffering; StartLogging opens the file and flushes the buffer
// through the filter, StopLogging discards it and keeps the log silent. Owns the open file.
class TClientLogFile : public TLogObject {
public:
    TClientLogFile(std::string fileName, TLogLevels levels, TLogCategories categories,
                   TLogEnvironment environment = {});
    // Writes the closing banner (when the file is open) and closes the file.
    ~TClientLogFile() override;

    void DoLog(std::string_view msg, std::string_view source, TLogLevel level, TLogCategory category) override;
    void LogEnd() override;
    void LogStart() override;
    void LogMemory(TLogLevel level, TLogCategory category, std::string_view source, const void* data, std::size_t size,
                   std::int32_t extra) override;
    void Enter(TLogLevel level, TLogCategory category, std::string_view source, std::string_view msg) override;
    void EnterFmt(TLogLevel level, TLogCategory category, std::string_view source, std::string_view fmt,
                  const TLogArgs& args) override;
    void Leave(TLogLevel level, TLogCategory category, std::string_view source, std::string_view msg) override;
    void LeaveFmt(TLogLevel level, TLogCategory category, std::string_view source, std::string_view fmt,
                  const TLogArgs& args) override;

    void StartLogging();
    void StopLogging();

    bool Enabled() const;
    bool Buffering() const;
    bool FileOpen() const;
    std::size_t PendingCount() const;

private:
    struct TPendingLine {
        std::string Line;
        bool Raw = false;
        std::uint8_t Level = 0;
        std::uint8_t Category = 0;
    };

    void RawWrite(std::string_view line);
    void FilteredWrite(std::string_view line, TLogLevel level, TLogCategory category);
    void WriteLineToFile(std::string_view line) noexcept; // caller holds FLock
    void OpenFile() noexcept;                             // caller holds FLock
    void CloseFile() noexcept;                            // caller holds FLock
    TLogTime Now() const;
    std::int64_t ThreadId() const;

    TLogEnvironment FEnvironment;
    mutable std::recursive_mutex FLock;
    std::vector<TPendingLine> FPendingLines;
    bool FEnabled = true;
    bool FBuffering = true;
    int FLogStream = -1; // file descriptor, valid only while FFileOpen
    bool FFileOpen = false;
};

// ---- The process-wide log ----

// The installed log, or nullptr before installation (the free helpers below then write nowhere).
TClientLogFile* LogFile() noexcept;
// Installs `log` as the process-wide log and returns the one it replaces. Install before the writers
// start and remove only after they have stopped: writers use the object without further locking.
std::unique_ptr<TClientLogFile> InstallLogFile(std::unique_ptr<TClientLogFile> log) noexcept;
// Uninstalls the log and hands it back; destroying it writes the closing banner.
std::unique_ptr<TClientLogFile> RemoveLogFile() noexcept;

void Log(TLogLevel level, TLogCategory category, std::string_view source, std::string_view msg);
void LogFmt(TLogLevel level, TLogCategory category, std::string_view source, std::string_view fmt,
            const TLogArgs& args);
// Whether a line of this level and category would be written; lets hot paths skip building arguments.
bool LogEnabled(TLogLevel level, TLogCategory category) noexcept;

// Class name for the "Exception %1: %2" convention: ClassName() of a qb::Exception, else "std::exception".
std::string_view ExceptionClassName(const std::exception& e) noexcept;
// Logs a caught exception: "Exception <class>: <message>" at lvWarning, lcAll, with `source` the catcher.
void LogException(std::string_view source, const std::exception& e);

// True when one of the leading hyphen arguments (argv[1] on, up to the first that does not start with
// "-") is "-D" or "--DEBUG" in any letter case.
bool HasDebugSwitch(int argc, const char* const* argv) noexcept;

// "QBClient.log" beside the program when that folder is writable and not an install prefix's bin/ (a build tree,
// a portable copy), else in the user's state folder.
std::filesystem::path DefaultLogPath();

// Applies the stored LogLevel option: 0 none (also any negative value), 1 errors, 2 warnings, 3 debug.
void ApplyLogLevel(TClientLogFile& log, int logLevel);

} // namespace qb
