#pragma once

// The main window's options and geometry, kept in the "MainForm V2.0 beta 6" configuration section (65 bytes,
// little-endian). The older "MainForm V2.0 beta 5" (64 bytes, without AlwaysOnTop) is read when the newer one is
// missing; only the newer one is ever written.
//   0 HighPriority, 1 TrayIcon, 2 DisableDirectInput, 3 GameVoiceSupport, 4 AlwaysOnTop (beta 6 only),
//   5 BlockWhispersDefault, 6 str[29] DefaultGuestName, 36 int32 LogLevel, 40 int32 top, 44 left, 48 height,
//   52 width, 56 upper pane height, 60 tree width, 64 maximized flag (offsets of beta 6).

#include "base/Bytes.h"
#include "base/ConfigFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qb {

constexpr std::size_t MainFormSectionSize = 65;
constexpr std::size_t MainFormBeta5SectionSize = 64;
constexpr std::size_t GuestNameCapacity = 29;
constexpr std::int32_t DefaultMainFormLogLevel = 2;

struct TMainFormOptions {
    bool HighPriority = false;
    bool TrayIcon = true;
    bool DisableDirectInput = false; // the X server's events instead of the kernel's input devices
    bool GameVoiceSupport = false;
    bool AlwaysOnTop = false;
    bool BlockWhispersDefault = false;
    std::string DefaultGuestName; // up to 29 bytes
    std::int32_t LogLevel = DefaultMainFormLogLevel;
    // Not in the window's section but in "HotKeys V1" (older versions ignore it): hot keys through the desktop
    // portal on a Wayland session.
    bool UseDesktopPortal = true;
    friend bool operator==(const TMainFormOptions&, const TMainFormOptions&) = default;
};

struct TMainFormGeometry {
    std::int32_t Top = 0;
    std::int32_t Left = 0;
    std::int32_t Height = 0;
    std::int32_t Width = 0;
    std::int32_t UpperPaneHeight = 0;
    std::int32_t TreeWidth = 0;
    bool Maximized = false;
    friend bool operator==(const TMainFormGeometry&, const TMainFormGeometry&) = default;
};

struct TMainFormSettings {
    TMainFormOptions Options;
    TMainFormGeometry Geometry;
    friend bool operator==(const TMainFormSettings&, const TMainFormSettings&) = default;
};

// The section body of either version; nullopt when it is shorter than its version's size. A flag byte other
// than 0 reads as set; a guest name's length byte above 29 is cut to 29.
std::optional<TMainFormSettings> ParseMainFormSection(ByteSpan body, bool beta5);
// The 65-byte body of the newest version.
std::vector<std::uint8_t> FormatMainFormSection(const TMainFormSettings& settings);

// The newest section, else the beta-5 section (AlwaysOnTop off), else nullopt (the caller keeps its defaults);
// with "HotKeys V1" beside them.
std::optional<TMainFormSettings> LoadMainFormSettings(TConfigFile& config);
// Replaces the newest section's body and "HotKeys V1"; the caller saves the file.
void StoreMainFormSettings(TConfigFile& config, const TMainFormSettings& settings);

// "HotKeys V1" (4 bytes): uint8 declines the desktop portal, 3 reserved. Without the section (or with a short
// one) the portal is used.
constexpr std::size_t HotKeySectionSize = 4;
bool LoadUseDesktopPortal(TConfigFile& config);
// Replaces the section's body (created when missing); the caller saves the file.
void WriteUseDesktopPortal(TConfigFile& config, bool use);

} // namespace qb
