// The program options dialog: the bandwidth texts, change flags per page, Apply/OK/Cancel, the order in which
// the pages are applied, and the sections they store.

#include "ui/OptionsDialog.h"

#include "base/ConfigFile.h"
#include "input/KeyInterceptor.h"
#include "input/LinuxKeyPress.h"
#include "input/UiDispatcher.h"
#include "protocol/BandwidthSettings.h"
#include "sound/SoundDeviceSettings.h"
#include "sound/SoundNotifications.h"
#include "sound/SoundSystem.h"
#include "state/Flags.h"
#include "tests/ui/MainFormFixture.h"
#include "ui/RateText.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;
using Log = std::vector<std::string>;

// Converts with QString::fromStdString, which reads the bytes as UTF-8, so the Chinese and path
// strings below compare equal to the dialog's QString texts.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Two back ends with devices of their own; opening only records and takes over the kind and id.
class TRecordingSound final : public TSoundBase {
public:
    // Both base arguments are null. FLog is a reference to the fixture's log, which is declared
    // before FSound and therefore outlives it.
    explicit TRecordingSound(Log& log) : TSoundBase(nullptr, nullptr), FLog(log) {}
    // Closing (SoundKindNone) clears the stored id and reports failure; any other kind is taken as
    // opened. The dialog's later reading of the running devices depends on FOutKind and
    // FOutDeviceId being updated here.
    bool OpenOutput(std::int32_t kind, const std::string& id) override {
        FLog.push_back("OpenOutput " + std::to_string(kind) + " " + id);
        FOutKind = kind;
        FOutDeviceId = kind == SoundKindNone ? std::string() : id;
        return kind != SoundKindNone;
    }
    // The 8-bit request only changes the log line and is not kept. The fill test relies on
    // FInDeviceId: reopening with "b" makes the dialog preselect "Mic B".
    bool OpenInput(std::int32_t kind, const std::string& id, bool force8Bit) override {
        FLog.push_back("OpenInput " + std::to_string(kind) + " " + id + (force8Bit ? " 8bit" : ""));
        FInKind = kind;
        FInDeviceId = kind == SoundKindNone ? std::string() : id;
        return kind != SoundKindNone;
    }
    // Names and kinds are parallel by index. The kinds vector is filled only when a pointer is
    // passed, so callers may ask for names alone.
    void ListInputKinds(std::vector<std::string>& names, std::vector<std::int32_t>* kinds) override {
        names = {"PulseAudio", "File"};
        if (kinds) *kinds = {SoundKindPulse, SoundKindFile};
    }
    // Output offers the same two back ends as input.
    void ListOutputKinds(std::vector<std::string>& names, std::vector<std::int32_t>* kinds) override {
        ListInputKinds(names, kinds);
    }
    // Pulse has two devices and every other kind has one device with an empty id. Names and ids
    // stay index-aligned, which is what InputIds() is compared against.
    void ListInputDevices(std::int32_t kind, std::vector<std::string>& names, std::vector<std::string>& ids) override {
        names =
            kind == SoundKindPulse ? std::vector<std::string>{"Mic A", "Mic B"} : std::vector<std::string>{"Silence"};
        ids = kind == SoundKindPulse ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{""};
    }
    // Mirrors the input lists. The File device "Nowhere" with an empty id is what the File
    // back-end tests expect.
    void ListOutputDevices(std::int32_t kind, std::vector<std::string>& names, std::vector<std::string>& ids) override {
        names = kind == SoundKindPulse ? std::vector<std::string>{"Speaker A", "Speaker B"}
                                       : std::vector<std::string>{"Nowhere"};
        ids = kind == SoundKindPulse ? std::vector<std::string>{"sa", "sb"} : std::vector<std::string>{""};
    }
    // Logs the volume in rounded tenths: 1.0 gives 10 and 0.3 gives 3 (3.5 truncated). It then
    // forwards to the base so SoundVolume() reads the value back.
    void SetSoundVolume(float volume) override {
        FLog.push_back("SetSoundVolume " + std::to_string(static_cast<int>(volume * 10.0f + 0.5f)));
        TSoundBase::SetSoundVolume(volume);
    }
    // Logs the sample count, or 0 for a null pointer, and always reports success. For ok.wav this
    // gives "PlaySound 300".
    bool PlaySound(std::shared_ptr<const std::vector<std::int16_t>> samples) override {
        FLog.push_back("PlaySound " + std::to_string(samples ? samples->size() : 0));
        return true;
    }
    // Only logs. No test expects this line, so a stray call would show up as a log mismatch.
    void StopSounds() override { FLog.push_back("StopSounds"); }

private:
    // Owned by the fixture; every entry the tests compare against is appended here.
    Log& FLog;
};

// A 22050-per-second 16-bit mono PCM file with `count` samples.
void WriteWav(const fs::path& file, std::uint32_t count) {
    // Binary mode keeps the sample bytes from being altered by newline translation.
    std::ofstream out(file, std::ios::binary);
    // Writes least-significant byte first, as the RIFF format requires.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // Low byte first, then high byte.
    auto u16 = [&](std::uint16_t v) {
        out.put(static_cast<char>(v & 0xFF));
        out.put(static_cast<char>(v >> 8));
    };
    out.write("RIFF", 4);
    // The RIFF size counts everything after this field: 4 for "WAVE", 24 for the fmt chunk with
    // its header, and 8 for the data header, which makes 36 plus the data. For 300 samples that is
    // 36 + 600 = 636.
    u32(36 + count * 2);
    out.write("WAVEfmt ", 8);
    // The fmt chunk body is 16 bytes long.
    u32(16);
    u16(1);
    u16(1);
    u32(22050);
    u32(44100);
    u16(2);
    u16(16);
    out.write("data", 4);
    // Two bytes per sample: 300 samples give 600 data bytes.
    u32(count * 2);
    // The values are i × 100 cut to 16 bits. The check test only counts samples, so their content
    // does not matter.
    for (std::uint32_t i = 0; i < count; ++i)
        u16(static_cast<std::uint16_t>(i * 100));
}

// The log without the stay-on-top requests that every activation of the dialog makes.
Log WithoutStayOnTop(Log log) {
    // rfind with position 0 is a prefix test, so every ApplyStayOnTop line is dropped whatever
    // value it carries.
    std::erase_if(log, [](const std::string& e) { return e.rfind("ApplyStayOnTop", 0) == 0; });
    return log;
}

// Exact whole-entry match, unlike the prefix tests used elsewhere.
bool Contains(const Log& log, const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
}

