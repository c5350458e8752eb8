#pragma once

// A main window on the offscreen platform with a fake sound system, a private configuration folder and
// remote-control channel, next to a running voice server; for the main window's tests.

#include "input/KeyInterceptor.h"
#include "sound/SoundSystem.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VoiceServerFixture.h"
#include "ui/MainForm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// Readable texts in the failures of the window's tests; beside QString, where GoogleTest looks for it.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace qb::testing {

namespace fs = std::filesystem;

// Plays nothing; an event sound counts as playing for HoldMs after it was queued, in the virtual time of
// `clock`. Each look at the pending sounds lets LookMs of that time pass, as the window's close wait does
// between its looks, so that a wait for the sounds ends without real time passing.
class TFakeSound final : public TSoundBase {
public:
    static constexpr std::int64_t LookMs = 100;

    TFakeSound(IVoicePath* client, TWaveSaver* recorder, int holdMs, TFakeClock& clock)
        : TSoundBase(client, recorder), FHoldMs(holdMs), FClock(clock) {}
    bool SoundsPending() const override {
        std::lock_guard lock(FLock);
        const bool pending = FPlaying && (FHoldMs < 0 || FClock.NowMs() < FUntil);
        FClock.Advance(LookMs);
        return pending;
    }
    bool PlaySound(std::shared_ptr<const std::vector<std::int16_t>>) override {
        std::lock_guard lock(FLock);
        FPlaying = true;
        FUntil = FClock.NowMs() + FHoldMs;
        return true;
    }
    bool OpenOutput(std::int32_t, const std::string&) override { return false; }
    bool OpenInput(std::int32_t, const std::string&, bool) override { return false; }
    void ListInputKinds(std::vector<std::string>&, std::vector<std::int32_t>*) override {}
    void ListInputDevices(std::int32_t, std::vector<std::string>&, std::vector<std::string>&) override {}
    void ListOutputKinds(std::vector<std::string>&, std::vector<std::int32_t>*) override {}
    void ListOutputDevices(std::int32_t, std::vector<std::string>&, std::vector<std::string>&) override {}

private:
    int FHoldMs; // negative: forever
    TFakeClock& FClock;
    mutable std::mutex FLock;
    bool FPlaying = false;
    std::int64_t FUntil = 0;
};

class MainFormTest : public ::testing::Test {
protected:
    // The surroundings MakeForm gives a window: this test's folder, fake devices, errors and links caught here.
    TMainFormEnvironment FormEnvironment(std::vector<std::string> params = {}) {
        TMainFormEnvironment env;
        env.ConfigDir = FDir;
        env.ProgramDir = QB_PROGRAM_DIR;
        env.Params = std::move(params);
        env.SoundFactory = [this](IVoicePath* client, TWaveSaver* recorder) -> std::unique_ptr<TSoundBase> {
            return std::make_unique<TFakeSound>(client, recorder, HoldMs, SoundClock);
        };
        env.Interceptors = [](int, TClientKeyPressBase&, IUiDispatcher&) { return nullptr; };
        env.Headsets = [](IUiDispatcher&) { return THeadsetFactory{}; };
        env.DirectInputAvailable = [] { return false; };
        env.WaylandSession = [] { return false; }; // whatever desktop runs the tests
        env.RemoteNames = RemoteNames;
        env.ErrorBox = [this](const QString& text) { Errors << text; };
        env.OpenExternal = [this](const QUrl& url) {
            Opened << url;
            return true;
        };
        env.AllowTrayIcon = false;
        env.CloseSoundWaitMs = CloseWaitMs;
        env.CloseSoundClock = &SoundClock;
        env.RefreshBlacklist = false;
        if (Environment) Environment(env);
        return env;
    }

    std::unique_ptr<TMainForm> MakeForm(std::vector<std::string> params = {}) {
        TCreated<TMainForm> created = TMainForm::Create(FormEnvironment(std::move(params)));
        EXPECT_TRUE(created) << created.Error.toStdString();
        return std::move(created.Object);
    }

    std::string ServerAddress() const { return "127.0.0.1:" + std::to_string(FServer.Address().Port()); }

    // A window connected to the stand-in as `nickname` into `channel` (a top-level channel; empty: the default
    // one), as the server's administrator when `admin`; null when it does not get connected.
    std::unique_ptr<TMainForm> ConnectedForm(const std::string& nickname, const std::string& channel = "",
                                             bool admin = false) {
        auto form = MakeForm();
        form->ConnectInfo.Address = ServerAddress();
        form->ConnectInfo.Nickname = nickname;
        form->ConnectInfo.Channel = channel;
        form->ConnectInfo.Anonymous = !admin;
        if (admin) form->ConnectInfo.LoginName = form->ConnectInfo.Password = "admin";
        if (!form->ConnectToServer(false) || !WaitUntil([&] { return Connected(*form); }, 10000)) return nullptr;
        return form;
    }

    // The windows made from now on ask their questions and prompts here instead of on the screen.
    void AnswerQuestions() {
        Environment = [this](TMainFormEnvironment& env) {
            env.Confirm = [this](const QString& text, TQuestionKind kind) {
                Asked.push_back(text);
                QuestionKinds.push_back(kind);
                return ConfirmAnswer;
            };
            env.AskText = [this](const QString& title, const QString& prompt, bool masked, bool& ok) {
                Asked.push_back(title + u'|' + prompt);
                PromptsMasked.push_back(masked);
                ok = Entered.has_value();
                return Entered.value_or(QString());
            };
        };
    }

    static bool Connected(TMainForm& form) { return form.StatusText(0).endsWith(QStringLiteral(" 已连接")); }

    testing::TTempFolder FFolder{"qb-mainform"};
    const fs::path& FDir = FFolder.Path();
    testing::TVoiceServerFixture FServer;
    std::optional<TShMemNames> RemoteNames;
    int HoldMs = 0;
    int CloseWaitMs = 5000;
    // Times the fake sounds and the window's wait for them.
    TFakeClock SoundClock;
    QStringList Errors;
    QList<QUrl> Opened;
    std::vector<QString> Asked; // every question's text and every prompt's "title|prompt", in order
    std::vector<TQuestionKind> QuestionKinds;
    std::vector<bool> PromptsMasked;
    bool ConfirmAnswer = true;
    std::optional<QString> Entered; // what a prompt returns; nullopt: Cancel
    // Changes the environment of the next MakeForm (questions answered by the test, for one).
    std::function<void(TMainFormEnvironment&)> Environment;
};

} // namespace qb::testing
