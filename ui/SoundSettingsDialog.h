#pragma once

// The sound settings dialog: voice playback volume, push-to-talk or voice activation, the push-to-talk key, the
// voice-activation sensitivity, the microphone's noise suppression and echo cancellation, and the local codec
// test (the client's loopback mode, which lets the user hear them). Made once with the main window and kept for
// the program's life; every change goes to the client (the processing to its target) at once, and the settings
// are stored in "Volumes V2.0 beta 1" and "VoiceProcessing V1" when the dialog closes. Its volume slider is also where the volume hot keys act.
//
// The loopback test lives only while the dialog is open: every way of closing switches it off, so the client
// never stays in test mode.
//
// Threading: user-interface thread only.
// Ownership: the client (or the voice settings target), the hot-key engine and the configuration file are not
// owned and must outlive the dialog; the destructor touches the client only while a test is still running.

#include "input/KeyCombo.h"
#include "settings/VolumeSettings.h"
#include "sound/VoiceProcessor.h"
#include "ui/Created.h"

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;

namespace qb {

class TClient;
class TClientKeyPressBase;
class TConfigFile;

// The client's voice settings that the dialog changes. TClientVoiceSettings passes them to a real client.
class IVoiceSettings {
public:
    virtual ~IVoiceSettings() = default;
    virtual void SetOutputVolume(float volume) = 0;
    virtual void SetVoxLevel(std::int32_t level) = 0;
    virtual void SetPushToTalk(bool on) = 0;
    // Raises EProtocol for an id outside 0 to 12.
    virtual void SetLoopbackCodec(std::int32_t codec) = 0;
    virtual void SetLoopback(bool on) = 0;
};

class TClientVoiceSettings final : public IVoiceSettings {
public:
    explicit TClientVoiceSettings(TClient& client) noexcept : FClient(client) {}
    void SetOutputVolume(float volume) override;
    void SetVoxLevel(std::int32_t level) override;
    void SetPushToTalk(bool on) override;
    void SetLoopbackCodec(std::int32_t codec) override;
    void SetLoopback(bool on) override;

private:
    TClient& FClient;
};

// What the key capture hands back: the pressed key, or itNone and 0 when nothing was captured.
struct TChosenKey {
    TInputType InputType = itNone;
    std::uint8_t KeyCode = 0;
};

class TfrmSoundSettings final : public QDialog {
    Q_OBJECT

public:
    // FormCreate: fills the codec list, then applies the stored settings (or the defaults) to the client. `keys`
    // may be null (no push-to-talk key then). `center` places the dialog just before it is shown; it may be
    // empty. An error while creating is raised; Create logs it and hands it back, and the program then ends.
    TfrmSoundSettings(TClient& client, TClientKeyPressBase* keys, TConfigFile& config,
                      std::function<void(QWidget*)> center = {}, QWidget* parent = nullptr);
    TfrmSoundSettings(std::unique_ptr<IVoiceSettings> voice, TClientKeyPressBase* keys, TConfigFile& config,
                      std::function<void(QWidget*)> center = {}, QWidget* parent = nullptr);
    static TCreated<TfrmSoundSettings> Create(TClient& client, TClientKeyPressBase* keys, TConfigFile& config,
                                              std::function<void(QWidget*)> center = {}, QWidget* parent = nullptr);
    static TCreated<TfrmSoundSettings> Create(std::unique_ptr<IVoiceSettings> voice, TClientKeyPressBase* keys,
                                              TConfigFile& config, std::function<void(QWidget*)> center = {},
                                              QWidget* parent = nullptr);
    ~TfrmSoundSettings() override;

    // The key capture run by "设置"; without one the button does nothing.
    void SetChooseKey(std::function<TChosenKey()> chooseKey) { FChooseKey = std::move(chooseKey); }
    // Where the noise suppression and echo cancellation chosen go (the sound system); told the stored choice
    // at once.
    void SetVoiceProcessingTarget(std::function<void(const TVoiceProcessing&)> target);
    // Where handler errors are shown; default: a message box over the dialog.
    void SetErrorBox(std::function<void(const QString& text)> errorBox) { FErrorBox = std::move(errorBox); }

