/*
 * Tests WAV parsing, reading and writing. Small helpers lay out RIFF images byte by byte in
 * little-endian order. This lets cases give chunk sizes that disagree with their bodies, leave pad
 * bytes out or put chunks in any order. ParseWav either returns the 16-bit samples or throws
 * EWavFile whose message starts with the name it was given, here "F". The on-disk tests use a
 * per-test temporary folder to check that TWavWriter writes a header at once and fixes its sizes
 * on Close or destruction. A stub stream makes writes fail after a set count.
 */
#include "sound/WavFile.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<std::uint8_t>;

// Writes v lowest byte first: 0x12345678 becomes 78 56 34 12.
void Put32(TBytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put16(TBytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutTag(TBytes& b, std::string_view tag) {
    b.insert(b.end(), tag.begin(), tag.end());
}

// One chunk to lay out. The size field and pad byte can be made to disagree with the body to build
// broken files.
struct TChunk {
    TChunk(std::string id, TBytes body, std::optional<std::uint32_t> declaredSize = std::nullopt, bool pad = true)
        : Id(std::move(id)), Body(std::move(body)), DeclaredSize(declaredSize), Pad(pad) {}
    std::string Id;
    TBytes Body;
    std::optional<std::uint32_t> DeclaredSize; // a size other than the body's
    bool Pad;                                  // the pad byte after an odd body
};

// Builds a PCM fmt body with byte rate = rate × channels × bits / 8 (22050 × 1 × 16 / 8 = 44100)
// and block align = channels × bits / 8. Resizing to 18 appends a zero extension-size field.
TBytes FmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
               std::size_t size = 16) {
    TBytes b;
    Put16(b, tag);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * channels * bits / 8);
    Put16(b, static_cast<std::uint16_t>(channels * bits / 8));
    Put16(b, bits);
    b.resize(size, 0);
    return b;
}

// Each sample goes out as two little-endian bytes through uint16, so −1 becomes FF FF.
TBytes DataBody(const std::vector<std::int16_t>& samples) {
    TBytes b;
    for (std::int16_t s : samples)
        Put16(b, static_cast<std::uint16_t>(s));
    return b;
}

