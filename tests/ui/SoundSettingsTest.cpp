// The sound settings dialog: its slider mappings and the section that keeps them, the settings reaching the
// client, the push-to-talk key, the volume hot keys, and the local test, which must end however the dialog closes
// and must play the own voice back through the codec while it runs.

#include "base/ConfigFile.h"
#include "base/Exception.h"
#include "input/KeyInterceptor.h"
#include "input/LinuxKeyPress.h"
#include "input/UiDispatcher.h"
#include "protocol/Client.h"
#include "settings/VolumeSettings.h"
#include "sound/Codecs.h"
#include "sound/FileSoundDevices.h"
#include "sound/SoundDeviceSettings.h"
#include "sound/WavFile.h"
#include "tests/input/KeyPressFakes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SpeechQuality.h"
#include "tests/support/TempFolder.h"
#include "ui/SoundSettingsDialog.h"
#include "voice/VoiceEngine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;

// Runs `step` once the modal loop of the dialog that is about to be shown has started.
template <class F> void WhenShown(F step) {
    // A zero-delay timer fires only once an event loop runs again. Queued just before Execute,
    // `step` therefore runs inside the dialog's modal loop. Queued without a following Execute, it
    // waits for whichever loop runs next.
    QTimer::singleShot(0, step);
}

// Remembers the last value of every setting the dialog hands to the client.
struct TVoiceLog {
    // Each field stays empty until the dialog calls its setter, so a test can tell "never sent"
    // from "sent with the default value".
    std::optional<float> OutputVolume;
    std::optional<std::int32_t> VoxLevel;
    std::optional<bool> PushToTalk;
    std::optional<std::int32_t> LoopbackCodec;
    std::optional<bool> Loopback;
    // Counts calls to every setter together, repeats included.
    int Calls = 0;
};

// Writes each call into a TVoiceLog owned by the fixture. The dialog receives the fake by
// unique_ptr, while the log lives on in the fixture, so its values can still be read after the
// dialog is gone.
class TFakeVoiceSettings final : public IVoiceSettings {
public:
    explicit TFakeVoiceSettings(TVoiceLog& log) : FLog(log) {}
    void SetOutputVolume(float volume) override {
        // The throw comes before anything is recorded, so a refused call leaves both the value and
        // Calls as they were.
        if (FailVolume) throw Exception("volume refused");
        FLog.OutputVolume = volume;
        ++FLog.Calls;
    }
    void SetVoxLevel(std::int32_t level) override {
        FLog.VoxLevel = level;
        ++FLog.Calls;
    }
    void SetPushToTalk(bool on) override {
        FLog.PushToTalk = on;
        ++FLog.Calls;
    }
    void SetLoopbackCodec(std::int32_t codec) override {
        FLog.LoopbackCodec = codec;
        ++FLog.Calls;
    }
    void SetLoopback(bool on) override {
        FLog.Loopback = on;
        ++FLog.Calls;
    }
    // Set before the fake is moved into Create; the creation-failure test uses it.
    bool FailVolume = false;

private:
    // A reference, so the log must outlive the fake.
    TVoiceLog& FLog;
};

class SoundSettingsTest : public ::testing::Test {
protected:
    // Members initialise in declaration order: FFolder first, then FDir. The folder path is
    // therefore ready before this body builds the configuration file inside it.
    SoundSettingsTest() { FConfig = std::make_unique<TConfigFile>(ConfigPath()); }
    // The configuration is saved before its folder goes.
    ~SoundSettingsTest() override { FConfig.reset(); }
    // Every TConfigFile in these tests, the reloaded ones included, opens this same path.
    fs::path ConfigPath() const { return FDir / "Quillback.Conf"; }
    // Size and position go back to 0 first, so the body replaces any earlier contents of the
    // section instead of being appended to them.
    void PutSection(const std::vector<std::uint8_t>& body) {
        TMemoryStream* section = FConfig->GetSection(sections::Volumes, true);
        section->SetSize(0);
        section->SetPosition(0);
        section->Write(body.data(), body.size());
    }
    // Returns an empty vector when the section does not exist, so an absent section and an empty
    // one read the same.
    std::vector<std::uint8_t> SectionBytes() {
        TMemoryStream* section = FConfig->GetSection(sections::Volumes, false);
        if (section == nullptr) return {};
        const ByteSpan bytes = section->Bytes();
        return {bytes.begin(), bytes.end()};
    }
    // A dialog over the recording fake.
    std::unique_ptr<TfrmSoundSettings> FakeDialog(TClientKeyPressBase* keys = nullptr) {
        // Each dialog gets a fresh fake, but all of them write into the same FVoice.
        auto voice = std::make_unique<TFakeVoiceSettings>(FVoice);
        // On failure, TCreated carries a null Object and the error text.
        TCreated<TfrmSoundSettings> created = TfrmSoundSettings::Create(std::move(voice), keys, *FConfig);
        EXPECT_TRUE(created) << created.Error.toStdString();
        // Error texts go to FErrors, so a test can inspect them.
        if (created)
            created.Object->SetErrorBox([this](const QString& text) { FErrors.push_back(text.toStdString()); });
        // Null after a failed creation; the EXPECT above has already recorded that failure.
        return std::move(created.Object);
    }

