/*
 * Provides ASCII-only case folding, case-insensitive comparison and search, and trimming over
 * string views. The search is built on the comparison, and Trim chains the two one-sided trims.
 * All functions except LowerAscii work on views without copying. Non-ASCII bytes never fold and
 * never match a different byte.
 */
#include "base/AsciiText.h"

#include <algorithm>

namespace qb {

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    // Each byte goes through the constexpr char overload, so only 'A' to 'Z' change and every
    // other byte is copied as it is.
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return LowerAscii(c); });
    return out;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) noexcept {
    // The size check comes first, so texts of different lengths are unequal without any byte being
    // compared.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::size_t FindIgnoringCase(std::string_view text, std::string_view part, std::size_t from) noexcept {
    // Example: with text "abc" and part "abcd", npos is returned without a scan; a `from` past the
    // last possible start also yields npos, because the loop condition fails at once.
    if (part.empty() || text.size() < part.size()) return std::string_view::npos;
    // A plain scan that compares part against each window of equal length in turn.
    for (std::size_t i = from; i + part.size() <= text.size(); ++i)
        if (SameTextIgnoringCase(text.substr(i, part.size()), part)) return i;
    return std::string_view::npos;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) noexcept {
    // An empty part is handled here because FindIgnoringCase returns npos for it.
    return part.empty() || FindIgnoringCase(text, part) != std::string_view::npos;
}

std::string_view TrimLeft(std::string_view text, TBlanks blanks) noexcept {
    while (!text.empty() && IsBlank(text.front(), blanks))
        text.remove_prefix(1);
    return text;
}

std::string_view TrimRight(std::string_view text, TBlanks blanks) noexcept {
    while (!text.empty() && IsBlank(text.back(), blanks))
        text.remove_suffix(1);
    return text;
}

std::string_view Trim(std::string_view text, TBlanks blanks) noexcept {
    // A text made only of blanks trims to an empty view.
    return TrimRight(TrimLeft(text, blanks), blanks);
}

} // namespace qb
