/*
 * Tests reading WAV files into 16-bit samples, loading and playing per-event sounds through
 * TSoundNotifications, the fixed byte layout of the sounds settings section, where the sound
 * directory is found and the sound files shipped with the program. The RIFF images are built by
 * hand from little-endian helpers, so each test can bend one header field at a time. The fixture
 * works in a per-test temporary directory with a "sounds" subfolder, which it passes to the
 * TSoundNotifications it owns. Its recording sink logs every call, and the device sink passes
 * calls on to a real playback device.
 */
#include "sound/SoundNotifications.h"

#include "base/ConfigFile.h"
#include "platform/Paths.h"
#include "sound/SoundDevice.h"
#include "tests/sound/FakeVoicePath.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;
using testing::TFakeVoicePath;
using testing::TTestOut;
using TBytes = std::vector<std::uint8_t>;
using TSamples = std::vector<std::int16_t>;
using TShared = std::shared_ptr<const TSamples>;

// --- WAV images -------------------------------------------------------------------------------------------------

void Put16(TBytes& b, std::uint16_t v) {
    // Low byte first: 0x1234 is written as 34 12.
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(TBytes& b, std::uint32_t v) {
    // The four bytes go out low to high, the little-endian order RIFF uses.
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutId(TBytes& b, std::string_view id) {
    // The id's characters go in as they are, with no length or terminator.
    b.insert(b.end(), id.begin(), id.end());
}

// A chunk whose length field is `length` (default: the body's size); no padding is added.
TBytes Chunk(std::string_view id, const TBytes& body, std::optional<std::uint32_t> length = std::nullopt) {
    TBytes b;
    PutId(b, id);
    // A given length overrides the real size, so tests can write headers that promise more or
    // fewer bytes than follow.
    Put32(b, length.value_or(static_cast<std::uint32_t>(body.size())));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The defaults describe 16-bit mono PCM (format tag 1) at 22050 samples per second, a format the
// reader accepts; each test changes one field.
struct TFmt {
    std::uint16_t Tag = 1;
    std::uint16_t Channels = 1;
    std::uint32_t Rate = 22050;
    std::uint16_t Align = 2;
    std::uint16_t Bits = 16;
    std::size_t Extra = 0; // bytes after the 16 (a WAVEFORMATEX with cbSize has 2)
};

TBytes Fmt(const TFmt& f) {
    TBytes body;
    Put16(body, f.Tag);
    Put16(body, f.Channels);
    Put32(body, f.Rate);
    // Bytes per second are the rate times the block alignment: 22050 x 2 = 44100.
    Put32(body, f.Rate * f.Align);
    Put16(body, f.Align);
    Put16(body, f.Bits);
    // Extra zero bytes lengthen the fmt body; with Extra = 2 its length field reads 18 instead of
    // 16.
    body.insert(body.end(), f.Extra, 0);
    return Chunk("fmt ", body);
}

TBytes SampleBytes(const TSamples& samples) {
    TBytes b;
    // Each sample is written as its two's-complement bits, so -2 becomes FE FF.
    for (std::int16_t s : samples)
        Put16(b, static_cast<std::uint16_t>(s));
    return b;
}

TBytes Data(const TSamples& samples, std::optional<std::uint32_t> length = std::nullopt) {
    // Passing a length lets the data header disagree with the samples that follow.
    return Chunk("data", SampleBytes(samples), length);
}

// The form ids can be changed so tests can write a "RIFX" or "AVI " container.
TBytes Riff(std::initializer_list<TBytes> chunks, std::string_view riff = "RIFF", std::string_view wave = "WAVE") {
    TBytes body;
    PutId(body, wave);
    for (const TBytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    TBytes b;
    PutId(b, riff);
    // The RIFF length counts the form id and the chunks, not the 8 bytes of its own header.
    Put32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TBytes Wav(const TSamples& samples) {
    // The plainest well-formed file: default fmt, then the data.
    return Riff({Fmt({}), Data(samples)});
}

TBytes Concat(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// All but the last `count` bytes.
TBytes Cut(const TBytes& b, std::size_t count) {
    // min() keeps the cut within the image, so cutting more than its size gives an empty image.
    return TBytes(b.begin(), b.end() - static_cast<std::ptrdiff_t>(std::min(count, b.size())));
}

TSamples Ramp(std::size_t count, int step, int offset = 0) {
    TSamples s(count);
    for (std::size_t i = 0; i < count; ++i)
        s[i] = static_cast<std::int16_t>((static_cast<int>(i) * step + offset) % 30000 - 15000);
    return s;
}

// --- Sinks ------------------------------------------------------------------------------------------------------

class TRecordingSink final : public IEventSoundSink {
public:
    // False makes the sink refuse every sound, as with no playback device.
    bool Accept = true;
    // Keeps the shared samples themselves, so a test can compare what was handed over.
    std::vector<TShared> Played;
    int Stops = 0;
    // Every volume passed in, in order, so tests can check both the value and how often it was
    // set.
    std::vector<float> Volumes;

    bool PlaySound(TShared samples) override {
        if (!Accept) return false;
        Played.push_back(std::move(samples));
        return true;
    }
    void StopSounds() override { ++Stops; }
    void SetSoundVolume(float volume) override { Volumes.push_back(volume); }
};

// What the sound system will do: hand the event sounds to the open playback device.
class TDeviceSink final : public IEventSoundSink {
public:
    // Holds a reference, so the device must outlive the sink.
    explicit TDeviceSink(TSoundOutDevice& device) : FDevice(device) {}
    bool PlaySound(TShared samples) override { return FDevice.PlaySound(std::move(samples)); }
    void StopSounds() override { FDevice.StopSounds(); }
    void SetSoundVolume(float volume) override { FDevice.SetSoundVolume(volume); }

private:
    TSoundOutDevice& FDevice;
};

// --- Fixture ----------------------------------------------------------------------------------------------------

class SoundNotificationsTest : public ::testing::Test {
protected:
    SoundNotificationsTest() {
        // Clears anything left under the same name, so each test starts with an empty directory.
        fs::remove_all(FDir);
        fs::create_directories(FDir / "sounds");
    }
    ~SoundNotificationsTest() override {
        std::error_code ec;
        // The error_code overload reports a failed cleanup through ec instead of throwing from the
        // destructor.
        fs::remove_all(FDir, ec);
    }

    std::string Write(const std::string& name, const TBytes& image) {
        const fs::path path = FDir / name;
        // The image goes out as raw bytes in binary mode, so no byte is altered on write.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        return path.string();
    }
    // Ends with a separator, so file names can be appended to it directly.
    std::string SoundDir() const { return (FDir / "sounds").string() + "/"; }
    fs::path Conf() const { return FDir / "Quillback.Conf"; }

    static fs::path TestDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name keep parallel runs and separate tests out of each other's
        // folders.
        return fs::temp_directory_path() / ("qb-evsnd-" + std::to_string(::getpid()) + "-" + info->name());
    }

    fs::path FDir = TestDir(); // before FSounds, which is given SoundDir()
    TRecordingSink FSink;
    // Built with the device sample rate, bit width and the test's sound folder; later tests make
    // their own instances with other sinks.
    TSoundNotifications FSounds{SoundFileSampleRate, &FSink, SoundFileBitsPerSample, SoundDir()};
};

// --- The reader -------------------------------------------------------------------------------------------------

TEST_F(SoundNotificationsTest, the_reader_refuses_every_other_format_with_its_message) {
    struct Case {
        const char* What;
        TBytes Image;
        std::string Message;
    };
    const TSamples some = Ramp(10, 100);
    // Each image breaks one rule. Wrong container or form id, an 18-byte fmt, a non-PCM tag, two
    // channels, a rate or bit width other than the requested one each give their own message.
    // Truncated or misordered chunk layouts give SoundFileReadError. Once data has come before
    // fmt, the reader does not look for it again.
    const Case cases[] = {
        {"big-endian container", Riff({Fmt({}), Data(some)}, "RIFX"), "Not a RIFF file"},
        {"empty RIFF start", TBytes(12, 0), "Not a RIFF file"},
        {"another RIFF form", Riff({Fmt({}), Data(some)}, "RIFF", "AVI "), "Not WAVE encoded file"},
        {"fmt with cbSize", Riff({Fmt({.Extra = 2}), Data(some)}), "illegal fmt header size"},
        {"float samples", Riff({Fmt({.Tag = 3, .Align = 4, .Bits = 32}), Data(some)}), "Not PCM encoded file"},
        {"extensible format", Riff({Fmt({.Tag = 0xFFFE}), Data(some)}), "Not PCM encoded file"},
        {"stereo", Riff({Fmt({.Channels = 2, .Align = 4}), Data(some)}), "Not a mono file"},
        {"11025 per second", Riff({Fmt({.Rate = 11025}), Data(some)}), "Invalid Samplerate"},
        {"44100 per second", Riff({Fmt({.Rate = 44100}), Data(some)}), "Invalid Samplerate"},
        {"8-bit mono", Riff({Fmt({.Align = 1, .Bits = 8}), Data(some)}), "Invalid Bits Pers Sample"},
        {"24-bit mono", Riff({Fmt({.Align = 3, .Bits = 24}), Data(some)}), "Invalid Bits Pers Sample"},
        {"shorter than the RIFF header", TBytes{'R', 'I', 'F', 'F', 0, 0}, std::string(SoundFileReadError)},
        {"no fmt chunk", Riff({Data(some)}), std::string(SoundFileReadError)},
        {"fmt cut short", Cut(Riff({Fmt({})}), 4), std::string(SoundFileReadError)},
        {"no data chunk", Riff({Fmt({}), Chunk("LIST", TBytes(6, 'x'))}), std::string(SoundFileReadError)},
        {"data before fmt is not looked for again", Riff({Data(some), Fmt({})}), std::string(SoundFileReadError)},
        {"a skipped chunk longer than the file", Riff({Chunk("JUNK", {}, 1000), Fmt({}), Data(some)}),
         std::string(SoundFileReadError)},
    };
    for (const Case& c : cases) {
        // Every case overwrites the same file name.
        const std::string file = Write("bad.wav", c.Image);
        try {
            ReadSoundFile(file, SoundFileSampleRate, SoundFileBitsPerSample);
            // Reaching this line means the image was accepted, which fails the case.
            ADD_FAILURE() << c.What << ": loaded";
        } catch (const ESoundFile& e) {
            EXPECT_EQ(std::string(e.what()), c.Message) << c.What;
        }
    }
}

TEST_F(SoundNotificationsTest, the_reader_takes_the_samples_that_are_there) {
    struct Case {
        const char* What;
        TBytes Image;
        TSamples Samples;
        std::uint32_t HeaderLength; // as the data header says
    };
    const TSamples s = {1, -2, 32767, -32768, 0x1234, -300};
    // The reader takes what is present. A data length of 4000 still yields the six samples there,
    // and a 13-byte length drops the odd byte. A 4-byte length stops at two samples although a
    // chunk follows. Together with the 8-bit refusal above, the accepted 8-bit case shows the
    // width is judged by the block alignment, not the bits field.
    const Case cases[] = {
        {"plain", Wav(s), s, 12},
        {"a LIST chunk between fmt and data", Riff({Fmt({}), Chunk("LIST", TBytes(26, 'i')), Data(s)}), s, 12},
        {"chunks before fmt, one of odd length without padding",
         Riff({Chunk("JUNK", TBytes(3, 'j')), Chunk("bext", TBytes(8, 'b')), Fmt({}), Data(s)}), s, 12},
        {"data longer than the rest of the file", Riff({Fmt({}), Data(s, 4000)}), s, 4000},
        {"an odd byte at the end is no sample", Concat(Riff({Fmt({}), Data(s, 13)}), {0x7F}), s, 13},
        {"data shorter than what follows", Riff({Fmt({}), Data(s, 4), Chunk("LIST", TBytes(4, 'z'))}), {1, -2}, 4},
        {"empty data", Riff({Fmt({}), Data({})}), {}, 0},
        {"8 bits by their field but 2-byte blocks", Riff({Fmt({.Align = 2, .Bits = 8}), Data(s)}), s, 12},
    };
    for (const Case& c : cases) {
        const std::string file = Write("good.wav", c.Image);
        TSoundFile read = ReadSoundFile(file, SoundFileSampleRate, SoundFileBitsPerSample);
        ASSERT_TRUE(read.Samples) << c.What;
        EXPECT_EQ(*read.Samples, c.Samples) << c.What;
        // DataHeader holds the file's 8-byte data header as stored: "data" and the length it
        // claims, even when fewer bytes follow.
        TBytes header(read.DataHeader.begin(), read.DataHeader.end());
        TBytes expected{'d', 'a', 't', 'a'};
        Put32(expected, c.HeaderLength);
        EXPECT_EQ(header, expected) << c.What;
    }
}

TEST_F(SoundNotificationsTest, the_reader_checks_against_the_format_it_was_given) {
    const std::string file = Write("8k.wav", Riff({Fmt({.Rate = 8000}), Data({5, 6})}));
    // An 8000-per-second file loads when 8000 is asked for and fails when 22050 is asked for.
    EXPECT_EQ(*ReadSoundFile(file, 8000, 16).Samples, (TSamples{5, 6}));
    EXPECT_THROW(ReadSoundFile(file, 22050, 16), ESoundFile);
    const std::string wide = Write("wide.wav", Riff({Fmt({.Align = 3, .Bits = 24}), Data({5, 6, 7})}));
    // With 24 bits asked for, a 3-byte-aligned file loads, and its 6 data bytes come back as 3
    // samples.
    EXPECT_EQ(ReadSoundFile(wide, 22050, 24).Samples->size(), 3u);
}

TEST_F(SoundNotificationsTest, a_file_that_cannot_be_opened_names_itself_and_the_cause) {
    struct Case {
        std::string File;
        std::string Cause;
    };
    const Case cases[] = {
        {(FDir / "missing.wav").string(), "No such file or directory"},
        {FDir.string(), "Is a directory"},
    };
    for (const Case& c : cases) {
        try {
            ReadSoundFile(c.File, SoundFileSampleRate, SoundFileBitsPerSample);
            ADD_FAILURE() << c.File << ": loaded";
        } catch (const ESoundFile& e) {
            // The message quotes the path, then adds the system's text for the failure: a missing
            // file and a directory give different causes.
            EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + c.File + "\". " + c.Cause);
        }
    }
}

TEST_F(SoundNotificationsTest, a_long_file_is_read_whole) {
    // 50000 samples are 100000 data bytes.
    const TSamples s = Ramp(50000, 37); // more than one read piece
    const std::string file = Write("long.wav", Wav(s));
    EXPECT_EQ(*ReadSoundFile(file, SoundFileSampleRate, SoundFileBitsPerSample).Samples, s);
}

// --- Loading and playing ----------------------------------------------------------------------------------------

TEST_F(SoundNotificationsTest, play_hands_the_events_own_samples_to_the_sink_only_when_it_may) {
    struct Case {
        const char* What;
        bool Enabled;
        bool Accept;
        int Loaded;
        int Played;
        bool Plays;
    };
    // A sound plays only if it is loaded for that exact event, the notifications are enabled and
    // the sink accepts it. The test slot and slot 31 play like the thirty events; a negative event
    // never does.
    const Case cases[] = {
        {"loaded event", true, true, 5, 5, true},
        {"while disabled", false, true, 5, 5, false},
        {"another event", true, true, 5, 6, false},
        {"negative event, even when loaded", true, true, -1, -1, false},
        {"the test slot", true, true, TestSoundEvent, TestSoundEvent, true},
        {"a slot beyond the thirty", true, true, 31, 31, true},
        {"no playback device", true, false, 5, 5, false},
    };
    const TSamples s = Ramp(300, 11);
    const std::string file = Write("s.wav", Wav(s));
    for (const Case& c : cases) {
        TRecordingSink sink;
        sink.Accept = c.Accept;
        TSoundNotifications sounds(SoundFileSampleRate, &sink, SoundFileBitsPerSample, SoundDir());
        // Loaded with errors raised, so a case that could not load would throw here rather than
        // pass silently.
        sounds.LoadSound(c.Loaded, file, true);
        // Disabled after loading, so the sound is there but must not be played.
        if (!c.Enabled) sounds.Disable();
        EXPECT_EQ(sounds.Play(c.Played), c.Plays) << c.What;
        ASSERT_EQ(sink.Played.size(), c.Plays ? 1u : 0u) << c.What;
        if (c.Plays) {
            EXPECT_EQ(*sink.Played[0], s) << c.What;
        }
    }
}

TEST_F(SoundNotificationsTest, play_passes_only_the_samples_present_when_the_data_header_promises_more) {
    const TSamples s = Ramp(100, 3);
    // The header promises 1000000 bytes but only 100 samples follow.
    FSounds.LoadSound(9, Write("short.wav", Riff({Fmt({}), Data(s, 1000000)})), true);
    ASSERT_TRUE(FSounds.Play(9));
    ASSERT_EQ(FSink.Played.size(), 1u);
    // Only the 100 samples read reach the sink, while the stored data header keeps the promised
    // length.
    EXPECT_EQ(FSink.Played[0]->size(), 100u);
    EXPECT_EQ(LoadLE<std::uint32_t>(FSounds.FindSound(9)->DataHeader, 4), 1000000u);
}

TEST_F(SoundNotificationsTest, loading_an_event_again_keeps_only_the_second_sound) {
    const TSamples first = Ramp(200, 5), second = Ramp(300, 7);
    FSounds.LoadSound(3, Write("a.wav", Wav(first)), true);
    FSounds.LoadSound(4, Write("b.wav", Wav(first)), true);
    FSounds.LoadSound(3, Write("c.wav", Wav(second)), true);
    // Loading event 3 again replaces its entry instead of adding one, so events 3 and 4 make two
    // entries.
    ASSERT_EQ(FSounds.Sounds().size(), 2u);
    ASSERT_TRUE(FSounds.Play(3));
    EXPECT_EQ(*FSink.Played.back(), second);
    FSounds.UnloadSound(3);
    EXPECT_FALSE(FSounds.Play(3));
    // Unloading event 3 leaves event 4's sound in place.
    ASSERT_TRUE(FSounds.Play(4)); // other events keep theirs
    EXPECT_EQ(*FSink.Played.back(), first);
}

TEST_F(SoundNotificationsTest, a_failed_load_leaves_the_event_silent_and_raises_only_when_asked) {
    struct Case {
        const char* What;
        std::string File;
        bool Raise;
        std::string Message; // empty: nothing raised
    };
    const std::string stereo = Write("stereo.wav", Riff({Fmt({.Channels = 2, .Align = 4}), Data({1, 2})}));
    // After a failed load or an empty name, event 12 has no sound. Only a bad file with errors
    // raised throws, and it throws with the reader's message.
    const Case cases[] = {
        {"bad file, errors raised", stereo, true, "Not a mono file"},
        {"bad file, errors swallowed", stereo, false, ""},
        {"missing file, errors swallowed", (FDir / "none.wav").string(), false, ""},
        {"empty name clears without error", "", true, ""},
    };
    const std::string good = Write("good.wav", Wav(Ramp(50, 9)));
    for (const Case& c : cases) {
        TRecordingSink sink;
        TSoundNotifications sounds(SoundFileSampleRate, &sink, SoundFileBitsPerSample, SoundDir());
        // A good sound loaded first, so clearing it shows in FindSound and Play.
        sounds.LoadSound(12, good, true);
        std::string raised;
        try {
            sounds.LoadSound(12, c.File, c.Raise);
        } catch (const ESoundFile& e) {
            raised = e.what();
        }
        EXPECT_EQ(raised, c.Message) << c.What;
        EXPECT_EQ(sounds.FindSound(12), nullptr) << c.What;
        EXPECT_FALSE(sounds.Play(12)) << c.What;
        EXPECT_TRUE(sink.Played.empty()) << c.What;
    }
}

TEST_F(SoundNotificationsTest, disable_stops_what_is_queued_and_enable_lets_sounds_through_again) {
    TFakeVoicePath client;
    client.Voice = testing::Constant(0.0f);
    // Volume 1 and silent voice, so any queued sound would show in the output as its own samples.
    TTestOut device(&client, 1.0f, nullptr);
    TDeviceSink sink(device);
    TSoundNotifications sounds(SoundFileSampleRate, &sink, SoundFileBitsPerSample, SoundDir());
    sounds.LoadSound(1, Write("a.wav", Wav(Ramp(5000, 13))), true);

    ASSERT_TRUE(sounds.Play(1));
    ASSERT_TRUE(device.SoundsPending());
    // Disabling must also stop the sound already queued on the device, not only refuse new ones.
    sounds.Disable();
    EXPECT_FALSE(sounds.Enabled());
    EXPECT_FALSE(device.SoundsPending());
    EXPECT_FALSE(sounds.Play(1));
    EXPECT_FALSE(device.SoundsPending());
    // Pre-filled with 1, so the zeros below prove the device wrote silence.
    std::vector<std::int16_t> out(2048, 1);
    device.FetchVoiceForBlock(2048);
    device.UpsampleMixAndOutput(out.data(), 2048);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t v) { return v == 0; }));

    sounds.Enable();
    // After Enable the same loaded sound plays again without reloading.
    EXPECT_TRUE(sounds.Play(1));
    EXPECT_TRUE(device.SoundsPending());
}

// A queued sound must play to its end with its own samples when the event's sound is replaced or unloaded
// meanwhile: the freed block would otherwise be read by the playback device.
TEST_F(SoundNotificationsTest, a_sound_replaced_or_unloaded_while_queued_plays_its_old_samples_to_the_end) {
    enum TChange { Replace, Unload, Clear, ReplaceAndUnloadAll };
    struct Case {
        const char* What;
        TChange Change;
    };
    const Case cases[] = {
        {"replaced by another file", Replace},
        {"unloaded", Unload},
        {"given an empty name", Clear},
        {"replaced, then everything unloaded", ReplaceAndUnloadAll},
    };
    const TSamples old = Ramp(5000, 13);
    const TSamples other = Ramp(5000, 29, 7777); // same size: the allocator may hand out the freed block
    const std::string oldFile = Write("old.wav", Wav(old));
    const std::string otherFile = Write("other.wav", Wav(other));
    for (const Case& c : cases) {
        TFakeVoicePath client;
        client.Voice = testing::Constant(0.0f);
        TTestOut device(&client, 1.0f, nullptr); // volume 1: the output is the event sound itself
        TDeviceSink sink(device);
        TSoundNotifications sounds(SoundFileSampleRate, &sink, SoundFileBitsPerSample, SoundDir());
        sounds.LoadSound(2, oldFile, true);
        ASSERT_TRUE(sounds.Play(2)) << c.What;

        TSamples played;
        // Plays one 2048-sample block and appends it to what has been played.
        auto block = [&] {
            TSamples out(2048);
            device.FetchVoiceForBlock(2048);
            device.UpsampleMixAndOutput(out.data(), 2048);
            played.insert(played.end(), out.begin(), out.end());
        };
        // The first block plays 2048 of the 5000 samples before the event's sound is changed.
        block();
        switch (c.Change) {
        case Replace:
            sounds.LoadSound(2, otherFile, true);
            break;
        case Unload:
            sounds.UnloadSound(2);
            break;
        case Clear:
            sounds.LoadSound(2, "", true);
            break;
        case ReplaceAndUnloadAll:
            sounds.LoadSound(2, otherFile, true);
            sounds.UnloadSound(2);
            break;
        }
        auto scribble = std::make_shared<TSamples>(old.size(), 4242); // reuse of freed memory shows up
        // Three blocks give 6144 samples, enough for the whole 5000-sample sound followed by
        // silence.
        block();
        block();
        EXPECT_FALSE(device.SoundsPending()) << c.What;
        ASSERT_EQ(played.size(), 3u * 2048u);
        // The first 5000 played samples must be the old sound. A freed block reused by scribble or
        // by the other file would show up as different values.
        EXPECT_TRUE(std::equal(old.begin(), old.end(), played.begin())) << c.What;
        EXPECT_TRUE(std::all_of(played.begin() + static_cast<std::ptrdiff_t>(old.size()), played.end(),
                                [](std::int16_t v) { return v == 0; }))
            << c.What;
        EXPECT_EQ((*scribble)[0], 4242);
        // Only a replacement leaves a sound under event 2, and it is the new file's samples.
        if (c.Change == Replace) {
            ASSERT_NE(sounds.FindSound(2), nullptr);
            EXPECT_EQ(*sounds.FindSound(2)->Samples, other) << c.What;
        } else {
            EXPECT_EQ(sounds.FindSound(2), nullptr) << c.What;
        }
    }
}

// --- Settings ---------------------------------------------------------------------------------------------------

TSoundSettings SampleSettings() {
    TSoundSettings s;
    // Each field is set to a value unlike the defaults, so a round trip that lost one would show.
    s.Disabled = true;
    s.Volume = 3;
    for (std::size_t i = 0; i < s.Files.size(); ++i)
        s.Files[i] = "/home/user/声音/" + std::to_string(i + 1) + ".wav";
    // One empty name, stored as a zero-length field.
    s.Files[4] = "";
    s.Files[28] = "/";
    for (int i = 0; i < 127; ++i)
        s.Files[28] += "声"; // 255 bytes in GBK, 382 in UTF-8
    // 255 single-byte characters, the longest name a field holds.
    s.Files[29] = std::string(255, 'n');
    return s;
}

// The stored bytes of SampleSettings().Files[i], in the peers' code page (声 C9 F9, 音 D2 F4 in GBK).
std::string SampleFileOnDisk(std::size_t i) {
    // Event index 4 is stored empty, and index 29's ASCII name is stored unchanged.
    if (i == 4) return "";
    if (i == 28) {
        std::string name = "/";
        for (int k = 0; k < 127; ++k)
            name += "\xC9\xF9";
        return name;
    }
    if (i == 29) return std::string(255, 'n');
    // Every other name has the two GBK characters in place of the UTF-8 folder name.
    return "/home/user/\xC9\xF9\xD2\xF4/" + std::to_string(i + 1) + ".wav";
}

TEST_F(SoundNotificationsTest, the_section_round_trips_in_its_byte_layout) {
    TSoundSettings s = SampleSettings();
    {
        TConfigFile config(Conf());
        // 9000 bytes of filler sit in the section first, so the store must replace the whole body
        // rather than write over its start.
        TMemoryStream* junk = config.GetSection(sections::Sounds, true); // a longer old body is rewritten
        const TBytes filler(9000, 0xEE);
        junk->Write(filler.data(), filler.size());
        ASSERT_TRUE(StoreSoundSettings(config, s));
    }
    TConfigFile config(Conf()); // saved and read back from disk
    TMemoryStream* section = config.GetSection(sections::Sounds, false);
    ASSERT_NE(section, nullptr);
    ByteSpan body = section->Bytes();
    // One switch byte, a 4-byte volume and thirty 256-byte name fields: 5 + 30 x 256 = 7685.
    ASSERT_EQ(body.size(), SoundsRecordSize);
    EXPECT_EQ(body.size(), 7685u);
    EXPECT_EQ(body[0], 1);
    // The volume is a little-endian 32-bit integer right after the switch byte.
    EXPECT_EQ(LoadLE<std::int32_t>(body, 1), 3);
    for (std::size_t i = 0; i < s.Files.size(); ++i) {
        // Each field is a length byte followed by up to 255 name bytes and zero padding; index 2
        // starts at 5 + 512 = 517.
        const std::size_t at = 5 + 256 * i;
        const std::string onDisk = SampleFileOnDisk(i);
        ASSERT_EQ(body[at], onDisk.size()) << i;
        EXPECT_EQ(std::string(body.begin() + static_cast<std::ptrdiff_t>(at + 1),
                              body.begin() + static_cast<std::ptrdiff_t>(at + 1 + onDisk.size())),
                  onDisk)
            << i;
        EXPECT_TRUE(std::all_of(body.begin() + static_cast<std::ptrdiff_t>(at + 1 + onDisk.size()),
                                body.begin() + static_cast<std::ptrdiff_t>(at + 256), [](auto b) { return b == 0; }))
            << i;
    }
    // Loading turns the stored GBK names back into the original UTF-8, so the result equals the
    // settings stored.
    std::optional<TSoundSettings> loaded = LoadSoundSettings(config, SoundDir());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, s);
}