// Builds a fresh dialog per test over a recording sound system, real event notifications and a
// config file in a private temporary directory. The host callbacks turn each dialog request into a
// log line or a fixture field change.
class OptionsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random seed and test name make the directory unique per test and run. remove_all
        // clears anything left by an earlier crashed run before the sound files are written.
        FDir = fs::temp_directory_path() /
               ("qb_options_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir / "sounds");
        // The trailing slash lets tests build paths by plain concatenation, such as FSoundDir +
        // "ok.wav", and is also the folder AskSoundFile must receive.
        FSoundDir = (FDir / "sounds").string() + "/";
        // ok.wav is a valid 300-sample file. bad.wav is plain text, so its parsing must fail.
        WriteWav(FDir / "sounds" / "ok.wav", 300);
        std::ofstream(FDir / "sounds" / "bad.wav") << "not a wave file";
        // The file is only named here. Tests check it is not created until some section is stored.
        FConfig = std::make_unique<TConfigFile>(FDir / "Quillback.Conf");
        FSound = std::make_unique<TRecordingSound>(FLog);
        FNotifications = std::make_unique<TSoundNotifications>(22050, FSound.get(), 16, FSoundDir);
        // Devices are opened before the dialog exists, so PrepareShow finds Pulse output "sa" and
        // input "a" as the running state. The log is cleared afterwards so tests see only the
        // dialog's calls.
        FSound->OpenOutput(SoundKindPulse, "sa");
        FSound->OpenInput(SoundKindPulse, "a", false);
        // DSBlockSize is shared global state that applying changes to 1024 or 4096, so each test
        // resets it to 2048. "Pause 500 2048" in the order test depends on this.
        DSBlockSize = 2048;
        FLog.clear();
        // Built last because Host() hands it callbacks that reach the fields set above.
        FDialog = std::make_unique<TfrmSettings>(Host());
    }
    void TearDown() override {
        // The dialog goes first so nothing still refers to the sound objects or config while they
        // are torn down.
        FDialog.reset();
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(FDir, ignored);
    }

    // Wires every host callback to this fixture. Reads come from fields and actions become log
    // lines whose exact text the tests compare.
    TOptionsHost Host() {
        TOptionsHost h;
        // Hands out a reference, so the dialog writes straight into FOptions, which the tests then
        // inspect.
        h.Options = [this]() -> TMainFormOptions& { return FOptions; };
        h.Sound = [this] { return FSound.get(); };
        h.SoundNotifications = [this] { return FNotifications.get(); };
        h.Config = [this] { return FConfig.get(); };
        h.DirectInputAvailable = [] { return true; };
        // Fills both out-parameters. With the defaults 0 and 0, both boxes show "unlimited".
        h.GetBandwidth = [this](std::int32_t& up, std::int32_t& down) {
            up = FUp;
            down = FDown;
        };
        // Also stores the values, so a later PrepareShow shows the applied limits.
        h.SetBandwidth = [this](std::int32_t up, std::int32_t down) {
            FLog.push_back("SetBandwidth " + std::to_string(up) + " " + std::to_string(down));
            FUp = up;
            FDown = down;
        };
        h.Connected = [this] { return FConnected; };
        h.OwnFlags = [this] { return FOwnFlags; };
        h.ChangePlayerFlags = [this](std::uint16_t flags) {
            FLog.push_back("ChangePlayerFlags " + std::to_string(flags));
        };
        h.ToggleOutputMuted = [this] { FLog.push_back("ToggleOutputMuted"); };
        h.ToggleInputMuted = [this] { FLog.push_back("ToggleInputMuted"); };
        h.SyncOwnFlags = [this] { FLog.push_back("SyncOwnFlags"); };
        h.ErrorHandler = [this](const std::exception& e) { FLog.push_back(std::string("Error ") + e.what()); };
        h.AssignInterceptor = [this](int kind) { FLog.push_back("AssignInterceptor " + std::to_string(kind)); };
        // Reports the reader as present only when it was both requested and FGameVoiceWorks is
        // set. When the switch on fails, HasGameVoice then returns false.
        h.SetGameVoiceSupport = [this](bool on) {
            FLog.push_back(std::string("SetGameVoiceSupport ") + (on ? "1" : "0"));
            FGameVoice = on && FGameVoiceWorks;
        };
        h.HasGameVoice = [this] { return FGameVoice; };
        h.ShowTrayIcon = [this](bool show) { FLog.push_back(std::string("ShowTrayIcon ") + (show ? "1" : "0")); };
        h.SetHighPriority = [this](bool high) { FLog.push_back(std::string("SetHighPriority ") + (high ? "1" : "0")); };
        // Tests switch FRecordStayOnTop off while preparing and editing, so only the call made by
        // Apply shows up.
        h.ApplyStayOnTop = [this] {
            if (FRecordStayOnTop) FLog.push_back("ApplyStayOnTop " + std::to_string(FOptions.AlwaysOnTop));
        };
        // Logs the guest name at the moment of saving. This shows that the (shortened) name was
        // already in FOptions before the save.
        h.SaveSettings = [this] { FLog.push_back("SaveSettings " + FOptions.DefaultGuestName); };
        // Logs DSBlockSize as it is during the pause. "Pause 500 4096" therefore proves the new
        // block size is set before the devices are reopened.
        h.Pause = [this](int ms) { FLog.push_back("Pause " + std::to_string(ms) + " " + std::to_string(DSBlockSize)); };
        // Records the folder offered and answers with FChosenFile, which an empty string leaves as
        // an empty answer.
        h.AskSoundFile = [this](QWidget*, const QString& folder) {
            FLog.push_back("AskSoundFile " + folder.toStdString());
            return Q(FChosenFile);
        };
        h.Information = [this](QWidget*, const QString& text) { FLog.push_back("Information " + text.toStdString()); };
        h.ShowError = [this](QWidget*, const QString& text) { FLog.push_back("ShowError " + text.toStdString()); };
        return h;
    }

    // Shows the dialog modally, runs `edit` inside it and closes it with `button`.
    void RunModal(const std::function<void()>& edit, QPushButton* TfrmSettings::*button) {
        QTimer::singleShot(0, FDialog.get(), [&] {
            edit();
            ((*FDialog).*button)->click();
        });
        FDialog->ShowSettings();
    }

    // Event numbers start at 1 while SoundFiles() starts at 0: SelectEvent(2) followed by a file
    // choice changes SoundFiles()[1].
    void SelectEvent(int event) { FDialog->tvActions->setCurrentItem(FDialog->EventNode(event)); }

    fs::path FDir;
    std::string FSoundDir;
    Log FLog;
    std::unique_ptr<TConfigFile> FConfig;
    std::unique_ptr<TRecordingSound> FSound;
    std::unique_ptr<TSoundNotifications> FNotifications;
    std::unique_ptr<TfrmSettings> FDialog;
    TMainFormOptions FOptions;
    // Both start at 0, which the dialog shows as "unlimited".
    std::int32_t FUp = 0;
    std::int32_t FDown = 0;
    bool FConnected = false;
    std::uint16_t FOwnFlags = 0;
    bool FGameVoice = false;
    // Cleared by the game-voice test to make the reader fail to open.
    bool FGameVoiceWorks = true;
    bool FRecordStayOnTop = true;
    // The answer AskSoundFile gives. Left empty unless a test sets it.
    std::string FChosenFile;
};