    // Not named after the test: a parameterised test's name has a slash in it.
    testing::TTempFolder FFolder{"qb-soundsettings"};
    // Declared after FFolder, so the folder exists when its path is taken.
    const fs::path FDir = FFolder.Path();
    // A pointer, so a test can swap in a configuration on another path and the destructor can
    // release it first.
    std::unique_ptr<TConfigFile> FConfig;
    TVoiceLog FVoice;
    // Texts the dialog passed to its error box, in order.
    std::vector<std::string> FErrors;
};

// The engine without an interceptor: key names are the engine's own.
std::unique_ptr<TKeyInterceptorBase> NoInterceptor(int, TClientKeyPressBase&, IUiDispatcher&) {
    // Returning null leaves the engine without an interceptor.
    return nullptr;
}

// An idle protocol client: the local test needs no server.
class TIdleClient {
public:
    // The send callback accepts every packet and reports success, so the client needs no network.
    TIdleClient()
        : Client([](const std::uint8_t*, std::size_t) { return true; }, AllClientOptions, TMonotonicClock::Instance(),
                 VoiceClientPlatform()) {}
    // Public, so tests hand it straight to the dialog and the key engine.
    TClient Client;
};

// ---------------------------------------------------------------------------------------------
// Mappings

TEST_F(SoundSettingsTest, slider_positions_map_to_the_client_values) {
    struct Case {
        int Position;
        float Volume;
    };
    // Below 10 each step adds 0.1 (5 gives 0.5). Above 10 each step adds a whole 1.0 (11 gives
    // 2.0, 15 gives 6.0, 20 gives 11.0).
    const Case volumes[] = {{0, 0.0F},  {1, 0.1F},  {5, 0.5F},  {9, 0.9F},
                            {10, 1.0F}, {11, 2.0F}, {15, 6.0F}, {20, 11.0F}};
    struct VoxCase {
        int Position;
        std::int32_t Level;
    };
    // The level falls 25 per position from 1000: 28 gives 1000 - 700 = 300, and 39 gives 25.
    const VoxCase levels[] = {{0, 1000}, {1, 975}, {20, 500}, {28, 300}, {39, 25}, {40, 0}};
    auto dialog = FakeDialog();
    for (const Case& c : volumes) {
        EXPECT_FLOAT_EQ(VoiceVolumeForPosition(c.Position), c.Volume) << c.Position;
        // A QSlider set to its current value emits no change, so it first moves elsewhere. That is
        // 10, or 0 when the target itself is 10.
        dialog->VolumeSlider()->setValue(c.Position == 10 ? 0 : 10); // so that the next move is a change
        dialog->VolumeSlider()->setValue(c.Position);
        // ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(FVoice.OutputVolume.has_value());
        EXPECT_FLOAT_EQ(*FVoice.OutputVolume, c.Volume) << "slider at " << c.Position;
    }
    for (const VoxCase& c : levels) {
        EXPECT_EQ(VoxLevelForPosition(c.Position), c.Level) << c.Position;
        // Same trick as above, with 28 as the usual starting point.
        dialog->VoiceActivationSlider()->setValue(c.Position == 28 ? 0 : 28);
        dialog->VoiceActivationSlider()->setValue(c.Position);
        EXPECT_EQ(FVoice.VoxLevel, c.Level) << "slider at " << c.Position;
    }
}

// Out-of-range positions clamp: -3 gives 0.0, while 21 and INT32_MAX give 11.0. For the level, -1
// and INT32_MIN give 1000 and 41 gives 0. The extremes check that even the largest magnitudes land
// on the ends.
TEST(VolumeMappings, positions_beyond_the_sliders_count_as_their_ends) {
    EXPECT_FLOAT_EQ(VoiceVolumeForPosition(-3), 0.0F);
    EXPECT_FLOAT_EQ(VoiceVolumeForPosition(21), 11.0F);
    EXPECT_FLOAT_EQ(VoiceVolumeForPosition(INT32_MAX), 11.0F);
    EXPECT_EQ(VoxLevelForPosition(-1), 1000);
    EXPECT_EQ(VoxLevelForPosition(41), 0);
    EXPECT_EQ(VoxLevelForPosition(INT32_MIN), 1000);
}

// The default position 10 is 1.0; one step to 11 gives 2.0.
TEST_F(SoundSettingsTest, volume_from_normal_one_step_up_doubles) {
    auto dialog = FakeDialog();
    ASSERT_EQ(dialog->VolumeSlider()->value(), 10);
    dialog->VolumeSlider()->setValue(11);
    EXPECT_FLOAT_EQ(*FVoice.OutputVolume, 2.0F);
}

// ---------------------------------------------------------------------------------------------
// The section

TEST(VolumesSection, layout_is_nine_little_endian_bytes) {
    // The fields are volume position, push-to-talk and activation position. 17 becomes 11 00 00
    // 00, true becomes the single byte 1, and 0x01020304 becomes 04 03 02 01.
    const TVolumeSettings settings{17, true, 0x01020304};
    const std::vector<std::uint8_t> expected{17, 0, 0, 0, 1, 4, 3, 2, 1};
    EXPECT_EQ(FormatVolumesSection(settings), expected);
    // Four 0xFF bytes read as -1, so the first field is signed.
    const std::vector<std::uint8_t> negative{0xFF, 0xFF, 0xFF, 0xFF, 0, 40, 0, 0, 0};
    auto parsed = ParseVolumesSection(negative);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (TVolumeSettings{-1, false, 40}));
}

