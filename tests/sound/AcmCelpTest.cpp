/*
 * Tests the CELP ACM compressor and decompressor: formats, buffer sizes, Opus SILK output,
 * round-trip quality, error texts, and the activation and open-fallback rules of the convertor. A
 * buffer of 480 PCM samples (960 bytes, 60 ms at 8000 Hz) maps to three 12-byte blocks (36 bytes).
 * TScriptedDriver stands between the convertor and CelpAcmDriver. It records each format tag
 * opened and refuses chosen tags, which shows that Open tries tag 112 and then 4353.
 */
#include "sound/AcmCelp.h"

#include "base/Bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>

#include "tests/support/SpeechQuality.h"
#include <numbers>
#include <opus/opus.h>
#include <random>
#include <vector>

namespace qb {
namespace {

using qb::testing::Correlation;
using qb::testing::Envelope;
using qb::testing::EnvelopeCorrelation;
using qb::testing::SpeechLike;





// Writes count samples as little-endian int16 at byte 2*i. dst must hold 2*count bytes.
void PutSamples(std::span<std::uint8_t> dst, const std::int16_t* pcm, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        StoreLE<std::int16_t>(dst, 2 * i, pcm[i]);
}

std::vector<std::int16_t> GetSamples(std::span<const std::uint8_t> src, std::size_t count) {
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = LoadLE<std::int16_t>(src, 2 * i);
    return out;
}

// Counts opens and may refuse chosen format tags; the rest goes to the built-in driver with the tag it knows.
class TScriptedDriver : public TAcmDriver {
public:
    std::vector<std::uint16_t> Refused;
    std::vector<std::uint16_t> Seen;
    // The CELP side is whichever format is not PCM. For the compressor that is dst, for the
    // decompressor src.
    int Open(const TWaveFormatEx& src, const TWaveFormatEx& dst, std::unique_ptr<TAcmStream>& stream) override {
        const TWaveFormatEx& celp = src.wFormatTag == WaveFormatPcm ? dst : src;
        Seen.push_back(celp.wFormatTag);
        // A refused tag returns AcmNotPossible before the built-in driver is asked, which makes
        // the convertor try its next tag.
        if (std::find(Refused.begin(), Refused.end(), celp.wFormatTag) != Refused.end()) return AcmNotPossible;
        TWaveFormatEx s = src, d = dst;
        (s.wFormatTag == WaveFormatPcm ? d : s).wFormatTag = WaveFormatCelp;
        return CelpAcmDriver().Open(s, d, stream);
    }
};

TEST(AcmCelp, formats_and_buffer_sizes_of_both_directions) {
    const TWaveFormatEx pcm{1, 1, 8000, 16000, 2, 16, 0};
    // 600 bytes per second with 12-byte blocks: 60 ms of audio is 0.06 * 600 = 36 bytes, matching
    // 960 PCM bytes at 16000 bytes per second.
    const TWaveFormatEx celp{112, 1, 8000, 600, 12, 16, 0};
    TACMCelpCompressor compressor;
    TACMCelpDecompressor decompressor;
    struct Case {
        const char* what;
        TAudioACMConvertor* conv;
        bool isDecompressor;
        TWaveFormatEx src, dst;
        int srcSize, dstSize;
    } cases[] = {{"compressor", &compressor, false, pcm, celp, 960, 36},
                 {"decompressor", &decompressor, true, celp, pcm, 36, 960}};
    for (auto& c : cases) {
        EXPECT_EQ(c.conv->IsDecompressor, c.isDecompressor) << c.what;
        EXPECT_EQ(c.conv->Convertor->SrcFormat, c.src) << c.what;
        EXPECT_EQ(c.conv->Convertor->DstFormat, c.dst) << c.what;
        // SrcSize is known before Open, while DstSize and the buffers are checked only after it.
        EXPECT_EQ(c.conv->Convertor->SrcSize(), c.srcSize) << c.what;
        EXPECT_FALSE(c.conv->Convertor->Active()) << c.what;
        EXPECT_EQ(c.conv->PcmSampleRate(), 8000u) << c.what;
        EXPECT_EQ(c.conv->PcmBitsPerSample(), 16) << c.what;
        c.conv->Open();
        EXPECT_TRUE(c.conv->Convertor->Active()) << c.what;
        EXPECT_EQ(c.conv->Convertor->DstSize(), c.dstSize) << c.what;
        EXPECT_EQ(c.conv->InBuffer().size(), std::size_t(c.srcSize)) << c.what;
        EXPECT_EQ(c.conv->OutBuffer().size(), std::size_t(c.dstSize)) << c.what;
        // Header sizes mirror the source and destination sizes of each direction.
        EXPECT_EQ(c.conv->Convertor->Header().cbStruct, 84u) << c.what;
        EXPECT_EQ(c.conv->Convertor->Header().cbSrcLength, std::uint32_t(c.srcSize)) << c.what;
        EXPECT_EQ(c.conv->Convertor->Header().cbDstLength, std::uint32_t(c.dstSize)) << c.what;
    }
}

TEST(AcmCelp, compressor_makes_three_twelve_byte_silk_blocks_per_480_samples) {
    TACMCelpCompressor compressor;
    compressor.Open();
    auto speech = SpeechLike(480);
    PutSamples(compressor.InBuffer(), speech.data(), 480);
    ASSERT_EQ(compressor.Convert(), 36);
    auto out = compressor.OutBuffer();
    for (std::size_t b = 0; b < 3; ++b) {
        const std::uint8_t* block = out.data() + 12 * b;
        // The top five bits of an Opus packet's first byte select its mode. Values 0..3 are SILK
        // narrow band.
        EXPECT_LE(block[0] >> 3, 3) << "block " << b << " is not SILK narrow band";
        // 160 samples at 8000 Hz is 20 ms, and three such blocks cover the 480 samples.
        EXPECT_EQ(opus_packet_get_nb_samples(block, 12, 8000), 160) << "block " << b;
    }
}

TEST(AcmCelp, round_trip_keeps_the_speech_envelope) {
    TACMCelpCompressor compressor;
    TACMCelpDecompressor decompressor;
    compressor.Open();
    decompressor.Open();
    const int total = 8000 * 3;
    auto speech = SpeechLike(total);
    std::vector<std::int16_t> decoded;
    // 24000 samples give 50 whole buffers of 480, each compressed to 36 bytes and decoded back to
    // 960.
    for (int pos = 0; pos + 480 <= total; pos += 480) {
        PutSamples(compressor.InBuffer(), speech.data() + pos, 480);
        ASSERT_EQ(compressor.Convert(), 36);
        std::copy_n(compressor.OutBuffer().begin(), 36, decompressor.InBuffer().begin());
        ASSERT_EQ(decompressor.Convert(), 960);
        auto pcm = GetSamples(decompressor.OutBuffer(), 480);
        decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    }
    // The reference is cut to the decoded length, so both vectors line up sample for sample.
    std::vector<std::int16_t> ref(speech.begin(), speech.begin() + long(decoded.size()));
    EXPECT_GT(EnvelopeCorrelation(ref, decoded), 0.8); // about 0.89 measured
    std::vector<std::int16_t> silence(ref.size(), 0);
    // Silence must score low, so the 0.8 threshold above cannot be met by any signal at all.
    EXPECT_LT(EnvelopeCorrelation(ref, silence), 0.5);
}

TEST(AcmCelp, every_conversion_is_independent_of_the_one_before) {
    TACMCelpCompressor compressor;
    compressor.Open();
    auto speech = SpeechLike(1440);
    PutSamples(compressor.InBuffer(), speech.data(), 480);
    compressor.Convert();
    std::vector<std::uint8_t> first(compressor.OutBuffer().begin(), compressor.OutBuffer().end());
    // A different buffer is encoded between the two encodings of samples 0..479. Identical output
    // shows that nothing carries over from one Convert to the next.
    PutSamples(compressor.InBuffer(), speech.data() + 960, 480);
    compressor.Convert();
    PutSamples(compressor.InBuffer(), speech.data(), 480);
    compressor.Convert();
    EXPECT_TRUE(std::equal(first.begin(), first.end(), compressor.OutBuffer().begin()));
}

TEST(AcmCelp, arbitrary_blocks_decode_to_exactly_one_buffer) {
    TACMCelpDecompressor decompressor;
    decompressor.Open();
    std::mt19937 rng(99);
    for (int round = 0; round < 500; ++round) {
        // Random bytes are mostly not valid packets. The decompressor still fills the full
        // 960-byte buffer each round.
        for (auto& b : decompressor.InBuffer())
            b = std::uint8_t(rng());
        EXPECT_EQ(decompressor.Convert(), 960) << round;
    }
    // A block announcing 60 ms of audio cannot be one 20 ms block: it stays silent.
    std::fill(decompressor.InBuffer().begin(), decompressor.InBuffer().end(), std::uint8_t{0});
    for (int b = 0; b < 3; ++b)
        decompressor.InBuffer()[std::size_t(12 * b)] = 0x03 << 3 | 0x03;
    ASSERT_EQ(decompressor.Convert(), 960);
    auto pcm = GetSamples(decompressor.OutBuffer(), 480);
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](std::int16_t s) { return s == 0; }));
}

