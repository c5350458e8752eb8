// WAV images through the project's two readers: the devices' reader (memory and file, the file sound
// devices use it) and the event sounds' reader. What either hands back lies inside the bytes given, agrees
// with what the header announces, and the devices' samples written out again read back unchanged.

#include "fuzz/FuzzScratch.h"
#include "sound/SoundFormat.h"
#include "sound/SoundNotifications.h"
#include "sound/WavFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qb;

const qb::fuzz::TScratch& Scratch() {
    static const qb::fuzz::TScratch scratch("wav");
    return scratch;
}

constexpr std::size_t CanonicalHeaderSize = 44;

// Whether the samples are the little-endian values of some stretch of the image.
bool TakenFrom(const std::vector<std::int16_t>& samples, ByteSpan image) {
    if (samples.empty()) return true;
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        StoreLE<std::int16_t>(bytes, 2 * i, samples[i]);
    return std::search(image.begin(), image.end(), bytes.begin(), bytes.end()) != image.end();
}

bool Tag(ByteSpan image, std::size_t offset, std::string_view tag) {
    return image.size() >= offset + 4 && std::memcmp(image.data() + offset, tag.data(), 4) == 0;
}

// RIFF, a 16-byte "fmt " chunk, then "data": where both readers must find the same samples.
bool Canonical(ByteSpan image) {
    return image.size() >= CanonicalHeaderSize && Tag(image, 12, "fmt ") && LoadLE<std::uint32_t>(image, 16) == 16 &&
           Tag(image, 36, "data");
}

std::optional<std::vector<std::int16_t>> DeviceReader(ByteSpan image, const fs::path& file) {
    std::optional<std::vector<std::int16_t>> parsed;
    std::string parseError;
    try {
        parsed = ParseWav(image, file.string());
    } catch (const EWavFile& e) {
        parseError = e.what();
    }
    // The file reader is the same parse over the file's bytes.
    try {
        const auto read = ReadWavFile(file);
        if (!parsed || read != *parsed) std::abort();
    } catch (const EWavFile& e) {
        if (parsed || e.what() != parseError) std::abort();
    }
    if (!parsed) return parsed;

    if (parsed->size() * 2 + CanonicalHeaderSize > image.size() || !TakenFrom(*parsed, image)) std::abort();
    if (Canonical(image)) {
        const std::size_t announced = LoadLE<std::uint32_t>(image, 40);
        if (parsed->size() != std::min(announced, image.size() - CanonicalHeaderSize) / 2) std::abort();
    }

    // Written out by the devices' writer, the samples read back as they were.
    const fs::path copy = Scratch().Dir / "copy.wav";
    {
        auto writer = TWavWriter::Create(copy);
        if (!writer->Append(parsed->data(), parsed->size()) || !writer->Close()) std::abort();
    }
    if (ReadWavFile(copy) != *parsed) std::abort();
    return parsed;
}

std::optional<TSoundFile> EventReader(ByteSpan image, const fs::path& file) {
    try {
        TSoundFile sound = ReadSoundFile(file, DeviceRate, 16);
        if (!sound.Samples || !Tag(sound.DataHeader, 0, "data")) std::abort();
        const std::size_t announced = LoadLE<std::uint32_t>(sound.DataHeader, 4);
        if (sound.Samples->size() > announced / 2) std::abort();
        if (sound.Samples->size() * 2 + CanonicalHeaderSize > image.size() || !TakenFrom(*sound.Samples, image))
            std::abort();
        return sound;
    } catch (const ESoundFile&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan image(data, size);
    const fs::path file = Scratch().Dir / "in.wav";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto device = DeviceReader(image, file);
    const auto event = EventReader(image, file);
    // Over the plain layout the two readers agree whenever both take the file.
    if (device && event && Canonical(image) && *event->Samples != *device) std::abort();
    return 0;
}
