// The main window on real PulseAudio devices of a private daemon that dies under a connected window: the message
// log says once per device that it was lost, and once that it is back when the daemon runs again; the
// connection holds, no error box appears, and closing does not wait for a sound on a dead device.

#include "sound/SoundSystem.h"
#include "tests/support/OnPath.h"
#include "tests/support/PulseDaemon.h"
#include "tests/ui/MainFormFixture.h"
#include "ui/MainForm.h"

#include <QElapsedTimer>
#include <QTextBrowser>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace qb {
namespace {

namespace fs = std::filesystem;
using testing::TPulseClientEnv;
using testing::TPulseDaemon;
using testing::WaitUntil;

// A loss is noticed at once; a retry comes SoundReopenIntervalMs after it.
constexpr int LostWaitMs = 5000;
constexpr int BackWaitMs = 15'000;

const QString Reason = QStringLiteral("pa_context_get_state: Connection terminated");
const QString InputLost = QStringLiteral("声音输入设备已断开：%1。设备恢复后将自动重新打开。").arg(Reason);
const QString OutputLost = QStringLiteral("声音输出设备已断开：%1。设备恢复后将自动重新打开。").arg(Reason);
const QString InputBack = QStringLiteral("声音输入设备已恢复。");
const QString OutputBack = QStringLiteral("声音输出设备已恢复。");

class MainFormSoundServerTest : public testing::MainFormTest {
protected:
    void SetUp() override {
        if (!testing::OnPath("pulseaudio")) GTEST_SKIP() << "pulseaudio is not installed";
        FDaemon = std::make_unique<TPulseDaemon>(DaemonDir());
        ASSERT_TRUE(FDaemon->Error().empty()) << FDaemon->Error();
        FEnv = std::make_unique<TPulseClientEnv>(*FDaemon);
        Environment = [](TMainFormEnvironment& env) {
            env.SoundFactory = [](IVoicePath* client, TWaveSaver* recorder) -> std::unique_ptr<TSoundBase> {
                return std::make_unique<TLinuxSound>(client, recorder);
            };
        };
    }
    fs::path DaemonDir() const { return FDir / "pulse"; }

    // A window on the daemon's devices, connected to the voice server.
    std::unique_ptr<TMainForm> ConnectedForm() {
        auto form = MakeForm();
        EXPECT_TRUE(form->Sound()->HasInput() && form->Sound()->HasOutput());
        form->ConnectInfo.Address = ServerAddress();
        form->ConnectInfo.Nickname = "Listener";
        form->ConnectInfo.Anonymous = true;
        EXPECT_TRUE(form->ConnectToServer(false));
        EXPECT_TRUE(WaitUntil([&] { return Connected(*form); }, 10'000));
        return form;
    }
    static int Count(TMainForm& form, const QString& text) {
        return static_cast<int>(form.MessageLog()->toPlainText().count(text));
    }

    std::unique_ptr<TPulseDaemon> FDaemon;
    std::unique_ptr<TPulseClientEnv> FEnv;
};

TEST_F(MainFormSoundServerTest, LostDevicesAreSaidOnceAndReopenedWhenTheServerIsBack) {
    auto form = ConnectedForm();
    FDaemon->Kill();
    ASSERT_TRUE(WaitUntil([&] { return Count(*form, InputLost) == 1 && Count(*form, OutputLost) == 1; }, LostWaitMs))
        << form->MessageLog()->toPlainText().toStdString();
    EXPECT_TRUE(form->Sound()->InputLost() && form->Sound()->OutputLost());

    FDaemon = std::make_unique<TPulseDaemon>(DaemonDir());
    ASSERT_TRUE(FDaemon->Error().empty()) << FDaemon->Error();
    ASSERT_TRUE(WaitUntil([&] { return Count(*form, InputBack) == 1 && Count(*form, OutputBack) == 1; }, BackWaitMs))
        << form->MessageLog()->toPlainText().toStdString();
    EXPECT_FALSE(form->Sound()->InputLost() || form->Sound()->OutputLost());
    EXPECT_EQ(Count(*form, InputLost), 1);
    EXPECT_EQ(Count(*form, OutputLost), 1);
    EXPECT_TRUE(Connected(*form)) << "the voice connection held";
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

TEST_F(MainFormSoundServerTest, ClosingRightAfterTheLossDoesNotWaitForTheClosingSound) {
    auto form = ConnectedForm();
    FDaemon->Kill();
    ASSERT_TRUE(WaitUntil([&] { return Count(*form, OutputLost) == 1; }, LostWaitMs))
        << form->MessageLog()->toPlainText().toStdString();
    QElapsedTimer timer;
    timer.start();
    form->close();
    EXPECT_LT(timer.elapsed(), 1000) << "waited for a sound that a lost device never plays";
    EXPECT_TRUE(form->ShuttingDown);
    EXPECT_EQ(form->PlayedSounds().back(), 2);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

} // namespace
} // namespace qb
