/*
 * Formats durations, counts, byte sizes, rates, versions, ping and loss as std::string through one
 * bounded snprintf helper, choosing a unit by comparing the value against thresholds from small to
 * large. The two privilege lists join the names of the bits set in a word, in a fixed order, with
 * translated words from UiText.
 */
#include "ui/NumberFormats.h"

#include "state/Flags.h"
#include "ui/Translation.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace qb {

namespace {

// Returns an empty string on an encoding error and cuts any output longer than 511 characters.
template <class... TArgs> std::string Printf(const char* format, TArgs... args) {
    char buffer[512]; // room for the widest double "%4.2f" can print
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n < 0) return {};
    // snprintf returns the length it would have written, which can exceed the buffer; the copy is
    // clamped to the 511 characters that were actually written before the terminating zero.
    return std::string(buffer,
                       static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n) : sizeof buffer - 1);
}

// Names come out in list order, not bit order; bits without a name are skipped, so a nonzero word
// holding only unnamed bits gives an empty string rather than the "none" word.
std::string JoinSet(std::uint16_t word, std::initializer_list<std::pair<std::uint16_t, std::string>> names) {
    if (word == 0) return UiText("qb::NumberFormats", "无");
    std::string out;
    for (const auto& [bit, name] : names) {
        if ((word & bit) == 0) continue;
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

constexpr std::uint64_t SecondsPerDay = 86400;
constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = KiB * 1024;
constexpr std::uint64_t GiB = MiB * 1024;

} // namespace

std::string FormatDuration(std::uint64_t seconds) {
    const auto days = static_cast<unsigned long long>(seconds / SecondsPerDay);
    const auto rest = static_cast<unsigned>(seconds % SecondsPerDay);
    // 90061 seconds: 1 day, rest 3661, so h 1, m 1, s 1, printed as "1D 01:01:01"; the precision
    // in %2.2u pads each part to two digits.
    const unsigned h = rest / 3600, m = rest / 60 % 60, s = rest % 60;
    if (days > 0) return Printf("%lluD %2.2u:%2.2u:%2.2u", days, h, m, s);
    return Printf("%2.2u:%2.2u:%2.2u", h, m, s);
}

std::string FormatCount(std::uint64_t count) {
    const auto n = static_cast<double>(count);
    if (count < 1000) return Printf("%llu", static_cast<unsigned long long>(count));
    // 2500000 falls in the second band and prints as 2.50 followed by " M"; the bands step by
    // 1000, unlike FormatBytes.
    if (count < 1000000) return Printf("%2.2f K", n / 1e3);
    if (count < 1000000000) return Printf("%2.2f M", n / 1e6);
    return Printf("%2.2f G", n / 1e9);
}

std::string FormatBytes(std::uint64_t bytes) {
    const auto n = static_cast<double>(bytes);
    if (bytes < KiB) return Printf("%llu Bytes", static_cast<unsigned long long>(bytes));
    // 1536 bytes: 1536 / 1024 gives "1.50 KB"; bands step by 1024.
    if (bytes < MiB) return Printf("%2.2f KB", n / static_cast<double>(KiB));
    if (bytes < GiB) return Printf("%2.2f MB", n / static_cast<double>(MiB));
    return Printf("%2.2f GB", n / static_cast<double>(GiB));
}

std::string FormatRate(double r) {
    // NaN, infinities and negative rates all print as "0.00 Bytes/s".
    if (!std::isfinite(r) || r < 0) r = 0;
    if (r >= static_cast<double>(GiB)) return Printf("%4.2f GB/s", r / static_cast<double>(GiB));
    if (r >= static_cast<double>(MiB)) return Printf("%4.2f MB/s", r / static_cast<double>(MiB));
    if (r >= static_cast<double>(KiB)) return Printf("%4.2f KB/s", r / static_cast<double>(KiB));
    return Printf("%4.2f Bytes/s", r);
}

std::string FormatVersion(const std::array<std::uint16_t, 4>& v) {
    return Printf("%u.%u.%u.%u", unsigned{v[0]}, unsigned{v[1]}, unsigned{v[2]}, unsigned{v[3]});
}

std::string FormatPing(std::uint16_t ms) {
    return Printf("%u ms", unsigned{ms});
}

std::string FormatLoss(std::uint16_t hundredths) {
    // 250 hundredths give 2.50; the percent sign is appended after formatting, so the format
    // string needs no %% escape.
    return Printf("%3.2f", static_cast<double>(hundredths) / 100.0) + "%";
}

std::string PlayerPrivilegeList(std::uint16_t privileges) {
    return JoinSet(privileges, {{ppServerAdmin, UiText("qb::NumberFormats", "服务器管理员")},
                                {ppSticky, UiText("qb::NumberFormats", "锁定")},
                                {ppCanRegister, UiText("qb::NumberFormats", "允许注册")},
                                {ppRegistered, UiText("qb::NumberFormats", "已注册")}});
}

// "Ops" is appended untranslated, unlike the other four channel words.
std::string ChannelPrivilegeList(std::uint16_t privileges) {
    return JoinSet(privileges, {{pcpAdmin, UiText("qb::NumberFormats", "频道管理员")},
                                {pcpAutoOperator, UiText("qb::NumberFormats", "自动操作")},
                                {pcpAutoVoice, UiText("qb::NumberFormats", "自动语音")},
                                {pcpOperator, "Ops"},
                                {pcpVoiced, UiText("qb::NumberFormats", "语音")}});
}

} // namespace qb