TEST_F(SoundNotificationsTest, a_name_too_long_for_its_field_stores_nothing) {
    TSoundSettings s = SampleSettings();
    // 256 bytes cannot fit behind a one-byte length.
    s.Files[7] = std::string(256, 'x');
    TConfigFile config(Conf());
    EXPECT_FALSE(StoreSoundSettings(config, s));
    // A refused store writes no section at all, not even the fields that fit.
    EXPECT_EQ(config.GetSection(sections::Sounds, false), nullptr);
}

TEST_F(SoundNotificationsTest, without_a_section_there_are_no_stored_settings_and_the_defaults_name_the_sound_dir) {
    TConfigFile config(Conf());
    // No section means no stored settings: nullopt, not the defaults.
    EXPECT_FALSE(LoadSoundSettings(config, SoundDir()));
    TSoundSettings d = DefaultSoundSettings("/opt/q/sounds/");
    EXPECT_FALSE(d.Disabled);
    // The defaults are enabled, volume 7, and each event's default file in the given folder.
    EXPECT_EQ(d.Volume, 7);
    EXPECT_EQ(d.Files[0], "/opt/q/sounds/04.linkengaged.wav");
    EXPECT_EQ(d.Files[11], "/opt/q/sounds/29.micmuted.wav");
    EXPECT_EQ(d.Files[29], "/opt/q/sounds/49.error.wav");
}