TEST(VolumesSection, short_bodies_are_refused_and_any_nonzero_flag_is_push_to_talk) {
    // Every length from 0 up to one short of VolumesSectionSize, even filled with ones, is
    // refused.
    for (std::size_t size = 0; size < VolumesSectionSize; ++size)
        EXPECT_FALSE(ParseVolumesSection(std::vector<std::uint8_t>(size, 1))) << size;
    // Ten bytes: the extra byte after the ninth is ignored, and the flag byte 0x80 counts as true.
    auto parsed = ParseVolumesSection(std::vector<std::uint8_t>{3, 0, 0, 0, 0x80, 7, 0, 0, 0, 0xAA});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (TVolumeSettings{3, true, 7}));
}

TEST_F(SoundSettingsTest, the_dialog_writes_back_the_section_it_read_byte_for_byte) {
    // The flags here are only 0 or 1, because any other nonzero flag would come back as 1.
    const std::vector<std::vector<std::uint8_t>> bodies{
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {20, 0, 0, 0, 1, 40, 0, 0, 0},
        {13, 0, 0, 0, 1, 5, 0, 0, 0},
        {10, 0, 0, 0, 0, 28, 0, 0, 0},
    };
    // Each body goes in, a dialog reads it and Save writes it back; the section must then match
    // byte for byte.
    for (const auto& body : bodies) {
        PutSection(body);
        auto dialog = FakeDialog();
        dialog->Save();
        EXPECT_EQ(SectionBytes(), body);
        // And through the file on disk.
        TConfigFile reloaded(ConfigPath());
        auto loaded = LoadVolumeSettings(reloaded);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(FormatVolumesSection(*loaded), body);
    }
}

// Both start off; the stored choice shows and reaches the target as soon as there is one; every change goes to it
// at once and is stored beside the volumes.
TEST_F(SoundSettingsTest, noise_suppression_and_echo_cancellation_reach_the_target_and_are_stored) {
    {
        // Scoped, so this dialog is gone before the stored choice is written and a second dialog
        // reads it.
        auto dialog = FakeDialog();
        EXPECT_EQ(dialog->VoiceProcessing(), TVoiceProcessing{});
        // Index 1 stands for Low and index 3 for High, as the checks below show.
        EXPECT_EQ(dialog->NoiseSuppressionList()->count(), 4);
    }
    WriteVoiceProcessing(*FConfig, {TNoiseSuppression::Low, true});
    auto dialog = FakeDialog();
    EXPECT_EQ(dialog->NoiseSuppressionList()->currentIndex(), 1);
    EXPECT_TRUE(dialog->EchoCancellationBox()->isChecked());
    std::vector<TVoiceProcessing> told;
    // Attaching the target sends the current choice once at once, hence one entry before any
    // change.
    dialog->SetVoiceProcessingTarget([&told](const TVoiceProcessing& p) { told.push_back(p); });
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.back(), (TVoiceProcessing{TNoiseSuppression::Low, true}));
    dialog->NoiseSuppressionList()->setCurrentIndex(3);
    EXPECT_EQ(told.back(), (TVoiceProcessing{TNoiseSuppression::High, true}));
    dialog->EchoCancellationBox()->setChecked(false);
    EXPECT_EQ(told.back(), (TVoiceProcessing{TNoiseSuppression::High, false}));
    // Three calls: one on attach, then one per change.
    EXPECT_EQ(told.size(), 3u);
    dialog->Save();
    TConfigFile reloaded(ConfigPath());
    EXPECT_EQ(LoadVoiceProcessing(reloaded), (TVoiceProcessing{TNoiseSuppression::High, false}));
    // Save also writes the volumes section beside the processing choice.
    EXPECT_TRUE(LoadVolumeSettings(reloaded).has_value());
}

TEST_F(SoundSettingsTest, stored_settings_reach_the_client_at_creation) {
    // Volume 3 maps to 0.3, push-to-talk is on, and activation 12 maps to 1000 - 25 * 12 = 700.
    PutSection({3, 0, 0, 0, 1, 12, 0, 0, 0});
    auto dialog = FakeDialog();
    EXPECT_EQ(dialog->VolumeSlider()->value(), 3);
    EXPECT_EQ(dialog->VoiceActivationSlider()->value(), 12);
    EXPECT_TRUE(dialog->PushToTalkButton()->isChecked());
    EXPECT_FALSE(dialog->VoiceActivationButton()->isChecked());
    EXPECT_FLOAT_EQ(FVoice.OutputVolume.value_or(-1), 0.3F);
    EXPECT_EQ(FVoice.VoxLevel, 700);
    EXPECT_EQ(FVoice.PushToTalk, true);
    // Creation sends volume, level and push-to-talk, but neither loopback setter.
    EXPECT_FALSE(FVoice.Loopback.has_value()) << "creating touches no test";
    EXPECT_FALSE(FVoice.LoopbackCodec.has_value()) << "the client keeps its remembered test codec";
}

