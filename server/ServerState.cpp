/*
 * Reads and writes the server's persistent state as a text file made of a fixed header line and
 * then one line per record with tab-separated fields. FormatState writes registrations, bans and
 * channels in that order with each field escaped. TStateParser splits lines and tabs, unescapes
 * fields, and checks each record's field count and values. LoadServerState treats a missing or
 * empty file as an empty state and turns parse errors into a path, line and message text;
 * SaveServerState reports any failure as false. The writer and the parser must keep the same field
 * order for each record kind.
 */
#include "server/ServerState.h"

#include "base/Bytes.h"
#include "base/ConfigFile.h"
#include "server/ConfigText.h"

#include <initializer_list>
#include <utility>

namespace qb::server {
namespace {

using namespace detail;
namespace fs = std::filesystem;

constexpr std::string_view StateFileHeader = "quillback-server-state 1";

// Each character that would break the line or tab structure, plus the backslash itself, maps to a
// letter written after a backslash.
constexpr std::array<TEscape, 4> FieldEscapes{{{'\\', '\\'}, {'\t', 't'}, {'\n', 'n'}, {'\r', 'r'}}};

// Example: a tab inside a name becomes a backslash followed by t, so a written field never holds a
// raw tab or newline.
std::string EscapeField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (const TEscape* e = FindEscape(FieldEscapes, c, false)) {
            out += '\\';
            out += e->Letter;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> UnescapeField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        // A backslash at the end of the field, or one before a letter not in the table, makes the
        // whole field invalid.
        const TEscape* e = ++i < field.size() ? FindEscape(FieldEscapes, field[i], true) : nullptr;
        if (e == nullptr) return std::nullopt;
        out += e->Plain;
    }
    return out;
}

class TStateParser {
public:
    // Lines split on LF with a trailing CR dropped, so CRLF files parse the same; FLine counts
    // from 1 for error messages, and a final newline adds no empty line because pos then equals
    // the size.
    TServerState Parse(std::string_view text) {
        TServerState state;
        std::size_t pos = 0;
        bool headerSeen = false;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(pos, end - pos);
            pos = end + 1;
            ++FLine;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // The first line must equal the header exactly, even when it is empty; later blank
            // lines are skipped.
            if (!headerSeen) {
                if (line != StateFileHeader)
                    Fail("not a state file (the first line must be \"" + std::string(StateFileHeader) + "\")");
                headerSeen = true;
                continue;
            }
            if (line.empty()) continue;
            Record(line, state);
        }
        return state;
    }

private:
    // ESyntax carries the current line number, which LoadServerState puts into its message.
    [[noreturn]] void Fail(const std::string& message) const { throw ESyntax(FLine, message); }

    void Record(std::string_view line, TServerState& state) {
        std::vector<std::string> fields;
        std::size_t pos = 0;
        // Splits on every tab, so empty fields are kept and a line without tabs is one field;
        // fields[0] therefore always exists.
        while (true) {
            std::size_t tab = line.find('\t', pos);
            std::string_view raw = line.substr(pos, tab == std::string_view::npos ? line.npos : tab - pos);
            auto field = UnescapeField(raw);
            // Fields are counted from 1 in the message, with the record kind as field 1.
            if (!field) Fail("bad escape in field " + std::to_string(fields.size() + 1));
            fields.push_back(std::move(*field));
            if (tab == std::string_view::npos) break;
            pos = tab + 1;
        }
        const std::string& kind = fields[0];
        // The field count must match exactly, so extra fields are an error too.
        auto expect = [&](std::size_t count) {
            if (fields.size() != count)
                Fail(kind + " record needs " + std::to_string(count) + " fields, found " +
                     std::to_string(fields.size()));
        };
        if (kind == "registration") {
            expect(4);
            if (fields[1].empty()) Fail("registration without a login name");
            state.Registrations.push_back(TAccountConfig{fields[1], fields[2], Flag(fields[3], "server_admin")});
        } else if (kind == "ban") {
            expect(5);
            if (fields[1].empty()) Fail("ban without an address");
            TBanEntry ban;
            ban.IpAddress = fields[1];
            // Each number is range-checked before the narrowing cast, so the cast cannot wrap.
            ban.DurationMinutes = static_cast<std::uint16_t>(ParseNumber(fields[2], "minutes", 0, 65535, FLine));
            ban.SinceUnixSeconds = Signed(fields[3], "since");
            ban.Text = fields[4];
            state.Bans.push_back(std::move(ban));
        } else if (kind == "channel") {
            expect(10);
            TChannelConfig ch;
            ch.Name = fields[1];
            // An empty name is reported as such; otherwise TextProblem's message, when it gives
            // one, is the error.
            if (std::string p = TextProblem("channel name", ch.Name, ChannelNameMax); ch.Name.empty() || !p.empty())
                Fail(ch.Name.empty() ? "channel without a name" : p);
            ch.Topic = fields[2];
            ch.Description = fields[3];
            ch.Flags = static_cast<std::uint16_t>(ParseNumber(fields[4], "flags", 0, AllChannelFlags, FLine));
            ch.Codec = static_cast<std::uint16_t>(ParseNumber(fields[5], "codec", 0, MaxCodec, FLine));
            // The parent is kept as a name; nothing here checks that it names a loaded channel.
            ch.Parent = fields[6];
            ch.Order = static_cast<std::uint16_t>(ParseNumber(fields[7], "order", 0, 65535, FLine));
            ch.MaxUsers = static_cast<std::uint16_t>(ParseNumber(fields[8], "max_players", 0, 65535, FLine));
            ch.Password = fields[9];
            state.RegisteredChannels.push_back(std::move(ch));
        } else {
            Fail("unknown record " + Quoted(kind));
        }
    }