TEST_F(SoundNotificationsTest, a_short_or_odd_section_keeps_the_defaults_for_what_it_lacks) {
    struct Case {
        const char* What;
        TBytes Body;
        bool Disabled;
        std::int32_t Volume;
        int NamesRead; // events 1..NamesRead take "n<i>", the rest their default
    };
    // Builds a body of the switch byte, the volume and full 256-byte fields named n1, n2, and so
    // on, for the first `names` events.
    auto body = [](std::uint8_t disabled, std::int32_t volume, int names) {
        TBytes b{disabled};
        Put32(b, static_cast<std::uint32_t>(volume));
        for (int i = 1; i <= names; ++i) {
            std::string n = "n" + std::to_string(i);
            b.push_back(static_cast<std::uint8_t>(n.size()));
            PutId(b, n);
            b.insert(b.end(), 255 - n.size(), 0);
        }
        return b;
    };
    // Missing parts keep their defaults, any non-zero switch disables and the volume is clamped to
    // 0..10. The "cut short" case adds a third field of only 100 bytes, which the reader does not
    // take, so that event keeps its default.
    const Case cases[] = {
        {"empty body", {}, false, 7, 0},
        {"only the switch", {1}, true, 7, 0},
        {"any non-zero switch disables", body(2, 5, 30), true, 5, 30},
        {"volume above ten", body(0, 25, 30), false, 10, 30},
        {"negative volume", body(0, -3, 30), false, 0, 30},
        {"two names", body(0, 4, 2), false, 4, 2},
        {"a name cut short", Concat(body(0, 4, 2), TBytes(100, 0)), false, 4, 2},
    };
    for (const Case& c : cases) {
        TConfigFile config(Conf());
        TMemoryStream* section = config.GetSection(sections::Sounds, true);
        section->Write(c.Body.data(), c.Body.size());
        section->SetPosition(33); // the reader sets the position itself
        std::optional<TSoundSettings> s = LoadSoundSettings(config, SoundDir());
        ASSERT_TRUE(s) << c.What;
        EXPECT_EQ(s->Disabled, c.Disabled) << c.What;
        EXPECT_EQ(s->Volume, c.Volume) << c.What;
        const TSoundSettings defaults = DefaultSoundSettings(SoundDir());
        // Events 1..NamesRead must carry the stored names; every later event must carry its
        // default file name.
        for (int i = 1; i <= SoundEventCount; ++i)
            EXPECT_EQ(s->Files[static_cast<std::size_t>(i - 1)],
                      i <= c.NamesRead ? "n" + std::to_string(i) : defaults.Files[static_cast<std::size_t>(i - 1)])
                << c.What << " event " << i;
    }
}

