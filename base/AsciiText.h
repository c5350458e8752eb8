#pragma once

// Text rules shared by the parsers of names, commands and configuration lines. Only ASCII letters fold
// and only ASCII bytes count as blanks, so UTF-8 and code-page text passes through byte for byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace qb {

constexpr char LowerAscii(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view text);

// Equal ignoring the case of ASCII letters; every other byte must match.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) noexcept;

// Offset of the first occurrence of `part` at or after `from`, case as above; npos for an empty `part`.
std::size_t FindIgnoringCase(std::string_view text, std::string_view part, std::size_t from = 0) noexcept;

// An empty `part` is contained in every text.
bool ContainsIgnoringCase(std::string_view text, std::string_view part) noexcept;

// Which bytes a parser skips: the formats differ and keep their own set.
enum class TBlanks {
    SpaceTab,   // ' ' and '\t': configuration lines, where a stray '\r' is an error to see
    Whitespace, // ' ', '\t', '\r', '\n': typed and piped lines
    Controls,   // every byte up to ' ': text from widgets and settings, control characters included
};

constexpr bool IsBlank(char c, TBlanks blanks) noexcept {
    switch (blanks) {
    case TBlanks::SpaceTab:
        return c == ' ' || c == '\t';
    case TBlanks::Whitespace:
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    case TBlanks::Controls:
        return static_cast<unsigned char>(c) <= ' ';
    }
    return false;
}

std::string_view TrimLeft(std::string_view text, TBlanks blanks) noexcept;
std::string_view TrimRight(std::string_view text, TBlanks blanks) noexcept;
std::string_view Trim(std::string_view text, TBlanks blanks) noexcept;

} // namespace qb
