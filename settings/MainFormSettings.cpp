/*
 * Converts the main window's options and geometry to and from the MainForm section bytes, and
 * keeps the desktop-portal choice in the separate HotKeys section. Parsing reads the fields in
 * file order and skips the AlwaysOnTop byte for beta 5, while formatting always produces the
 * 65-byte beta-6 layout. LoadMainFormSettings tries beta 6 and then beta 5 before adding the
 * portal flag. StoreMainFormSettings rewrites both sections, so the flag travels with the window
 * settings.
 */
#include "settings/MainFormSettings.h"

#include "base/WireText.h"

namespace qb {

std::optional<TMainFormSettings> ParseMainFormSection(ByteSpan body, bool beta5) {
    // The size is checked up front against the version's own layout, 65 or 64 bytes.
    if (body.size() < (beta5 ? MainFormBeta5SectionSize : MainFormSectionSize)) return std::nullopt;
    TByteReader reader(body);
    TMainFormSettings s;
    TMainFormOptions& o = s.Options;
    o.HighPriority = reader.U8() != 0;
    o.TrayIcon = reader.U8() != 0;
    o.DisableDirectInput = reader.U8() != 0;
    o.GameVoiceSupport = reader.U8() != 0;
    // Beta 5 has no byte here, so every later field sits one byte earlier and AlwaysOnTop reads as
    // off.
    o.AlwaysOnTop = beta5 ? false : reader.U8() != 0;
    o.BlockWhispersDefault = reader.U8() != 0;
    // The guest name is a fixed 29-byte text field, so the integers always start at the same
    // offset.
    o.DefaultGuestName = ReadStrN(reader, GuestNameCapacity);
    o.LogLevel = reader.I32();
    TMainFormGeometry& g = s.Geometry;
    g.Top = reader.I32();
    g.Left = reader.I32();
    g.Height = reader.I32();
    g.Width = reader.I32();
    g.UpperPaneHeight = reader.I32();
    g.TreeWidth = reader.I32();
    g.Maximized = reader.U8() != 0;
    // Any read failure discards the whole section.
    if (!reader.Ok()) return std::nullopt;
    return s;
}

std::vector<std::uint8_t> FormatMainFormSection(const TMainFormSettings& s) {
    // The buffer is zero-filled at 65 bytes, so the writer only fills in values.
    std::vector<std::uint8_t> body(MainFormSectionSize, 0);
    TByteWriter writer(body);
    const TMainFormOptions& o = s.Options;
    writer.U8(o.HighPriority ? 1 : 0);
    writer.U8(o.TrayIcon ? 1 : 0);
    writer.U8(o.DisableDirectInput ? 1 : 0);
    writer.U8(o.GameVoiceSupport ? 1 : 0);
    writer.U8(o.AlwaysOnTop ? 1 : 0);
    writer.U8(o.BlockWhispersDefault ? 1 : 0);
    WriteStrN(writer, GuestNameCapacity, o.DefaultGuestName);
    writer.I32(o.LogLevel);
    const TMainFormGeometry& g = s.Geometry;
    writer.I32(g.Top);
    writer.I32(g.Left);
    writer.I32(g.Height);
    writer.I32(g.Width);
    writer.I32(g.UpperPaneHeight);
    writer.I32(g.TreeWidth);
    writer.U8(g.Maximized ? 1 : 0);
    return body;
}

std::optional<TMainFormSettings> LoadMainFormSettings(TConfigFile& config) {
    std::optional<TMainFormSettings> settings;
    if (TMemoryStream* section = config.GetSection(sections::MainForm, false))
        settings = ParseMainFormSection(section->Bytes(), false);
    // Beta 5 is consulted only when the beta-6 section is missing or too short.
    if (!settings)
        if (TMemoryStream* section = config.GetSection(sections::MainFormBeta5, false))
            settings = ParseMainFormSection(section->Bytes(), true);
    // The portal flag is added only when a section parsed; otherwise the result stays nullopt
    // whatever HotKeys holds.
    if (settings) settings->Options.UseDesktopPortal = LoadUseDesktopPortal(config);
    return settings;
}

void StoreMainFormSettings(TConfigFile& config, const TMainFormSettings& settings) {
    TMemoryStream* section = config.GetSection(sections::MainForm, true);
    const std::vector<std::uint8_t> body = FormatMainFormSection(settings);
    section->SetSize(0);
    section->SetPosition(0);
    section->Write(body.data(), body.size());
    // Storing also rewrites HotKeys, so the portal choice is saved together with the window.
    WriteUseDesktopPortal(config, settings.Options.UseDesktopPortal);
}

bool LoadUseDesktopPortal(TConfigFile& config) {
    const TMemoryStream* section = config.GetSection(sections::HotKeys, false);
    // The portal is used when the section is missing or short, or when its first byte is 0; any
    // other first byte declines it.
    return section == nullptr || section->Bytes().size() < HotKeySectionSize || section->Bytes()[0] == 0;
}

void WriteUseDesktopPortal(TConfigFile& config, bool use) {
    // The stored byte is inverted: use gives 0 and decline gives 1; the three reserved bytes are
    // zero.
    const std::uint8_t body[HotKeySectionSize] = {static_cast<std::uint8_t>(use ? 0 : 1), 0, 0, 0};
    TMemoryStream* section = config.GetSection(sections::HotKeys, true);
    section->SetSize(0);
    section->SetPosition(0);
    section->Write(body, sizeof body);
}

} // namespace qb