// ---------------------------------------------------------------------------------------------
// Bandwidth texts

TEST(RateTextTest, parses_limits_and_shows_byte_rates) {
    // Text is the typed limit, Kbit the expected parse result (-1 means rejected, 0 means
    // unlimited), and Label the expected byte-rate text.
    struct Case {
        const char* Text;
        std::int32_t Kbit;
        const char* Label;
    };
    // The labels fit 128 bytes per kbit at 1024 per unit. 64 gives 8192 bytes, shown as 8.00 KB/s.
    // 6 gives 768 Bytes/s. 9999 gives 1279872 bytes, shown as 1.22 MB/s. INT32_MAX gives just
    // under 256 GiB, which rounds to 256.00 GB/s. Values under 6, signs, suffixes, spaces, other
    // spellings, prefixes and numbers beyond int32 are all rejected.
    const Case cases[] = {
        {"unlimited", 0, "unlimited"}, {"64", 64, "8.00 KB/s"},         {"6", 6, "768.00 Bytes/s"},
        {"128", 128, "16.00 KB/s"},    {"9999", 9999, "1.22 MB/s"},     {"5", -1, "数值错误"},
        {"0", -1, "数值错误"},         {"-64", -1, "数值错误"},         {"", -1, "数值错误"},
        {"64k", -1, "数值错误"},       {" 64", -1, "数值错误"},         {"Unlimited", -1, "数值错误"},
        {"unli", -1, "数值错误"},      {"99999999999", -1, "数值错误"}, {"2147483647", 2147483647, "256.00 GB/s"},
    };
    for (const Case& c : cases) {
        // Each case checks both functions and streams the input text, so a failure names the case.
        EXPECT_EQ(ParseRate(c.Text), c.Kbit) << c.Text;
        EXPECT_EQ(RateText(c.Text), c.Label) << c.Text;
    }
}

// ---------------------------------------------------------------------------------------------
// Filling, change flags, Apply / OK / Cancel

TEST_F(OptionsDialogTest, showing_fills_pages_from_the_current_state) {
    // The state is set up before PrepareShow to prove the pages are filled from it rather than
    // from the dialog's construction.
    FOptions.DefaultGuestName = "guest";
    FOptions.TrayIcon = false;
    FOptions.HighPriority = true;
    FOptions.LogLevel = 3;
    FOptions.GameVoiceSupport = true; // stored, but no reader is open
    FUp = 64;
    FDown = 50;
    FSound->OpenInput(SoundKindPulse, "b", false);
    // Slider 7 for volume 0.3 follows the inverted scale seen elsewhere: slider 0 stores 10 and
    // slider 2 stores 8, so slider = 10 − tenths.
    FSound->SetSoundVolume(0.3f);
    // Slider position 2 for 4096 matches the buffer steps in other tests: 0 gives 1024, 1 gives
    // 2048, 2 gives 4096.
    DSBlockSize = 4096;
    FDialog->PrepareShow();

    EXPECT_EQ(FDialog->CheckedKind(), SoundKindPulse);
    EXPECT_EQ(FDialog->lbInDevice->currentItem()->text(), "Mic B");
    EXPECT_EQ(FDialog->lbOutDevice->currentItem()->text(), "Speaker A");
    EXPECT_EQ(FDialog->tbBuffer->value(), 2);
    EXPECT_EQ(FDialog->tbVolume->value(), 7);
    EXPECT_EQ(FDialog->SoundFiles()[0], FSoundDir + "04.linkengaged.wav");
    EXPECT_EQ(FDialog->cbUpload->currentText(), "64");
    EXPECT_EQ(FDialog->lbUploadBytes->text(), "8.00 KB/s");
    EXPECT_EQ(FDialog->cbDownload->currentText(), "50");
    EXPECT_EQ(FDialog->lbDownloadBytes->text(), "6.25 KB/s");
    EXPECT_EQ(FDialog->edDefaultGuestName->text(), "guest");
    EXPECT_FALSE(FDialog->cbTrayIcon->isChecked());
    EXPECT_TRUE(FDialog->rbPrioRealTime->isChecked());
    // Unchecked because HasGameVoice is false even though the option is stored: the box follows
    // the running state.
    EXPECT_FALSE(FDialog->cbGVhwsupport->isChecked());
    EXPECT_TRUE(FDialog->FDebugGroup->button(3)->isChecked());
    // Filling must not count as an edit. Apply stays disabled and none of the three change flags
    // is set.
    EXPECT_FALSE(FDialog->btnApply->isEnabled());
    EXPECT_FALSE(FDialog->SoundsChanged() || FDialog->OptionsChanged() || FDialog->BandwidthChanged());
    EXPECT_EQ(FDialog->PageControl->currentIndex(), 0);
    EXPECT_EQ(FDialog->tvActions->currentItem(), FDialog->tvActions->topLevelItem(0));
    EXPECT_FALSE(FDialog->tvActions->topLevelItem(0)->isExpanded());
}

// Each edit enables Apply, but only volume and sound switches mark sounds, only the limit marks
// bandwidth, and only tray and log level mark options. Device and buffer edits set no flag, as the
// device page is judged against the running state when applied.
TEST_F(OptionsDialogTest, each_page_sets_only_its_own_flag) {
    struct Case {
        const char* Name;
        std::function<void(TfrmSettings&)> Edit;
        bool Sounds, Options, Bandwidth;
    };
    const Case cases[] = {
        {"device", [](TfrmSettings& d) { d.lbInDevice->setCurrentRow(1); }, false, false, false},
        {"buffer", [](TfrmSettings& d) { d.tbBuffer->setValue(0); }, false, false, false},
        {"volume", [](TfrmSettings& d) { d.tbVolume->setValue(0); }, true, false, false},
        {"disable sounds", [](TfrmSettings& d) { d.cbDisableSounds->click(); }, true, false, false},
        {"upload", [](TfrmSettings& d) { d.cbUpload->setCurrentIndex(3); }, false, false, true},
        {"tray", [](TfrmSettings& d) { d.cbTrayIcon->click(); }, false, true, false},
        {"log level", [](TfrmSettings& d) { d.FDebugGroup->button(0)->click(); }, false, true, false},
    };
    for (const Case& c : cases) {
        // PrepareShow before every case resets the flags. Otherwise earlier cases would leak into
        // later ones.
        FDialog->PrepareShow();
        c.Edit(*FDialog);
        EXPECT_TRUE(FDialog->btnApply->isEnabled()) << c.Name;
        EXPECT_EQ(FDialog->SoundsChanged(), c.Sounds) << c.Name;
        EXPECT_EQ(FDialog->OptionsChanged(), c.Options) << c.Name;
        EXPECT_EQ(FDialog->BandwidthChanged(), c.Bandwidth) << c.Name;
    }
}

