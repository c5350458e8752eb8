#pragma once

// WAV files of the devices' format, PCM 16-bit mono at 22050 samples per second: a reader that takes a whole
// file and refuses every other format with a message naming what it found, and a streaming writer whose
// header carries the right sizes once it is closed.

#include "base/Bytes.h"
#include "base/Exception.h"
#include "sound/WaveSaver.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// Messages are "<file name>: <what is wrong>".
QB_DECLARE_EXCEPTION(EWavFile, Exception);

constexpr std::uint64_t WavMaxFileBytes = std::uint64_t{1} << 30;

// What a file's "fmt " chunk says.
struct TWavFormat {
    std::uint16_t FormatTag = 0;
    std::uint16_t Channels = 0;
    std::uint32_t SampleRate = 0;
    std::uint16_t BitsPerSample = 0;
};

// "44100 Hz stereo", "22050 Hz mono 8-bit", "8000 Hz mono 32-bit, format 3".
std::string DescribeWavFormat(const TWavFormat& format);

// The samples of a file image. A data chunk that runs past the end gives the samples that are there; a
// format other than PCM 16-bit mono 22050 Hz, a broken header or any other chunk that runs past the end
// raises EWavFile.
std::vector<std::int16_t> ParseWav(ByteSpan image, std::string_view name);
// Reads the file whole (at most WavMaxFileBytes) and parses it.
std::vector<std::int16_t> ReadWavFile(const std::filesystem::path& fileName);

// Writes a file block by block. The header is written at once with empty sizes; Close (or destruction)
// rewrites it with the sizes of what was appended. Not thread-safe.
class TWavWriter {
public:
    // Creates (replaces) the file. Raises EWavFile when it cannot be created or its header not written.
    static std::unique_ptr<TWavWriter> Create(const std::filesystem::path& fileName);
    // Takes the stream and writes the header at its start; raises EWavFile when that fails.
    explicit TWavWriter(std::unique_ptr<IWaveStream> stream);
    ~TWavWriter();
    TWavWriter(const TWavWriter&) = delete;
    TWavWriter& operator=(const TWavWriter&) = delete;

    // False once a write has failed or the file has reached the WAV size limit (samples beyond it are
    // dropped), and after Close.
    bool Append(const std::int16_t* samples, std::size_t count);
    // Rewrites the header and closes the stream; false when that failed. Further calls answer true.
    bool Close();

    std::uint64_t DataBytes() const noexcept { return FDataBytes; }
    bool Failed() const noexcept { return FFailed; }

private:
    std::unique_ptr<IWaveStream> FStream;
    std::uint64_t FDataBytes = 0;
    bool FFailed = false;
    std::array<std::uint8_t, 4096> FBytes{}; // one piece of samples in file order
};

} // namespace qb
