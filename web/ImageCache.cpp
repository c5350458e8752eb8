/*
 * Keeps downloaded images as GUID-named files beside a text index of address=path lines and
 * answers lookups from it. Each call reads the index afresh through ReadIndex, edits the line list
 * in memory and writes the whole list back through WriteIndex; the object caches no lines. The
 * constructor prunes old and future-stamped files, Lookup drops a line whose file has vanished,
 * and Store writes the image first, then the index, and deletes replaced files last. Files are
 * deleted only when their folder is the index's folder.
 */
#include "web/ImageCache.h"

#include "base/AsciiText.h"
#include "base/ConfigFile.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

namespace qb {

namespace {

// An index larger than this is not ours: it counts as unreadable.
constexpr std::uintmax_t MaxIndexSize = 4 * 1024 * 1024;
constexpr auto MaxImageAge = std::chrono::hours(24);

bool IsRegularFile(const std::filesystem::path& file) {
    std::error_code ec;
    // The error_code overload keeps a failing check from throwing; it just returns false.
    return !file.empty() && std::filesystem::is_regular_file(file, ec);
}

// Creates `file` only when it does not exist yet and writes all of `data`; a partial file is removed.
bool WriteNewFile(const std::filesystem::path& file, ByteSpan data, bool& existed) {
    existed = false;
    // O_EXCL makes the open fail when the name is taken, so an existing file is never overwritten;
    // 0600 limits access to the owner.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Store uses this flag to retry with a new name only when the name collided.
        existed = errno == EEXIST;
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // EINTR retries. A zero-byte write counts as failure, so the loop cannot spin forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    // Leaves no truncated image behind after a failed write or close.
    if (!ok) ::unlink(file.c_str());
    return ok;
}

} // namespace

std::vector<std::string> ParseImageCacheIndex(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        // Each break character ends a segment, so "a\r\n\r\nb" yields empty segments that are
        // skipped, giving "a", "b".
        if (end > start) lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string FormatImageCacheIndex(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

std::optional<TImageCacheLine> SplitImageCacheLine(std::string_view line) {
    std::size_t eq = line.rfind("=/");
    // Falls back to the first "=" when no "=/" exists, so "addr=img.png" still splits.
    if (eq == std::string_view::npos) eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return TImageCacheLine{std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))};
}

std::string NewGuidText() {
    // One generator per thread, seeded once from eight random_device words.
    static thread_local std::mt19937_64 rng{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::uint8_t bytes[16];
    // Two 64-bit draws fill the 16 bytes, low byte first.
    for (int i = 0; i < 16; i += 8) {
        std::uint64_t v = rng();
        for (int j = 0; j < 8; ++j)
            bytes[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4: random
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping in upper-case hex.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0F];
    }
    return text;
}

TImageCache::TImageCache(std::filesystem::path indexFileName, TNow now)
    : FIndexFileName(std::move(indexFileName)), FFolder(FIndexFileName.parent_path()), FNow(std::move(now)) {
    // The default clock is file_time_type's own, so now and last_write_time are compared on the
    // same clock.
    if (!FNow) FNow = [] { return std::filesystem::file_time_type::clock::now(); };
    Prune();
}

std::vector<std::string> TImageCache::ReadIndex() const {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(FIndexFileName, ec);
    // A missing, unreadable or over-4-MiB index reads as no lines.
    if (ec || size > MaxIndexSize) return {};
    std::ifstream in(FIndexFileName, std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseImageCacheIndex(text);
}

bool TImageCache::WriteIndex(const std::vector<std::string>& lines) const {
    const std::string text = FormatImageCacheIndex(lines);
    return ReplaceFileContents(FIndexFileName,
                               ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool TImageCache::InCacheFolder(const std::filesystem::path& file) const {
    std::error_code ec;
    // Relative paths are rejected. equivalent compares the actual folders, and any error counts as
    // outside. An empty FFolder means the index lies in the current directory.
    return file.is_absolute() && std::filesystem::equivalent(file.parent_path(), FFolder.empty() ? "." : FFolder, ec);
}

void TImageCache::Prune() {
    std::vector<std::string> lines = ReadIndex();
    const auto now = FNow();
    bool changed = false;
    // Walking backwards lets erase at i leave the lines still to be visited in place.
    for (std::size_t i = lines.size(); i-- > 0;) {
        auto line = SplitImageCacheLine(lines[i]);
        // Unparsable lines and lines whose file is gone are kept here; Lookup removes the latter.
        if (!line || !IsRegularFile(line->Path)) continue;
        std::error_code ec;
        const auto stamp = std::filesystem::last_write_time(line->Path, ec);
        // A line is kept when its stamp is unreadable, or when the stamp is at most 24 hours old
        // and not in the future. Example: now 10:00 and stamp 09:00 a day earlier is 25 hours, so
        // the line goes.
        if (ec || (now - stamp <= MaxImageAge && stamp <= now)) continue;
        // A line pointing outside the cache is dropped, but its file is not ours to delete.
        if (InCacheFolder(line->Path) && !std::filesystem::remove(line->Path, ec)) continue;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
    }
    // The index is rewritten only when a line was dropped.
    if (changed) WriteIndex(lines);
}

std::filesystem::path TImageCache::Lookup(std::string_view address) {
    std::vector<std::string> lines = ReadIndex();
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        auto line = SplitImageCacheLine(*it);
        // The first line whose address matches without regard to ASCII case decides.
        if (!line || !SameTextIgnoringCase(line->Address, address)) continue;
        if (IsRegularFile(line->Path)) return line->Path;
        // Only that first matching line is erased; a failed index write is ignored.
        lines.erase(it);
        WriteIndex(lines);
        return {};
    }
    return {};
}

std::filesystem::path TImageCache::Store(ByteSpan image, std::string_view address, std::string_view extension) {
    if (extension != ".jpg" && extension != ".png") return {};
    // CR or LF would split the index line. The explicit length 3 puts NUL into the set.
    if (address.empty() || address.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return {};
    std::vector<std::string> lines = ReadIndex();

    std::filesystem::path file;
    // Up to 16 fresh names are tried; any failure other than a name collision ends Store at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path candidate = FFolder / (NewGuidText() + std::string(extension));
        // Made absolute because SplitImageCacheLine looks for "=/" and InCacheFolder accepts only
        // absolute paths.
        if (!candidate.is_absolute()) candidate = std::filesystem::absolute(candidate);
        bool existed = false;
        if (WriteNewFile(candidate, image, existed)) {
            file = std::move(candidate);
            break;
        }
        if (!existed) return {};
    }
    if (file.empty()) return {};

    std::vector<std::filesystem::path> replaced;
    // Removes every line for this address and collects their files for deletion after the index is
    // saved.
    std::erase_if(lines, [&](const std::string& text) {
        auto line = SplitImageCacheLine(text);
        if (!line || !SameTextIgnoringCase(line->Address, address)) return false;
        replaced.emplace_back(line->Path);
        return true;
    });
    lines.push_back(std::string(address) + "=" + file.string());
    if (!WriteIndex(lines)) {
        std::error_code ec;
        std::filesystem::remove(file, ec); // no line names it: it would never be found or pruned
        return {};
    }
    for (const auto& old : replaced) {
        std::error_code ec;
        // Old files are deleted only after the new index is written, and only when they lie in the
        // cache folder and differ from the new file.
        if (old != file && InCacheFolder(old)) std::filesystem::remove(old, ec);
    }
    return file;
}

} // namespace qb