TEST_F(OptionsDialogTest, ok_without_edits_applies_and_stores_nothing) {
    // An empty edit followed by OK must call nothing apart from the stay-on-top request made on
    // activation.
    RunModal([] {}, &TfrmSettings::btnOK);
    EXPECT_EQ(WithoutStayOnTop(FLog), Log{});
    // Activating the dialog re-applies the option to every window.
    EXPECT_TRUE(Contains(FLog, "ApplyStayOnTop 0"));
    // No section is written and the file is never created.
    EXPECT_EQ(FConfig->SectionCount(), 0u);
    EXPECT_FALSE(fs::exists(FConfig->FileName()));
}

TEST_F(OptionsDialogTest, cancel_discards_edits) {
    // Edits on three pages are made and then dropped. TrayIcon keeps its starting value and
    // nothing is stored.
    RunModal(
        [&] {
            FDialog->cbTrayIcon->click();
            FDialog->cbUpload->setEditText("64");
            FDialog->lbOutDevice->setCurrentRow(1);
        },
        &TfrmSettings::btnCancel);
    EXPECT_EQ(WithoutStayOnTop(FLog), Log{});
    EXPECT_TRUE(FOptions.TrayIcon);
    EXPECT_EQ(FConfig->SectionCount(), 0u);
}

TEST_F(OptionsDialogTest, ok_after_edit_applies_the_changed_page) {
    // Only the bandwidth page is applied. Download stays at FDown's 0.
    RunModal([&] { FDialog->cbUpload->setEditText("64"); }, &TfrmSettings::btnOK);
    EXPECT_EQ(WithoutStayOnTop(FLog), (Log{"SetBandwidth 64 0"}));
    // The limits are also written to the config section, not only passed to the host.
    EXPECT_EQ(ReadBandwidthSection(*FConfig), (TBandwidthLimits{64, 0}));
}

TEST_F(OptionsDialogTest, apply_disables_itself_and_ok_afterwards_applies_nothing_more) {
    // Apply clears the change flags. The later OK then has nothing left to apply, and the log
    // stays at the single SetBandwidth.
    RunModal(
        [&] {
            FDialog->cbUpload->setEditText("32");
            FDialog->btnApply->click();
            EXPECT_FALSE(FDialog->btnApply->isEnabled());
            EXPECT_EQ(WithoutStayOnTop(FLog), (Log{"SetBandwidth 32 0"}));
        },
        &TfrmSettings::btnOK);
    EXPECT_EQ(WithoutStayOnTop(FLog), (Log{"SetBandwidth 32 0"}));
}

TEST_F(OptionsDialogTest, each_showing_starts_from_the_current_state) {
    // A cancelled "99" must not survive into the next showing. The box refills from FUp (0), which
    // shows "unlimited".
    RunModal([&] { FDialog->cbUpload->setEditText("99"); }, &TfrmSettings::btnCancel);
    FDialog->PrepareShow();
    EXPECT_EQ(FDialog->cbUpload->currentText(), "unlimited");
    EXPECT_EQ(FDialog->lbUploadBytes->text(), "unlimited");
    EXPECT_FALSE(FDialog->BandwidthChanged());
}

// ---------------------------------------------------------------------------------------------
// Applying

TEST_F(OptionsDialogTest, apply_runs_the_pages_in_order) {
    // Connected with both mutes set makes the reopen step toggle each mute and sync the own flags.
    FConnected = true;
    FOwnFlags = pfInputMuted | pfOutputMuted;
    // Recording is off while preparing and editing, so the one ApplyStayOnTop line left in the
    // expected log comes from Apply.
    FRecordStayOnTop = false;
    FDialog->PrepareShow();
    // The log is not cleared here, so PrepareShow and these edits must add nothing beyond what the
    // expected list holds.
    FDialog->lbInDevice->setCurrentRow(1);
    FDialog->tbVolume->setValue(0);
    FDialog->cbDisableDi->click();
    FDialog->edDefaultGuestName->setText("guest");
    FDialog->cbAlwaysOnTop->click();
    FRecordStayOnTop = true;
    FDialog->cbUpload->setEditText("64");
    FDialog->btnApply->click();

    // The expected order is: close both devices, pause with the unchanged block size, reopen with
    // the new input, restore the mutes, set the sound volume, apply the other options with
    // SaveSettings last, and set bandwidth at the end. The tray is unchanged, so no ShowTrayIcon
    // line appears.
    const Log expected = {"OpenOutput -1 ", "OpenInput -1 ", "Pause 500 2048", "OpenOutput 0 sa", "OpenInput 0 b",
                          "ToggleOutputMuted", "ToggleInputMuted", "SyncOwnFlags",
                          // event sounds: switched on, full volume, the files
                          "SetSoundVolume 10",
                          // other options
                          "AssignInterceptor 2", "SetHighPriority 0", "SetGameVoiceSupport 0", "ApplyStayOnTop 1",
                          "SaveSettings guest",
                          // bandwidth
                          "SetBandwidth 64 0"};
    EXPECT_EQ(FLog, expected);
}

TEST_F(OptionsDialogTest, sections_written_read_back_after_reload) {
    // Edits every stored page and applies without the modal run, then reads the file back through
    // a new TConfigFile, proving the sections reached disk.
    FDialog->PrepareShow();
    FDialog->KindButton(SoundKindFile)->click();
    FDialog->tbBuffer->setValue(0);
    FDialog->cb8bitRecording->click();
    FDialog->tbVolume->setValue(0);
    FDialog->cbDisableSounds->click();
    SelectEvent(5);
    FDialog->btnClear->click();
    FDialog->cbUpload->setEditText("128");
    // Index 2 of the download list turns out to be 7 kbit, as the section check below shows.
    FDialog->cbDownload->setCurrentIndex(2);
    FDialog->ApplySettings();

    TConfigFile reloaded(FConfig->FileName());
    const TSoundDeviceSettings devices = LoadSoundDeviceSettings(reloaded);
    // The ids are empty because the File back end's devices have empty ids. 8-bit recording and
    // block size 1024 come from the edits above.
    EXPECT_EQ(devices, (TSoundDeviceSettings{1024, SoundKindFile, SoundKindFile, true, "", ""}));
    const std::optional<TSoundSettings> sounds = LoadSoundSettings(reloaded, FSoundDir);
    ASSERT_TRUE(sounds.has_value());
    EXPECT_TRUE(sounds->Disabled);
    EXPECT_EQ(sounds->Volume, 10);
    // Clearing event 5 empties Files[4]. The neighbouring Files[3] keeps its default.
    EXPECT_EQ(sounds->Files[4], "");
    EXPECT_EQ(sounds->Files[3], FSoundDir + "23.youwerekserver.wav");
    EXPECT_EQ(ReadBandwidthSection(reloaded), (TBandwidthLimits{128, 7}));
    // The global block size itself changes, not only the stored value.
    EXPECT_EQ(DSBlockSize.load(), 1024);
    // The event sounds took the page's settings at once.
    EXPECT_FALSE(FNotifications->Enabled());
    EXPECT_FLOAT_EQ(FSound->SoundVolume(), 1.0f);
}

