/*
 * Reads and writes the web server-list filter section and builds the filter record from it.
 * SanitizedWeblistFilterSection brings every mode, count, country and text into range.
 * ParseWeblistFilterSection applies it to each section it reads, while FormatWeblistFilterSection
 * writes the fields as given. WeblistFilterRecord sanitizes again, copies only the count and text
 * that the chosen modes use, and returns the result of NormalizedWeblistFilter.
 */
#include "settings/WeblistFilterSection.h"

#include "base/WireText.h"

#include <algorithm>
#include <initializer_list>

namespace qb {

namespace {

// The last mode is inclusive; a value outside 0 to last falls back to mode 0, e.g. mode 9 with
// last 3 gives 0.
std::int32_t ModeOrAll(std::int32_t mode, std::int32_t last) {
    return mode >= 0 && mode <= last ? mode : 0;
}

} // namespace

TWeblistFilterSection SanitizedWeblistFilterSection(TWeblistFilterSection section) {
    section.TypeFilter = ModeOrAll(section.TypeFilter, wtfPublic);
    section.PasswordFilter = ModeOrAll(section.PasswordFilter, wpfWithoutPassword);
    section.NameFilter = ModeOrAll(section.NameFilter, wnfStartsWith);
    section.PlayerFilter = ModeOrAll(section.PlayerFilter, wplFull);
    section.AtLeast = std::clamp(section.AtLeast, WeblistSpinMin, WeblistSpinMax);
    section.AtMost = std::clamp(section.AtMost, WeblistSpinMin, WeblistSpinMax);
    // Country must fit in 16 bits, since the record narrows it to uint16; anything else becomes 0.
    if (section.Country < 0 || section.Country > 0xFFFF) section.Country = 0;
    for (std::string* text : {&section.ContainsText, &section.StartsText}) {
        // The request carries the text zero-terminated: a zero inside would cut it there anyway.
        if (const auto zero = text->find('\0'); zero != std::string::npos) text->erase(zero);
        *text = std::string(CutToCapacity(*text, WeblistFilterTextCapacity));
    }
    return section;
}

std::optional<TWeblistFilterSection> ParseWeblistFilterSection(ByteSpan body) {
    // Shorter bodies are refused before any field is read.
    if (body.size() < WeblistFilterSectionSize) return std::nullopt;
    TByteReader reader(body);
    TWeblistFilterSection section;
    section.TypeFilter = reader.I32();
    section.PasswordFilter = reader.I32();
    section.NameFilter = reader.I32();
    section.ContainsText = ReadStrN(reader, WeblistFilterTextCapacity);
    section.StartsText = ReadStrN(reader, WeblistFilterTextCapacity);
    section.PlayerFilter = reader.I32();
    section.AtLeast = reader.I32();
    section.AtMost = reader.I32();
    section.Country = reader.I32();
    if (!reader.Ok()) return std::nullopt;
    // Every parsed section comes back already sanitized.
    return SanitizedWeblistFilterSection(std::move(section));
}

std::vector<std::uint8_t> FormatWeblistFilterSection(const TWeblistFilterSection& section) {
    std::vector<std::uint8_t> body(WeblistFilterSectionSize, 0);
    TByteWriter writer(body);
    writer.I32(section.TypeFilter);
    writer.I32(section.PasswordFilter);
    writer.I32(section.NameFilter);
    WriteStrN(writer, WeblistFilterTextCapacity, section.ContainsText);
    WriteStrN(writer, WeblistFilterTextCapacity, section.StartsText);
    writer.I32(section.PlayerFilter);
    writer.I32(section.AtLeast);
    writer.I32(section.AtMost);
    writer.I32(section.Country);
    return body;
}

std::optional<TWeblistFilterSection> LoadWeblistFilter(TConfigFile& config) {
    TMemoryStream* section = config.GetSection(sections::WeblistFilter, false);
    if (section == nullptr) return std::nullopt;
    return ParseWeblistFilterSection(section->Bytes());
}

void StoreWeblistFilter(TConfigFile& config, const TWeblistFilterSection& section) {
    // Formatting writes the fields unchanged; only loading and WeblistFilterRecord sanitize them.
    const std::vector<std::uint8_t> body = FormatWeblistFilterSection(section);
    TMemoryStream* stream = config.GetSection(sections::WeblistFilter, true);
    stream->SetSize(0);
    stream->SetPosition(0);
    stream->Write(body.data(), body.size());
}

TWeblistFilter WeblistFilterRecord(const TWeblistFilterSection& stored) {
    // Sanitized again because the argument may come straight from the dialog rather than from
    // ParseWeblistFilterSection.
    const TWeblistFilterSection section = SanitizedWeblistFilterSection(stored);
    TWeblistFilter filter;
    filter.Country = static_cast<std::uint16_t>(section.Country);
    filter.PasswordFilter = static_cast<std::uint8_t>(section.PasswordFilter);
    filter.PlayerFilter = static_cast<std::uint8_t>(section.PlayerFilter);
    // The player count is set only for the at-least and at-most modes; other modes keep the
    // record's default count.
    if (section.PlayerFilter == wplAtLeast) filter.PlayerCount = static_cast<std::uint16_t>(section.AtLeast);
    if (section.PlayerFilter == wplAtMost) filter.PlayerCount = static_cast<std::uint16_t>(section.AtMost);
    filter.TypeFilter = static_cast<std::uint8_t>(section.TypeFilter);
    filter.NameFilter = static_cast<std::uint8_t>(section.NameFilter);
    // The name text comes from whichever text belongs to the chosen mode; other modes keep the
    // record's default text.
    if (section.NameFilter == wnfContains) filter.NameText = section.ContainsText;
    if (section.NameFilter == wnfStartsWith) filter.NameText = section.StartsText;
    return NormalizedWeblistFilter(std::move(filter));
}

} // namespace qb
