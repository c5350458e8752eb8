/*
 * Keeps the web data, name=value lines stored as one length-prefixed text in the config's
 * WebDataSync section, and decides when the blacklist should be fetched again. TWebDataList holds
 * the lines in order; FromText and Text convert them to and from CRLF text, and Value and SetValue
 * match names without regard to ASCII case. StoreBlacklistResult reads the section, records the
 * try date and, on success, the sync date and list text, then writes it back and saves the config.
 * BlacklistSyncDue compares those stored dates with the local time, counted in seconds from a
 * civil-day formula.
 */
#include "web/WebDataSync.h"

#include "base/AsciiText.h"
#include "base/ConfigFile.h"
#include "web/WebGet.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace qb {

namespace {

constexpr std::int64_t SecondsPerHour = 3600;
constexpr std::int64_t SecondsPerDay = 24 * SecondsPerHour;

std::string_view NameOf(std::string_view line) {
    // The whole line is returned when it holds no '='.
    return line.substr(0, line.find('='));
}

// Digits at [from, from + count) of `text`, or -1.
int DigitsAt(std::string_view text, std::size_t from, std::size_t count) {
    // Too short or non-digit text gives -1, which then fails the range checks of its caller.
    if (text.size() < from + count) return -1;
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool IsLeapYear(int year) noexcept {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) noexcept {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Only called once ValidDate has checked the month, so days[month - 1] stays in range.
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool ValidDate(int year, int month, int day) noexcept {
    // The && order checks the month range before the day count is looked up; a -1 year from
    // DigitsAt fails the first test.
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

// Days from 0001-01-01 (day 0); Howard Hinnant's civil-days arithmetic shifted to year 1.
std::int64_t DaysFromCivil(int year, int month, int day) noexcept {
    // Years are counted from March, so January and February belong to the previous year and the
    // leap day falls at the end.
    std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = y / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (month + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Subtracting 306 moves day 0 from the March start to 1 January of year 1: year 1, month 1,
    // day 1 gives y 0, mp 10, doy 306, so 306 - 306 = 0.
    return era * 146097 + doe - 306;
}

std::int64_t AbsDifference(std::int64_t a, std::int64_t b) noexcept {
    // The difference is taken in either direction, so a clock set back also counts as distance.
    return a > b ? a - b : b - a;
}

} // namespace

// ---- TWebDataList ----

TWebDataList TWebDataList::FromText(std::string_view text) {
    TWebDataList list;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            // A final line without a break is kept, and a trailing break adds no empty line.
            list.FLines.emplace_back(text.substr(start));
            break;
        }
        list.FLines.emplace_back(text.substr(start, end - start));
        // CR LF is one break, and a lone CR or LF is one break each; "a\r\rb" gives "a", "", "b",
        // so empty lines are kept.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return list;
}

std::string TWebDataList::Text() const {
    std::string text;
    for (const std::string& line : FLines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::string TWebDataList::Value(std::string_view name) const {
    for (const std::string& line : FLines) {
        std::size_t eq = line.find('=');
        // The first line with the name wins; lines without '=' never match.
        if (eq != std::string::npos && SameTextIgnoringCase(NameOf(line), name)) return line.substr(eq + 1);
    }
    return {};
}

void TWebDataList::SetValue(std::string_view name, std::string_view value) {
    std::string line(name);
    line += '=';
    for (char c : value)
        if (c != '\r' && c != '\n') line.push_back(c);
    // Line breaks are dropped so a value cannot split into lines; a value left empty after that
    // removes the name instead.
    const bool remove = line.size() == name.size() + 1;
    for (auto it = FLines.begin(); it != FLines.end(); ++it) {
        // Only the first matching line is replaced or removed; later duplicates stay.
        if (it->find('=') == std::string::npos || !SameTextIgnoringCase(NameOf(*it), name)) continue;
        if (remove)
            FLines.erase(it);
        else
            *it = std::move(line);
        // Returning right after erase means the invalidated iterator is never advanced.
        return;
    }
    if (!remove) FLines.push_back(std::move(line));
}

TWebDataList ReadWebDataSync(TConfigFile& config) {
    TMemoryStream* section = config.GetSection(sections::WebDataSync, false);
    // The section is not created on read, so a missing one just gives an empty list.
    if (section == nullptr) return {};
    section->SetPosition(0);
    std::uint32_t length = 0;
    // The section holds a 32-bit length followed by that many text bytes.
    if (!section->ReadValue(length)) return {};
    ByteSpan bytes = section->Bytes().subspan(section->Position());
    // A stored length larger than the bytes present is clamped, so a short section yields the text
    // it has.
    const std::size_t take = std::min<std::size_t>(length, bytes.size());
    return TWebDataList::FromText(std::string_view(reinterpret_cast<const char*>(bytes.data()), take));
}

void WriteWebDataSync(TConfigFile& config, const TWebDataList& list) {
    TMemoryStream* section = config.GetSection(sections::WebDataSync, true);
    const std::string text = list.Text();
    // Cutting the size to 0 first keeps no tail of an older, longer text.
    section->SetSize(0);
    section->SetPosition(0);
    section->WriteValue(static_cast<std::uint32_t>(text.size()));
    section->Write(text.data(), text.size());
}

// ---- Dates ----

TLocalTime TSystemLocalClock::Now() const {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections below.
    localtime_r(&now, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

std::int64_t LocalTimeSeconds(const TLocalTime& t) noexcept {
    return DaysFromCivil(t.Year, t.Month, t.Day) * SecondsPerDay + std::int64_t{t.Hour} * SecondsPerHour +
           std::int64_t{t.Minute} * 60 + t.Second;
}

std::string FormatSyncDate(const TLocalTime& t) {
    char text[32];
    // The remainders keep each field to its width, giving 8 characters as YYYYMMDD.
    std::snprintf(text, sizeof text, "%04d%02d%02d", t.Year % 10000, t.Month % 100, t.Day % 100);
    return text;
}

std::string FormatTryDate(const TLocalTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d", t.Year % 10000, t.Month % 100, t.Day % 100, t.Hour % 100);
    return text;
}

std::optional<TLocalTime> ParseSyncDate(std::string_view text) {
    const int year = DigitsAt(text, 0, 4), month = DigitsAt(text, 4, 2), day = DigitsAt(text, 6, 2);
    if (!ValidDate(year, month, day)) return std::nullopt;
    return TLocalTime{year, month, day, 0, 0, 0};
}

std::optional<TLocalTime> ParseTryDate(std::string_view text) {
    // The try date is the sync date format followed by two hour digits; characters past the tenth
    // are ignored.
    auto date = ParseSyncDate(text);
    const int hour = DigitsAt(text, 8, 2);
    if (!date || hour < 0 || hour > 23) return std::nullopt;
    date->Hour = hour;
    return date;
}

bool BlacklistSyncDue(const TWebDataList& webData, const TLocalTime& now) {
    const std::int64_t nowSeconds = LocalTimeSeconds(now);
    // Sync dates carry hour 0, so the distance is measured from that midnight: 23:00 the same day
    // is 82800 s and not due, while 01:00 the next day is 90000 s and falls through to the try
    // check.
    if (auto synced = ParseSyncDate(webData.Value(WebDataLastSyncDate)))
        if (AbsDifference(LocalTimeSeconds(*synced), nowSeconds) <= SecondsPerDay) return false;
    // Example: a try at hour 14 (14:00:00) with now 14:59 is 3540 s, not due; at 15:01 it is due.
    if (auto tried = ParseTryDate(webData.Value(WebDataLastTryDate)))
        return AbsDifference(LocalTimeSeconds(*tried), nowSeconds) > SecondsPerHour;
    // No usable dates means a fetch is due.
    return true;
}

bool BlacklistSyncDue(TConfigFile& config, const ILocalClock& clock) {
    return BlacklistSyncDue(ReadWebDataSync(config), clock.Now());
}

// ---- Host and result ----

std::string WebHost(const char* environmentValue) {
    // A null or empty value selects the default host; trailing slashes are removed before
    // BlacklistPath is appended.
    std::string host = environmentValue != nullptr && environmentValue[0] != '\0' ? std::string(environmentValue)
                                                                                  : std::string(DefaultWebHost);
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return host;
}

std::string WebHost() {
    return WebHost(std::getenv("QUILLBACK_WEB"));
}

std::string BlacklistAddress(std::string_view host) {
    return std::string(host) + std::string(BlacklistPath);
}

void StoreBlacklistResult(TConfigFile& config, const TWebGetResult& result, const TLocalTime& now) {
    TWebDataList list = ReadWebDataSync(config);
    // The try date is stored for every result, while the list and sync date change only on
    // success, so a failed fetch keeps the old list.
    list.SetValue(WebDataLastTryDate, FormatTryDate(now));
    if (result.Success) {
        list.SetValue(WebDataLastSyncDate, FormatSyncDate(now));
        list.SetValue(WebDataBlacklist, result.Text);
    }
    WriteWebDataSync(config, list);
    config.Save();
}

} // namespace qb
