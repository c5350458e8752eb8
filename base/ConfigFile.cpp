/*
 * Reads the whole settings file and unscrambles it, then parses a magic word followed by sections.
 * Each section has a length byte, a 29-byte name field, an int32 body size and the body, and each
 * body is loaded into its own memory stream. Three parallel vectors (decoded names, stored name
 * bytes, streams) are kept at the same length, so index i describes one section. Save rebuilds the
 * image from the streams in order, scrambles it again and replaces the file through a temporary
 * file. A file that did not load to its end is copied to a backup first.
 */
#include "base/ConfigFile.h"

#include "base/AsciiText.h"
#include "base/WireText.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

// The whole file, or nothing when it cannot be opened or read.
bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    bool ok = true;
    // The file is read in 16 KiB chunks; EINTR retries the read, any other error fails the whole
    // read, and Load then marks the file as not completely loaded.
    std::uint8_t chunk[16384];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    ::close(fd);
    return ok;
}

bool WriteAll(int fd, ByteSpan data) noexcept {
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 counts as failure, so a file that accepts no bytes cannot loop
        // forever.
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

void ScrambleConfigImage(MutableByteSpan image) noexcept {
    // Example: for a 10-byte image, whole is 8, so bytes 0 to 7 are XORed as two words and bytes 8
    // and 9 with the mask's low byte; applying the function twice restores the input.
    std::size_t whole = image.size() / 4 * 4;
    for (std::size_t i = 0; i < whole; i += 4)
        StoreLE<std::uint32_t>(image, i, LoadLE<std::uint32_t>(image, i) ^ ConfigScrambleMask);
    for (std::size_t i = whole; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(image[i] ^ (ConfigScrambleMask & 0xFFu));
}

TConfigFile::TConfigFile(std::filesystem::path fileName) : FFileName(std::move(fileName)) {
    try {
        Load();
    } catch (...) {
        // Out of memory part-way: keep what was complete, keep both lists the same length.
        FLoadedCompletely = false;
        // Sections are trimmed to the shortest of the three vectors, so a push that threw part-way
        // leaves no entry in only some of them.
        std::size_t n = std::min(FNames.size(), FSections.size());
        n = std::min(n, FStoredNames.size());
        FNames.resize(n);
        FStoredNames.resize(n);
        FSections.resize(n);
    }
}

void TConfigFile::Load() {
    std::error_code ec;
    // A missing file leaves the configuration empty and still counts as completely loaded.
    if (!std::filesystem::exists(FFileName, ec)) return;
    std::vector<std::uint8_t> image;
    if (!ReadWholeFile(FFileName, image)) {
        FLoadedCompletely = false;
        return;
    }
    ScrambleConfigImage(image);

    TByteReader reader(image);
    // A file shorter than four bytes, or one with a different magic word, loads no section and is
    // treated as damaged.
    bool complete = reader.U32() == ConfigMagic && reader.Ok();
    while (complete && reader.Remaining() > 0) {
        if (!reader.Has(ConfigSectionHeaderSize)) {
            complete = false;
            break;
        }
        // A length above the field's 29 characters only occurs in a damaged file; the name is cut to the field.
        std::size_t length = std::min<std::size_t>(reader.U8(), ConfigNameCapacity);
        ByteSpan nameField = reader.Bytes(ConfigNameCapacity);
        std::int32_t size = reader.I32();
        // A negative size or a body longer than the remaining bytes stops parsing; the sections
        // read before it are kept.
        if (size < 0 || !reader.Has(static_cast<std::size_t>(size))) {
            complete = false;
            break;
        }
        ByteSpan body = reader.Bytes(static_cast<std::size_t>(size));
        auto stream = std::make_unique<TMemoryStream>();
        stream->Write(body.data(), body.size());
        stream->SetPosition(0);
        // The name's bytes as stored are kept so that a section is written back exactly as it came.
        FNames.push_back(DecodeText(nameField.first(length)));
        FStoredNames.emplace_back(std::string(reinterpret_cast<const char*>(nameField.data()), length));
        FSections.push_back(std::move(stream));
    }
    // Only a non-empty image is kept for backup; an existing empty file loads nothing and gets no
    // .bak file.
    if (!complete) {
        FLoadedCompletely = false;
        if (!image.empty()) {
            ScrambleConfigImage(image); // back to the bytes on disk
            FPendingBackup = std::move(image);
            FBackupPending = true;
        }
    }
}

TMemoryStream* TConfigFile::GetSection(std::string_view name, bool createIfMissing) {
    // The first match wins, so a later section with the same name cannot be reached here but is
    // still written back by Save.
    for (std::size_t i = 0; i < FNames.size(); ++i)
        if (SameTextIgnoringCase(FNames[i], name)) return FSections[i].get();
    if (!createIfMissing) return nullptr;
    auto stream = std::make_unique<TMemoryStream>();
    FNames.emplace_back(name);
    // The nested rollbacks undo each push if a later one throws, which keeps the three vectors the
    // same length; the new stream is freed by its unique_ptr.
    try {
        FStoredNames.emplace_back(std::nullopt);
        try {
            FSections.push_back(std::move(stream));
        } catch (...) {
            FStoredNames.pop_back();
            throw;
        }
    } catch (...) {
        FNames.pop_back();
        throw;
    }
    return FSections.back().get();
}

std::vector<std::uint8_t> TConfigFile::BuildImage() const {
    // The four bytes of the magic word.
    std::size_t total = 4;
    for (const auto& section : FSections) {
        // The body size is stored as an int32, so a larger section throws; Save catches this and
        // leaves the file untouched.
        if (section->Size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            throw std::length_error("section too large");
        total += ConfigSectionHeaderSize + section->Size();
    }
    std::vector<std::uint8_t> image(total);
    TByteWriter writer(image);
    writer.U32(ConfigMagic);
    for (std::size_t i = 0; i < FSections.size(); ++i) {
        // A section that came from the file is written back with its original length byte and name
        // bytes; only sections created since are written from the decoded name.
        if (const auto& stored = FStoredNames[i]) {
            std::uint8_t field[ConfigNameCapacity + 1] = {};
            field[0] = static_cast<std::uint8_t>(stored->size());
            std::copy(stored->begin(), stored->end(), field + 1);
            writer.Bytes(field);
        } else {
            WriteStrN(writer, ConfigNameCapacity, FNames[i]);
        }
        writer.I32(static_cast<std::int32_t>(FSections[i]->Size()));
        writer.Bytes(FSections[i]->Bytes());
    }
    // The writer must end exactly at the precomputed total; anything else throws before the image
    // is scrambled or written.
    if (!writer.Ok() || writer.Position() != total) throw std::logic_error("configuration image size");
    ScrambleConfigImage(image);
    return image;
}

void TConfigFile::Save() noexcept {
    try {
        std::vector<std::uint8_t> image = BuildImage();
        if (FBackupPending) {
            // Keep the damaged original: without it the sections that could not be read would be lost for good.
            if (!ReplaceFileContents(BackupFileName(), FPendingBackup)) return;
            FBackupPending = false;
            FPendingBackup = {};
        }
        ReplaceFileContents(FFileName, image);
    } catch (...) {
        // Saving never disturbs the caller; the sections in memory are unchanged.
    }
}

bool ReplaceFileContents(const std::filesystem::path& target, ByteSpan data) noexcept {
    try {
        std::filesystem::path dir = target.parent_path();
        // A bare file name has no parent, so the temporary file goes into the current folder, next
        // to the target.
        if (dir.empty()) dir = ".";
        std::string temp = (dir / (target.filename().string() + ".tmp-XXXXXX")).string();
        // mkostemp replaces the XXXXXX with a unique suffix and creates the file, so two saves
        // never share a temporary file.
        int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) return false;
        // The steps short-circuit in order, but close below is always called, and a failed close
        // also fails the save.
        bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
        ok = (::close(fd) == 0) && ok;
        // The rename within one folder swaps in the new file whole, so readers see either the old
        // file or the new one.
        if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
            ::unlink(temp.c_str());
            return false;
        }
        // Make the rename itself durable; the file is already in place, so a failure here changes nothing.
        int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            if (::fsync(dirFd) != 0) {
            }
            ::close(dirFd);
        }
        return true;
    } catch (...) {
        return false;
    }
}

std::filesystem::path DefaultConfigPath() {
    return paths::ConfigDir() / "Quillback.Conf";
}

} // namespace qb