std::vector<int> LoadedEvents(const TSoundNotifications& sounds) {
    std::vector<int> events;
    for (const TLoadedSound& s : sounds.Sounds())
        events.push_back(s.Event);
    // Sorted, so the comparisons do not depend on the order Sounds() keeps.
    std::sort(events.begin(), events.end());
    return events;
}

TEST_F(SoundNotificationsTest, start_up_without_a_section_enables_and_loads_the_default_files_found) {
    const TBytes image = Wav(Ramp(40, 3));
    Write("sounds/04.linkengaged.wav", image);
    Write("sounds/07.newplayer.wav", image);
    // Its rate is wrong, so that default file fails to load and event 30 stays without a sound.
    Write("sounds/49.error.wav", Riff({Fmt({.Rate = 11025}), Data({1})})); // wrong rate: silent
    // Disabled first, to show that loading with no section switches the sounds back on.
    FSounds.Disable();
    TConfigFile config(Conf());
    FSounds.LoadSettings(config);
    EXPECT_TRUE(FSounds.Enabled());
    EXPECT_TRUE(FSink.Volumes.empty()); // the sound system keeps its own volume
    // Only the two readable default files load: 04.linkengaged.wav for event 1 and
    // 07.newplayer.wav for event 8.
    EXPECT_EQ(LoadedEvents(FSounds), (std::vector<int>{1, 8}));
    EXPECT_EQ(FSounds.DefaultFileName(8), SoundDir() + "07.newplayer.wav");
    // Events outside 1..30 have no default file name.
    EXPECT_EQ(FSounds.DefaultFileName(0), "");
    EXPECT_EQ(FSounds.DefaultFileName(31), "");
}

