/*
 * Encodes and decodes the public server list's wire records and turns received servers into
 * sortable rows of column text. A filter is normalized, then either stored as a fixed 24-byte
 * record or sent inside a length-prefixed request that the directory side parses back. Each server
 * entry of the reply is read from 14 fixed bytes and a name part, and MakeWeblistEntry renders it
 * into six column texts, each cut to its column size. TWeblistList holds these rows and sorts them
 * stably with CompareWeblistEntries, column by column in the order given.
 */
#include "directory/Weblist.h"

#include "base/AsciiText.h"
#include "base/WireText.h"
#include "directory/Countries.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace qb {

namespace {

// Text of a column: at most its size less the terminating zero.
std::string ColumnText(TWeblistColumn column, std::string_view text) {
    return std::string(CutToCapacity(text, WeblistColumnSizes[column] - 1));
}

// Compares byte by byte after lowering ASCII letters only; if one text is a prefix of the other,
// the shorter comes first. For example, "abc" sorts before "ABd" and "ab" before "abc".
int CompareNoCase(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(LowerAscii(a[i]));
        const auto y = static_cast<unsigned char>(LowerAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Leading decoration that server owners put before names to climb the list.
bool IsNameDecoration(char c) noexcept {
    // The ranges are the ASCII punctuation and the blank; digits, letters, "{", "}" and bytes from
    // 0x7F up are never decoration.
    return (c >= ' ' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || c == '|' || c == '~';
}

std::string_view SortableName(std::string_view name) noexcept {
    std::size_t i = 0;
    while (i < name.size() && IsNameDecoration(name[i]))
        ++i;
    // "--Alpha" sorts as "Alpha". A name made only of decoration sorts as "Z", after names
    // starting with other letters.
    return i == name.size() ? std::string_view("Z") : name.substr(i);
}

// The server name as it goes out: cut to the entry's room, and ended by its zero byte on the wire.
std::string_view ServerNameOnWire(const TWeblistServer& server) noexcept {
    // The name is cut to the entry's 30-byte room and then stopped at any zero byte, since on the
    // wire a zero ends the name.
    std::string_view name = CutToCapacity(server.Name, WeblistServerNameCapacity);
    return name.substr(0, name.find('\0'));
}

} // namespace

TWeblistFilter NormalizedWeblistFilter(TWeblistFilter filter) {
    // With the name filter off, the text is dropped so that it never reaches the wire.
    if (filter.NameFilter == wnfAll) filter.NameText.clear();
    filter.NameText = std::string(CutToCapacity(filter.NameText, WeblistNameTextCapacity));
    // The text ends at its zero byte on the wire, so a zero inside it would end it early.
    filter.NameText = filter.NameText.substr(0, filter.NameText.find('\0'));
    // N means something only for wplAtLeast and wplAtMost; for every other mode it is sent as 0.
    if (filter.PlayerFilter != wplAtLeast && filter.PlayerFilter != wplAtMost) filter.PlayerCount = 0;
    return filter;
}

bool WriteWeblistFilter(TByteWriter& writer, const TWeblistFilter& filter) noexcept {
    // The record is built zeroed in a local buffer, so the bytes after the name are zero padding
    // and the outer writer receives one 24-byte block. The fields take 8 bytes and the name 16.
    std::array<std::uint8_t, WeblistFilterSize> record{};
    TByteWriter w(record);
    w.U16(filter.Country);
    w.U8(filter.PasswordFilter);
    w.U8(filter.PlayerFilter);
    w.U16(filter.PlayerCount);
    w.U8(filter.TypeFilter);
    w.U8(filter.NameFilter);
    MutableByteSpan name(record.data() + w.Position(), WeblistNameTextSize);
    WriteCharArray(name, 0, WeblistNameTextSize, filter.NameText);
    return writer.Bytes(record);
}

TWeblistFilter ReadWeblistFilter(TByteReader& reader) {
    ByteSpan record = reader.Bytes(WeblistFilterSize);
    // If the reader is short of 24 bytes, the result is the default filter.
    if (record.empty()) return {};
    TByteReader r(record);
    TWeblistFilter filter;
    filter.Country = r.U16();
    filter.PasswordFilter = r.U8();
    filter.PlayerFilter = r.U8();
    filter.PlayerCount = r.U16();
    filter.TypeFilter = r.U8();
    filter.NameFilter = r.U8();
    // The name starts right after the 8 field bytes.
    filter.NameText = ReadCharArray(record, r.Position(), WeblistNameTextSize);
    return filter;
}

std::vector<std::uint8_t> BuildWeblistRequest(const TWeblistFilter& filter) {
    const TWeblistFilter f = NormalizedWeblistFilter(filter);
    const std::string nameText = EncodeText(f.NameText);
    // L counts the kind byte, the flag byte, the 8 field bytes and the closing zero, plus the
    // encoded name. With a 2-byte name, L is 13 and the request is 14 bytes long.
    const std::size_t length = WeblistRequestFixedSize + nameText.size();
    std::vector<std::uint8_t> request(1 + length);
    TByteWriter w(request);
    w.U8(static_cast<std::uint8_t>(length));
    w.U8(WeblistRequestKind);
    // The flag byte is derived from the code alone: 1 for codes of 1000 and up, else 0.
    w.U8(f.Country >= 1000 ? 1 : 0);
    w.U16(f.Country);
    w.U8(f.PasswordFilter);
    w.U8(f.PlayerFilter);
    w.U16(f.PlayerCount);
    w.U8(f.TypeFilter);
    w.U8(f.NameFilter);
    w.Bytes(AsBytes(nameText));
    w.U8(0);
    return request;
}

std::optional<TWeblistRequest> ParseWeblistRequest(ByteSpan body) {
    // 11 is the body with an empty name. The upper bound allows at most 15 name bytes before the
    // zero.
    if (body.size() < WeblistRequestFixedSize || body.size() > WeblistRequestFixedSize + WeblistNameTextCapacity)
        return std::nullopt;
    TByteReader r(body);
    if (r.U8() != WeblistRequestKind) return std::nullopt;
    TWeblistRequest request;
    request.CountryChosen = r.U8() != 0;
    request.Filter.Country = r.U16();
    request.Filter.PasswordFilter = r.U8();
    request.Filter.PlayerFilter = r.U8();
    request.Filter.PlayerCount = r.U16();
    request.Filter.TypeFilter = r.U8();
    request.Filter.NameFilter = r.U8();
    ByteSpan text = r.Rest();
    auto zero = std::ranges::find(text, std::uint8_t{0});
    // The text must contain its zero byte; bytes after the first zero are ignored.
    if (zero == text.end()) return std::nullopt;
    request.Filter.NameText = DecodeText(ByteSpan(text.begin(), zero));
    return request;
}

TWeblistServer ReadWeblistServer(TByteReader& reader, std::size_t nameBytes) {
    ByteSpan entry = reader.Bytes(WeblistServerFixedSize + nameBytes);
    // If the reader is short, a default server is returned.
    if (entry.empty()) return {};
    TByteReader r(entry);
    TWeblistServer server;
    server.Flags = r.U16();
    server.Players = r.U16();
    server.MaxPlayers = r.U16();
    server.Country = r.U16();
    server.Ip = r.U32();
    server.Port = r.U16();
    // The last byte of the name part is taken as its end whatever the peer sent there.
    ByteSpan name = r.Rest().first(nameBytes == 0 ? 0 : nameBytes - 1);
    auto zero = std::ranges::find(name, std::uint8_t{0});
    // The name may end earlier, at its first zero byte.
    server.Name = DecodeText(ByteSpan(name.begin(), zero));
    return server;
}

std::size_t WeblistServerWireSize(const TWeblistServer& server) noexcept {
    // The size counts the length byte, the 14 fixed bytes, the encoded name and its zero; this
    // matches what WriteWeblistServer writes.
    return 1 + WeblistServerFixedSize + EncodedSize(ServerNameOnWire(server)) + 1;
}

bool WriteWeblistServer(TByteWriter& writer, const TWeblistServer& server) noexcept {
    std::array<std::uint8_t, WeblistServerNameCapacity> nameBytes;
    // The name is encoded into a 30-byte buffer, so the length byte is at most 14 + 30 + 1 = 45.
    const ByteSpan name(nameBytes.data(), PeerCodec().EncodeInto(ServerNameOnWire(server), nameBytes).Written);
    if (!writer.U8(static_cast<std::uint8_t>(WeblistServerFixedSize + name.size() + 1))) return false;
    writer.U16(server.Flags);
    writer.U16(server.Players);
    writer.U16(server.MaxPlayers);
    writer.U16(server.Country);
    writer.U32(server.Ip);
    writer.U16(server.Port);
    writer.Bytes(name);
    return writer.U8(0);
}

std::string FormatIpv4(std::uint32_t ip) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
    return text;
}

TWeblistEntry MakeWeblistEntry(const TWeblistServer& server) {
    TWeblistEntry entry;
    entry.Columns[wcName] = ColumnText(wcName, server.Name);
    // The first text is shown when wsfDedicated is set and the second otherwise.
    entry.Columns[wcType] = ColumnText(wcType, (server.Flags & wsfDedicated) ? "专用" : "公共");
    entry.Columns[wcPassword] = ColumnText(wcPassword, (server.Flags & wsfPassword) ? "Yes" : "No");
    char players[16];
    // Right-aligned widths make the text compare in numeric order for values up to 9999: "   5/
    // 10" sorts before "  12/  20", because a blank is below '1'.
    std::snprintf(players, sizeof players, "%4d/%4d", int{server.Players}, int{server.MaxPlayers});
    entry.Columns[wcPlayers] = ColumnText(wcPlayers, players);
    entry.Columns[wcCountry] = ColumnText(wcCountry, CountryName(server.Country));
    entry.Columns[wcAddress] = ColumnText(wcAddress, FormatIpv4(server.Ip) + ":" + std::to_string(server.Port));
    return entry;
}

int CompareWeblistEntries(const TWeblistEntry& a, const TWeblistEntry& b, const TWeblistColumnOrder& order) {
    for (TWeblistColumn column : order) {
        // An order slot holding an out-of-range column is skipped rather than used as an index.
        if (column >= WeblistColumnCount) continue;
        std::string_view x = a.Columns[column];
        std::string_view y = b.Columns[column];
        if (column == wcName) {
            x = SortableName(x);
            y = SortableName(y);
        }
        if (int c = CompareNoCase(x, y); c != 0) return c;
    }
    return 0;
}

void TWeblistList::Sort(const TWeblistColumnOrder& order) {
    // A stable sort keeps rows that compare equal in the order they were added.
    std::ranges::stable_sort(FEntries, [&order](const TWeblistEntry& a, const TWeblistEntry& b) {
        return CompareWeblistEntries(a, b, order) < 0;
    });
}

} // namespace qb
