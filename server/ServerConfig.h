#pragma once

// The voice server's configuration: a human-readable text file, read at start and on SIGHUP. What the
// server itself changes lives in its state file (server/ServerState.h).

#include "platform/NetAddress.h"
#include "state/PermissionSet.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::server {

struct TChannelConfig {
    std::string Name;        // at most 30 bytes
    std::string Topic;       // at most 256 bytes
    std::string Description; // at most 4,096 bytes
    std::uint16_t Flags = 0; // channel flag bits (cfUnregistered ... cfDefault)
    std::uint16_t Codec = 5; // codec identifier 0..12
    std::string Parent;      // name of the parent channel; empty for a top-level channel
    std::uint16_t Order = 0;
    std::uint16_t MaxUsers = 0; // 0: no limit
    std::string Password;       // empty: none

    friend bool operator==(const TChannelConfig&, const TChannelConfig&) = default;
};

struct TAccountConfig {
    std::string LoginName;
    std::string PasswordHash; // libsodium crypto_pwhash_str encoding (salt and parameters included)
    bool ServerAdmin = false;

    friend bool operator==(const TAccountConfig&, const TAccountConfig&) = default;
};

// Major, minor, release, build.
inline constexpr std::array<std::uint16_t, 4> DefaultServerVersion{2, 0, 24, 1};

struct TServerConfig {
    std::string Name = "Quillback Test Server";
    std::string WelcomeText = "Welcome to the Quillback test server.";
    std::string Platform = "Linux";
    std::string ListenHost = "127.0.0.1";
    std::uint16_t ListenPort = 8767;
    std::string ServerPassword; // empty: anonymous players need none
    bool AllowAnonymous = true;
    std::uint32_t MaxPlayers = 32;
    std::uint16_t ServerType = 1;         // server type bits (stClan ...)
    std::uint32_t AllowedCodecs = 0x1FFF; // bit n: codec n
    std::string HosterGfxUrl;
    std::string HosterLink;
    std::uint16_t MinClientMajor = 2; // LoginStep1 versions below are refused
    // Reported to clients; they refuse a major other than 2 or a release below 17.
    std::array<std::uint16_t, 4> Version = DefaultServerVersion;
    std::vector<TChannelConfig> Channels;
    std::vector<TAccountConfig> Accounts;
    std::array<TPermissionSet, 6>
        RolePermissions;             // server admin, channel admin, operator, voiced, registered, anonymous
    std::filesystem::path StateFile; // empty: nothing is persisted

    friend bool operator==(const TServerConfig&, const TServerConfig&) = default;
};

// The built-in default: a default channel, channels with sub-channels, one moderated and one
// password-protected channel, one admin account ("admin" / "admin"), permissive role sets.
TServerConfig DefaultServerConfig();

// Parses the text format; on failure returns nullopt and sets `error` to "FILE:LINE: message". A relative
// state_file is taken relative to the folder of `fileName`. The format is described in docs/SERVER.md.
std::optional<TServerConfig> LoadServerConfig(const std::filesystem::path& file, std::string& error);
std::optional<TServerConfig> ParseServerConfig(std::string_view text, std::string_view fileName, std::string& error);
// The checks ParseServerConfig applies after reading (text lengths, channel tree, exactly one default
// channel, the listen address, account hashes), for a configuration built in code. On failure returns
// false and sets `error` to the message without a file position.
bool ValidateServerConfig(const TServerConfig& config, std::string& error);
// Writes a configuration in the same format (used for --print-default-config); parses back equal.
std::string FormatServerConfig(const TServerConfig& config);

} // namespace qb::server