TEST_F(SoundSettingsTest, without_a_usable_section_the_defaults_match_the_client) {
    // The empty body means PutSection is skipped and the section never exists. The other body is
    // eight bytes, one short.
    const std::vector<std::vector<std::uint8_t>> bodies{{}, {20, 0, 0, 0, 1, 40, 0, 0}}; // missing, one byte short
    for (const auto& body : bodies) {
        // A fresh file per round, so the previous round's section cannot carry over.
        FConfig = std::make_unique<TConfigFile>(FDir / ("none-" + std::to_string(body.size())));
        if (!body.empty()) PutSection(body);
        // Cleared, so the values checked come from this round's dialog alone.
        FVoice = {};
        auto dialog = FakeDialog();
        ASSERT_NE(dialog, nullptr);
        // Defaults: position 10 gives 1.0, position 28 gives 300, and voice activation is chosen.
        EXPECT_EQ(dialog->VolumeSlider()->value(), 10);
        EXPECT_EQ(dialog->VoiceActivationSlider()->value(), 28);
        EXPECT_TRUE(dialog->VoiceActivationButton()->isChecked());
        EXPECT_FLOAT_EQ(FVoice.OutputVolume.value_or(-1), 1.0F);
        EXPECT_EQ(FVoice.VoxLevel, 300);
        EXPECT_EQ(FVoice.PushToTalk, false);
        EXPECT_EQ(dialog->CodecList()->count(), CodecCount);
        EXPECT_EQ(dialog->CodecList()->currentIndex(), 0);
        // Item i shows CodecName(i) and carries i as data; the data is what the client gets.
        for (int i = 0; i < CodecCount; ++i) {
            EXPECT_EQ(dialog->CodecList()->itemText(i).toStdString(), CodecName(i));
            EXPECT_EQ(dialog->CodecList()->itemData(i).toInt(), i);
        }
    }
}

TEST_F(SoundSettingsTest, stored_positions_outside_the_sliders_are_brought_into_range) {
    // 0xF6 FF FF FF is -10 as a little-endian int32.
    PutSection({0xF6, 0xFF, 0xFF, 0xFF, 0, 99, 0, 0, 0}); // -10 and 99
    auto loaded = LoadVolumeSettings(*FConfig);
    ASSERT_TRUE(loaded);
    // Loading clamps the positions to 0 and 40, which the dialog then sends as 0.0 and level 0.
    EXPECT_EQ(*loaded, (TVolumeSettings{0, false, 40}));
    auto dialog = FakeDialog();
    EXPECT_FLOAT_EQ(*FVoice.OutputVolume, 0.0F);
    EXPECT_EQ(FVoice.VoxLevel, 0);
}

TEST_F(SoundSettingsTest, a_failure_while_creating_is_logged_and_reported) {
    testing::TLogCapture log;
    auto voice = std::make_unique<TFakeVoiceSettings>(FVoice);
    voice->FailVolume = true;
    // SetOutputVolume throws during creation. Create catches it and returns a null Object with the
    // message, and logs a warning.
    TCreated<TfrmSoundSettings> created = TfrmSoundSettings::Create(std::move(voice), nullptr, *FConfig);
    EXPECT_EQ(created.Object, nullptr);
    EXPECT_EQ(created.Error.toStdString(), "volume refused");
    EXPECT_EQ(log.LastMessage(), "WARNING,All,TfrmSoundSettings.FormCreate,Exception Exception: volume refused");
}

// ---------------------------------------------------------------------------------------------
// Controls

TEST_F(SoundSettingsTest, both_radio_buttons_switch_push_to_talk) {
    auto dialog = FakeDialog();
    // Shown before the clicks, which go through the widgets.
    dialog->show();
    QTest::mouseClick(dialog->PushToTalkButton(), Qt::LeftButton);
    EXPECT_EQ(FVoice.PushToTalk, true);
    QTest::mouseClick(dialog->VoiceActivationButton(), Qt::LeftButton);
    EXPECT_EQ(FVoice.PushToTalk, false);
    // Settings() follows the last radio choice.
    EXPECT_FALSE(dialog->Settings().PushToTalk);
    dialog->hide();
}

TEST_F(SoundSettingsTest, volume_hot_keys_move_the_slider_within_its_range) {
    struct Case {
        std::function<void(TfrmSoundSettings&)> Act;
        int Before;
        int After;
    };
    // The hot key values land on slider positions: 155 gives 15, 999 clamps to 20 and -50 to 0.
    // VolumeUp and VolumeDown move one step and stop at the ends.
    const Case cases[] = {
        {[](TfrmSoundSettings& d) { d.SetVolumeHotkey(155); }, 10, 15},
        {[](TfrmSoundSettings& d) { d.SetVolumeHotkey(0); }, 10, 0},
        {[](TfrmSoundSettings& d) { d.SetVolumeHotkey(200); }, 10, 20},
        {[](TfrmSoundSettings& d) { d.SetVolumeHotkey(999); }, 10, 20},
        {[](TfrmSoundSettings& d) { d.SetVolumeHotkey(-50); }, 10, 0},
        {[](TfrmSoundSettings& d) { d.VolumeUp(); }, 10, 11},
        {[](TfrmSoundSettings& d) { d.VolumeUp(); }, 20, 20},
        {[](TfrmSoundSettings& d) { d.VolumeDown(); }, 1, 0},
        {[](TfrmSoundSettings& d) { d.VolumeDown(); }, 0, 0},
    };
    auto dialog = FakeDialog();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        dialog->VolumeSlider()->setValue(cases[i].Before);
        // Cleared, so an unchanged slider shows up as no call at all.
        FVoice.OutputVolume.reset();
        cases[i].Act(*dialog);
        EXPECT_EQ(dialog->VolumeSlider()->value(), cases[i].After) << "case " << i;
        // When the slider does not move, QSlider signals nothing and no volume is sent.
        if (cases[i].After != cases[i].Before)
            EXPECT_FLOAT_EQ(FVoice.OutputVolume.value_or(-1), VoiceVolumeForPosition(cases[i].After)) << "case " << i;
        else
            EXPECT_FALSE(FVoice.OutputVolume.has_value()) << "case " << i;
    }
}