    // Only the exact texts 1 and 0 are accepted; Fail throws, so no return is needed after it.
    bool Flag(std::string_view text, std::string_view what) const {
        if (text == "1") return true;
        if (text == "0") return false;
        Fail(std::string(what) + ": expected 0 or 1, not " + Quoted(text));
    }

    std::int64_t Signed(std::string_view text, std::string_view what) const {
        // The sign is stripped here because ParseDigits gets only the digits; the magnitude is
        // negated afterwards.
        bool negative = text.starts_with('-');
        auto value = ParseDigits(negative ? text.substr(1) : text);
        if (!value) Fail(std::string(what) + ": " + Quoted(text) + " is not a number");
        auto magnitude = static_cast<std::int64_t>(*value); // at most 18 digits: fits
        return negative ? -magnitude : magnitude;
    }

    int FLine = 0;
};

std::string FormatState(const TServerState& state) {
    std::string out(StateFileHeader);
    out += '\n';
    // Fields are escaped and joined by tabs in the order Record expects for that kind.
    auto record = [&](std::initializer_list<std::string_view> fields) {
        bool first = true;
        for (std::string_view f : fields) {
            if (!first) out += '\t';
            out += EscapeField(f);
            first = false;
        }
        out += '\n';
    };
    for (const TAccountConfig& a : state.Registrations)
        record({"registration", a.LoginName, a.PasswordHash, a.ServerAdmin ? "1" : "0"});
    for (const TBanEntry& b : state.Bans)
        record({"ban", b.IpAddress, std::to_string(b.DurationMinutes), std::to_string(b.SinceUnixSeconds), b.Text});
    for (const TChannelConfig& ch : state.RegisteredChannels)
        record({"channel", ch.Name, ch.Topic, ch.Description, std::to_string(ch.Flags), std::to_string(ch.Codec),
                ch.Parent, std::to_string(ch.Order), std::to_string(ch.MaxUsers), ch.Password});
    return out;
}

} // namespace

std::optional<TServerState> LoadServerState(const std::filesystem::path& file, std::string& error) {
    error.clear();
    std::error_code ec;
    // The error_code form of status does not throw; a missing file is an empty state, and other
    // status failures are left to ReadWholeFile to report.
    if (fs::status(file, ec).type() == fs::file_type::not_found) return TServerState{};
    std::string content;
    if (!ReadWholeFile(file, content, error)) return std::nullopt;
    if (content.empty()) return TServerState{}; // a freshly touched file
    try {
        return TStateParser{}.Parse(content);
    } catch (const ESyntax& e) {
        // The message joins the path, the line number and the parser's text with colons.
        error = file.string() + ":" + std::to_string(e.Line()) + ": " + e.what();
        return std::nullopt;
    }
}

bool SaveServerState(const std::filesystem::path& file, const TServerState& state) {
    // Exceptions from formatting and from writing both become false.
    try {
        std::string text = FormatState(state);
        return ReplaceFileContents(file, AsBytes(text));
    } catch (...) {
        return false;
    }
}

} // namespace qb::server