TEST(AcmCelp, result_texts) {
    struct Case {
        int code;
        const char* op;
        const char* message;
    } cases[] = {
        {5, "acmStreamOpen:", "acmStreamOpen: The specified handle is invalid."},
        {6, "acmStreamOpen:", "acmStreamOpen: A suitable driver is not available to provide valid format selections."},
        {7, "acmStreamSize:", "acmStreamSize: The system is unable to allocate resources."},
        {10, "acmStreamConvert:", "acmStreamConvert: At least one flag is invalid."},
        {11, "acmStreamPrepareHeader:", "acmStreamPrepareHeader: At least one parameter is invalid."},
        {512, "acmStreamClose:", "acmStreamClose: The requested operation cannot be performed."},
        {513, "acmStreamReset", "acmStreamReset The conversion stream is already in use."},
        {514, "acmStreamUnPrepareHeader:",
         "acmStreamUnPrepareHeader: Cannot perform this action on a header that has not been prepared."},
        {8, "acmStreamOpen:", "acmStreamOpen: raised an unknown error (code #8)"},
        {-1, "acmStreamReset", "acmStreamReset raised an unknown error (code #-1)"},
    };
    // The op text is prepended with a space, so an op without a colon, like acmStreamReset,
    // appears as given. Codes with no known text report the number.
    for (const auto& c : cases) {
        try {
            AcmCheck(c.code, c.op);
            ADD_FAILURE() << c.code << " did not raise";
        } catch (const EACMConvertor& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.ClassName(), "EACMConvertor");
        }
    }
    // Code 0 is success and does not throw.
    EXPECT_NO_THROW(AcmCheck(0, "acmStreamOpen:"));
}