TEST_F(SoundSettingsTest, the_push_to_talk_key_is_bound_shown_cleared_and_stored) {
    // A real key engine over an idle client, so bindings go through its real storage.
    TIdleClient idle;
    TSerialDispatcher dispatcher;
    TLinuxKeyPress keys(idle.Client, dispatcher, NoInterceptor);
    // itNone unbinds any key, so the label starts at NoKeyName.
    keys.AssignPushToTalkKey(itNone, 0);
    auto dialog = FakeDialog(&keys);
    int chooserRuns = 0;
    // Replaces the interactive chooser: each click counts a run and binds keyboard key 59.
    dialog->SetChooseKey([&] {
        ++chooserRuns;
        return TChosenKey{itKeyboard, 59};
    });
    EXPECT_EQ(dialog->PushKeyLabel()->text().toStdString(), NoKeyName);

    dialog->SetPushKeyButton()->click();
    EXPECT_EQ(chooserRuns, 1);
    EXPECT_TRUE(keys.PushToTalkKey().SameKey(itKeyboard, 59));
    EXPECT_EQ(dialog->PushKeyLabel()->text().toStdString(), keys.PushToTalkKeyName());
    EXPECT_FALSE(dialog->PushKeyLabel()->text().isEmpty());

    // The dialog saves the key bindings too; a second engine reading the file on disk must see key
    // 59.
    dialog->Save();
    TConfigFile reloaded(ConfigPath());
    TLinuxKeyPress restored(idle.Client, dispatcher, NoInterceptor);
    restored.LoadActions(reloaded);
    EXPECT_TRUE(restored.PushToTalkKey().SameKey(itKeyboard, 59)) << "Save stores the key bindings too";

    // Clearing leaves the key unused with code 0, and the label back at NoKeyName.
    dialog->ClearPushKeyButton()->click();
    EXPECT_FALSE(keys.PushToTalkKey().Used());
    EXPECT_EQ(keys.PushToTalkKey().KeyCode, 0);
    EXPECT_EQ(dialog->PushKeyLabel()->text().toStdString(), NoKeyName);
}

// Where the desktop assigns the triggers, the key the user presses is the desktop's: the label shows it beside
// the bound key.
TEST_F(SoundSettingsTest, on_the_portal_the_push_to_talk_key_shows_the_desktops_trigger) {
    TIdleClient idle;
    TSerialDispatcher dispatcher;
    // Handed to each fake interceptor, which is given a count of those alive.
    int living = 0;
    std::string trigger = "Ctrl+Alt+T";
    // The factory reads `trigger` when it runs, so an empty string leaves the fake with no
    // push-to-talk entry.
    TLinuxKeyPress keys(idle.Client, dispatcher, [&](int kind, TClientKeyPressBase& engine, IUiDispatcher& d) {
        auto made = std::make_unique<testing::TFakeInterceptor>(engine, d, kind, living);
        if (!trigger.empty()) made->Triggers["push-to-talk"] = trigger;
        return made;
    });
    auto dialog = FakeDialog(&keys);
    dialog->SetChooseKey([] { return TChosenKey{itKeyboard, 59}; });
    struct TCase {
        int Kind;
        std::string Trigger;
        QString Suffix;
    };
    // Portal shows the desktop's trigger after the key name, or a fixed suffix when none is
    // assigned; evdev shows no suffix.
    const TCase cases[] = {
        {InterceptorPortal, "Ctrl+Alt+T", QStringLiteral("（桌面：Ctrl+Alt+T）")},
        {InterceptorPortal, "", QStringLiteral("（桌面：未指定）")},
        {InterceptorEvdev, "Ctrl+Alt+T", QString()},
    };
    for (const TCase& c : cases) {
        // Set before AssignInterceptor, because that call runs the factory, which reads it.
        trigger = c.Trigger;
        keys.AssignInterceptor(c.Kind);
        dialog->SetPushKeyButton()->click();
        EXPECT_EQ(dialog->PushKeyLabel()->text(), QString::fromStdString(keys.PushToTalkKeyName()) + c.Suffix);
    }
}

