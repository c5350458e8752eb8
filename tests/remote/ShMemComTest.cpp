#include "remote/ShMemCom.h"

#include "tests/remote/RemoteTestNames.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

using namespace std::chrono_literals;
using qb::testing::UniqueTestNames;
using qb::testing::UnlinkNames;

// A handler whose commands are recorded; "slow" blocks until Release(). Called on the client's thread while
// the test thread sets replies and reads commands, so all of its state is under FMutex.
class TRecordingHandler {
public:
    std::string operator()(const std::string& command) {
        std::unique_lock lock(FMutex);
        FCommands.push_back(command);
        FChanged.notify_all();
        if (command == "slow") FChanged.wait(lock, [this] { return FReleased; });
        return FReply ? *FReply : "echo:" + command;
    }
    void Release() {
        std::lock_guard lock(FMutex);
        FReleased = true;
        FChanged.notify_all();
    }
    // False when fewer than `count` commands arrived within `limit`.
    bool WaitForCommands(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, limit, [&] { return FCommands.size() >= count; });
    }
    std::vector<std::string> Commands() {
        std::lock_guard lock(FMutex);
        return FCommands;
    }
    void SetReply(std::string reply) {
        std::lock_guard lock(FMutex);
        FReply = std::move(reply);
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<std::string> FCommands;
    std::optional<std::string> FReply;
    bool FReleased = false;
};

class ShMemComTest : public ::testing::Test {
protected:
    void TearDown() override {
        FHandler.Release();
        FServer.reset();
        UnlinkNames(FNames);
    }
    void StartServer() {
        FServer = std::make_unique<TShMemCom>(FNames, [this](const std::string& c) { return FHandler(c); });
        ASSERT_TRUE(FServer->Start());
    }

    TShMemNames FNames = UniqueTestNames();
    TRecordingHandler FHandler;
    std::unique_ptr<TShMemCom> FServer;
};

// Runs `fn` in a forked child; gives what it returned. The child does nothing but `fn` and exits.
template <class F> std::optional<std::string> InChild(F fn, pid_t* childPid = nullptr, int* status = nullptr) {
    int fds[2];
    if (::pipe(fds) != 0) return std::string("pipe failed");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::optional<std::string> result = fn();
        std::string encoded = result ? "1" + *result : "0";
        for (std::size_t done = 0; done < encoded.size();) {
            ssize_t n = ::write(fds[1], encoded.data() + done, encoded.size() - done);
            if (n <= 0) ::_exit(3);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    if (childPid != nullptr) *childPid = pid;
    std::string encoded;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        encoded.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (status != nullptr) *status = st;
    if (encoded.empty() || encoded[0] != '1') return std::nullopt;
    return encoded.substr(1);
}

TEST_F(ShMemComTest, another_process_gets_the_reply_to_its_command) {
    StartServer();
    struct TCase {
        const char* Command;
        const char* Reply;
    };
    const TCase cases[] = {
        {"FOREGROUND", "OK"},
        {"CONNECT voice.example.org:8767", "line one\rline two\r"},
        {"", ""},
        {"STATUS", "已连接\r频道: 大厅"},
    };
    for (const TCase& c : cases) {
        FHandler.SetReply(c.Reply);
        auto reply = InChild([&] { return TrySendRemoteCommand(c.Command, FNames); });
        ASSERT_TRUE(reply.has_value()) << c.Command;
        EXPECT_EQ(*reply, c.Reply) << c.Command;
        EXPECT_EQ(FHandler.Commands().back(), c.Command);
    }
    EXPECT_EQ(FHandler.Commands().size(), std::size(cases));
}

TEST_F(ShMemComTest, client_interprets_at_most_127_characters) {
    StartServer();
    std::string longest;
    for (int i = 0; i < 300; ++i)
        longest += static_cast<char>('a' + i % 26);
    for (std::size_t length : {0u, 1u, 126u, 127u, 128u, 200u, 70000u}) {
        std::string command = length <= longest.size() ? longest.substr(0, length) : std::string(length, 'z');
        auto reply = TrySendRemoteCommand(command, FNames);
        ASSERT_TRUE(reply.has_value()) << length;
        std::string expected = command.substr(0, std::min<std::size_t>(length, MaxCommandLength));
        EXPECT_EQ(FHandler.Commands().back(), expected) << length;
        EXPECT_EQ(*reply, "echo:" + expected) << length;
    }
    // The channel is UTF-8: a character that would straddle the 127th byte is left out whole.
    struct Case {
        std::size_t Ascii; // ASCII bytes before the Chinese text
        std::size_t Kept;  // bytes the client takes
    } cases[] = {{124, 127}, {125, 125}, {126, 126}, {127, 127}};
    for (const Case& c : cases) {
        const std::string command = std::string(c.Ascii, 'm') + "你好";
        ASSERT_TRUE(TrySendRemoteCommand(command, FNames).has_value()) << c.Ascii;
        EXPECT_EQ(FHandler.Commands().back(), command.substr(0, c.Kept)) << c.Ascii;
    }
}

TEST_F(ShMemComTest, reply_is_cut_to_the_block) {
    StartServer();
    std::string big(70000, 'r');
    big[ShMemTextSize - 2] = 'L';
    FHandler.SetReply(big);
    auto reply = TrySendRemoteCommand("LIST", FNames);
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->size(), ShMemTextSize - 1);
    EXPECT_EQ(reply->back(), 'L');
}

