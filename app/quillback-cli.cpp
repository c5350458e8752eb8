// quillback-cli: the headless client. It logs in, prints every callback record as one line and
// carries out commands read from standard input. See --help.

#include "app/CliAudio.h"
#include "app/CliOptions.h"
#include "app/CliRemote.h"
#include "app/CliSession.h"
#include "app/RecordFormat.h"
#include "base/LogFile.h"
#include "platform/UniqueFd.h"
#include "protocol/CallbackSynchronizer.h"
#include "protocol/Client.h"
#include "remote/RemoteCommands.h"
#include "remote/RemoteTool.h"
#include "remote/ShMemCom.h"
#include "remote/SingleInstance.h"
#include "sound/SoundErrors.h"
#include "state/ResultCodes.h"
#include "voice/VoiceEngine.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace qb;

constexpr int ExitOk = 0;
constexpr int ExitLoginFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitConnectionEnded = 3;

// What the client tells servers must be what --version and the package say.
static_assert(TClient::ClientVersion ==
              std::array<std::uint16_t, 4>{QB_VERSION_MAJOR, QB_VERSION_MINOR, QB_VERSION_PATCH, QB_VERSION_TWEAK});

// One line and a flush, so a reader at the other end of a pipe sees it at once. One write, so that lines of
// the sound threads never land inside another line.
void PrintLine(std::FILE* stream, std::string_view line) {
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

class TCliRunner {
public:
    explicit TCliRunner(int signalFd) : FSignalFd(signalFd) {}

    int Run(const TCliOptions& options) {
        const TOpenRequest& request = options.Request;
        int wake[2];
        if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
            std::perror("quillback-cli: pipe");
            return ExitLoginFailed;
        }
        TUniqueFd wakeRead(wake[0]);
        TUniqueFd wakeWrite(wake[1]);

        // Declared before the client, so the client (whose sink refers to it) goes first.
        TCallbackSynchronizer synchronizer(
            [fd = wakeWrite.Get()] {
                // A full pipe is already readable: the loop will wake anyway.
                const char byte = 1;
                [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
            },
            [this](const TCallbackRecord& record) { OnRecord(record); });
        TClient client(synchronizer.Sink(), AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
        auto drain = [&] {
            while (synchronizer.DoIt()) {
            }
        };
        // After the client, so that the devices stop before it goes.
        TCliAudio audio(client, [](const std::string& line) { PrintLine(stderr, line); });
        std::string audioError;
        // Device failures (a sound server gone, say) are printed as they happen.
        SetSoundErrorReporter([](const std::string& message) { PrintLine(stderr, "error: sound " + message); });
        if (!audio.Open(options, audioError)) {
            PrintLine(stderr, "quillback-cli: " + audioError);
            return ExitUsage;
        }

        std::string serverText;
        const std::int32_t result = client.Open(request, serverText);
        if (result != 0) {
            drain();
            std::string line =
                "error: login failed code=" + std::to_string(result) + " message=" + QuoteText(ResultText(result));
            if (!serverText.empty()) line += " server=" + QuoteText(serverText);
            PrintLine(stderr, line);
            return ExitLoginFailed;
        }

        // Remote control: commands arrive on the channel's thread; records and the quit request come back to
        // this loop through the synchronizer and the wake pipe.
        TCliSessionHost remoteHost(client, [this, fd = wakeWrite.Get()] {
            FQuitRequested = true;
            const char byte = 1;
            [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
        });
        TRemoteCommandInterpreter interpreter;
        interpreter.SetTarget(&client, &remoteHost);
        std::unique_ptr<TShMemCom> channel;
        if (options.Remote) {
            channel = std::make_unique<TShMemCom>(
                RemoteToolNames(std::getenv("QUILLBACK_REMOTE_CHANNEL")),
                [&interpreter](const std::string& command) { return interpreter.Execute(command); });
            if (!channel->Start()) PrintLine(stderr, "error: the remote-control channel could not be opened");
        }
        // Ends the channel before the target it serves.
        struct TChannelStop {
            std::unique_ptr<TShMemCom>& Channel;
            ~TChannelStop() { Channel.reset(); }
        } channelStop{channel};

        TCliSession session(client, [](const std::string& line) { PrintLine(stdout, line); });
        auto quit = [&] {
            audio.Close();
            client.Disconnect();
            drain();
            return ExitOk;
        };

        std::string pending;
        bool inputOpen = true;
        bool playStarted = false, playReported = false;
        for (;;) {
            drain();
            if (FClosed) return ExitConnectionEnded;
            if (FQuitRequested) return quit();
            if (FLoginDone && !playStarted) {
                playStarted = true;
                if (!audio.StartCapture(audioError)) PrintLine(stderr, "error: " + audioError);
            }
            if (audio.PlayFinished() && !playReported) {
                playReported = true;
                PrintLine(stdout, "info: play finished " + QuoteText(options.PlayFile));
            }
            // Input waits in its pipe until the login data is complete, so early commands find
            // the players and channels they name.
            pollfd fds[3] = {{wakeRead.Get(), POLLIN, 0}, {FSignalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            const nfds_t count = FLoginDone && inputOpen ? 3 : 2;
            // While a file is spoken, look at it now and then to report its end.
            if (::poll(fds, count, audio.Playing() ? 100 : -1) < 0) {
                if (errno == EINTR) continue;
                std::perror("quillback-cli: poll");
                return quit();
            }
            if (fds[1].revents != 0) {
                signalfd_siginfo info{};
                [[maybe_unused]] ssize_t got = ::read(FSignalFd, &info, sizeof info);
                return quit();
            }
            if (fds[0].revents != 0) {
                char bytes[256];
                while (::read(wakeRead.Get(), bytes, sizeof bytes) > 0) {
                }
            }
            if (count == 3 && fds[2].revents != 0) {
                char bytes[4096];
                const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (got <= 0) {
                    // End of input: a last line without its line end still counts.
                    if (!pending.empty() && session.ExecuteLine(pending) == TCliAction::Quit) return quit();
                    pending.clear();
                    drain();
                    if (options.WantsSound() && !FClosed) {
                        // A talking or listening bot runs until it is told to stop.
                        inputOpen = false;
                        continue;
                    }
                    return FClosed ? ExitConnectionEnded : quit();
                }
                pending.append(bytes, static_cast<std::size_t>(got));
                for (std::size_t end; !FClosed && (end = pending.find('\n')) != std::string::npos;) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    drain(); // what arrived before the command is printed before its output
                    if (session.ExecuteLine(line) == TCliAction::Quit) return quit();
                }
            }
        }
    }

private:
    void OnRecord(const TCallbackRecord& record) {
        PrintLine(stdout, FormatCallbackRecord(record));
        if (record.Type() == cb_initDone) FLoginDone = true;
        if (record.Type() == cb_Closed) FClosed = true;
        // The headless client has one connection: a remote disconnect ends it.
        if (record.Type() == cb_RemoteDisconnect) FQuitRequested = true;
    }

    int FSignalFd;
    bool FLoginDone = false;
    bool FClosed = false;
    std::atomic<bool> FQuitRequested{false};
};

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    TCliOptions options;
    std::string error;
    if (!ParseCliOptions(args, options, error)) {
        PrintLine(stderr, "quillback-cli: " + error);
        PrintLine(stderr, "Run quillback-cli --help for the usage.");
        return ExitUsage;
    }
    if (options.Help) {
        std::fputs(CliUsageText().c_str(), stdout);
        return ExitOk;
    }
    if (options.Version) {
        PrintLine(stdout, "quillback-cli " QB_VERSION);
        return ExitOk;
    }

    // A reader that went away must not kill us before the logout is sent.
    std::signal(SIGPIPE, SIG_IGN);
    // Blocked before the client's threads exist, so every thread inherits the mask and the signals
    // reach the main loop only, through the signalfd.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    TUniqueFd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC));
    if (signalFd.Get() < 0) {
        std::perror("quillback-cli: signalfd");
        return ExitLoginFailed;
    }

    const bool debug = options.Debug || HasDebugSwitch(argc, argv);
    if (debug) {
        auto log = std::make_unique<TClientLogFile>(DefaultLogPath().string(), DebugLogLevels, AllLogCategories);
        log->StartLogging();
        PrintLine(stderr, "quillback-cli: writing the log to " + log->FileName());
        InstallLogFile(std::move(log));
    }
    if (options.Remote && !IsFirstInstance()) {
        // Another client of this user serves the channel: hand it our address and end. The raw command line
        // would hand it option values as the address.
        if (auto command = ForwardedCommand(true, options.ForwardAddress))
            SendRemoteCommand(*command, RemoteToolNames(std::getenv("QUILLBACK_REMOTE_CHANNEL")));
        PrintLine(stderr, "quillback-cli: another client is running; its address was handed to it");
        return ExitOk;
    }
    int code = TCliRunner(signalFd.Get()).Run(options);
    if (debug) RemoveLogFile();
    return code;
}