TEST_F(SoundSettingsTest, a_codec_choice_reaches_the_client_and_a_refusal_is_shown) {
    auto dialog = FakeDialog();
    // Setting the index from code does not emit activated, so nothing reaches the client yet.
    dialog->CodecList()->setCurrentIndex(7);
    EXPECT_FALSE(FVoice.LoopbackCodec.has_value()) << "only the user's choice counts";
    // activated is the signal of a user's choice, and only it sends the codec.
    emit dialog->CodecList()->activated(7);
    EXPECT_EQ(FVoice.LoopbackCodec, 7);

    // A client that refuses shows its message instead of letting it escape the event loop.
    testing::TLogCapture log;
    TIdleClient idle;
    // A real dialog over a real client, so the refusal comes from the client itself.
    TfrmSoundSettings real(idle.Client, nullptr, *FConfig);
    std::vector<std::string> shown;
    real.SetErrorBox([&](const QString& text) { shown.push_back(text.toStdString()); });
    // The dialog sends the item's data, not its index, so changing the data changes what the
    // client receives.
    real.CodecList()->setItemData(2, 13); // an id the client does not know
    real.CodecList()->setCurrentIndex(2);
    emit real.CodecList()->activated(2);
    // The exception's message goes to the error box and, as a warning, to the log.
    EXPECT_EQ(shown, std::vector<std::string>{"illegal loopback codec"});
    EXPECT_EQ(log.LastMessage(),
              "WARNING,All,TfrmSoundSettings.cbCodecsChange,Exception EProtocol: illegal loopback codec");
}

// ---------------------------------------------------------------------------------------------
// The local test

