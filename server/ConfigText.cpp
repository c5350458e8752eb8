/*
 * Shared helpers for reading the configuration and state files: quoting a value for messages,
 * checking a text against a wire field's limits, parsing unsigned decimal numbers with range
 * errors tied to a line, and loading a whole file. TextProblem reports only the first fault it
 * finds, as a message that begins with `what`. ParseNumber raises ESyntax with the line, so the
 * file's parser can turn it into a FILE:LINE message.
 */
#include "server/ConfigText.h"

#include "base/WireText.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qb::server::detail {

namespace fs = std::filesystem;

std::string Quoted(std::string_view text) {
    // Only the quotes are added; quotes or control characters inside `text` are shown as they are.
    return "'" + std::string(text) + "'";
}

// Why `text` cannot be a field of at most maxBytes bytes; empty when it can.
std::string TextProblem(std::string_view what, std::string_view text, std::size_t maxBytes) {
    // The checks run in this order and the first one that fails names the fault, so a text with
    // both a zero byte and a missing character reports only the zero byte.
    if (text.find('\0') != std::string_view::npos) return std::string(what) + " contains a zero byte";
    if (!IsValidUtf8(text)) return std::string(what) + " is not valid UTF-8";
    // Players see the text in the peers' code page: it must have every character, and fit once encoded.
    if (!PeerCodec().Represents(text))
        return std::string(what) + " has characters that code page " + std::string(PeerCodec().Page().Name) + " lacks";
    // The limit is on the size once encoded in the peers' code page, not on the UTF-8 length, so
    // the same number of characters can pass or fail depending on how many bytes each one takes
    // there.
    if (EncodedSize(text) > maxBytes)
        return std::string(what) + " is longer than " + std::to_string(maxBytes) + " bytes in code page " +
               std::string(PeerCodec().Page().Name);
    return {};
}

std::optional<std::uint64_t> ParseDigits(std::string_view text) noexcept {
    // At most 18 digits: 999,999,999,999,999,999 stays below 2^64 (about 1.8e19), so value * 10 +
    // digit cannot overflow. A sign, a space or a 19th digit gives nullopt.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::uint64_t ParseNumber(std::string_view text, std::string_view key, std::uint64_t min, std::uint64_t max, int line) {
    auto value = ParseDigits(text);
    if (!value) throw ESyntax(line, std::string(key) + ": " + Quoted(text) + " is not a number");
    if (*value < min || *value > max)
        throw ESyntax(line, std::string(key) + ": " + std::to_string(*value) + " is out of range " +
                                std::to_string(min) + ".." + std::to_string(max));
    return *value;
}

bool ReadWholeFile(const fs::path& file, std::string& content, std::string& error) {
    std::error_code ec;
    if (fs::is_directory(file, ec)) {
        error = file.string() + ": is a folder, not a file";
        return false;
    }
    // Cleared so that an open failure which sets no errno does not report a stale value; EIO is
    // reported in that case.
    errno = 0;
    // Binary mode hands the bytes over unchanged, CR bytes included, for the parser to deal with.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = file.string() + ": cannot open (" + std::strerror(errno != 0 ? errno : EIO) + ")";
        return false;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = file.string() + ": cannot read";
        return false;
    }
    return true;
}

} // namespace qb::server::detail