TEST_F(OptionsDialogTest, same_devices_with_another_block_size_reopen_both) {
    // Only the buffer changes. Both devices are still closed and reopened with their old ids, and
    // the pause already sees 4096.
    FDialog->PrepareShow();
    FDialog->tbBuffer->setValue(2);
    FDialog->ApplySettings();
    EXPECT_EQ(FLog, (Log{"OpenOutput -1 ", "OpenInput -1 ", "Pause 500 4096", "OpenOutput 0 sa", "OpenInput 0 a"}));
    EXPECT_EQ(LoadSoundDeviceSettings(*FConfig).BlockSize, 4096);
}

TEST_F(OptionsDialogTest, device_error_is_reported_and_the_choice_stored_anyway) {
    // Offers one ALSA device for both directions. Opening output throws for any real kind, and
    // input never opens.
    class TFailingSound final : public TSoundBase {
    public:
        TFailingSound() : TSoundBase(nullptr, nullptr) {}
        bool OpenOutput(std::int32_t kind, const std::string&) override {
            // Closing with SoundKindNone returns false without throwing, so only the reopen raises
            // the error.
            if (kind != SoundKindNone) throw std::runtime_error("no such device");
            return false;
        }
        bool OpenInput(std::int32_t, const std::string&, bool) override { return false; }
        void ListInputKinds(std::vector<std::string>& n, std::vector<std::int32_t>* k) override {
            n = {"ALSA"};
            if (k) *k = {SoundKindAlsa};
        }
        void ListOutputKinds(std::vector<std::string>& n, std::vector<std::int32_t>* k) override {
            ListInputKinds(n, k);
        }
        void ListInputDevices(std::int32_t, std::vector<std::string>& n, std::vector<std::string>& i) override {
            n = {"hw0"};
            i = {"hw:0"};
        }
        void ListOutputDevices(std::int32_t k, std::vector<std::string>& n, std::vector<std::string>& i) override {
            ListInputDevices(k, n, i);
        }
    } failing;
    // Connected would normally lead to SyncOwnFlags. The test checks that this is skipped when
    // opening failed.
    FConnected = true;
    TOptionsHost host = Host();
    host.Sound = [&] { return static_cast<TSoundBase*>(&failing); };
    TfrmSettings dialog(host);
    dialog.PrepareShow();
    EXPECT_TRUE(dialog.gbBuffer->isEnabled());
    dialog.ApplySettings(); // nothing is open, so the running state differs
    // The exception reaches the host's ErrorHandler as a log line rather than escaping
    // ApplySettings.
    EXPECT_TRUE(Contains(FLog, "Error no such device"));
    EXPECT_FALSE(Contains(FLog, "SyncOwnFlags"));
    // The choice is stored even though opening failed, with the unchanged global block size 2048.
    EXPECT_EQ(LoadSoundDeviceSettings(*FConfig),
              (TSoundDeviceSettings{2048, SoundKindAlsa, SoundKindAlsa, false, "hw:0", "hw:0"}));
}

TEST_F(OptionsDialogTest, only_tray_changed_applies_the_whole_other_page) {
    // The game-voice reader will not open. Clicking its box still marks the other page changed
    // alongside the tray.
    FGameVoiceWorks = false;
    FDialog->PrepareShow();
    FDialog->cbGVhwsupport->click(); // asked for, but no headset opens
    FDialog->cbTrayIcon->click();
    // Cleared after the edits so only ApplySettings' calls are compared.
    FLog.clear();
    FDialog->ApplySettings();
    // Changing only the tray still applies every item on that page. Direct input is untouched, so
    // no AssignInterceptor appears, and the guest name is the empty default.
    EXPECT_EQ(FLog, (Log{"ShowTrayIcon 0", "SetHighPriority 0", "SetGameVoiceSupport 1", "ApplyStayOnTop 0",
                         "SaveSettings "}));
    EXPECT_FALSE(FOptions.TrayIcon);
    // The option and the box follow HasGameVoice, which is false because the reader failed.
    EXPECT_FALSE(FOptions.GameVoiceSupport);
    EXPECT_FALSE(FDialog->cbGVhwsupport->isChecked());
    // No other page was touched, so neither of their sections is created.
    EXPECT_EQ(FConfig->GetSection(sections::Bandwidth, false), nullptr);
    EXPECT_EQ(FConfig->GetSection(sections::Sounds, false), nullptr);
}

TEST_F(OptionsDialogTest, block_whispers_changes_own_flags_only_when_they_disagree) {
    struct Case {
        bool Connected;
        std::uint16_t Flags;
        bool Block;
        const char* Expected; // nullptr: no request
    };
    const Case cases[] = {
        {true, pfAway, true, "ChangePlayerFlags 12"},
        {true, pfAway | pfNoWhisper, false, "ChangePlayerFlags 8"},
        {false, pfAway, true, nullptr},
    };
    for (const Case& c : cases) {
        FConnected = c.Connected;
        FOwnFlags = c.Flags;
        // Starting from the opposite value makes the click set the option to c.Block.
        FOptions.BlockWhispersDefault = !c.Block;
        FDialog->PrepareShow();
        // When disconnected, the option is still taken but no flag request is sent.
        FDialog->cbEnableBlockWhisper->click();
        FLog.clear();
        FDialog->ApplySettings();
        EXPECT_EQ(FOptions.BlockWhispersDefault, c.Block);
        // Prefix test: a ChangePlayerFlags line with any value counts as a request.
        const bool sent = std::any_of(FLog.begin(), FLog.end(),
                                      [](const std::string& e) { return e.rfind("ChangePlayerFlags", 0) == 0; });
        if (c.Expected == nullptr)
            EXPECT_FALSE(sent);
        else
            EXPECT_TRUE(Contains(FLog, c.Expected)) << c.Expected;
    }
}