TEST_F(SoundSettingsTest, the_test_is_switched_off_however_the_dialog_closes) {
    struct Case {
        const char* Way;
        std::function<void(TfrmSoundSettings&)> Close;
    };
    const Case cases[] = {
        {"OK", [](TfrmSoundSettings& d) { d.OkButton()->click(); }},
        {"Cancel", [](TfrmSoundSettings& d) { d.CancelButton()->click(); }},
        {"close", [](TfrmSoundSettings& d) { d.close(); }},
        {"Escape", [](TfrmSoundSettings& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
    };
    TIdleClient idle;
    // One dialog serves all four cases; each round opens it again with Execute.
    TCreated<TfrmSoundSettings> created = TfrmSoundSettings::Create(idle.Client, nullptr, *FConfig);
    ASSERT_TRUE(created) << created.Error.toStdString();
    TfrmSoundSettings& dialog = *created.Object;
    for (const Case& c : cases) {
        bool ranWhileOpen = false;
        // Moves away from the current value, so each round stores a position different from the
        // last and the save check below means something.
        dialog.VolumeSlider()->setValue(dialog.VolumeSlider()->value() == 4 ? 6 : 4);
        // Queued before Execute, so it runs while the dialog is open: it starts the test, checks
        // it is on, then closes the dialog the case's way.
        WhenShown([&] {
            ranWhileOpen = true;
            EXPECT_EQ(dialog.LoopbackButton()->text().toStdString(), "激活本机测试模式") << c.Way;
            dialog.LoopbackButton()->click();
            EXPECT_TRUE(idle.Client.LoopbackActive()) << c.Way;
            EXPECT_TRUE(dialog.LoopbackOn()) << c.Way;
            EXPECT_EQ(dialog.LoopbackButton()->text().toStdString(), "关闭本机测试模式") << c.Way;
            dialog.ShowTalking(true);
            EXPECT_TRUE(dialog.TalkingIndicator()->isVisible()) << c.Way;
            c.Close(dialog);
        });
        // Returns once the step has closed the dialog.
        dialog.Execute();
        ASSERT_TRUE(ranWhileOpen) << c.Way;
        EXPECT_FALSE(idle.Client.LoopbackActive()) << c.Way;
        EXPECT_FALSE(dialog.LoopbackOn()) << c.Way;
        // isVisibleTo, because the closed dialog is hidden and isVisible would be false whatever
        // the indicator's own state.
        EXPECT_FALSE(dialog.TalkingIndicator()->isVisibleTo(&dialog)) << c.Way;
        EXPECT_EQ(dialog.LoopbackButton()->text().toStdString(), "激活本机测试模式") << c.Way;
        // Closing saves, whichever way.
        TConfigFile reloaded(ConfigPath());
        auto stored = LoadVolumeSettings(reloaded);
        ASSERT_TRUE(stored) << c.Way;
        EXPECT_EQ(stored->VolumePosition, dialog.VolumeSlider()->value()) << c.Way;
    }
}

TEST_F(SoundSettingsTest, a_failing_center_still_leaves_the_test_off_and_saves) {
    TIdleClient idle;
    // The fourth argument centres the dialog; this one throws, and Execute lets the exception out.
    TfrmSoundSettings dialog(idle.Client, nullptr, *FConfig, [](QWidget*) { throw Exception("no screen"); });
    // Loopback is on before Execute, so the check below shows that Execute turns it off even when
    // it throws.
    idle.Client.SetLoopback(true); // as if a test had been left running
    EXPECT_THROW(dialog.Execute(), Exception);
    EXPECT_FALSE(idle.Client.LoopbackActive());
    TConfigFile reloaded(ConfigPath());
    EXPECT_TRUE(LoadVolumeSettings(reloaded).has_value());
}

TEST_F(SoundSettingsTest, the_test_codec_is_the_selected_one_and_survives_the_test) {
    TIdleClient idle;
    // The client starts with codec 0, so a later 5 can only come from the dialog.
    idle.Client.SetLoopbackCodec(0); // as the main window does at start-up
    TfrmSoundSettings dialog(idle.Client, nullptr, *FConfig);
    // Looked up by its text; the ASSERT ties that text to index 5.
    const int speex = dialog.CodecList()->findText(QStringLiteral("Speex 3.4 Kbit"));
    ASSERT_EQ(speex, 5);
    EXPECT_EQ(idle.Client.LoopbackCodecInUse(), 0) << "creating the dialog leaves the client's test codec";
    WhenShown([&] {
        // The selection reaches the client when the test starts.
        dialog.CodecList()->setCurrentIndex(speex);
        dialog.LoopbackButton()->click();
        EXPECT_TRUE(idle.Client.LoopbackActive());
        EXPECT_EQ(idle.Client.LoopbackCodecInUse(), 5);
        dialog.OkButton()->click();
    });
    dialog.Execute();
    EXPECT_FALSE(idle.Client.LoopbackActive());
    // Closing ends the test but leaves the client's codec at 5.
    EXPECT_EQ(idle.Client.LoopbackCodecInUse(), 5);
    EXPECT_EQ(dialog.SelectedCodec(), 5) << "the next opening shows the same codec";
}

TEST_F(SoundSettingsTest, the_speaking_indicator_shows_only_while_the_test_runs) {
    auto dialog = FakeDialog();
    dialog->show();
    dialog->ShowTalking(true);
    // ShowTalking has no effect while no test runs.
    EXPECT_FALSE(dialog->TalkingIndicator()->isVisible()) << "no test running";
    dialog->LoopbackButton()->click();
    EXPECT_EQ(FVoice.Loopback, true);
    dialog->ShowTalking(true);
    EXPECT_TRUE(dialog->TalkingIndicator()->isVisible());
    dialog->ShowTalking(false);
    EXPECT_FALSE(dialog->TalkingIndicator()->isVisible());
    dialog->ShowTalking(true);
    // The indicator was last set to shown; stopping the test must hide it.
    dialog->LoopbackButton()->click(); // ending the test hides it
    EXPECT_EQ(FVoice.Loopback, false);
    EXPECT_FALSE(dialog->TalkingIndicator()->isVisible());
    dialog->hide();
}

TEST_F(SoundSettingsTest, starting_the_test_sets_the_codec_first_and_stopping_does_not) {
    auto dialog = FakeDialog();
    dialog->show();
    // Set from code, which sends nothing until the test starts.
    dialog->CodecList()->setCurrentIndex(9);
    dialog->LoopbackButton()->click();
    EXPECT_EQ(FVoice.LoopbackCodec, 9);
    EXPECT_EQ(FVoice.Loopback, true);
    // Cleared, to check that stopping does not send the codec again.
    FVoice.LoopbackCodec.reset();
    dialog->LoopbackButton()->click();
    EXPECT_FALSE(FVoice.LoopbackCodec.has_value());
    EXPECT_EQ(FVoice.Loopback, false);
    // The third click starts the test again, so that hide has a running test to end.
    dialog->LoopbackButton()->click();
    dialog->hide(); // a dialog shown some other way still ends the test when it goes
    EXPECT_EQ(FVoice.Loopback, false);
    EXPECT_FALSE(dialog->LoopbackOn());
}

// The whole road with the file back end: a speech file captured, coded by the test codec, decoded and played.
class SoundSettingsLoopbackTest : public SoundSettingsTest, public ::testing::WithParamInterface<int> {
protected:
    // Whole blocks covering about three seconds at DeviceRate.
    static constexpr int Blocks = 3 * DeviceRate / FileBlockSamples; // about 3 s
    // The playback device keeps up to this many blocks of voice already fetched.
    static constexpr int DeviceBufferBlocks = 2;

    struct TRun {
        std::vector<std::int16_t> Played;     // while the test ran
        std::vector<std::int16_t> Afterwards; // once the dialog was closed and the device's buffer drained
    };

    // Opens the dialog on a fresh idle client with file devices, runs the test with `codec` at the volume
    // slider's `volumePosition` while `speech` is captured, closes with OK and plays on a little.
    TRun RunTest(int codec, int volumePosition, const std::vector<std::int16_t>& speech,
                 const TVoiceProcessing& processing = {}) {
        // Unpaced devices have no clock of their own; they advance only when Step is called.
        constexpr TFileDeviceOptions Unpaced{.Paced = false, .Clock = nullptr};
        const fs::path input = FDir / "speech.wav";
        {
            // The speech is written to a WAV file, which the capture device then reads as the
            // microphone.
            auto writer = TWavWriter::Create(input);
            writer->Append(speech.data(), speech.size());
            writer->Close();
        }
        TIdleClient idle;
        TFileSoundIn capture(&idle.Client, false, nullptr, Unpaced);
        TFileSoundOut playback(&idle.Client, 0.7F, nullptr, Unpaced);
        // Shared by capture and playback, so the echo canceller can see what was played.
        TFarEndRing farEnd;
        capture.SetVoiceProcessing(processing, &farEnd);
        playback.SetFarEnd(&farEnd);
        EXPECT_TRUE(capture.Open(input.string()));
        EXPECT_TRUE(playback.Open(""));
        TfrmSoundSettings dialog(idle.Client, nullptr, *FConfig);
        TRun result;
        // One block captured, then one played, per round. With `out`, the played block is
        // appended; with null, it is only drained.
        auto run = [&](int count, std::vector<std::int16_t>* out) {
            for (int b = 0; b < count; ++b) {
                capture.Step();
                playback.Step();
                if (out != nullptr) out->insert(out->end(), playback.LastBlock().begin(), playback.LastBlock().end());
            }
        };
        WhenShown([&] {
            // Also the volume and codec under test; then the test runs for Blocks rounds and OK
            // closes the dialog.
            dialog.VoiceActivationSlider()->setValue(0); // every block with any sound is voice
            dialog.VolumeSlider()->setValue(volumePosition);
            dialog.CodecList()->setCurrentIndex(codec);
            dialog.LoopbackButton()->click();
            run(Blocks, &result.Played);
            dialog.OkButton()->click();
        });
        // Returns after OK, with the test already off.
        dialog.Execute();
        EXPECT_EQ(idle.Client.LoopbackCodecInUse(), codec);
        // The device's buffered blocks are drained unrecorded, so Afterwards holds only what comes
        // after them.
        run(DeviceBufferBlocks, nullptr);
        run(6, &result.Afterwards);
        return result;
    }
};

// Sum of squares from `from`, over at most `count` samples, stopping at the end. Since i starts at
// `from`, i - from cannot wrap.
double Energy(const std::vector<std::int16_t>& x, std::size_t from = 0, std::size_t count = SIZE_MAX) {
    double sum = 0;
    for (std::size_t i = from; i < x.size() && i - from < count; ++i)
        sum += double(x[i]) * x[i];
    return sum;
}

TEST_P(SoundSettingsLoopbackTest, the_own_voice_comes_back_decoded_at_the_chosen_volume) {
    const int codec = GetParam();
    // As many samples as the test captures in Blocks rounds.
    const auto speech = testing::SpeechPhrases(Blocks * FileBlockSamples, 11, DeviceRate);
    const TRun normal = RunTest(codec, 10, speech);

    // The played copy lags by the codec's packet and the device blocks.
    const auto match = testing::FindDelayedCopy(speech, normal.Played, 3 * FileBlockSamples, 20);
    EXPECT_GT(match.Correlation, 0.85) << "lag " << match.Lag;
    // At least a tenth of the input's energy must come back, counted from the found lag.
    EXPECT_GT(Energy(normal.Played, match.Lag), 0.1 * Energy(speech)) << "the voice is audible";
    // Exactly zero: no sample may play after closing and draining.
    EXPECT_EQ(Energy(normal.Afterwards), 0.0) << "nothing comes back once the dialog is closed";

    // The same road at half the volume plays every sample at half its level.
    const TRun half = RunTest(codec, 5, speech);
    // Same road, same block count, so the runs align sample by sample.
    ASSERT_EQ(half.Played.size(), normal.Played.size());
    std::size_t off = 0;
    for (std::size_t i = 0; i < normal.Played.size(); ++i)
        if (std::abs(half.Played[i] - normal.Played[i] / 2.0) > 1.0) ++off;
    EXPECT_EQ(off, 0u) << "samples not at half level";
    // Half the amplitude gives a quarter of the energy: 0.5 squared is 0.25.
    EXPECT_NEAR(Energy(half.Played) / Energy(normal.Played), 0.25, 0.01);
}

// What the noise suppressor takes away is what the user stops hearing in the test.
TEST_P(SoundSettingsLoopbackTest, the_test_plays_the_microphone_after_noise_suppression) {
    const int codec = GetParam();
    // A fixed seed makes both runs hear identical noise.
    std::vector<std::int16_t> noise(static_cast<std::size_t>(Blocks * FileBlockSamples));
    std::minstd_rand random(17);
    for (auto& v : noise)
        v = static_cast<std::int16_t>(static_cast<int>(random() % 6001) - 3000);
    const TRun plain = RunTest(codec, 10, noise);
    // Medium suppression with echo cancellation off, so only the suppressor differs between the
    // runs.
    const TRun suppressed = RunTest(codec, 10, noise, {TNoiseSuppression::Medium, false});
    // The last two thirds: the suppressor has learnt the noise by then.
    const std::size_t from = plain.Played.size() / 3;
    ASSERT_GT(Energy(plain.Played, from), 0.0);
    // The drop in decibels. The floor of 1.0 keeps a silent suppressed run from dividing by zero;
    // 8 dB means the energy fell by more than about 6.3 times.
    const double drop = 10 * std::log10(Energy(plain.Played, from) / std::max(Energy(suppressed.Played, from), 1.0));
    EXPECT_GT(drop, 8.0);
}

// Each codec id names its instance, for example "codec3".
INSTANTIATE_TEST_SUITE_P(Codecs, SoundSettingsLoopbackTest, ::testing::Values(3, 10),
                         [](const auto& info) { return "codec" + std::to_string(info.param); });

} // namespace
} // namespace qb
