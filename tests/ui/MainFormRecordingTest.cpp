// A recording that ends by itself, as the user and the other players see it: the window leaves the recording
// state, the own pfRecording flag is cleared on the server, starting is offered again and the message log says
// why.

#include "base/Bytes.h"
#include "sound/WaveSaver.h"
#include "state/Flags.h"
#include "tests/ui/MainFormFixture.h"
#include "ui/MainForm.h"

#include <QAction>
#include <QTextBrowser>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/mount.h>
#include <system_error>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;
using testing::MainFormTest;
using testing::WaitUntil;

enum TLimit { liFullDisk, liSizeLimit };

struct TEndCase {
    const char* Name;
    TLimit Limit;
    std::uint64_t BlocksKept; // whole blocks in the finished file
};

// A 64 KiB file system: the header and two half-second blocks fit, the third does not.
class TSmallDisk {
public:
    // Creates the folder first, because a mount needs an existing directory. MS_NOSUID and
    // MS_NODEV keep set-user-id files and device files inert there. When the mount fails, the
    // reason from errno is kept for the skip message and nothing is mounted, so the destructor
    // does nothing.
    explicit TSmallDisk(fs::path dir) : FDir(std::move(dir)) {
        fs::create_directories(FDir);
        if (::mount("tmpfs", FDir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0)
            FMounted = true;
        else
            FError = std::strerror(errno);
    }
    // MNT_DETACH detaches the file system at once even if a file on it is still open, instead of
    // failing because it is busy.
    ~TSmallDisk() {
        if (FMounted) ::umount2(FDir.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time when it is destroyed.
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    bool Mounted() const { return FMounted; }
    const std::string& Error() const { return FError; }

private:
    fs::path FDir;
    bool FMounted = false;
    std::string FError;
};

class MainFormRecordingTest : public MainFormTest, public ::testing::WithParamInterface<TEndCase> {
protected:
    // Environment is set before MakeForm so that this window answers the recording-file prompt
    // with `file` and gets the recorder settings. EXPECT is used rather than ASSERT because
    // GoogleTest's fatal assertions only work in functions returning void. A failed connection
    // therefore shows up in the test's later checks.
    std::unique_ptr<TMainForm> ConnectRecordingInto(const fs::path& file, std::uint64_t maxDataBytes) {
        Environment = [file, maxDataBytes](TMainFormEnvironment& env) {
            env.AskRecordingFile = [file](const QString&) { return std::optional<fs::path>(file); };
            env.Recorder.MaxDataBytes = maxDataBytes;
            env.Recorder.Period = std::chrono::milliseconds(10);
        };
        auto form = MakeForm();
        form->ConnectInfo.Address = ServerAddress();
        form->ConnectInfo.Nickname = "Taper";
        form->ConnectInfo.Anonymous = true;
        EXPECT_TRUE(form->ConnectToServer(false));
        EXPECT_TRUE(WaitUntil([&] { return Connected(*form); }, 10000));
        return form;
    }

    // The flags another client on the server sees for the window's player.
    static std::uint16_t SeenFlags(testing::TVoiceClient& other, std::uint32_t playerId) {
        // Yields 0 while the other client does not know the player. A wait for pfRecording to be
        // set keeps waiting, while a wait for it to be cleared succeeds.
        TPlayerRecord player;
        return other.Client->GetPlayer(playerId, player) ? player.PlayerFlags : 0;
    }

    // Hands the recorder what it needs for one more block whenever its rings have room, as the sound devices do.
    static void Feed(TWaveSaver& saver) {
        // Gives nothing once the recorder has stopped, or while its rings already hold more than 2
        // output or 3 microphone blocks. This way a fast polling loop cannot overrun them.
        if (saver.IsRecording() != TWaveSaver::wsRecording || saver.OutBlocksFull() > 2 || saver.MicBlocksFull() > 3)
            return;
        // The output gets twice the samples of the microphone. Both are constant, so the last
        // sample written to the file is known in advance and checked at the end.
        const std::vector<std::int16_t> out(2 * WaveBlockSamples, 300), mic(WaveBlockSamples, -100);
        saver.AddOutput(out.data(), out.size());
        saver.AddInput(mic.data(), mic.size(), 1.0f);
    }

    // A file that cannot be opened gives an empty vector, which then fails the size check rather
    // than throwing.
    static std::vector<std::uint8_t> ReadAll(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_P(MainFormRecordingTest, a_recording_that_ends_by_itself_returns_the_window_to_not_recording) {
    const TEndCase& c = GetParam();
    const fs::path folder = FDir / "recordings";
    // Declared before `form`, so it is destroyed after the window. The recording file is closed
    // before the file system is detached.
    std::optional<TSmallDisk> disk;
    if (c.Limit == liFullDisk) {
        disk.emplace(folder);
        if (!disk->Mounted()) GTEST_SKIP() << "no small tmpfs to fill (mount needs root): " << disk->Error();
    } else {
        fs::create_directories(folder);
    }
    const fs::path file = folder / "talk.wav";
    // With the size limit, the cap is one block, so the file holds exactly one. With a full disk,
    // the cap is the WAV maximum, so the 64 KiB disk runs out first and two blocks are kept.
    auto form = ConnectRecordingInto(file, c.Limit == liSizeLimit ? WaveBlockBytes : WaveMaxDataBytes);
    auto other = FServer.Connect("Listener", "");
    ASSERT_TRUE(other);
    const std::uint32_t me = form->Client().OwnPlayerId();

    form->Actions().Action(TActionId::StartRecording)->trigger();
    ASSERT_EQ(form->StatusText(1), QStringLiteral("正在录音..."));
    EXPECT_FALSE(form->Actions().Action(TActionId::StartRecording)->isEnabled());
    EXPECT_TRUE(WaitUntil([&] { return (SeenFlags(*other, me) & pfRecording) != 0; }, 5000));

    TWaveSaver& saver = *form->WaveSaver();
    // No sound device delivers samples here, so each look feeds the recorder until the window
    // clears its recording status.
    ASSERT_TRUE(WaitUntil(
        [&] {
            Feed(saver);
            return form->StatusText(1).isEmpty();
        },
        10000))
        << "the window still shows a recording";
    EXPECT_TRUE(form->Actions().Action(TActionId::StartRecording)->isEnabled());
    EXPECT_FALSE(form->Actions().Action(TActionId::StopRecording)->isEnabled());
    EXPECT_EQ(saver.IsRecording(), TWaveSaver::wsIdle);
    EXPECT_TRUE(WaitUntil([&] { return (form->Client().OwnFlags() & pfRecording) == 0; }, 5000));
    EXPECT_TRUE(WaitUntil([&] { return (SeenFlags(*other, me) & pfRecording) == 0; }, 5000))
        << "the server was not told";

    const QString log = form->MessageLog()->toPlainText();
    // The full-disk text ends with the system's text for ENOSPC. A count of exactly 1 also catches
    // the reason being logged twice.
    const QString why = c.Limit == liFullDisk
                            ? QStringLiteral("录音已停止：无法写入录音文件 %1：%2")
                                  .arg(QString::fromStdString(file.string()),
                                       QString::fromLocal8Bit(std::generic_category().message(ENOSPC)))
                            : QStringLiteral("录音已停止：录音文件 %1 已达到 WAV 文件的最大长度。")
                                  .arg(QString::fromStdString(file.string()));
    EXPECT_EQ(log.count(why), 1) << log.toStdString();

    // The header must describe only the kept blocks. For SizeLimit that is one block: the RIFF
    // size at offset 4 is 36 plus WaveBlockBytes, and the data size at offset 40 is
    // WaveBlockBytes. For FullDisk, both grow by a second WaveBlockBytes.
    const std::uint64_t dataBytes = c.BlocksKept * WaveBlockBytes;
    const auto bytes = ReadAll(file);
    ASSERT_EQ(bytes.size(), WaveHeaderSize + dataBytes);
    EXPECT_EQ(LoadLE<std::uint32_t>(ByteSpan(bytes), 4), 36 + dataBytes);
    EXPECT_EQ(LoadLE<std::uint32_t>(ByteSpan(bytes), 40), dataBytes);
    EXPECT_EQ(LoadLE<std::int16_t>(ByteSpan(bytes), bytes.size() - 2), 200);

    // Starting again works, and tells the server again.
    fs::remove(file);
    form->Actions().Action(TActionId::StartRecording)->trigger();
    EXPECT_EQ(form->StatusText(1), QStringLiteral("正在录音..."));
    EXPECT_TRUE(WaitUntil([&] { return (SeenFlags(*other, me) & pfRecording) != 0; }, 5000));
    form->Actions().Action(TActionId::StopRecording)->trigger();
    other->Client->Disconnect();
}

// The Name field becomes the suffix of each instance's test name: Ends/…/FullDisk and
// Ends/…/SizeLimit.
INSTANTIATE_TEST_SUITE_P(Ends, MainFormRecordingTest,
                         ::testing::Values(TEndCase{"FullDisk", liFullDisk, 2}, TEndCase{"SizeLimit", liSizeLimit, 1}),
                         [](const ::testing::TestParamInfo<TEndCase>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace qb
