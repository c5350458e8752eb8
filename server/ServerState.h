#pragma once

// The voice server's state file: what the server itself changes at run time (registrations, bans, channels
// created as registered) and keeps across restarts. One record per line, fields separated by tabs.

#include "server/ServerConfig.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qb::server {

struct TBanEntry {
    std::string IpAddress;
    std::uint16_t DurationMinutes = 0; // 0: unlimited
    std::int64_t SinceUnixSeconds = 0;
    std::string Text;

    friend bool operator==(const TBanEntry&, const TBanEntry&) = default;
};

// What the server changes at run time and keeps across restarts.
struct TServerState {
    std::vector<TAccountConfig> Registrations;
    std::vector<TBanEntry> Bans;
    std::vector<TChannelConfig> RegisteredChannels;

    friend bool operator==(const TServerState&, const TServerState&) = default;
};

// The state file (format in docs/SERVER.md): a missing or empty file is an empty state; a damaged one gives
// nullopt and `error` "FILE:LINE: message".
std::optional<TServerState> LoadServerState(const std::filesystem::path& file, std::string& error);
// Atomically replaces the state file (temporary file + rename), mode 0600. False on failure.
bool SaveServerState(const std::filesystem::path& file, const TServerState& state);

} // namespace qb::server
