/*
 * Reads and writes mono 16-bit PCM WAV files. ReadWavFile loads a whole regular file into memory,
 * and ParseWav walks its RIFF chunks, keeping the first fmt chunk and the first data chunk and
 * refusing any other format, with every error raised as EWavFile prefixed by the file name.
 * TWavWriter writes a placeholder header through an IWaveStream, appends samples in little-endian
 * pieces, and on Close seeks back to rewrite the header with the byte count it tracked.
 */
#include "sound/WavFile.h"

#include "platform/UniqueFd.h"
#include "sound/SoundFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

constexpr std::size_t ChunkHeaderSize = 8;
constexpr std::size_t FmtMinSize = 16;
constexpr std::uint16_t FormatPcm = 1;

// Compares exactly four bytes with the first four characters of `expected`; every caller passes a
// four-character tag.
bool TagIs(ByteSpan tag, std::string_view expected) noexcept {
    return tag.size() == 4 && std::equal(tag.begin(), tag.end(), expected.begin(),
                                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

std::string TagText(ByteSpan tag) {
    std::string text;
    for (std::uint8_t c : tag)
        text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return text;
}

[[noreturn]] void Refuse(std::string_view name, std::string_view reason) {
    throw EWavFile(std::string(name) + ": " + std::string(reason));
}

} // namespace

std::string DescribeWavFormat(const TWavFormat& format) {
    std::string text = std::to_string(format.SampleRate) + " Hz ";
    if (format.Channels == 1)
        text += "mono";
    else if (format.Channels == 2)
        text += "stereo";
    else
        text += std::to_string(format.Channels) + " channels";
    if (format.BitsPerSample != 16) text += " " + std::to_string(format.BitsPerSample) + "-bit";
    if (format.FormatTag != FormatPcm) text += ", format " + std::to_string(format.FormatTag);
    return text;
}

std::vector<std::int16_t> ParseWav(ByteSpan image, std::string_view name) {
    TByteReader reader(image);
    ByteSpan riff = reader.Bytes(4);
    reader.Skip(4);
    ByteSpan wave = reader.Bytes(4);
    if (!reader.Ok()) Refuse(name, "too short for a WAV header");
    if (!TagIs(riff, "RIFF")) Refuse(name, "not a RIFF file");
    if (!TagIs(wave, "WAVE")) Refuse(name, "not a WAVE file");

    std::optional<TWavFormat> format;
    std::optional<ByteSpan> data;
    // Stops once both chunks are found; a tail shorter than a chunk header is ignored.
    while (reader.Remaining() >= ChunkHeaderSize && !(format && data)) {
        ByteSpan tag = reader.Bytes(4);
        std::uint32_t size = reader.U32();
        // Only the first data chunk is taken; a later one falls to the else branch and is skipped
        // like any unknown chunk, so it must fit in the file.
        if (TagIs(tag, "data") && !data) {
            // A recording cut short keeps what it has.
            data = reader.Bytes(std::min<std::size_t>(size, reader.Remaining()));
            // A short chunk leaves the reader at the end, so nothing can follow; breaking here
            // also skips the padding step.
            if (size > data->size()) break;
        } else {
            if (size > reader.Remaining())
                Refuse(name, "chunk '" + TagText(tag) + "' of " + std::to_string(size) +
                                 " bytes runs past the end of the file");
            ByteSpan body = reader.Bytes(size);
            // The 16 bytes read are tag, channels, rate, byte rate, block alignment and bits
            // (2+2+4+4+2+2); extension bytes are ignored, and a later fmt chunk is skipped.
            if (TagIs(tag, "fmt ") && !format) {
                if (size < FmtMinSize) Refuse(name, "fmt chunk of " + std::to_string(size) + " bytes is too short");
                TByteReader fmt(body);
                TWavFormat f;
                f.FormatTag = fmt.U16();
                f.Channels = fmt.U16();
                f.SampleRate = fmt.U32();
                fmt.Skip(4 + 2); // byte rate, block alignment
                f.BitsPerSample = fmt.U16();
                format = f;
            }
        }
        // Example: a 5-byte chunk is followed by one pad byte, so the next header starts 6 bytes
        // on; a missing pad byte at the very end is tolerated.
        if (size % 2 != 0 && reader.Remaining() > 0) reader.Skip(1); // chunks are padded to even sizes
    }

    if (!format) Refuse(name, "no fmt chunk");
    if (format->FormatTag != FormatPcm || format->Channels != 1 || format->SampleRate != DeviceRate ||
        format->BitsPerSample != 16)
        Refuse(name, DescribeWavFormat(*format) + ", expected 16-bit mono WAV at 22050 Hz");
    if (!data) Refuse(name, "no data chunk");

    // An odd data size drops the last byte: 7 bytes give 3 samples.
    std::vector<std::int16_t> samples(data->size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = LoadLE<std::int16_t>(*data, 2 * i);
    return samples;
}

std::vector<std::int16_t> ReadWavFile(const std::filesystem::path& fileName) {
    const std::string name = fileName.string();
    TUniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) Refuse(name, std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) Refuse(name, std::strerror(errno));
    // Only a regular file has a size that tells how much to read; others are refused before
    // anything is allocated.
    if (!S_ISREG(st.st_mode)) Refuse(name, "not a file");
    if (static_cast<std::uint64_t>(st.st_size) > WavMaxFileBytes) Refuse(name, "file too large");
    std::vector<std::uint8_t> image(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < image.size()) {
        ssize_t n = ::read(fd.Get(), image.data() + done, image.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Refuse(name, std::strerror(errno));
        if (n == 0) break; // shrank meanwhile
        done += static_cast<std::size_t>(n);
    }
    // A file that shrank while being read is parsed as read; one that grew is read only up to its
    // size at fstat.
    image.resize(done);
    return ParseWav(image, name);
}

// ---- TWavWriter ----

std::unique_ptr<TWavWriter> TWavWriter::Create(const std::filesystem::path& fileName) {
    std::unique_ptr<TWaveFileStream> stream;
    try {
        stream = TWaveFileStream::Create(fileName);
    } catch (const EWaveSaverError& e) {
        throw EWavFile(e.what());
    }
    return std::make_unique<TWavWriter>(std::move(stream));
}

TWavWriter::TWavWriter(std::unique_ptr<IWaveStream> stream) : FStream(std::move(stream)) {
    if (!FStream) throw EWavFile("no stream to write to");
    // A header with zero data bytes goes out at once, so the file is a valid empty WAV even if
    // Close never runs.
    auto header = BuildWaveHeader(WaveHeaderSize - 8, 0);
    if (!FStream->Seek(0) || !FStream->Write(header)) throw EWavFile("cannot write the WAV header");
}

TWavWriter::~TWavWriter() {
    Close();
}

bool TWavWriter::Append(const std::int16_t* samples, std::size_t count) {
    if (!FStream || FFailed) return false;
    // Rounded down to even so the limit counts whole samples. Example: with 6 bytes of room, a
    // 5-sample call writes 3 samples and returns false.
    constexpr std::uint64_t limit = WaveMaxDataBytes & ~std::uint64_t{1};
    std::size_t room = static_cast<std::size_t>((limit - FDataBytes) / 2);
    bool complete = count <= room;
    count = std::min(count, room);
    const std::size_t piece = FBytes.size() / 2;
    // Samples go out in pieces the size of FBytes, 2048 samples per write.
    for (std::size_t done = 0; done < count;) {
        std::size_t n = std::min(piece, count - done);
        for (std::size_t i = 0; i < n; ++i)
            StoreLE<std::int16_t>(FBytes, 2 * i, samples[done + i]);
        if (!FStream->Write(ByteSpan(FBytes.data(), 2 * n))) {
            // Every later Append returns false at once; the failed piece is not counted.
            FFailed = true;
            return false;
        }
        FDataBytes += 2 * n;
        done += n;
    }
    return complete;
}

bool TWavWriter::Close() {
    if (!FStream) return true;
    auto header = BuildWaveHeader(static_cast<std::uint32_t>(WaveHeaderSize - 8 + FDataBytes),
                                  static_cast<std::uint32_t>(FDataBytes));
    bool ok = FStream->Seek(0) && FStream->Write(header);
    // Close is evaluated before `ok` so the stream is closed even when the header rewrite failed.
    ok = FStream->Close() && ok;
    // With FStream gone, later calls, including the destructor's, return true, and Append returns
    // false.
    FStream.reset();
    return ok;
}

} // namespace qb
