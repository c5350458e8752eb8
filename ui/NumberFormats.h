#pragma once

// The number and privilege texts the information dialogs share. The header is Qt-free so that tests can use them
// without widgets; the privilege words come from the installed translation.

#include <array>
#include <cstdint>
#include <string>

namespace qb {

// "1D 01:01:01" with whole days, else "00:00:59".
std::string FormatDuration(std::uint64_t seconds);
// "999", "1.00 K", "2.50 M", "3.00 G" (steps of 1000).
std::string FormatCount(std::uint64_t count);
// "1023 Bytes", "1.00 KB", "1.00 MB", "1.00 GB" (steps of 1024).
std::string FormatBytes(std::uint64_t bytes);
// Bytes per second: "12.00 Bytes/s", "1.50 KB/s", ... A negative or non-finite rate reads as 0.
std::string FormatRate(double bytesPerSecond);
std::string FormatVersion(const std::array<std::uint16_t, 4>& version);
// Milliseconds: "120 ms".
std::string FormatPing(std::uint16_t ms);
// Hundredths of a percent: 250 gives "2.50%".
std::string FormatLoss(std::uint16_t hundredths);

// The player privilege word as "服务器管理员, 锁定, 允许注册, 已注册" (those set), "无" for 0; in the installed
// language.
std::string PlayerPrivilegeList(std::uint16_t privileges);
// The channel privilege word as "频道管理员, 自动操作, 自动语音, Ops, 语音" (those set), "无" for 0; likewise.
std::string ChannelPrivilegeList(std::uint16_t privileges);

} // namespace qb