// Each chunk is its tag, its declared size (the body size unless overridden) and its body. An odd
// body is followed by a 0xEE pad byte, which is not counted in the declared size. The RIFF size is
// the chunk bytes plus 4 for the form tag.
TBytes Image(const std::vector<TChunk>& chunks, std::string_view riff = "RIFF", std::string_view wave = "WAVE") {
    TBytes body;
    for (const TChunk& c : chunks) {
        PutTag(body, c.Id);
        Put32(body, c.DeclaredSize.value_or(static_cast<std::uint32_t>(c.Body.size())));
        body.insert(body.end(), c.Body.begin(), c.Body.end());
        if (c.Body.size() % 2 != 0 && c.Pad) body.push_back(0xEE);
    }
    TBytes image;
    PutTag(image, riff);
    Put32(image, static_cast<std::uint32_t>(body.size() + 4));
    PutTag(image, wave);
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

// Holds both 16-bit extremes, and 7 samples make a 14-byte data body, which the cut-short cases
// rely on.
const std::vector<std::int16_t> Samples = {0, 1, -1, 32767, -32768, 1234, -4321};

// The one accepted format: PCM tag 1, mono, 22050 Hz, 16 bits.
TChunk Fmt() {
    return {"fmt ", FmtBody(1, 1, 22050, 16)};
}
TChunk Data() {
    return {"data", DataBody(Samples)};
}

// Returns the exception text, or "(accepted)", so a wrong outcome shows up as a string mismatch.
std::string RefusalOf(const TBytes& image) {
    try {
        ParseWav(image, "F");
    } catch (const EWavFile& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(WavFile, other_formats_and_broken_files_are_refused_with_what_was_found) {
    const std::string expected = ", expected 16-bit mono WAV at 22050 Hz";
    TBytes truncatedHeader = Image({Fmt(), Data()});
    // Ten bytes leave "RIFF", the size field and half of "WAVE".
    truncatedHeader.resize(10);
    struct Case {
        const char* What;
        TBytes Image;
        std::string Message;
    };
    // The format messages name what was found: the rate, then mono, stereo or a channel count,
    // then the bits only when not 16, then the tag only when not 1. A chunk size running past the
    // end is refused even for fmt. Unprintable bytes of a chunk name are shown as '?'.
    const Case cases[] = {
        {"wrong rate", Image({{"fmt ", FmtBody(1, 1, 44100, 16)}, Data()}), "F: 44100 Hz mono" + expected},
        {"stereo", Image({{"fmt ", FmtBody(1, 2, 44100, 16)}, Data()}), "F: 44100 Hz stereo" + expected},
        {"stereo at the right rate", Image({{"fmt ", FmtBody(1, 2, 22050, 16)}, Data()}),
         "F: 22050 Hz stereo" + expected},
        {"six channels", Image({{"fmt ", FmtBody(1, 6, 22050, 16)}, Data()}), "F: 22050 Hz 6 channels" + expected},
        {"8-bit", Image({{"fmt ", FmtBody(1, 1, 22050, 8)}, Data()}), "F: 22050 Hz mono 8-bit" + expected},
        {"float", Image({{"fmt ", FmtBody(3, 1, 22050, 32)}, Data()}), "F: 22050 Hz mono 32-bit, format 3" + expected},
        {"not RIFF", Image({Fmt(), Data()}, "RIFX"), "F: not a RIFF file"},
        {"not WAVE", Image({Fmt(), Data()}, "RIFF", "AVI "), "F: not a WAVE file"},
        {"truncated header", truncatedHeader, "F: too short for a WAV header"},
        {"empty file", TBytes{}, "F: too short for a WAV header"},
        {"chunk size past the end", Image({Fmt(), {"LIST", TBytes(10, 1), 1000}, Data()}),
         "F: chunk 'LIST' of 1000 bytes runs past the end of the file"},
        {"fmt past the end", Image({{"fmt ", TBytes(8, 0), 16}}),
         "F: chunk 'fmt ' of 16 bytes runs past the end of the file"},
        {"fmt too short", Image({{"fmt ", TBytes(14, 0)}, Data()}), "F: fmt chunk of 14 bytes is too short"},
        {"no fmt", Image({Data()}), "F: no fmt chunk"},
        {"no data", Image({Fmt(), {"LIST", TBytes(4, 0)}}), "F: no data chunk"},
        {"unprintable chunk name", Image({Fmt(), {std::string("\x01zz\x7f", 4), TBytes(2, 0), 99}}),
         "F: chunk '?zz?' of 99 bytes runs past the end of the file"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RefusalOf(c.Image), c.Message) << c.What;
}

TEST(WavFile, chunks_are_walked_with_their_padding_in_any_order) {
    TBytes oddData = DataBody(Samples);
    oddData.push_back(0x55); // half a sample at the end is dropped
    struct Case {
        const char* What;
        TBytes Image;
        std::vector<std::int16_t> Expected;
    };
    // The walk skips unknown chunks and their pad bytes, accepts data before fmt and a longer fmt,
    // and keeps only the first data chunk.
    const Case cases[] = {
        {"plain", Image({Fmt(), Data()}), Samples},
        {"odd chunk before fmt", Image({{"junk", TBytes(3, 0x77)}, Fmt(), Data()}), Samples},
        {"LIST between fmt and data", Image({Fmt(), {"LIST", TBytes(25, 0x66)}, Data()}), Samples},
        {"data before fmt", Image({Data(), Fmt()}), Samples},
        {"fmt with extension", Image({{"fmt ", FmtBody(1, 1, 22050, 16, 18)}, Data()}), Samples},
        {"odd data at the end without pad", Image({Fmt(), {"data", oddData, std::nullopt, false}}), Samples},
        {"empty data", Image({Fmt(), {"data", {}}}), {}},
        {"second data chunk ignored", Image({Fmt(), Data(), {"data", DataBody({9, 9})}}), Samples},
        {"trailing bytes shorter than a chunk header",
         [] {
             auto image = Image({Fmt(), Data()});
             // Three bytes are fewer than an 8-byte chunk header, so they end the walk instead of
             // being refused.
             image.insert(image.end(), {1, 2, 3});
             return image;
         }(),
         Samples},
    };
    for (const Case& c : cases) {
        std::vector<std::int16_t> samples;
        ASSERT_NO_THROW(samples = ParseWav(c.Image, "F")) << c.What;
        EXPECT_EQ(samples, c.Expected) << c.What;
    }
}

TEST(WavFile, a_data_chunk_cut_short_reads_the_samples_that_are_there) {
    struct Case {
        std::size_t Kept; // bytes of the data body left in the file
        std::size_t Samples;
    };
    // Each data chunk declares 1000 bytes. Kept bytes give whole samples only: 13 bytes give 6
    // samples, and 1 byte gives none.
    const Case cases[] = {{14, 7}, {13, 6}, {6, 3}, {1, 0}, {0, 0}};
    for (const Case& c : cases) {
        TBytes image = Image({Fmt(), {"data", DataBody(Samples), 1000}});
        // The 14-byte body is even, so it is unpadded and ends the image; this keeps only Kept
        // bytes of it.
        image.resize(image.size() - 14 + c.Kept);
        std::vector<std::int16_t> samples;
        ASSERT_NO_THROW(samples = ParseWav(image, "F")) << c.Kept;
        EXPECT_EQ(samples, std::vector<std::int16_t>(Samples.begin(), Samples.begin() + c.Samples)) << c.Kept;
    }
}

class WavFileOnDisk : public ::testing::Test {
protected:
    // The folder name joins the process id and the test name so concurrent runs do not share it.
    // Removing it first clears anything left by an earlier run.
    WavFileOnDisk() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        FDir = fs::temp_directory_path() / ("qb-wav-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    // Uses the error_code overload so a failed removal cannot throw from the destructor.
    ~WavFileOnDisk() override {
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }
    TBytes FileBytes(const fs::path& p) const {
        std::ifstream in(p, std::ios::binary);
        return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path FDir;
};

TEST_F(WavFileOnDisk, written_files_read_back_and_carry_their_sizes) {
    const fs::path file = FDir / "out.wav";
    std::vector<std::int16_t> all;
    {
        auto writer = TWavWriter::Create(file);
        TBytes open = FileBytes(file);
        // Create writes the header before any sample. At offset 4 the RIFF size is 36, the header
        // without its first 8 bytes, and at offset 40 the data size is 0.
        ASSERT_EQ(open.size(), WaveHeaderSize);
        EXPECT_EQ(LoadLE<std::uint32_t>(open, 4), 36u);
        EXPECT_EQ(LoadLE<std::uint32_t>(open, 40), 0u);
        // The sizes include odd counts and a zero-sample append, which must still succeed.
        for (int size : {1, 2048, 5000, 0, 3}) {
            for (int i = 0; i < size; ++i)
                all.push_back(static_cast<std::int16_t>((all.size() * 7919) % 65536 - 32768));
            EXPECT_TRUE(writer->Append(all.data() + all.size() - size, static_cast<std::size_t>(size)));
        }
        EXPECT_EQ(writer->DataBytes(), 2 * all.size());
        // After Close, Append is refused and a second Close still reports success.
        EXPECT_TRUE(writer->Close());
        EXPECT_FALSE(writer->Append(all.data(), 1));
        EXPECT_TRUE(writer->Close());
    }
    TBytes bytes = FileBytes(file);
    ASSERT_EQ(bytes.size(), WaveHeaderSize + 2 * all.size());
    // The RIFF size is 36 plus the data bytes, matching the empty header's 36 at offset 4.
    auto header =
        BuildWaveHeader(static_cast<std::uint32_t>(36 + 2 * all.size()), static_cast<std::uint32_t>(2 * all.size()));
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
    EXPECT_EQ(ReadWavFile(file), all);
}

TEST_F(WavFileOnDisk, a_writer_destroyed_without_close_finishes_the_header) {
    const fs::path file = FDir / "dropped.wav";
    std::vector<std::int16_t> samples(3000, -77);
    {
        auto writer = TWavWriter::Create(file);
        writer->Append(samples.data(), samples.size());
    }
    TBytes bytes = FileBytes(file);
    // 3000 samples are 6000 bytes, so the RIFF size is 36 + 6000.
    EXPECT_EQ(LoadLE<std::uint32_t>(bytes, 4), 36u + 6000u);
    EXPECT_EQ(LoadLE<std::uint32_t>(bytes, 40), 6000u);
    EXPECT_EQ(ReadWavFile(file), samples);
}

TEST_F(WavFileOnDisk, files_that_cannot_be_opened_name_themselves_in_the_message) {
    const fs::path missing = FDir / "missing.wav";
    try {
        ReadWavFile(missing);
        FAIL() << "read a missing file";
    } catch (const EWavFile& e) {
        // The message is the path followed by the system's error text.
        EXPECT_EQ(std::string(e.what()), missing.string() + ": No such file or directory");
    }
    // A directory cannot be read as a WAV file either.
    EXPECT_THROW(ReadWavFile(FDir), EWavFile);
    EXPECT_THROW(TWavWriter::Create(FDir / "no-such-dir" / "x.wav"), EWavFile);
}

// Write succeeds for the first writesBeforeFailure calls and fails on every call after them; FLeft
// keeps counting down.
class TFailingStream final : public IWaveStream {
public:
    explicit TFailingStream(int writesBeforeFailure) : FLeft(writesBeforeFailure) {}
    bool Seek(std::uint64_t) noexcept override { return true; }
    bool Write(ByteSpan) noexcept override { return FLeft-- > 0; }
    std::optional<std::uint64_t> Length() noexcept override { return 0; }
    bool Close() noexcept override { return true; }

private:
    int FLeft;
};

TEST(WavWriter, a_failed_write_stops_the_writer) {
    // With no write allowed, the header write fails and construction throws.
    EXPECT_THROW(TWavWriter(std::make_unique<TFailingStream>(0)), EWavFile);
    TWavWriter writer(std::make_unique<TFailingStream>(2)); // the header and one piece
    std::vector<std::int16_t> samples(2048, 1);
    EXPECT_TRUE(writer.Append(samples.data(), samples.size()));
    // The second piece fails, and DataBytes still counts only the 4096 bytes of the first.
    EXPECT_FALSE(writer.Append(samples.data(), samples.size()));
    EXPECT_TRUE(writer.Failed());
    EXPECT_EQ(writer.DataBytes(), 4096u);
    // Once failed, the writer refuses even a single sample.
    EXPECT_FALSE(writer.Append(samples.data(), 1));
}

} // namespace
} // namespace qb