    // From the main window's menu: shows the dialog modally; afterwards (also when an exception ends it) the
    // test is off, the indicator hidden and the settings saved.
    void Execute();
    // Writes the section and the hot-key bindings, then the configuration file.
    void Save();
    // The own player started or stopped speaking; the indicator shows it only while the test runs.
    void ShowTalking(bool talking);
    // Volume hot keys: `percent` / 10 as the slider position (0 to 20); one position up or down.
    void SetVolumeHotkey(int percent);
    void VolumeUp();
    void VolumeDown();

    bool LoopbackOn() const noexcept { return FLoopbackOn; }
    TVolumeSettings Settings() const;
    TVoiceProcessing VoiceProcessing() const;
    // The selected codec's id.
    std::int32_t SelectedCodec() const;

    // Controls, for the main window's wiring and for tests.
    QSlider* VolumeSlider() const noexcept { return tbVolume; }
    QSlider* VoiceActivationSlider() const noexcept { return tbVoiceActivation; }
    QRadioButton* PushToTalkButton() const noexcept { return RadioButton1; }
    QRadioButton* VoiceActivationButton() const noexcept { return RadioButton2; }
    QLabel* PushKeyLabel() const noexcept { return lbPushKey; }
    QPushButton* SetPushKeyButton() const noexcept { return BTNsetPushKey; }
    QPushButton* ClearPushKeyButton() const noexcept { return btnClearPushKey; }
    QComboBox* CodecList() const noexcept { return cbCodecs; }
    QComboBox* NoiseSuppressionList() const noexcept { return cbNoiseSuppression; }
    QCheckBox* EchoCancellationBox() const noexcept { return cbEchoCancellation; }
    QPushButton* LoopbackButton() const noexcept { return btnLoopback; }
    QLabel* TalkingIndicator() const noexcept { return im2; }
    QPushButton* OkButton() const noexcept { return btnOk; }
    QPushButton* CancelButton() const noexcept { return btnCancel; }

protected:
    // Hiding is closing: the test never outlives the visible dialog.
    void hideEvent(QHideEvent* event) override;

private:
    void BuildLayout();
    void FormCreate();
    void tbVolumeChange();
    void tbVoiceActivationChange();
    void RadioButton1Click();
    void BTNsetPushKeyClick();
    void btnClearPushKeyClick();
    void cbCodecsChange();
    void VoiceProcessingChange();
    void btnLoopbackClick();
    void ShowPushKey();
    void ShowLoopbackCaption();
    // Switches the test off at the client and in the dialog; safe to repeat.
    void EndLoopback();
    void AfterClose() noexcept;
    // Runs a handler; an exception is logged with `source` and shown.
    template <class F> void Guarded(const char* source, F&& handler);

    std::unique_ptr<IVoiceSettings> FVoice;
    TClientKeyPressBase* FKeys;
    TConfigFile& FConfig;
    std::function<void(QWidget*)> FCenter;
    std::function<TChosenKey()> FChooseKey;
    std::function<void(const QString&)> FErrorBox;
    std::function<void(const TVoiceProcessing&)> FProcessingTarget;
    bool FLoopbackOn = false;

    QSlider* tbVolume = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QLabel* lbPushKey = nullptr;
    QPushButton* BTNsetPushKey = nullptr;
    QPushButton* btnClearPushKey = nullptr;
    QSlider* tbVoiceActivation = nullptr;
    QComboBox* cbNoiseSuppression = nullptr;
    QCheckBox* cbEchoCancellation = nullptr;
    QComboBox* cbCodecs = nullptr;
    QPushButton* btnLoopback = nullptr;
    QLabel* im2 = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
};

} // namespace qb
