/*
 * Converts the connect dialog's bookmark list and the quick-connect record to and from
 * configuration-section bytes. ParseBookmarksSection reads the count and selection, the records,
 * both column arrays and, in Apha4 only, the dialog width. FormatBookmarksSection writes the same
 * fields into a buffer sized by BookmarksSectionSize. Loading prefers Apha4 and falls back to
 * Apha3, while storing always writes Apha4 through ReplaceBody. Every change stays in the
 * in-memory TConfigFile.
 */
#include "settings/Bookmarks.h"

#include <string_view>

namespace qb {

namespace {

// Creates the section when it is missing. It truncates and rewinds before writing, so a body
// shorter than the old one leaves none of the old bytes behind.
void ReplaceBody(TConfigFile& config, std::string_view name, const std::vector<std::uint8_t>& body) {
    TMemoryStream* section = config.GetSection(name, true);
    section->SetSize(0);
    section->SetPosition(0);
    section->Write(body.data(), body.size());
}

} // namespace

std::optional<TBookmarksSection> ParseBookmarksSection(ByteSpan body, bool apha3) {
    // This is the size of an empty list: 8 + 48 + 4 = 60 bytes for Apha4, or 56 for Apha3.
    const std::size_t fixed = BookmarksSectionSize(0, apha3);
    if (body.size() < fixed) return std::nullopt;
    TByteReader reader(body);
    const std::int32_t count = reader.I32();
    TBookmarksSection section;
    section.Selected = reader.I32();
    // Checked before any record is read: the count decides where the columns lie.
    if (count < 0 || static_cast<std::size_t>(count) > (body.size() - fixed) / ConnectInfoSize) return std::nullopt;
    // After the bound check, the reservation can never exceed what the body could hold.
    section.Bookmarks.reserve(static_cast<std::size_t>(count));
    // For example, an Apha4 body of 755 bytes admits at most (755 - 60) / 695 = 1 record.
    for (std::int32_t i = 0; i < count; ++i)
        section.Bookmarks.push_back(ReadConnectInfo(reader));
    for (auto& kind : section.ColumnKinds)
        kind = reader.I32();
    for (auto& width : section.ColumnWidths)
        width = reader.I32();
    // Apha3 bodies leave Width as nullopt.
    if (!apha3) section.Width = reader.I32();
    // A reader reporting any failure discards the whole section rather than returning part of it.
    if (!reader.Ok()) return std::nullopt;
    return section;
}

std::vector<std::uint8_t> FormatBookmarksSection(const TBookmarksSection& section, bool apha3) {
    // The buffer is zero-filled at its exact final size before the writer fills it in.
    std::vector<std::uint8_t> body(BookmarksSectionSize(section.Bookmarks.size(), apha3), 0);
    TByteWriter writer(body);
    writer.I32(static_cast<std::int32_t>(section.Bookmarks.size()));
    writer.I32(section.Selected);
    for (const TConnectInfo& info : section.Bookmarks)
        WriteConnectInfo(writer, info);
    for (std::int32_t kind : section.ColumnKinds)
        writer.I32(kind);
    for (std::int32_t width : section.ColumnWidths)
        writer.I32(width);
    // A section without a width is written with width 0.
    if (!apha3) writer.I32(section.Width.value_or(0));
    return body;
}

// Each kind must lie in 0 to 5 and appear only once; six entries with no repeats then cover every
// kind. For example, {0,1,2,3,4,4} fails on the second 4.
bool ValidWebListColumnKinds(const std::array<std::int32_t, WebListColumnCount>& kinds) noexcept {
    std::array<bool, WebListColumnCount> seen{};
    for (std::int32_t kind : kinds) {
        if (kind < 0 || kind >= static_cast<std::int32_t>(WebListColumnCount)) return false;
        if (seen[static_cast<std::size_t>(kind)]) return false;
        seen[static_cast<std::size_t>(kind)] = true;
    }
    return true;
}

std::optional<TBookmarksSection> LoadBookmarks(TConfigFile& config) {
    if (TMemoryStream* section = config.GetSection(sections::ConnectInfo, false))
        if (auto parsed = ParseBookmarksSection(section->Bytes(), false)) return parsed;
    if (TMemoryStream* section = config.GetSection(sections::ConnectInfoApha3, false))
        return ParseBookmarksSection(section->Bytes(), true);
    return std::nullopt;
}

void StoreBookmarks(TConfigFile& config, const TBookmarksSection& section) {
    ReplaceBody(config, sections::ConnectInfo, FormatBookmarksSection(section, false));
}

TConnectInfo LoadQuickConnect(TConfigFile& config) {
    TMemoryStream* section = config.GetSection(sections::QuickConnect, false);
    // A missing section yields a default-constructed TConnectInfo.
    if (section == nullptr) return {};
    TByteReader reader(section->Bytes());
    return ReadConnectInfo(reader);
}

void StoreQuickConnect(TConfigFile& config, const TConnectInfo& info) {
    // The body is exactly one zero-filled record, which WriteConnectInfo then fills.
    std::vector<std::uint8_t> body(ConnectInfoSize, 0);
    TByteWriter writer(body);
    WriteConnectInfo(writer, info);
    ReplaceBody(config, sections::QuickConnect, body);
}

} // namespace qb
