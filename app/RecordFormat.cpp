/*
 * Turns a raw callback record into one text line. FormatCallbackRecord reads the type code, and
 * VisitCallbackStruct selects the matching record struct. Format<T> then decodes the record and
 * walks CallbackLayout<T>, a tuple of row descriptions, calling the Show overload for each kind of
 * row. Every Show appends through TLine, which puts a space before each key=value or quoted name,
 * so rows need no separators of their own. QuoteText is the one escaping rule for every text, and
 * the session's listings use it as well.
 */
#include "app/RecordFormat.h"

#include "base/WireText.h"
#include "protocol/CallbackLayout.h"
#include "protocol/Notifications.h"

#include <cstdio>
#include <tuple>
#include <type_traits>

namespace qb {

namespace {

// Builds "name key=value key=value ...".
class TLine {
public:
    explicit TLine(std::string_view name) : FText(name) {}

    template <class T>
    requires std::is_integral_v<T> TLine& Num(std::string_view key, T value) {
        Key(key);
        if constexpr (std::is_signed_v<T>)
            FText += std::to_string(static_cast<long long>(value));
        else
            FText += std::to_string(static_cast<unsigned long long>(value));
        return *this;
    }
    TLine& Text(std::string_view key, std::string_view text) {
        Key(key);
        FText += QuoteText(text);
        return *this;
    }
    // A quoted name standing after the id it belongs to.
    TLine& Name(std::string_view text) {
        FText += ' ';
        FText += QuoteText(text);
        return *this;
    }
    TLine& Raw(std::string_view key, std::string_view value) {
        // The value is appended unquoted; the dotted version words are its one use.
        Key(key);
        FText += value;
        return *this;
    }
    // Moves the text out, so the TLine is empty afterwards.
    std::string Take() { return std::move(FText); }

private:
    void Key(std::string_view key) {
        FText += ' ';
        FText += key;
        FText += '=';
    }
    std::string FText;
};

template <std::size_t N> std::string Version(const std::array<std::uint16_t, N>& words) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) out += '.';
        out += std::to_string(words[i]);
    }
    return out;
}

// A text under its key, or as a quoted word after the value before it when the key is "".
void KeyedText(TLine& line, std::string_view key, std::string_view text) {
    if (key.empty())
        line.Name(text);
    else
        line.Text(key, text);
}

template <class M> void ChannelValue(TLine& line, std::string_view key, const M& value) {
    // The choice between text and number is made at compile time from the member's type.
    if constexpr (std::is_same_v<M, std::string>)
        KeyedText(line, key, value);
    else
        line.Num(key, value);
}

// ---- One row of a layout on the line ----

template <class T, class M> void Show(TLine& line, const T& v, const TCbIntRow<T, M>& row) {
    // A row without a Shown predicate is always printed. With one, it is printed only when the
    // predicate returns true for this record.
    if (!row.Shown || row.Shown(v)) line.Num(row.Key, v.*row.Member);
}
template <class T> void Show(TLine& line, const T& v, const TCbTextRow<T>& row) {
    if (!row.Shown || row.Shown(v)) KeyedText(line, row.Key, v.*row.Member);
}
template <class T, std::size_t N> void Show(TLine& line, const T& v, const TCbWordsRow<T, N>& row) {
    line.Raw(row.Key, Version(v.*row.Member));
}
template <class T> void Show(TLine& line, const T& v, const TCbLineTextRow<T>& row) {
    KeyedText(line, row.Key, row.Text(v));
}
template <class T> void Show(TLine& line, const T& v, const TCbChannelRow<T>& row) {
    const TChannelRecord& channel = v.*row.Member;
    // Without ComparedWith, every channel key is printed. With it, only members that differ from
    // the other record are printed, under ChangedKey, and keys with an empty ChangedKey never
    // appear in that mode.
    std::apply(
        [&](const auto&... key) {
            if (row.ComparedWith == nullptr) {
                (ChannelValue(line, key.Key, channel.*key.Member), ...);
                return;
            }
            const TChannelRecord& other = v.*row.ComparedWith;
            auto changed = [&](const auto& k) {
                if (!k.ChangedKey.empty() && channel.*k.Member != other.*k.Member)
                    ChannelValue(line, k.ChangedKey, channel.*k.Member);
            };
            (changed(key), ...);
        },
        ChannelLineKeys);
}
template <class T> void Show(TLine& line, const T& v, const TCbTailRow<T>&) {
    static_assert(std::is_same_v<T, TCbBanList>, "only ban entries follow a record's fixed part");
    const std::vector<TBanListEntry> entries = ReadBanListEntries(v);
    for (const TBanListEntry& entry : entries)
        line.Text("ip", entry.IpAddress).Num("minutes", entry.DurationMinutes).Text("text", entry.BanText);
    // Marks a short read. For example, Count 5 with 3 entries read gives three ip/minutes/text
    // groups followed by incomplete=1.
    if (v.Count > 0 && entries.size() < static_cast<std::size_t>(v.Count)) line.Num("incomplete", 1);
}
template <class T> void Show(TLine&, const T&, const TCbZeroRow&) {}

template <class T> std::string Format(std::string_view name, ByteSpan record) {
    TLine line(name);
    // A record that does not decode prints only malformed=1 and its size, with none of its fields.
    if (auto fields = ReadCallbackRecord<T>(record))
        std::apply([&](const auto&... row) { (Show(line, *fields, row), ...); }, CallbackLayout<T>);
    else
        line.Num("malformed", 1).Num("size", record.size());
    return line.Take();
}

} // namespace

std::string QuoteText(std::string_view text) {
    std::string out;
    // The buffer is sized for the case with no escapes plus the two quotes. Bytes from 0x80 up are
    // copied unchanged, so UTF-8 survives.
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        // The cast to unsigned char makes bytes above 0x7F compare as 128 to 255 instead of as
        // negative values.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // "\xNN" plus its terminator is five bytes, which fits in eight.
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                out += escaped;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string FormatCallbackRecord(ByteSpan record) {
    // Too short to hold the type code, so only the size can be reported.
    if (record.size() < CallbackCodeSize) return TLine("cb_unknown").Num("size", record.size()).Take();
    const std::uint32_t type = LoadLE<std::uint32_t>(record, 0);
    std::string line;
    const bool known = VisitCallbackStruct(
        type, [&]<class T>(std::type_identity<T>) { line = Format<T>(CallbackTypeName(type), record); });
    // When the visitor does not know the type, the cb_unknown line is built instead of the
    // formatted one.
    return known ? line : TLine("cb_unknown").Num("type", type).Num("size", record.size()).Take();
}

} // namespace qb