TEST(AcmCelp, buffer_size_cannot_change_while_active) {
    TACMCelpCompressor compressor;
    // While inactive, SetBufferSize sets SrcSize directly.
    compressor.Convertor->SetBufferSize(640);
    EXPECT_EQ(compressor.Convertor->SrcSize(), 640);
    compressor.Convertor->SetBufferSize(960);
    compressor.Open();
    try {
        compressor.Convertor->SetBufferSize(100);
        ADD_FAILURE() << "no exception";
    } catch (const EACMConvertor& e) {
        EXPECT_STREQ(e.what(), "You cannot change the buffer size while active.");
    }
    // The refused change leaves the earlier size in place.
    EXPECT_EQ(compressor.Convertor->SrcSize(), 960);
    compressor.Convertor->SetActive(false);
    EXPECT_FALSE(compressor.Convertor->Active());
    // Deactivating releases the buffers, after which the size may change again.
    EXPECT_TRUE(compressor.InBuffer().empty());
    compressor.Convertor->SetBufferSize(100);
    EXPECT_EQ(compressor.Convertor->SrcSize(), 100);
}

TEST(AcmCelp, open_falls_back_to_the_alternative_tag_once) {
    struct Case {
        bool decompressor;
        std::vector<std::uint16_t> refused;
        std::vector<std::uint16_t> seen;
        bool opens;
        std::uint16_t tag;
    } cases[] = {{false, {}, {112}, true, 112},
                 {false, {112}, {112, 4353}, true, 4353},
                 {false, {112, 4353}, {112, 4353}, false, 0},
                 {true, {}, {112}, true, 112},
                 {true, {112}, {112, 4353}, true, 4353},
                 {true, {112, 4353}, {112, 4353}, false, 0}};
    // Each direction tries 112 first and 4353 only after a refusal, never more than the two. When
    // both are refused Open throws the code-512 text and stays inactive.
    for (const auto& c : cases) {
        TScriptedDriver driver;
        driver.Refused = c.refused;
        std::unique_ptr<TAudioACMConvertor> conv;
        if (c.decompressor)
            conv = std::make_unique<TACMCelpDecompressor>(driver);
        else
            conv = std::make_unique<TACMCelpCompressor>(driver);
        if (c.opens) {
            EXPECT_NO_THROW(conv->Open());
            // The tag in use is recorded in the convertor's CELP-side format, src for the
            // decompressor and dst for the compressor.
            const auto& celp = c.decompressor ? conv->Convertor->SrcFormat : conv->Convertor->DstFormat;
            EXPECT_EQ(celp.wFormatTag, c.tag);
            EXPECT_TRUE(conv->Convertor->Active());
        } else {
            try {
                conv->Open();
                ADD_FAILURE() << "opened";
            } catch (const EACMConvertor& e) {
                EXPECT_STREQ(e.what(), "acmStreamOpen: The requested operation cannot be performed.");
            }
            EXPECT_FALSE(conv->Convertor->Active());
        }
        EXPECT_EQ(driver.Seen, c.seen);
    }
}