TEST_F(OptionsDialogTest, other_options_are_taken_into_the_main_window_options) {
    FDialog->PrepareShow();
    // Each click changes one option, and the test checks it reaches FOptions and the host.
    FDialog->rbPrioRealTime->click();
    FDialog->FDebugGroup->button(1)->click();
    // Fifteen characters of two bytes in GBK: the 29-byte field takes fourteen whole ones.
    FDialog->edDefaultGuestName->setText(QStringLiteral("一二三四五六七八九十壹贰叁肆伍"));
    FDialog->ApplySettings();
    EXPECT_TRUE(FOptions.HighPriority);
    EXPECT_EQ(FOptions.LogLevel, 1);
    // The name stored and the one seen by SaveSettings are both the shortened one, so cutting
    // happens before saving.
    EXPECT_EQ(FOptions.DefaultGuestName, "一二三四五六七八九十壹贰叁肆");
    EXPECT_TRUE(Contains(FLog, "SetHighPriority 1"));
    EXPECT_TRUE(Contains(FLog, "SaveSettings 一二三四五六七八九十壹贰叁肆"));
    // Direct input was not touched, so the interceptor is not reassigned.
    EXPECT_FALSE(Contains(FLog, "AssignInterceptor 1"));
}

TEST_F(OptionsDialogTest, direct_input_switch_follows_availability) {
    // A second dialog whose host reports no direct input disables both the switch and its warning
    // label. The fixture's dialog, whose host says available, keeps the switch enabled.
    TOptionsHost host = Host();
    host.DirectInputAvailable = [] { return false; };
    TfrmSettings dialog(host);
    dialog.PrepareShow();
    EXPECT_FALSE(dialog.cbDisableDi->isEnabled());
    EXPECT_FALSE(dialog.lbDIwarning->isEnabled());
    FDialog->PrepareShow();
    EXPECT_TRUE(FDialog->cbDisableDi->isEnabled());
}

// On a Wayland session the desktop portal may take the hot keys: the page says which reader is active and the
// choice between the portal and the others picks the interceptor.
TEST_F(OptionsDialogTest, the_desktop_portal_is_offered_on_wayland_and_the_active_reader_is_shown) {
    // The shared variable makes ActiveInterceptor report whatever AssignInterceptor last chose, so
    // the label can be seen following each switch.
    int active = InterceptorPortal;
    TOptionsHost host = Host();
    host.WaylandSession = [] { return true; };
    host.ActiveInterceptor = [&active] { return active; };
    host.AssignInterceptor = [&](int kind) {
        FLog.push_back("AssignInterceptor " + std::to_string(kind));
        active = kind;
    };
    TfrmSettings dialog(host);
    dialog.PrepareShow();
    EXPECT_TRUE(dialog.cbDesktopPortal->isEnabled());
    EXPECT_TRUE(dialog.cbDesktopPortal->isChecked());
    EXPECT_EQ(dialog.lbHotKeySource->text(), QStringLiteral("当前热键来源：桌面门户的全局快捷键"));

    struct TStep {
        const char* What;
        QCheckBox* Click;
        const char* Assigned;
        const char* Shown;
    };
    // The three steps are: turning the portal off falls back to evdev; also disabling direct input
    // picks XInput; turning the portal back on picks the portal even with direct input off.
    const TStep steps[] = {
        {"portal declined", dialog.cbDesktopPortal, "AssignInterceptor 1", "内核输入设备 (evdev)"},
        {"direct input off too", dialog.cbDisableDi, "AssignInterceptor 2", "X 服务器 (XInput 2)"},
        {"portal again", dialog.cbDesktopPortal, "AssignInterceptor 3", "桌面门户的全局快捷键"},
    };
    for (const TStep& step : steps) {
        FLog.clear();
        step.Click->click();
        dialog.ApplySettings();
        // front() needs a non-empty log. The assignment is expected as the first call of
        // ApplySettings, and only once.
        EXPECT_EQ(FLog.front(), step.Assigned) << step.What;
        EXPECT_EQ(std::count_if(FLog.begin(), FLog.end(),
                                [](const std::string& line) { return line.starts_with("AssignInterceptor"); }),
                  1)
            << step.What;
        EXPECT_EQ(dialog.lbHotKeySource->text(), QStringLiteral("当前热键来源：") + QString::fromUtf8(step.Shown))
            << step.What;
    }
    // After the last step both options are on: the portal box is checked and direct input is still
    // disabled.
    EXPECT_TRUE(FOptions.UseDesktopPortal);
    EXPECT_TRUE(FOptions.DisableDirectInput);

    // The fixture's host sets neither WaylandSession nor ActiveInterceptor. The dialog then
    // disables the portal box and shows the no-reader text.
    FDialog->PrepareShow();
    EXPECT_FALSE(FDialog->cbDesktopPortal->isEnabled()) << "no Wayland session: nothing to choose";
    EXPECT_EQ(FDialog->lbHotKeySource->text(), QStringLiteral("当前热键来源：无"));
}

// A rejected upload text leaves the running upload limit (32) in place and in the stored section,
// while the valid download change (unlimited, 0) is still applied.
TEST_F(OptionsDialogTest, invalid_limit_shows_error_and_keeps_the_limit_in_force) {
    FUp = 32;
    FDown = 15;
    FDialog->PrepareShow();
    FDialog->cbUpload->setEditText("5");
    EXPECT_EQ(FDialog->lbUploadBytes->text(), "数值错误");
    FDialog->cbDownload->setCurrentIndex(0);
    EXPECT_EQ(FDialog->lbDownloadBytes->text(), "unlimited");
    FDialog->ApplySettings();
    EXPECT_EQ(FUp, 32);
    EXPECT_EQ(FDown, 0);
    EXPECT_EQ(ReadBandwidthSection(*FConfig), (TBandwidthLimits{32, 0}));
}

// The dialog must be shown for the simulated key presses to reach the line edit.
TEST_F(OptionsDialogTest, limit_boxes_take_at_most_four_typed_characters) {
    FDialog->PrepareShow();
    FDialog->show();
    QLineEdit* edit = FDialog->cbUpload->lineEdit();
    edit->selectAll();
    // Typing over the selection keeps only the first four characters of "123456".
    QTest::keyClicks(edit, "123456");
    EXPECT_EQ(FDialog->cbUpload->currentText(), "1234");
    // The longer list item can still be chosen and shortened.
    FDialog->cbUpload->setCurrentIndex(0);
    EXPECT_EQ(FDialog->cbUpload->currentText(), "unlimited");
    edit->end(false);
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(FDialog->cbUpload->currentText(), "unlimite");
    FDialog->hide();
}

// ---------------------------------------------------------------------------------------------
// Device page