TEST_F(SoundNotificationsTest, start_up_with_a_section_applies_switch_volume_and_files) {
    struct Case {
        const char* What;
        bool Disabled;
        std::int32_t Volume;
        float Applied;
    };
    // The stored volume is applied as tenths: 4 becomes 0.4, 10 becomes 1.0.
    const Case cases[] = {
        {"disabled, volume 4", true, 4, 0.4f},
        {"enabled, volume 7", false, 7, 0.7f},
        {"enabled, silent", false, 0, 0.0f},
        {"enabled, full", false, 10, 1.0f},
    };
    const std::string good = Write("good.wav", Wav(Ramp(40, 3)));
    const std::string bad = Write("bad.wav", Riff({Fmt({.Channels = 2, .Align = 4}), Data({1, 2})}));
    Write("sounds/04.linkengaged.wav", Wav(Ramp(40, 3))); // a default that a stored empty name must not bring back
    for (const Case& c : cases) {
        // Each case stores into a new file, so no earlier case's section remains.
        fs::remove(Conf());
        TSoundSettings s;
        s.Disabled = c.Disabled;
        s.Volume = c.Volume;
        s.Files[1] = good;
        // Event 3's file is stereo, so it fails to load, without an error reaching the test.
        s.Files[2] = bad;
        s.Files[29] = good;
        {
            TConfigFile config(Conf());
            ASSERT_TRUE(StoreSoundSettings(config, s));
        }
        TRecordingSink sink;
        TSoundNotifications sounds(SoundFileSampleRate, &sink, SoundFileBitsPerSample, SoundDir());
        sounds.LoadSound(1, good, true); // replaced by the stored empty name
        TConfigFile config(Conf());
        sounds.LoadSettings(config);
        EXPECT_EQ(sounds.Enabled(), !c.Disabled) << c.What;
        // A disabled section stops queued sounds once; an enabled one never calls StopSounds.
        EXPECT_EQ(sink.Stops, c.Disabled ? 1 : 0) << c.What;
        ASSERT_EQ(sink.Volumes.size(), 1u) << c.What;
        EXPECT_EQ(sink.Volumes[0], c.Applied) << c.What;
        // Only events 2 and 30 end up with sounds. Event 1's earlier sound and its default file
        // are not kept, since its stored name is empty.
        EXPECT_EQ(LoadedEvents(sounds), (std::vector<int>{2, 30})) << c.What;
    }
}