TEST_F(ShMemComTest, no_client_means_no_reply_without_waiting) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TrySendRemoteCommand("FOREGROUND", FNames), std::nullopt);
    EXPECT_EQ(SendRemoteCommand("FOREGROUND", FNames), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
}

TEST_F(ShMemComTest, objects_are_private_to_the_user_and_gone_after_the_client) {
    StartServer();
    struct stat st {};
    for (const std::string& path :
         {"/dev/shm" + FNames.Mapping, "/dev/shm/sem." + FNames.StartMutex.substr(1),
          "/dev/shm/sem." + FNames.ExecEvent.substr(1), "/dev/shm/sem." + FNames.DoneEvent.substr(1)}) {
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
        EXPECT_EQ(st.st_uid, ::geteuid()) << path;
    }
    FServer.reset();
    EXPECT_EQ(TrySendRemoteCommand("FOREGROUND", FNames), std::nullopt);
    EXPECT_EQ(::sem_open(FNames.StartMutex.c_str(), 0), SEM_FAILED);
    EXPECT_EQ(::shm_open(FNames.Mapping.c_str(), O_RDONLY, 0), -1);
}

TEST_F(ShMemComTest, objects_left_by_a_crashed_client_are_replaced) {
    // A crash in mid-request: start mutex taken, signals pending, a too-small block full of an old reply.
    sem_t* mutex = ::sem_open(FNames.StartMutex.c_str(), O_CREAT | O_EXCL, 0600, 0u);
    sem_t* exec = ::sem_open(FNames.ExecEvent.c_str(), O_CREAT | O_EXCL, 0600, 2u);
    sem_t* done = ::sem_open(FNames.DoneEvent.c_str(), O_CREAT | O_EXCL, 0600, 3u);
    ASSERT_NE(mutex, SEM_FAILED);
    ASSERT_NE(exec, SEM_FAILED);
    ASSERT_NE(done, SEM_FAILED);
    for (sem_t* s : {mutex, exec, done})
        ::sem_close(s);
    int fd = ::shm_open(FNames.Mapping.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "stale reply", 12), 12);
    ::close(fd);

    StartServer();
    const TRemoteTimeouts quick{200ms, 2000ms};
    EXPECT_EQ(TrySendRemoteCommand("first", FNames, quick), "echo:first");
    EXPECT_EQ(TrySendRemoteCommand("second", FNames, quick), "echo:second");
    EXPECT_EQ(FHandler.Commands(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(ShMemComTest, a_late_reply_never_reaches_the_next_requester) {
    StartServer();
    EXPECT_EQ(TrySendRemoteCommand("slow", FNames, {3000ms, 50ms}), std::nullopt);
    // The next requester asks while the late reply is still being made.
    auto next = std::async(std::launch::async, [&] { return TrySendRemoteCommand("fast", FNames, {5000ms, 5000ms}); });
    FHandler.Release();
    EXPECT_EQ(next.get(), "echo:fast");
    EXPECT_EQ(TrySendRemoteCommand("after", FNames), "echo:after");
    EXPECT_EQ(FHandler.Commands(), (std::vector<std::string>{"slow", "fast", "after"}));
}

TEST_F(ShMemComTest, channel_busy_with_a_late_reply_gives_no_reply_after_the_mutex_wait) {
    StartServer();
    EXPECT_EQ(TrySendRemoteCommand("slow", FNames, {3000ms, 20ms}), std::nullopt);
    EXPECT_EQ(TrySendRemoteCommand("blocked", FNames, {50ms, 500ms}), std::nullopt);
    FHandler.Release();
    EXPECT_EQ(TrySendRemoteCommand("later", FNames), "echo:later");
    EXPECT_EQ(FHandler.Commands(), (std::vector<std::string>{"slow", "later"}));
}

TEST_F(ShMemComTest, a_requester_killed_while_waiting_does_not_block_the_channel) {
    StartServer();
    pid_t child = ::fork();
    if (child == 0) {
        TrySendRemoteCommand("slow", FNames, {3000ms, 60000ms});
        ::_exit(0);
    }
    const bool asked = FHandler.WaitForCommands(1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(asked);
    FHandler.Release();
    // The dead requester's reply is posted into the void; a live one takes over once it is written.
    std::optional<std::string> reply;
    for (int attempt = 0; attempt < 50 && !reply; ++attempt)
        reply = TrySendRemoteCommand("fast", FNames, {100ms, 2000ms});
    EXPECT_EQ(reply, "echo:fast");
    EXPECT_EQ(FHandler.Commands().front(), "slow");
    EXPECT_EQ(FHandler.Commands().back(), "fast");
}

TEST_F(ShMemComTest, a_done_signal_left_by_a_dead_requester_is_not_taken_for_a_reply) {
    StartServer();
    sem_t* done = ::sem_open(FNames.DoneEvent.c_str(), 0);
    ASSERT_NE(done, SEM_FAILED);
    ASSERT_EQ(::sem_post(done), 0);
    ::sem_close(done);
    EXPECT_EQ(TrySendRemoteCommand("first", FNames), "echo:first");
    EXPECT_EQ(TrySendRemoteCommand("second", FNames), "echo:second");
}

// A client of its own, for tables that need a fresh channel per case.
struct TChannel {
    TShMemNames Names = UniqueTestNames();
    TRecordingHandler Handler;
    TShMemCom Server{Names, [this](const std::string& c) { return Handler(c); }};
    // The server thread may sit in a "slow" command; it has to finish before the server can stop.
    ~TChannel() { Handler.Release(); }
};

// Where in its sequence a requester is killed.
enum TDeathPoint { dpHoldingStartMutex, dpBeforeSignalling, dpWhileClientAnswers, dpBeforeReadingReply };

// A forked requester; killed and reaped at the latest when the object goes.
class TDoomedRequester {
public:
    template <class F> explicit TDoomedRequester(F body) {
        FPid = ::fork();
        if (FPid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            body();
            ::_exit(0);
        }
    }
    TDoomedRequester(const TDoomedRequester&) = delete;
    TDoomedRequester& operator=(const TDoomedRequester&) = delete;
    ~TDoomedRequester() { Kill(); }

    bool Started() const { return FPid > 0; }
    // True once the child stands still, so it cannot go on reading.
    bool Stop() {
        int status = 0;
        return ::kill(FPid, SIGSTOP) == 0 && ::waitpid(FPid, &status, WUNTRACED) == FPid && WIFSTOPPED(status);
    }
    // Kills and reaps: only a reaped process counts as gone for the next requester.
    void Kill() {
        if (FPid <= 0) return;
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
        FPid = -1;
    }

private:
    pid_t FPid = -1;
};

// The requester's first steps done by hand, as far as the client can see them: the start mutex taken, the
// holder's pid in the block's trailer (after the text: the request state word, then the holder word) and
// the request state `state`, never signalled. Writes one byte to `readyFd` when done and then waits to be
// killed.
[[noreturn]] void HoldStartMutex(const TShMemNames& names, std::uint32_t state, int readyFd) {
    sem_t* mutex = ::sem_open(names.StartMutex.c_str(), 0);
    const int fd = ::shm_open(names.Mapping.c_str(), O_RDWR, 0);
    void* block = fd >= 0 ? ::mmap(nullptr, ShMemTextSize + 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (mutex == SEM_FAILED || block == MAP_FAILED || ::sem_wait(mutex) != 0) ::_exit(1);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    std::memcpy(static_cast<unsigned char*>(block) + ShMemTextSize + 4, &pid, sizeof pid);
    std::memcpy(static_cast<unsigned char*>(block) + ShMemTextSize, &state, sizeof state);
    if (::write(readyFd, "r", 1) != 1) ::_exit(1);
    for (;;)
        ::pause();
}

bool WaitReadable(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// The start mutex's count: 1 when free, 0 when held; anything above lets two requesters in at once.
int StartMutexCount(const TShMemNames& names) {
    sem_t* mutex = ::sem_open(names.StartMutex.c_str(), 0);
    if (mutex == SEM_FAILED) return -1;
    int value = -1;
    ::sem_getvalue(mutex, &value);
    ::sem_close(mutex);
    return value;
}

// True once the client has signalled a reply that nobody has taken.
bool WaitForUnreadReply(const TShMemNames& names, std::chrono::milliseconds limit) {
    sem_t* done = ::sem_open(names.DoneEvent.c_str(), 0);
    if (done == SEM_FAILED) return false;
    const bool signalled = testing::WaitUntil(
        [&] {
            int value = 0;
            return ::sem_getvalue(done, &value) != 0 || value > 0;
        },
        limit, 1ms);
    int value = 0;
    const bool unread = signalled && ::sem_getvalue(done, &value) == 0 && value > 0;
    ::sem_close(done);
    return unread;
}

// Kills a requester of `channel` at `point`; false when the requester never got there.
bool KillRequesterAt(TDeathPoint point, TChannel& channel) {
    if (point == dpHoldingStartMutex || point == dpBeforeSignalling) {
        int ready[2];
        if (::pipe(ready) != 0) return false;
        // State words of the trailer: 0 idle, 1 pending.
        const std::uint32_t state = point == dpHoldingStartMutex ? 0 : 1;
        TDoomedRequester requester([&] { HoldStartMutex(channel.Names, state, ready[1]); });
        const bool holding = requester.Started() && WaitReadable(ready[0], 5000ms);
        requester.Kill();
        ::close(ready[0]);
        ::close(ready[1]);
        return holding;
    }
    TDoomedRequester requester([&] { TrySendRemoteCommand("slow", channel.Names, {3000ms, 60000ms}); });
    if (!requester.Started() || !channel.Handler.WaitForCommands(1, 5000ms)) return false;
    if (point == dpBeforeReadingReply) {
        if (!requester.Stop()) return false;
        channel.Handler.Release();
        if (!WaitForUnreadReply(channel.Names, 5000ms)) return false;
    }
    requester.Kill();
    return true;
}

TEST(ShMemComDeadRequester, the_next_requester_gets_its_own_reply_wherever_the_last_one_died) {
    struct TCase {
        const char* What;
        TDeathPoint Point;
        std::vector<std::string> Handled;
    };
    const TCase cases[] = {
        {"holding the start mutex, request not yet written", dpHoldingStartMutex, {"next", "after"}},
        {"request marked pending, never signalled", dpBeforeSignalling, {"next", "after"}},
        {"request posted, the client still answering", dpWhileClientAnswers, {"slow", "next", "after"}},
        {"reply written, not yet read", dpBeforeReadingReply, {"slow", "next", "after"}},
    };
    // Long enough to wait out the dead requester's hold on the start mutex, then take it over.
    const TRemoteTimeouts patient{500ms, 2000ms};
    for (const TCase& c : cases) {
        TChannel channel;
        ASSERT_TRUE(channel.Server.Start()) << c.What;
        ASSERT_TRUE(KillRequesterAt(c.Point, channel)) << c.What;

        auto next =
            std::async(std::launch::async, [&] { return TrySendRemoteCommand("next", channel.Names, patient); });
        // Lets the next requester start waiting while a client still answering the dead one is busy.
        std::this_thread::sleep_for(100ms);
        channel.Handler.Release();
        EXPECT_EQ(next.get(), "echo:next") << c.What;

        // Back to normal: the start mutex is free at once, and free exactly once.
        EXPECT_EQ(TrySendRemoteCommand("after", channel.Names, {50ms, 2000ms}), "echo:after") << c.What;
        EXPECT_EQ(StartMutexCount(channel.Names), 1) << c.What;
        EXPECT_EQ(channel.Handler.Commands(), c.Handled) << c.What;
    }
}

// A client in a process of its own, so that the test can stop it as a whole. Its handler answers "HISTORY"
// with every command it was given so far, separated by "|".
class TChildClient {
public:
    explicit TChildClient(const TShMemNames& names) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        FPid = ::fork();
        if (FPid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::vector<std::string> history;
            TShMemCom server(names, [&](const std::string& command) {
                history.push_back(command);
                if (command != "HISTORY") return "echo:" + command;
                std::string all;
                for (const std::string& c : history)
                    all += (all.empty() ? "" : "|") + c;
                return all;
            });
            if (!server.Start() || ::write(ready[1], "r", 1) != 1) ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        FReady = FPid > 0 && WaitReadable(ready[0], 5000ms);
        ::close(ready[0]);
    }
    TChildClient(const TChildClient&) = delete;
    TChildClient& operator=(const TChildClient&) = delete;
    ~TChildClient() {
        if (FPid <= 0) return;
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
    }

    bool Ready() const { return FReady; }
    bool Stop() {
        int status = 0;
        return ::kill(FPid, SIGSTOP) == 0 && ::waitpid(FPid, &status, WUNTRACED) == FPid && WIFSTOPPED(status);
    }
    bool Continue() { return ::kill(FPid, SIGCONT) == 0; }

private:
    pid_t FPid = -1;
    bool FReady = false;
};

TEST(ShMemComStoppedClient, a_request_given_up_before_the_client_took_it_is_served_late_and_the_next_one_too) {
    struct TCase {
        const char* What;
        bool RequesterEnds;
    };
    const TCase cases[] = {
        {"the requester has ended", true},
        {"the requester lives on", false},
    };
    for (const TCase& c : cases) {
        const TShMemNames names = UniqueTestNames();
        {
            TChildClient client(names);
            ASSERT_TRUE(client.Ready()) << c.What;
            ASSERT_TRUE(client.Stop()) << c.What;
            const TRemoteTimeouts impatient{3000ms, 100ms};
            const std::optional<std::string> late =
                c.RequesterEnds ? InChild([&] { return TrySendRemoteCommand("CONNECT late", names, impatient); })
                                : TrySendRemoteCommand("CONNECT late", names, impatient);
            EXPECT_EQ(late, std::nullopt) << c.What;
            ASSERT_TRUE(client.Continue()) << c.What;

            EXPECT_EQ(TrySendRemoteCommand("HISTORY", names, {3000ms, 2000ms}), "CONNECT late|HISTORY") << c.What;
            EXPECT_EQ(StartMutexCount(names), 1) << c.What;
        }
        UnlinkNames(names);
    }
}

// The sequence of a requester that knows nothing of the block's trailer: it maps the text part only.
// nullopt when it got no reply within `doneWait`; like any such requester it then posts the start
// semaphore and leaves.
std::optional<std::string> PlainRequest(const TShMemNames& names, const std::string& command,
                                        std::chrono::milliseconds doneWait = 2000ms) {
    sem_t* mutex = ::sem_open(names.StartMutex.c_str(), 0);
    sem_t* exec = ::sem_open(names.ExecEvent.c_str(), 0);
    sem_t* done = ::sem_open(names.DoneEvent.c_str(), 0);
    const int fd = ::shm_open(names.Mapping.c_str(), O_RDWR, 0);
    void* mapped = fd >= 0 ? ::mmap(nullptr, ShMemTextSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (fd >= 0) ::close(fd);
    std::optional<std::string> reply;
    auto deadline = [](std::chrono::milliseconds after) {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        const long long ns = ts.tv_nsec + std::chrono::nanoseconds(after).count();
        ts.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        return ts;
    };
    if (mutex != SEM_FAILED && exec != SEM_FAILED && done != SEM_FAILED && mapped != MAP_FAILED) {
        const timespec startBy = deadline(3000ms);
        if (::sem_timedwait(mutex, &startBy) == 0) {
            char* block = static_cast<char*>(mapped);
            std::memcpy(block, command.c_str(), command.size() + 1);
            ::sem_post(exec);
            const timespec replyBy = deadline(doneWait);
            if (::sem_timedwait(done, &replyBy) == 0) reply = std::string(block, ::strnlen(block, ShMemTextSize));
            ::sem_post(mutex);
        }
    }
    if (mapped != MAP_FAILED) ::munmap(mapped, ShMemTextSize);
    for (sem_t* sem : {mutex, exec, done})
        if (sem != SEM_FAILED) ::sem_close(sem);
    return reply;
}

TEST_F(ShMemComTest, a_requester_that_never_touches_the_control_area_is_served_between_the_others) {
    StartServer();
    EXPECT_EQ(PlainRequest(FNames, "plain one"), "echo:plain one");
    EXPECT_EQ(TrySendRemoteCommand("paired", FNames), "echo:paired");
    EXPECT_EQ(InChild([&] { return PlainRequest(FNames, "plain two"); }), "echo:plain two");
    EXPECT_EQ(PlainRequest(FNames, std::string(200, 'p')), "echo:" + std::string(MaxCommandLength, 'p'));
    EXPECT_EQ(TrySendRemoteCommand("paired again", FNames), "echo:paired again");
    EXPECT_EQ(FHandler.Commands(), (std::vector<std::string>{"plain one", "paired", "plain two",
                                                             std::string(MaxCommandLength, 'p'), "paired again"}));
    EXPECT_EQ(StartMutexCount(FNames), 1);
}

TEST_F(ShMemComTest, a_plain_requester_that_gave_up_never_hands_its_late_reply_to_the_next) {
    StartServer();
    // It posts the start semaphore as it leaves, while the client still answers it.
    EXPECT_EQ(PlainRequest(FNames, "slow", 50ms), std::nullopt);
    auto next = std::async(std::launch::async, [&] { return TrySendRemoteCommand("next", FNames, {3000ms, 3000ms}); });
    std::this_thread::sleep_for(100ms);
    FHandler.Release();
    EXPECT_EQ(next.get(), "echo:next");
    EXPECT_EQ(FHandler.Commands(), (std::vector<std::string>{"slow", "next"}));
    EXPECT_EQ(PlainRequest(FNames, "plain after"), "echo:plain after");
}

TEST(ShMemComStoppedClient, a_signal_left_by_a_plain_requester_that_gave_up_is_not_answered_again) {
    const TShMemNames names = UniqueTestNames();
    {
        TChildClient client(names);
        ASSERT_TRUE(client.Ready());
        ASSERT_TRUE(client.Stop());
        EXPECT_EQ(PlainRequest(names, "given up", 50ms), std::nullopt);
        // Overwrites the command nobody took yet and signals once more.
        auto second = std::async(std::launch::async, [&] { return PlainRequest(names, "second", 3000ms); });
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(client.Continue());
        EXPECT_EQ(second.get(), "echo:second");
        EXPECT_EQ(TrySendRemoteCommand("HISTORY", names, {3000ms, 2000ms}), "second|HISTORY");
    }
    UnlinkNames(names);
}

TEST_F(ShMemComTest, another_user_can_neither_send_nor_read) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a requester as another user";
    StartServer();
    ASSERT_EQ(TrySendRemoteCommand("secret", FNames), "echo:secret");
    auto outcome = InChild([&]() -> std::optional<std::string> {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return "setuid failed";
        std::string result;
        result += TrySendRemoteCommand("FOREGROUND", FNames) ? "replied," : "no reply,";
        result += ::shm_open(FNames.Mapping.c_str(), O_RDONLY, 0) >= 0 ? "block readable," : "block closed,";
        result += ::sem_open(FNames.ExecEvent.c_str(), 0) != SEM_FAILED ? "event open" : "event closed";
        return result;
    });
    EXPECT_EQ(outcome, "no reply,block closed,event closed");
    EXPECT_EQ(FHandler.Commands(), std::vector<std::string>{"secret"});
}

TEST(ShMemComNames, carry_prefix_and_suffix) {
    TShMemNames n = TShMemNames::Make("/quillback", ".1000");
    EXPECT_EQ(n.Mapping, "/quillback_File_Mapping.1000");
    EXPECT_EQ(n.StartMutex, "/quillback_Operation_Start_Mutex.1000");
    EXPECT_EQ(n.ExecEvent, "/quillback_Execute_Event.1000");
    EXPECT_EQ(n.DoneEvent, "/quillback_Done_Event.1000");
    EXPECT_EQ(TShMemNames::ForCurrentUser().Mapping, "/quillback_File_Mapping." + std::to_string(::geteuid()));
}

TEST(ShMemComFailure, logs_the_object_that_could_not_be_made_and_leaves_nothing) {
    struct TCase {
        int BadObject; // 0 mutex, 1 exec, 2 done, 3 mapping
        const char* Message;
    };
    const TCase cases[] = {
        {0, "unable to create GlobalMutex"},
        {1, "unable to create ExecEvent"},
        {2, "unable to create DoneEvent"},
        {3, "unable to create FileMapping"},
    };
    for (const TCase& c : cases) {
        qb::testing::TLogCapture log;
        TShMemNames names = UniqueTestNames();
        std::string* fields[] = {&names.StartMutex, &names.ExecEvent, &names.DoneEvent, &names.Mapping};
        *fields[c.BadObject] = "/no/such/place"; // a slash inside is not a valid object name
        bool called = false;
        {
            TShMemCom server(names, [&](const std::string&) {
                called = true;
                return std::string();
            });
            EXPECT_FALSE(server.Start()) << c.Message;
            EXPECT_FALSE(server.Running());
            EXPECT_EQ(log.LastMessage(), std::string("ERROR,All,TShMemCom.Execute,") + c.Message);
            for (int i = 0; i < 3; ++i) {
                sem_t* sem = ::sem_open(fields[i]->c_str(), 0);
                EXPECT_EQ(sem, SEM_FAILED) << c.Message << " left " << *fields[i];
                if (sem != SEM_FAILED) ::sem_close(sem);
            }
        }
        EXPECT_FALSE(called);
        UnlinkNames(names);
    }
}

} // namespace
} // namespace qb