TEST(AcmCelp, activation_opens_only_on_a_change_and_convert_needs_an_open_stream) {
    TScriptedDriver driver;
    TACMCelpCompressor compressor(driver);
    try {
        // Convert without an open stream throws the invalid-handle text before any driver call.
        compressor.Convert();
        ADD_FAILURE() << "converted while closed";
    } catch (const EACMConvertor& e) {
        EXPECT_STREQ(e.what(), "acmStreamConvert: The specified handle is invalid.");
    }
    compressor.Convertor->SetActive(true);
    // A second SetActive(true) is no change and does not open again. Only a switch off and then on
    // opens a second stream.
    compressor.Convertor->SetActive(true);
    EXPECT_EQ(driver.Seen.size(), 1u);
    compressor.Convertor->SetActive(false);
    compressor.Convertor->SetActive(true);
    EXPECT_EQ(driver.Seen.size(), 2u);
}

TEST(AcmCelp, an_unusable_source_size_fails_the_size_query_on_both_tags) {
    TScriptedDriver driver;
    TACMCelpDecompressor decompressor(driver);
    // 11 bytes is not a whole 12-byte block, so the size query fails after each tag's stream
    // opens. The convertor then tries 4353 as well before throwing and staying inactive.
    decompressor.Convertor->SetBufferSize(11);
    try {
        decompressor.Open();
        ADD_FAILURE() << "opened";
    } catch (const EACMConvertor& e) {
        EXPECT_STREQ(e.what(), "acmStreamSize: At least one parameter is invalid.");
    }
    EXPECT_FALSE(decompressor.Convertor->Active());
    EXPECT_EQ(driver.Seen, (std::vector<std::uint16_t>{112, 4353}));
}

} // namespace
} // namespace qb
