#pragma once

// The program options dialog "选项设置": sound devices, event sounds, bandwidth and other options, the peers'
// code page among them. Edits take effect only through Apply or OK, and then only the pages that were changed,
// each applied to its owner and stored in its configuration section.
//
// The dialog reaches the rest of the program only through TOptionsHost, so that tests can record what it does.
// Threading: user-interface thread only.

#include "base/TextCodec.h"
#include "settings/MainFormSettings.h"
#include "sound/SoundNotifications.h"
#include "ui/StoredTexts.h"

#include <QDialog>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace qb {

class TConfigFile;
class TMainForm;
class TSoundBase;
class TSoundNotifications;

// What the dialog needs from the program. Every member may be empty: the dialog then leaves that part alone
// (an empty Options gives the dialog options of its own).
struct TOptionsHost {
    std::function<TMainFormOptions&()> Options;
    std::function<TSoundBase*()> Sound;                       // nullptr: no device page effects
    std::function<TSoundNotifications*()> SoundNotifications; // nullptr: no event sounds
    std::function<TConfigFile*()> Config;                     // nullptr: nothing is stored
    // Whether the kernel's input devices can be read; without them the X server's events are used.
    std::function<bool()> DirectInputAvailable;
    // Whether this is a Wayland session, where the desktop portal may take the hot keys.
    std::function<bool()> WaylandSession;
    // The kind of interceptor the hot keys use now (LinuxKeyPress.h), 0 for none.
    std::function<int()> ActiveInterceptor;

    // The client.
    std::function<void(std::int32_t& uploadKbit, std::int32_t& downloadKbit)> GetBandwidth;
    std::function<void(std::int32_t uploadKbit, std::int32_t downloadKbit)> SetBandwidth;
    std::function<bool()> Connected;
    std::function<std::uint16_t()> OwnFlags;
    std::function<void(std::uint16_t flags)> ChangePlayerFlags;

    // The main window.
    std::function<void()> ToggleOutputMuted; // the action "speakers muted"
    std::function<void()> ToggleInputMuted;  // the action "microphone muted"
    std::function<void()> SyncOwnFlags;
    std::function<void(const std::exception& e)> ErrorHandler; // logs and shows
    std::function<void(int kind)> AssignInterceptor;
    std::function<void(bool enable)> SetGameVoiceSupport;
    std::function<bool()> HasGameVoice;
    std::function<void(bool show)> ShowTrayIcon;
    std::function<void(bool high)> SetHighPriority;
    std::function<void()> ApplyStayOnTop;
    std::function<void()> SaveSettings; // the main window's section

    // The pause between closing and reopening the devices (ms); default: the thread sleeps.
    std::function<void(int ms)> Pause;
    // The file dialog of the event-sound page (starting folder); empty answer: cancelled. Default: a file dialog.
    std::function<QString(QWidget* parent, const QString& folder)> AskSoundFile;
    // Message boxes; defaults: modal boxes.
    std::function<void(QWidget* parent, const QString& text)> Information;
    std::function<void(QWidget* parent, const QString& text)> ShowError;
    // A yes-or-no question; true for yes. Default: a modal box.
    std::function<bool(QWidget* parent, const QString& text)> Ask;
};

// The pieces of the main window the dialog works on.
TOptionsHost MainFormOptionsHost(TMainForm& form);

// The wait between closing the old devices and opening the new ones, so that the sound server lets go of them.
constexpr int DeviceReopenPauseMs = 500;

class TfrmSettings final : public QDialog {
    Q_OBJECT

public:
    // `center` places the dialog just before it is shown; it may be empty.
    explicit TfrmSettings(TOptionsHost host, std::function<void(QWidget*)> center = {}, QWidget* parent = nullptr);

    // Fills every page from the current state and shows the dialog modally; OK with Apply enabled applies.
    void ShowSettings();
    // The part of ShowSettings before the dialog is shown (tests drive the dialog without a modal loop).
    void PrepareShow();
    // Applies the changed pages in order: devices, event sounds, other options, bandwidth; then the code page
    // chosen on the other-options page, which rewrites the stored texts; then saves the file.
    void ApplySettings();
    // The question asked before a switch of code page loses stored texts.
    QString LostTextsQuestion(const TCodePageInfo& page, const std::vector<TLostText>& lost) const;

