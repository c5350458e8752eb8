// The client's reach into the system (name resolution, its worker threads' priority, the driver behind
// codec 4), each with a fake in place of the real service.

#include "protocol/Client.h"
#include "server/VoiceServer.h"
#include "sound/AcmCelp.h"
#include "tests/support/CallbackRecorder.h"
#include "tests/support/LogCapture.h"
#include "voice/VoiceEngine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <netdb.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qb {
namespace {

using TRecorder = qb::testing::TCallbackRecorder;

// Tests the client's system-facing hooks by replacing them in TClientPlatform: the resolver, the
// thread-priority call and the codec driver. Each fake notes how it was called, and the tests
// check the client's result code, the log lines it writes and the codecs it allows. Request builds
// the open request these tests share, with a fixed nickname.
TOpenRequest Request(const std::string& host, std::uint16_t port) {
    TOpenRequest r;
    r.Host = host;
    r.Port = port;
    r.Nickname = "probe";
    return r;
}

TEST(ClientResolve, each_resolver_error_gives_its_result_code) {
    struct Case {
        const char* Name;
        int Error;
        std::int32_t Result;
    } cases[] = {
        {"EAI_NONAME", EAI_NONAME, -14}, {"EAI_AGAIN", EAI_AGAIN, -14},     {"EAI_NODATA", EAI_NODATA, -14},
        {"EAI_FAIL", EAI_FAIL, -14},     {"EAI_SERVICE", EAI_SERVICE, -16}, {"EAI_MEMORY", EAI_MEMORY, -16},
        {"EAI_SYSTEM", EAI_SYSTEM, -16}, {"EAI_FAMILY", EAI_FAMILY, -16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> asked;
        TClientPlatform platform = VoiceClientPlatform();
        // The fake notes host and port and fails with the row's resolver error; Open must ask
        // exactly once and turn that error into the row's result code without any record or error
        // text.
        platform.Resolve = [&](const std::string& host, std::uint16_t port, int& error) -> std::optional<TNetAddress> {
            asked.push_back(host + ":" + std::to_string(port));
            error = c.Error;
            return std::nullopt;
        };
        TRecorder recorder;
        TClient client(recorder.Sink(), AllClientOptions, TMonotonicClock::Instance(), platform);
        std::string errorText;
        EXPECT_EQ(client.Open(Request("voice.example", 8767), errorText), c.Result);
        EXPECT_EQ(asked, std::vector<std::string>{"voice.example:8767"});
        // A failed resolve leaves the client idle, ready for another Open.
        EXPECT_EQ(client.State(), clsIdle);
        EXPECT_TRUE(errorText.empty());
        EXPECT_TRUE(recorder.Types().empty());
    }
}

// Stands in for the system's priority call: answers `grant` and notes the calling threads.
class TPriorityProbe {
public:
    explicit TPriorityProbe(bool grant) : FGrant(grant) {}
    std::function<bool()> Fake() {
        // The closure holds this, so the probe must outlive any client it is given to.
        return [this] {
            std::lock_guard lock(FLock);
            FCallers.push_back(std::this_thread::get_id());
            // Notifying under the lock wakes WaitForCallers as soon as enough threads have called.
            FChanged.notify_all();
            return FGrant;
        };
    }
    std::vector<std::thread::id> WaitForCallers(std::size_t count) {
        std::unique_lock lock(FLock);
        // Gives up after 10 seconds and returns whatever was noted, so callers check the size
        // themselves.
        FChanged.wait_for(lock, std::chrono::seconds(10), [&] { return FCallers.size() >= count; });
        return FCallers;
    }

private:
    const bool FGrant;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::thread::id> FCallers;
};

const std::string ReadSource = "TClientReadThread.Execute";
const std::string WriteSource = "TClientWriteThread.Execute";
const std::string EventSource = "TClientEventThread.Execute";

// Keeps only lines mentioning priority and sorts them, since the worker threads log in no fixed
// order.
std::vector<std::string> RefusalLines(const qb::testing::TLogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& message : log.Messages())
        if (message.find("priority") != std::string::npos) lines.push_back(message);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string RefusalLine(const std::string& source) {
    // Refusal line as the capture stores it: level, category, source and text separated by commas.
    return "DEBUG,All," + source + ",highest priority refused, running at normal priority";
}

TEST(ClientThreadPriority, every_worker_thread_asks_and_a_refusal_is_logged_once) {
    // Without the transport option only two callers are awaited, and the expected refusals name
    // only the event and write threads.
    struct Case {
        const char* Name;
        std::uint8_t Options;
        bool Grant;
        std::size_t Threads;
        std::vector<std::string> Logged; // sorted
    } cases[] = {
        {"refused, with transport",
         AllClientOptions,
         false,
         3,
         {RefusalLine(EventSource), RefusalLine(ReadSource), RefusalLine(WriteSource)}},
        {"granted, with transport", AllClientOptions, true, 3, {}},
        {"refused, without transport",
         coResend | coKeepAlive,
         false,
         2,
         {RefusalLine(EventSource), RefusalLine(WriteSource)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        qb::testing::TLogCapture log;
        TPriorityProbe probe(c.Grant);
        TClientPlatform platform = VoiceClientPlatform();
        platform.RaiseThreadPriority = probe.Fake();
        std::vector<std::thread::id> callers;
        {
            TRecorder recorder;
            TClient client(recorder.Sink(), c.Options, TMonotonicClock::Instance(), platform);
            // Only construction is needed, since each worker asks for priority as it starts.
            callers = probe.WaitForCallers(c.Threads);
        } // joins the threads: every line they log is written
        ASSERT_EQ(callers.size(), c.Threads);
        std::set<std::thread::id> distinct(callers.begin(), callers.end());
        EXPECT_EQ(distinct.size(), c.Threads) << "each thread asks once, for itself";
        // No call came from the test thread, so each worker raised its own priority rather than
        // the constructor doing it.
        EXPECT_EQ(distinct.count(std::this_thread::get_id()), 0u);
        EXPECT_EQ(RefusalLines(log), c.Logged);
    }
}

TEST(ClientThreadPriority, a_client_whose_threads_were_refused_still_logs_in) {
    server::TServerConfig config = server::DefaultServerConfig();
    config.ListenPort = 0;
    server::TVoiceServer server(config, server::TServerState{}, TMonotonicClock::Instance(), nullptr);
    server.Start();
    TPriorityProbe probe(false);
    TClientPlatform platform = VoiceClientPlatform();
    platform.RaiseThreadPriority = probe.Fake();
    TRecorder recorder;
    {
        TClient client(recorder.Sink(), AllClientOptions, TMonotonicClock::Instance(), platform);
        std::string errorText;
        ASSERT_EQ(client.Open(Request("127.0.0.1", server.LocalAddress().Port()), errorText), 0);
        // LoginStep3 out (write thread), the login data in (read thread) and handled (event thread).
        EXPECT_TRUE(recorder.WaitFor(cb_initDone, 10000));
        EXPECT_EQ(client.State(), clsConnected);
        // All three workers asked and were refused, yet the login above completed and the client
        // reached clsConnected.
        EXPECT_EQ(probe.WaitForCallers(3).size(), 3u);
        client.Disconnect();
    }
    server.Stop(100);
}

// A machine without the codec-4 driver: every stream fails to open.
class TMissingCelpDriver final : public TAcmDriver {
public:
    // Counts every attempt and fails it with AcmNoDriver, as on a system lacking the driver.
    int Open(const TWaveFormatEx&, const TWaveFormatEx&, std::unique_ptr<TAcmStream>&) override {
        ++Opens;
        return AcmNoDriver;
    }
    int Opens = 0;
};

TEST(ClientCodecs, codec_4_is_allowed_offline_exactly_when_celp_works) {
    TMissingCelpDriver missing;
    struct Case {
        const char* Name;
        TAcmDriver* Driver;
        bool Celp;
    } cases[] = {{"built-in driver", nullptr, true}, {"no driver", &missing, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A null driver keeps the platform's built-in one, with which CELP is expected to be
        // available.
        TClientPlatform platform = VoiceClientPlatform(c.Driver);
        TRecorder recorder;
        TClient client(recorder.Sink(), AllClientOptions, TMonotonicClock::Instance(), platform);
        ASSERT_EQ(client.CelpAvailable(), c.Celp);
        EXPECT_EQ(client.CodecAllowed(4), c.Celp);
        // Codecs 0 to 12 other than 4 are allowed whatever the driver; 13 lies past that range.
        for (std::uint16_t codec = 0; codec <= 12; ++codec) {
            if (codec == 4) continue;
            EXPECT_TRUE(client.CodecAllowed(codec)) << codec;
        }
        EXPECT_FALSE(client.CodecAllowed(13));
    }
    // The count shows the client probed CELP through the driver passed in the platform.
    EXPECT_GT(missing.Opens, 0) << "the client's CELP convertors use the driver it was given";
}

} // namespace
} // namespace qb