// --- Where the sounds are, and the files we ship ----------------------------------------------------------------

TEST_F(SoundNotificationsTest, the_sound_dir_is_beside_the_program_else_the_installed_one) {
    struct Case {
        const char* What;
        bool Beside;
        bool Installed;
        const char* Expected; // under FDir
    };
    // The folder beside the program wins whenever it exists. The installed share folder is used
    // only when that one is missing, and with neither the path beside the program is returned.
    const Case cases[] = {
        {"both", true, true, "prefix/bin/sounds/"},
        {"only beside", true, false, "prefix/bin/sounds/"},
        {"only installed", false, true, "prefix/share/quillback/sounds/"},
        {"neither", false, false, "prefix/bin/sounds/"},
    };
    for (const Case& c : cases) {
        fs::remove_all(FDir / "prefix");
        fs::create_directories(FDir / "prefix" / "bin");
        if (c.Beside) fs::create_directories(FDir / "prefix" / "bin" / "sounds");
        if (c.Installed) fs::create_directories(FDir / "prefix" / "share" / "quillback" / "sounds");
        EXPECT_EQ(paths::SoundDir(FDir / "prefix" / "bin").string(), (FDir / c.Expected).string()) << c.What;
    }
    // A file named like the folder is not the folder.
    fs::remove_all(FDir / "prefix");
    fs::create_directories(FDir / "prefix" / "bin");
    fs::create_directories(FDir / "prefix" / "share" / "quillback" / "sounds");
    // A plain file named "sounds" beside the program does not count, so the installed folder is
    // chosen.
    Write("prefix/bin/sounds", {1});
    EXPECT_EQ(paths::SoundDir(FDir / "prefix" / "bin").string(), (FDir / "prefix/share/quillback/sounds/").string());
}