    bool SoundsChanged() const noexcept { return FSoundsChanged; }
    bool OptionsChanged() const noexcept { return FOptionsChanged; }
    bool BandwidthChanged() const noexcept { return FBandwidthChanged; }
    // Device identifiers parallel to the two device lists.
    const std::vector<std::string>& InputIds() const noexcept { return FInputIds; }
    const std::vector<std::string>& OutputIds() const noexcept { return FOutputIds; }
    // The file of each event 1 to 30 as edited (index 0 is event 1).
    const std::array<std::string, SoundEventCount>& SoundFiles() const noexcept { return FSoundFiles; }
    // The back end checked on the device page; -1 when none.
    std::int32_t CheckedKind() const;
    // The radio button of a back end, or nullptr when it is not listed.
    QRadioButton* KindButton(std::int32_t kind) const;
    // The tree node of an event 1 to 30.
    QTreeWidgetItem* EventNode(int event) const;

    // Controls, for tests.
    QTabWidget* PageControl = nullptr;
    QListWidget* lbInDevice = nullptr;
    QListWidget* lbOutDevice = nullptr;
    QGroupBox* gbBuffer = nullptr;
    QSlider* tbBuffer = nullptr;
    QCheckBox* cb8bitRecording = nullptr;
    QTreeWidget* tvActions = nullptr;
    QCheckBox* cbDisableSounds = nullptr;
    QLineEdit* edFilename = nullptr;
    QPushButton* btnFIle = nullptr;
    QPushButton* btnDefault = nullptr;
    QPushButton* btnClear = nullptr;
    QPushButton* btnCheck = nullptr;
    QPushButton* btnDefaultAll = nullptr;
    QSlider* tbVolume = nullptr;
    QComboBox* cbUpload = nullptr;
    QComboBox* cbDownload = nullptr;
    QLabel* lbUploadBytes = nullptr;
    QLabel* lbDownloadBytes = nullptr;
    QCheckBox* cbDisableDi = nullptr;
    QLabel* lbDIwarning = nullptr;
    QCheckBox* cbDesktopPortal = nullptr;
    QLabel* lbHotKeySource = nullptr;
    QCheckBox* cbEnableBlockWhisper = nullptr;
    QLineEdit* edDefaultGuestName = nullptr;
    QComboBox* cbCodePage = nullptr; // item data: the code page's number
    QCheckBox* cbTrayIcon = nullptr;
    QRadioButton* rbPrioNormal = nullptr;
    QRadioButton* rbPrioRealTime = nullptr;
    QCheckBox* cbGVhwsupport = nullptr;
    QCheckBox* cbAlwaysOnTop = nullptr;
    QGroupBox* rgDebug = nullptr;
    QButtonGroup* FDebugGroup = nullptr;
    QPushButton* btnApply = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void changeEvent(QEvent* event) override;

private:
    enum class TPage { Devices, Sounds, Bandwidth, Other };

    QWidget* BuildDevicePage();
    QWidget* BuildSoundPage();
    QWidget* BuildBandwidthPage();
    QWidget* BuildOtherPage();
    void BuildEventTree();

    void FillDevicePage();
    void FillDeviceLists(std::int32_t kind);
    void FillSoundPage();
    void FillBandwidthPage();
    void FillOtherPage();
    // Which interceptor the hot keys use now, as the host says.
    void ShowHotKeySource();

    void Edited(TPage page);
    void KindChosen(std::int32_t kind);
    int SelectedEvent() const;
    void EventSelected();
    void SetEventFile(const std::string& file);
    void ChooseFile();
    void CheckFile();
    void DefaultAll();
    void ApplyClicked();
    void UpdateRateLabels();

    void ApplyDevices();
    void ApplySounds();
    void ApplyOptions();
    void ApplyBandwidth();
    // True when the code page was switched (the file is then saved).
    bool ApplyCodePage();
    void SelectCodePage(const TCodePageInfo& page);

    TMainFormOptions& Options();
    TSoundBase* Sound() const;
    TSoundNotifications* Notifications() const;
    TConfigFile* Config() const;
    void Report(const std::exception& e);
    void ShowErrorText(const QString& text);
    bool AskQuestion(const QString& text);

    TOptionsHost FHost;
    std::function<void(QWidget*)> FCenter;
    TMainFormOptions FOwnOptions; // when the host hands in none

    bool FFilling = false; // filling the pages is no edit
    bool FSoundsChanged = false;
    bool FOptionsChanged = false;
    bool FBandwidthChanged = false;
    std::vector<std::string> FInputIds;
    std::vector<std::string> FOutputIds;
    std::array<std::string, SoundEventCount> FSoundFiles;

    QButtonGroup* FKindGroup = nullptr; // ids are back-end kinds
    std::map<std::int32_t, QRadioButton*> FKindButtons;
    std::array<QTreeWidgetItem*, SoundEventCount> FEventNodes{};
};

} // namespace qb
