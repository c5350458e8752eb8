#pragma once

// Banner images kept on disk between sessions. The index "imagecache.ini" holds one line per image:
// the web address, "=" and the full path of the image file. The files lie beside the index, named by a
// fresh GUID ("8-4-4-4-12" hexadecimal digits, no braces) and ".jpg" or ".png".
//
// Threading: used on the user-interface thread only. Every operation re-reads the index file.

#include "base/Bytes.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb {

inline constexpr std::string_view ImageCacheIndexName = "imagecache.ini";

struct TImageCacheLine {
    std::string Address;
    std::string Path;
};

// The lines of an index text split at CR LF, CR or LF; empty lines are dropped.
std::vector<std::string> ParseImageCacheIndex(std::string_view text);
// Every line followed by LF.
std::string FormatImageCacheIndex(const std::vector<std::string>& lines);
// Address and path of one line, split at the last "=" that starts an absolute path (addresses may hold
// "=" and "=/" themselves; paths are absolute), or at the first "=" when none does; nullopt without "=".
std::optional<TImageCacheLine> SplitImageCacheLine(std::string_view line);

// A freshly generated random GUID text, e.g. "3F2504E0-4F89-41D3-9A0C-0305E82C3301".
std::string NewGuidText();

class TImageCache {
public:
    using TNow = std::function<std::filesystem::file_time_type()>;

    // Prunes: every image whose file is more than a day old or stamped in the future is deleted with its
    // line (only files in the index's folder are ever deleted). Write errors are ignored.
    explicit TImageCache(std::filesystem::path indexFileName, TNow now = {});

    // The local file for `address` (compared without regard to ASCII case), or an empty path. A line
    // whose file is gone is removed, so the image is downloaded again.
    std::filesystem::path Lookup(std::string_view address);
    // Writes `image` to a new file and adds its line, replacing an older line for the same address.
    // `extension` must be ".jpg" or ".png" and the address one line of text. Returns the new file's
    // path, or an empty path when nothing could be stored.
    std::filesystem::path Store(ByteSpan image, std::string_view address, std::string_view extension);

    const std::filesystem::path& IndexFileName() const noexcept { return FIndexFileName; }

private:
    std::vector<std::string> ReadIndex() const;
    bool WriteIndex(const std::vector<std::string>& lines) const;
    bool InCacheFolder(const std::filesystem::path& file) const;
    void Prune();

    std::filesystem::path FIndexFileName;
    std::filesystem::path FFolder;
    TNow FNow;
};

} // namespace qb
