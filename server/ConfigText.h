#pragma once

// What the configuration file and the state file read alike: numbers, texts checked against their wire
// fields, backslash escapes, and faults that name their line. Only the two files' readers include this.

#include "base/Exception.h"
#include "state/Flags.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qb::server::detail {

inline constexpr std::size_t ChannelNameMax = 30;
inline constexpr int MaxCodec = 12;
inline constexpr std::uint16_t AllChannelFlags = cfUnregistered | cfModerated | cfPassword | cfHierarchical | cfDefault;

// A fault of the input, at a line of it.
class ESyntax : public Exception {
public:
    ESyntax(int line, const std::string& message) : Exception(message), FLine(line) {}
    std::string_view ClassName() const noexcept override { return "ESyntax"; }
    int Line() const noexcept { return FLine; }

private:
    int FLine;
};

std::string Quoted(std::string_view text);
// Why `text` cannot be a field of at most maxBytes bytes; empty when it can.
std::string TextProblem(std::string_view what, std::string_view text, std::size_t maxBytes);
std::optional<std::uint64_t> ParseDigits(std::string_view text) noexcept;
// The number of `text`, within min..max; ESyntax naming `key` otherwise.
std::uint64_t ParseNumber(std::string_view text, std::string_view key, std::uint64_t min, std::uint64_t max, int line);
// The whole file; false with `error` "FILE: why" when it is a folder or cannot be read.
bool ReadWholeFile(const std::filesystem::path& file, std::string& content, std::string& error);

// A character and the letter that stands for it after a backslash.
struct TEscape {
    char Plain;
    char Letter;
};
template <std::size_t N> const TEscape* FindEscape(const std::array<TEscape, N>& table, char c, bool byLetter) {
    for (const TEscape& e : table)
        if ((byLetter ? e.Letter : e.Plain) == c) return &e;
    return nullptr;
}

} // namespace qb::server::detail
