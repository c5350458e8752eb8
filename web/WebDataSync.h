#pragma once

// The stored web data ("WebDataSync V2.0 beta 1": a 32-bit length and that many bytes of name=value
// lines joined by CR LF) and the schedule of the blacklist download.
//
// Threading: the configuration file and these helpers are used on the user-interface thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

class TConfigFile;
struct TWebGetResult;

inline constexpr std::string_view WebDataLastTryDate = "LastTryDate";   // "yyyymmddhh", local time
inline constexpr std::string_view WebDataLastSyncDate = "LastSyncDate"; // "yyyymmdd", local date
inline constexpr std::string_view WebDataBlacklist = "ip_blacklist";

inline constexpr std::string_view BlacklistPath = "/index_abuselist2.php";
// The blacklist host when QUILLBACK_WEB names none: the local web stand-in.
inline constexpr std::string_view DefaultWebHost = "http://127.0.0.1:45649";

// A list of lines name=value; names compare without regard to ASCII case, the first match counts.
class TWebDataList {
public:
    // Lines split at CR LF, CR or LF; a final line end adds no empty line.
    static TWebDataList FromText(std::string_view text);
    // Every line followed by CR LF.
    std::string Text() const;

    // The value of the first line named `name`, "" when none.
    std::string Value(std::string_view name) const;
    // Replaces the first line named `name` or appends one; an empty value removes the line. Carriage
    // returns and line feeds are dropped from the value, so one value stays one line.
    void SetValue(std::string_view name, std::string_view value);

    const std::vector<std::string>& Lines() const noexcept { return FLines; }
    friend bool operator==(const TWebDataList&, const TWebDataList&) = default;

private:
    std::vector<std::string> FLines;
};

// The section's list; a missing section is an empty list, a damaged length takes the bytes that are there.
TWebDataList ReadWebDataSync(TConfigFile& config);
// Replaces the section's body (does not save the file).
void WriteWebDataSync(TConfigFile& config, const TWebDataList& list);

// A local calendar time.
struct TLocalTime {
    int Year = 2000;
    int Month = 1; // 1..12
    int Day = 1;   // 1..31
    int Hour = 0;  // 0..23
    int Minute = 0;
    int Second = 0;

    friend bool operator==(const TLocalTime&, const TLocalTime&) = default;
};

// Where the schedule takes "now" from; tests inject a fixed time.
class ILocalClock {
public:
    virtual ~ILocalClock() = default;
    virtual TLocalTime Now() const = 0;
};

class TSystemLocalClock final : public ILocalClock {
public:
    TLocalTime Now() const override;
};

// Seconds from 0001-01-01 00:00 on the proleptic Gregorian calendar; for differences only.
std::int64_t LocalTimeSeconds(const TLocalTime& time) noexcept;

std::string FormatSyncDate(const TLocalTime& time); // "yyyymmdd"
std::string FormatTryDate(const TLocalTime& time);  // "yyyymmddhh"
// Characters 1-8 (and 9-10 for the hour) as digits of a real date; anything after them is ignored.
std::optional<TLocalTime> ParseSyncDate(std::string_view text);
std::optional<TLocalTime> ParseTryDate(std::string_view text);

// No download within a day of the last successful one, nor within an hour of the last attempt.
bool BlacklistSyncDue(const TWebDataList& webData, const TLocalTime& now);
bool BlacklistSyncDue(TConfigFile& config, const ILocalClock& clock);

// The blacklist host: QUILLBACK_WEB when set and not empty, else DefaultWebHost. Trailing "/" dropped.
std::string WebHost(const char* environmentValue);
std::string WebHost();
// The host with BlacklistPath.
std::string BlacklistAddress(std::string_view host);

// The main-thread end of a blacklist download: always records the attempt, on success also the sync date
// and the list; then writes the section and saves the configuration file.
void StoreBlacklistResult(TConfigFile& config, const TWebGetResult& result, const TLocalTime& now);

} // namespace qb
