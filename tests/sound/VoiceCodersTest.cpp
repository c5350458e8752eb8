/*
 * Checks the voice coder tables. For each supported codec id, the encoder set and the decoder set
 * each hand out a coder, the encoded payload has the layout of its family, and decoding reports as
 * many samples as went in. A shared fixture loads the HawkVoice and Speex libraries once for the
 * suite. Ids outside the table, and codec 4 without a CELP driver, give no coder. A decoder given
 * too little room writes nothing past that room.
 */
#include "sound/VoiceCoders.h"

#include "sound/AcmCelp.h"
#include "sound/Codecs.h"
#include "sound/Hvdi.h"
#include "sound/SpeexCodec.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace qb {
namespace {

class VoiceCodersTest : public ::testing::Test {
protected:
    // Runs once before any test in the suite. A load result of 0 or -1 passes, and any other code
    // fails the suite with that library's error text.
    static void SetUpTestSuite() {
        const int hv = LoadHawkVoice();
        ASSERT_TRUE(hv == 0 || hv == -1) << HawkVoiceErrorText(hv);
        const int speex = LoadSpeexLibrary();
        ASSERT_TRUE(speex == 0 || speex == -1) << SpeexErrorText(speex);
    }
};

// A 440 Hz sine of amplitude 6000 at an 8000 Hz sample rate, well inside the 16-bit range.
std::vector<float> Tone(int samples) {
    std::vector<float> out(static_cast<std::size_t>(samples));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(6000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 8000.0));
    return out;
}

// What a payload of each family looks like on the wire, written from the packet layouts: HawkVoice packets
// describe themselves, a Speex packet starts with its frame count, CELP gives 12 bytes per 160 samples.
enum class TPayload { HawkVoice, SpeexFiveFrames, CelpThreeBlocks };

TEST_F(VoiceCodersTest, each_codec_is_coded_by_its_family_and_decodes_to_one_packet_of_samples) {
    // Samples is the packet length that goes in and must come back out. For example, 480 samples
    // are three 160-sample CELP blocks and 800 samples are five 160-sample Speex frames.
    struct Case {
        int Id;
        TPayload Payload;
        int Samples;
    } cases[] = {
        {0, TPayload::HawkVoice, 2160},      {1, TPayload::HawkVoice, 720},        {2, TPayload::HawkVoice, 800},
        {3, TPayload::HawkVoice, 480},       {4, TPayload::CelpThreeBlocks, 480},  {5, TPayload::SpeexFiveFrames, 800},
        {8, TPayload::SpeexFiveFrames, 800}, {12, TPayload::SpeexFiveFrames, 800},
    };
    TVoiceEncoders encoders(&CelpAcmDriver());
    TVoiceDecoders decoders(&CelpAcmDriver());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Id);
        // Only the encoder set is switched to the codec; the decoder set hands out its coder for
        // the id without that call.
        ASSERT_TRUE(encoders.SetCodec(c.Id));
        IVoiceEncoder* encoder = encoders.For(c.Id);
        IVoiceDecoder* decoder = decoders.For(c.Id);
        ASSERT_NE(encoder, nullptr);
        ASSERT_NE(decoder, nullptr);
        const std::vector<float> tone = Tone(c.Samples);
        std::uint8_t payload[1024];
        const int bytes = encoder->Encode(tone, payload);
        ASSERT_GT(bytes, 0);
        switch (c.Payload) {
        case TPayload::HawkVoice:
            EXPECT_EQ(hvdiPacketIsVoice(payload, bytes), 1);
            break;
        case TPayload::SpeexFiveFrames:
            EXPECT_EQ(payload[0], 5);
            break;
        case TPayload::CelpThreeBlocks:
            EXPECT_EQ(bytes, 3 * CelpBlockBytes);
            break;
        }
        // Far more room than the largest case of 2160 samples, so the decoded count is limited
        // only by the packet.
        std::vector<float> decoded(8192, 0.0f);
        // Starts at -1 so that a decoder that never sets the count fails the check below.
        int count = -1;
        decoder->Decode(ByteSpan(payload, static_cast<std::size_t>(bytes)), decoded, count);
        EXPECT_EQ(count, c.Samples);
    }
}

TEST_F(VoiceCodersTest, codec_4_needs_a_celp_driver_and_ids_outside_the_table_have_no_coder) {
    // Both sets have no CELP driver, so codec 4 is refused while codec 3 is still accepted.
    TVoiceEncoders withoutCelp(nullptr);
    TVoiceDecoders decodersWithoutCelp(nullptr);
    EXPECT_FALSE(withoutCelp.SetCodec(4));
    EXPECT_EQ(withoutCelp.For(4), nullptr);
    EXPECT_EQ(decodersWithoutCelp.For(4), nullptr);
    EXPECT_TRUE(withoutCelp.SetCodec(3));
    // One id below the table, one past its top and one at the top of a byte.
    for (int id : {-1, 13, 255}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(withoutCelp.SetCodec(id));
        EXPECT_EQ(withoutCelp.For(id), nullptr);
        EXPECT_EQ(decodersWithoutCelp.For(id), nullptr);
    }
}

TEST_F(VoiceCodersTest, a_decoder_keeps_to_the_room_it_is_given_and_counts_what_fitted) {
    // Half a packet of room: Speex decodes the two whole 160-sample frames that fit, then says the rest did not.
    struct Case {
        int Id;
        bool Raises;
    } cases[] = {{3, false}, {8, true}};
    TVoiceEncoders encoders(nullptr);
    TVoiceDecoders decoders(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Id);
        ASSERT_TRUE(encoders.SetCodec(c.Id));
        // A full send packet, so the decoder has more samples to give than the room allows.
        const int samples = GetSendSamples(c.Id);
        const std::vector<float> tone = Tone(samples);
        std::uint8_t payload[1024];
        const int bytes = encoders.For(c.Id)->Encode(tone, payload);
        ASSERT_GT(bytes, 0);
        // Filled with -1 as a marker. Only the first room samples go to the decoder, so
        // decoded[room] still holding -1 shows nothing was written past them.
        std::vector<float> decoded(static_cast<std::size_t>(samples), -1.0f);
        const int room = samples / 2;
        int count = -1;
        bool raised = false;
        try {
            decoders.For(c.Id)->Decode(ByteSpan(payload, static_cast<std::size_t>(bytes)),
                                       std::span<float>(decoded).first(static_cast<std::size_t>(room)), count);
        } catch (const ESpeexError&) {
            raised = true;
        }
        EXPECT_EQ(raised, c.Raises);
        if (c.Raises) {
            // If the packet holds 800 samples, room is 400, and the two whole 160-sample frames
            // that fit give a count of 320.
            EXPECT_EQ(count, room / SpeexFrameSamples * SpeexFrameSamples);
        }
        // Whether or not the decoder raised, the count it reports lies between zero and the room.
        EXPECT_GE(count, 0);
        EXPECT_LE(count, room);
        EXPECT_EQ(decoded[static_cast<std::size_t>(room)], -1.0f) << "nothing written past the room";
    }
}

} // namespace
} // namespace qb