TEST(SoundEvents, names_and_default_files_exist_for_the_thirty_events_only) {
    EXPECT_EQ(SoundEventName(1), "已连接");
    EXPECT_EQ(SoundEventName(15), "音频已激活，有人说我坏话么");
    EXPECT_EQ(SoundEventName(30), "错误");
    EXPECT_EQ(SoundEventDefaultFile(1), "04.linkengaged.wav");
    EXPECT_EQ(SoundEventDefaultFile(30), "49.error.wav");
    // Outside 1..30, both the name and the default file are empty.
    for (int event : {-1, 0, 31, 1000}) {
        EXPECT_EQ(SoundEventName(event), "") << event;
        EXPECT_EQ(SoundEventDefaultFile(event), "") << event;
    }
    std::set<std::string_view> names, files;
    for (int event = 1; event <= SoundEventCount; ++event) {
        names.insert(SoundEventName(event));
        files.insert(SoundEventDefaultFile(event));
    }
    // Thirty different names and thirty different files: no two events share either.
    EXPECT_EQ(names.size(), 30u);
    EXPECT_EQ(files.size(), 30u);
}

// The format fields of a file's "fmt " chunk, found by walking its chunks.
TFmt ReadFmt(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    TBytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Chunks start 12 bytes in, after the RIFF header and the form id; each chunk header takes 8
    // bytes.
    for (std::size_t at = 12; at + 8 <= image.size();) {
        const std::uint32_t length = LoadLE<std::uint32_t>(image, at + 4);
        if (std::string(image.begin() + static_cast<std::ptrdiff_t>(at),
                        image.begin() + static_cast<std::ptrdiff_t>(at + 4)) == "fmt ") {
            TFmt f;
            f.Tag = LoadLE<std::uint16_t>(image, at + 8);
            f.Channels = LoadLE<std::uint16_t>(image, at + 10);
            f.Rate = LoadLE<std::uint32_t>(image, at + 12);
            f.Align = LoadLE<std::uint16_t>(image, at + 20);
            f.Bits = LoadLE<std::uint16_t>(image, at + 22);
            return f;
        }
        // Moves to the next chunk by its stated length, without padding odd lengths.
        at += 8 + length;
    }
    // Tag 0 marks a file with no fmt chunk, which fails the tag check in the test below.
    return TFmt{.Tag = 0};
}