TEST_F(OptionsDialogTest, switching_the_back_end_refills_both_lists) {
    // Switching the back end refills both lists and selects row 0 of each. Switching back to Pulse
    // does not keep an earlier choice.
    FDialog->PrepareShow();
    FDialog->KindButton(SoundKindFile)->click();
    ASSERT_EQ(FDialog->lbInDevice->count(), 1);
    EXPECT_EQ(FDialog->lbInDevice->item(0)->text(), "Silence");
    EXPECT_EQ(FDialog->lbInDevice->currentRow(), 0);
    FDialog->KindButton(SoundKindPulse)->click();
    EXPECT_EQ(FDialog->lbOutDevice->count(), 2);
    EXPECT_EQ(FDialog->lbOutDevice->currentRow(), 0);
    EXPECT_EQ(FDialog->OutputIds(), (std::vector<std::string>{"sa", "sb"}));
}

TEST_F(OptionsDialogTest, device_page_lists_the_linux_back_ends_and_the_file_devices) {
    // The real Linux back end with null base arguments. Pulse and File buttons are expected in
    // every case, while the ALSA button exists exactly when AlsaAvailable() says so, so the test
    // passes with or without ALSA.
    TLinuxSound linuxSound(nullptr, nullptr);
    TOptionsHost host = Host();
    host.Sound = [&] { return static_cast<TSoundBase*>(&linuxSound); };
    TfrmSettings dialog(host);
    dialog.PrepareShow();
    ASSERT_NE(dialog.KindButton(SoundKindPulse), nullptr);
    EXPECT_EQ(dialog.KindButton(SoundKindPulse)->text(), "PulseAudio");
    ASSERT_NE(dialog.KindButton(SoundKindFile), nullptr);
    EXPECT_EQ(dialog.KindButton(SoundKindFile)->text(), "File");
    EXPECT_EQ(dialog.KindButton(SoundKindAlsa) != nullptr, linuxSound.AlsaAvailable());
    dialog.KindButton(SoundKindFile)->click();
    ASSERT_EQ(dialog.lbInDevice->count(), 1);
    ASSERT_EQ(dialog.lbOutDevice->count(), 1);
    EXPECT_EQ(dialog.lbInDevice->item(0)->text(), "Silence");
    EXPECT_EQ(dialog.lbOutDevice->item(0)->text(), "Nowhere");
    EXPECT_EQ(dialog.InputIds(), (std::vector<std::string>{""}));
    EXPECT_EQ(dialog.OutputIds(), (std::vector<std::string>{""}));
}

// ---------------------------------------------------------------------------------------------
// Event sound page

TEST_F(OptionsDialogTest, event_nodes_show_their_file_and_groups_disable_the_controls) {
    FDialog->PrepareShow();
    // Seven top-level groups, the third of which has five events.
    ASSERT_EQ(FDialog->tvActions->topLevelItemCount(), 7);
    EXPECT_EQ(FDialog->tvActions->topLevelItem(2)->text(0), "Joining and leaving  channels");
    EXPECT_EQ(FDialog->tvActions->topLevelItem(2)->childCount(), 5);
    EXPECT_EQ(FDialog->EventNode(12)->text(0), "麦克风已静音，不能讲话");
    EXPECT_EQ(FDialog->EventNode(12)->parent()->text(0), "Muting input and output");

    // Event 30 maps to the file also found at Files[29] in the volume test, following the
    // one-based to zero-based shift.
    SelectEvent(30);
    EXPECT_EQ(FDialog->edFilename->text(), Q(FSoundDir + "49.error.wav"));
    EXPECT_TRUE(FDialog->btnCheck->isEnabled());
    // Selecting a group node blanks the file box and disables every file button. Selecting changes
    // no flag.
    FDialog->tvActions->setCurrentItem(FDialog->tvActions->topLevelItem(6));
    EXPECT_TRUE(FDialog->edFilename->text().isEmpty());
    EXPECT_FALSE(FDialog->edFilename->isEnabled());
    EXPECT_FALSE(FDialog->btnFIle->isEnabled());
    EXPECT_FALSE(FDialog->btnDefault->isEnabled());
    EXPECT_FALSE(FDialog->btnClear->isEnabled());
    EXPECT_FALSE(FDialog->btnCheck->isEnabled());
    EXPECT_FALSE(FDialog->SoundsChanged());
}

TEST_F(OptionsDialogTest, file_buttons_change_the_selected_event_only) {
    FDialog->PrepareShow();
    // Event 2's file is SoundFiles()[1]. The file dialog opens in the sound directory.
    SelectEvent(2);
    FChosenFile = FSoundDir + "ok.wav";
    FDialog->btnFIle->click();
    EXPECT_TRUE(Contains(FLog, "AskSoundFile " + FSoundDir));
    EXPECT_EQ(FDialog->SoundFiles()[1], FSoundDir + "ok.wav");
    EXPECT_EQ(FDialog->edFilename->text(), Q(FSoundDir + "ok.wav"));
    EXPECT_TRUE(FDialog->SoundsChanged());
    SelectEvent(3);
    // Clear and Default act only on event 3 (Files[2]). Event 2's chosen file survives both.
    FDialog->btnClear->click();
    EXPECT_EQ(FDialog->SoundFiles()[2], "");
    FDialog->btnDefault->click();
    EXPECT_EQ(FDialog->SoundFiles()[2], FSoundDir + "26.yourconnterminated.wav");
    EXPECT_EQ(FDialog->SoundFiles()[1], FSoundDir + "ok.wav");

    // Default-all also switches sounds back on and restores every file, including event 2's.
    FDialog->cbDisableSounds->click();
    FDialog->btnDefaultAll->click();
    EXPECT_FALSE(FDialog->cbDisableSounds->isChecked());
    EXPECT_EQ(FDialog->SoundFiles()[1], FSoundDir + "03.linkdisengaged.wav");
}

TEST_F(OptionsDialogTest, too_long_file_name_is_refused_and_the_section_stays_storable) {
    FDialog->PrepareShow();
    SelectEvent(1);
    // A path over 300 characters is refused with an error, and event 1 keeps its default file.
    FChosenFile = "/" + std::string(300, 'x') + ".wav";
    FDialog->btnFIle->click();
    EXPECT_TRUE(
        std::any_of(FLog.begin(), FLog.end(), [](const std::string& e) { return e.rfind("ShowError", 0) == 0; }));
    EXPECT_EQ(FDialog->SoundFiles()[0], FSoundDir + "04.linkengaged.wav");
    // Slider 2 stores volume 8. The refused name never enters the stored files.
    FDialog->tbVolume->setValue(2);
    FDialog->ApplySettings();
    const std::optional<TSoundSettings> stored = LoadSoundSettings(*FConfig, FSoundDir);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->Volume, 8);
    EXPECT_EQ(stored->Files[0], FSoundDir + "04.linkengaged.wav");
}