TEST(DefaultSoundFiles, every_event_has_its_own_short_audible_file_in_the_device_format) {
    // QB_SOURCE_DIR points the test at the sound files in the source tree.
    const fs::path dir = fs::path(QB_SOURCE_DIR) / "data" / "sounds";
    std::set<TSamples> distinct;
    for (int event = 1; event <= SoundEventCount; ++event) {
        const fs::path file = dir / SoundEventDefaultFile(event);
        SCOPED_TRACE(file.string());
        TSoundFile read;
        ASSERT_NO_THROW(read = ReadSoundFile(file, SoundFileSampleRate, SoundFileBitsPerSample));
        const TFmt fmt = ReadFmt(file);
        EXPECT_EQ(fmt.Tag, 1);
        EXPECT_EQ(fmt.Channels, 1);
        EXPECT_EQ(fmt.Rate, 22050u);
        EXPECT_EQ(fmt.Bits, 16);
        EXPECT_EQ(fmt.Align, 2);
        const TSamples& s = *read.Samples;
        // The whole data chunk is there.
        EXPECT_EQ(LoadLE<std::uint32_t>(read.DataHeader, 4), 2 * s.size());
        // Between 0.2 s (4410 samples) and 2 s (44100 samples) at 22050 samples per second.
        EXPECT_GE(s.size(), 22050u / 5);
        EXPECT_LE(s.size(), 2u * 22050u);
        int peak = 0;
        for (std::int16_t v : s)
            peak = std::max(peak, std::abs(int{v}));
        // About -6 dBFS: within -8 to -4 dBFS.
        EXPECT_GE(peak, 13000);
        EXPECT_LE(peak, 20700);
        distinct.insert(s);
    }
    // All thirty files have different samples, so no event reuses another's sound.
    EXPECT_EQ(distinct.size(), 30u);
    int wavFiles = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        wavFiles += entry.path().extension() == ".wav";
    // The folder holds exactly one .wav file per event.
    EXPECT_EQ(wavFiles, SoundEventCount); // nothing unused or misnamed lies beside them
}

} // namespace
} // namespace qb