TEST_F(OptionsDialogTest, check_plays_a_good_file_and_reports_a_bad_one) {
    FDialog->PrepareShow();
    SelectEvent(1);
    // Checking plays the typed file and confirms with a message, but leaves no sound stored in the
    // notifications under TestSoundEvent.
    FDialog->edFilename->setText(Q(FSoundDir + "ok.wav"));
    FDialog->btnCheck->click();
    EXPECT_EQ(FLog, (Log{"PlaySound 300", "Information 录音文件已保存"}));
    EXPECT_EQ(FNotifications->FindSound(TestSoundEvent), nullptr);

    FLog.clear();
    FDialog->edFilename->setText(Q(FSoundDir + "bad.wav"));
    // For an unreadable file, only the parser's error text is shown: nothing plays, nothing is
    // kept and no section is written.
    FDialog->btnCheck->click();
    EXPECT_EQ(FLog, (Log{"ShowError Not a RIFF file"}));
    EXPECT_EQ(FNotifications->FindSound(TestSoundEvent), nullptr);
    EXPECT_EQ(FConfig->SectionCount(), 0u);
}

TEST_F(OptionsDialogTest, volume_slider_at_the_top_stores_ten) {
    FDialog->PrepareShow();
    // Slider 0 gives full volume, 1.0 in the sound system and 10 in the section. The files stay at
    // their defaults.
    FDialog->tbVolume->setValue(0);
    FDialog->ApplySettings();
    EXPECT_FLOAT_EQ(FSound->SoundVolume(), 1.0f);
    const std::optional<TSoundSettings> stored = LoadSoundSettings(*FConfig, FSoundDir);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->Volume, 10);
    EXPECT_FALSE(stored->Disabled);
    EXPECT_EQ(stored->Files[29], FSoundDir + "49.error.wav");
}

// ---------------------------------------------------------------------------------------------
// Switching the interceptor on the main window, against a reader that waits for the window

// What the readers of one test share with it.
struct TReaderProbe {
    std::atomic<bool> Reporting{false}; // a reader is inside its report
    std::atomic<bool> JoinStuck{false}; // ending a reader had to run the window's events to get it to stop
    // Appended by the environment's factory on the main-window thread.
    std::vector<int> Kinds;             // of every reader made, in order
};

// A reader with a thread of its own that reports one key press when told, through the dispatcher, waiting
// until the window thread has taken it, as the real readers do. Ending it joins the thread; should that join
// wait for a report only the joining thread could take, it runs the window's events after a while, so that
// the test fails instead of hanging.
class TReportingInterceptor final : public TKeyInterceptorBase {
public:
    // The thread starts inside the constructor and enters Execute at once.
    TReportingInterceptor(TClientKeyPressBase& engine, IUiDispatcher& dispatcher, TReaderProbe& probe)
        : TKeyInterceptorBase(engine, dispatcher), FProbe(probe), FThread([this] { Execute(); }) {}
    // Polls FEnded instead of joining at once. If the reader is stuck in KeyChanged waiting for
    // this thread, after three seconds the loop pumps this thread's events so the report can
    // finish, and records JoinStuck. The final join then returns immediately.
    ~TReportingInterceptor() override {
        {
            std::lock_guard lock(FLock);
            FStop = true;
        }
        FWake.notify_all();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!FEnded) {
            if (std::chrono::steady_clock::now() > deadline) {
                FProbe.JoinStuck = true;
                QCoreApplication::processEvents();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FThread.join();
    }
    // A fixed name. The test never reads key names.
    std::string GetKeyName(TInputType, std::uint8_t) override { return "Key"; }

    // Sets the flag under the lock and notifies after releasing it. The reader then wakes and
    // reports.
    void Report() {
        {
            std::lock_guard lock(FLock);
            FReport = true;
        }
        FWake.notify_all();
    }

private:
    // Waits for a report or a stop. The lock is released around KeyChanged because that call waits
    // for the window thread, and holding FLock would block the destructor's attempt to set FStop.
    // Reporting is set before the call, so the test can tell the report is under way.
    void Execute() {
        std::unique_lock lock(FLock);
        FWake.wait(lock, [this] { return FReport || FStop; });
        if (!FStop) {
            lock.unlock();
            FProbe.Reporting = true;
            KeyChanged(30, true);
            lock.lock();
            FWake.wait(lock, [this] { return FStop; });
        }
        // Set last, so the destructor's poll ends only after the thread has left every wait.
        FEnded = true;
    }

    TReaderProbe& FProbe;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FReport = false; // guarded by FLock
    bool FStop = false;   // guarded by FLock
    std::atomic<bool> FEnded{false};
    std::thread FThread; // last: starts once the rest is set up
};

// Builds the main window with direct input available and a factory that records each requested
// interceptor kind and makes a reporting reader.
class OptionsOnMainFormTest : public testing::MainFormTest {
protected:
    OptionsOnMainFormTest() {
        Environment = [this](TMainFormEnvironment& env) {
            env.DirectInputAvailable = [] { return true; };
            env.Interceptors = [this](int kind, TClientKeyPressBase& engine, IUiDispatcher& dispatcher) {
                FProbe.Kinds.push_back(kind);
                return std::make_unique<TReportingInterceptor>(engine, dispatcher, FProbe);
            };
        };
    }
    TReaderProbe FProbe;
};

TEST_F(OptionsOnMainFormTest, switching_the_interceptor_while_its_reader_reports_a_key_does_not_wait_for_it) {
    auto form = MakeForm();
    // Making the form creates an XInput reader and then an evdev one. The evdev reader is the
    // current interceptor.
    ASSERT_EQ(FProbe.Kinds, (std::vector<int>{InterceptorXInput, InterceptorEvdev}));
    TOptionsHost host = MainFormOptionsHost(*form);
    host.DirectInputAvailable = [] { return true; };
    TfrmSettings dialog(std::move(host));
    dialog.PrepareShow();
    ASSERT_FALSE(dialog.cbDisableDi->isChecked());

    // The report waits for the window thread, which is busy applying the options and does not look at events.
    static_cast<TReportingInterceptor*>(form->KeyPress()->Interceptor())->Report();
    // Busy-waits until the reader thread has entered KeyChanged and is waiting for this thread.
    while (!FProbe.Reporting)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Disabling direct input makes ApplySettings replace the waiting reader on this same thread.
    // Destroying it must not wait for a report that only this thread could take.
    dialog.cbDisableDi->click();
    dialog.ApplySettings();

    EXPECT_FALSE(FProbe.JoinStuck) << "the switch waited for the reader, which waited for the switching thread";
    // A third reader, of the XInput kind, replaces the evdev one. The option is stored on the form
    // and an interceptor is in place afterwards.
    EXPECT_EQ(FProbe.Kinds, (std::vector<int>{InterceptorXInput, InterceptorEvdev, InterceptorXInput}));
    EXPECT_TRUE(form->Options.DisableDirectInput);
    EXPECT_TRUE(form->KeyPress()->HasInterceptor());
}

} // namespace
} // namespace qb
