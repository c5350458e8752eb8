// The two web flows end to end against a local HTTP server, with completions handed to a queue the test
// drains, as the user interface does with its own thread: the blacklist refresh into the configuration
// file, and a banner image through the cache.

#include "base/ConfigFile.h"
#include "tests/support/HttpTestServer.h"
#include "web/Blacklist.h"
#include "web/ImageCache.h"
#include "web/WebDataSync.h"
#include "web/WebGet.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace qb {

// Status names in failure messages.
static void PrintTo(TWebStatus status, std::ostream* out) {
    *out << WebStatusName(status);
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::THttpTestRoute;
using test::THttpTestServer;
using R = test::THttpTestRoute;
namespace webpaths = test::webpaths;

// Stands in for the user interface's event queue.
class TMainQueue {
public:
    // Queues work under the lock and wakes one waiter; in these tests only the test thread takes
    // work off.
    void Post(std::function<void()> work) {
        std::lock_guard lock(FLock);
        FWork.push_back(std::move(work));
        FSignal.notify_one();
    }
    // Runs the next posted piece of work; false when none came in time.
    bool RunOne(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(FLock);
        // The predicate covers spurious wakeups and work posted before the wait began.
        if (!FSignal.wait_for(lock, timeout, [this] { return !FWork.empty(); })) return false;
        auto work = std::move(FWork.front());
        FWork.pop_front();
        // Unlocking before running lets the work, or a download thread, call Post without blocking
        // on FLock.
        lock.unlock();
        work();
        return true;
    }

private:
    std::mutex FLock;
    std::condition_variable FSignal;
    std::deque<std::function<void()>> FWork;
};

// Per-test scratch folder named by process id, suite and test, so concurrent runs and different
// tests never share files.
class TFolder {
public:
    TFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        FPath = fs::temp_directory_path() /
                ("qb-webflow-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        // Clears any folder left behind by an earlier run that did not finish.
        fs::remove_all(FPath);
        fs::create_directories(FPath);
    }
    ~TFolder() {
        std::error_code ec;
        // The error_code overload keeps a removal failure from throwing out of a destructor.
        fs::remove_all(FPath, ec);
    }
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

// Timeouts of at most 2.5 s end silent and endless replies well inside the 10-second RunOne wait;
// MaxBodySize caps the body.
THttpLimits QuickLimits(std::size_t maxBody) {
    THttpLimits limits;
    limits.ConnectTimeoutMs = 2000;
    limits.ReadTimeoutMs = 1000;
    limits.TotalTimeoutMs = 2500;
    limits.MaxBodySize = maxBody;
    return limits;
}

// Reads the whole file in binary so image bytes compare exactly.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Time is a public field that tests change directly, such as adding days to it.
class TFixedClock final : public ILocalClock {
public:
    TLocalTime Now() const override { return Time; }
    TLocalTime Time{2026, 5, 10, 12, 0, 0};
};

// One refresh as the main window runs it: start when due, store on the queue's thread.
std::unique_ptr<TWebGet> StartRefreshIfDue(TConfigFile& config, const ILocalClock& clock, TMainQueue& queue,
                                           const std::string& host) {
    // Returns null when not due, which the tests use to show that no request starts.
    if (!BlacklistSyncDue(config, clock)) return nullptr;
    return std::make_unique<TWebGet>(
        BlacklistAddress(host),
        [&](const TWebGetResult& result) {
            // The completion runs off the test thread, so storing is posted to the queue; result
            // is copied into the posted work so it outlives this call, while config and clock are
            // referenced and must outlive the queue run.
            queue.Post([&config, &clock, result] { StoreBlacklistResult(config, result, clock.Now()); });
        },
        QuickLimits(64 * 1024));
}

TEST(BlacklistRefresh, downloads_when_due_and_blocks_listed_servers) {
    THttpTestServer server;
    test::AddStandardWebRoutes(server, "10.0.0.*,\r\n192.168.1-5.7\r\n");
    TFolder dir;
    TConfigFile config(dir.Path() / "Quillback.Conf");
    TFixedClock clock;
    TMainQueue queue;

    // The store happens only when RunOne runs the posted work; until then config holds nothing
    // new.
    auto get = StartRefreshIfDue(config, clock, queue, server.BaseUrl());
    ASSERT_NE(get, nullptr);
    ASSERT_TRUE(queue.RunOne());
    EXPECT_EQ(server.RequestCount("GET", webpaths::Blacklist), 1u);

    // Reopening the file shows the result was saved to disk, not only changed in memory.
    TConfigFile saved(config.FileName());
    TWebDataList data = ReadWebDataSync(saved);
    EXPECT_EQ(data.Value(WebDataLastSyncDate), "20260510");
    EXPECT_TRUE(IsBlacklisted(data, "10.0.0.200"));
    EXPECT_TRUE(IsBlacklisted(data, "192.168.3.7"));
    EXPECT_FALSE(IsBlacklisted(data, "192.168.6.7"));

    // Synced today: the next start does not download.
    EXPECT_EQ(StartRefreshIfDue(saved, clock, queue, server.BaseUrl()), nullptr);
}

TEST(BlacklistRefresh, a_bad_reply_keeps_the_previous_list) {
    THttpTestServer server;
    test::AddStandardWebRoutes(server, "10.0.0.*");
    TFolder dir;
    TConfigFile config(dir.Path() / "Quillback.Conf");
    TFixedClock clock;
    TMainQueue queue;
    // The first refresh stores 10.0.0.* with sync date 20260510, the baseline that every bad reply
    // below must leave intact.
    auto first = StartRefreshIfDue(config, clock, queue, server.BaseUrl());
    ASSERT_TRUE(queue.RunOne());

    // A 500 status, a 70000-byte body over the 65536-byte limit, a reply held back past the
    // timeouts, and one that never ends.
    const THttpTestRoute badReplies[] = {
        R::Reply("text/plain", "9.9.9.9", 500),
        R::Reply("text/plain", std::string(70000, '9')),
        R::Reply("text/plain", "9.9.9.9").Silent(5s),
        R::Reply("text/plain", "").Endless(),
    };
    for (const THttpTestRoute& bad : badReplies) {
        server.SetRoute(std::string(webpaths::Blacklist), bad);
        // Two days forward each round leaves both stored dates more than a day behind, so each
        // round starts a download; the rounds run on the 12th, 14th, 16th and 18th.
        clock.Time.Day += 2; // long past both the sync and the last try
        auto get = StartRefreshIfDue(config, clock, queue, server.BaseUrl());
        ASSERT_NE(get, nullptr);
        ASSERT_TRUE(queue.RunOne());
        EXPECT_FALSE(get->Success());
        TWebDataList data = ReadWebDataSync(config);
        EXPECT_EQ(data.Value(WebDataBlacklist), "10.0.0.*");
        EXPECT_EQ(data.Value(WebDataLastSyncDate), "20260510");
        // Only the try date moves, to the hour of the current round.
        EXPECT_EQ(data.Value(WebDataLastTryDate), FormatTryDate(clock.Time));
        EXPECT_TRUE(IsBlacklisted(data, "10.0.0.1"));
        EXPECT_FALSE(IsBlacklisted(data, "9.9.9.9"));
    }
}

// The hoster banner: the cache first, a download only on a miss, then the cache again.
class TBanner {
public:
    TBanner(TImageCache& cache, TMainQueue& queue) : FCache(cache), FQueue(queue) {}

    // The file shown, or empty when nothing is cached yet.
    fs::path Show(const std::string& address, bool mayDownload) {
        // A hit returns the cached file at once and makes no request.
        fs::path file = FCache.Lookup(address);
        if (file.empty() && mayDownload) {
            // Releases any earlier download before the next one is created.
            FDownload.reset();
            FDownload = std::make_unique<TImageWebGet>(
                address,
                [this](const TImageWebGetResult& result) {
                    // Storing and the follow-up Show run on the queue's thread, so this banner
                    // must outlive the posted work.
                    FQueue.Post([this, result] {
                        FCache.Store(ByteSpan(result.Image.data(), result.Image.size()), result.Address,
                                     result.Extension);
                        // mayDownload is false here, so a store that leaves nothing in the cache
                        // cannot start yet another download from within the completion.
                        Shown = Show(result.Address, false);
                    });
                },
                QuickLimits(static_cast<std::size_t>(MaxImageSize)));
        }
        // Empty on a miss; the caller sees the image later through Shown once the queue runs the
        // completion.
        return file;
    }
    TImageWebGet* Download() const { return FDownload.get(); }
    // Set only when a completed download has been stored and looked up again.
    fs::path Shown;

private:
    TImageCache& FCache;
    TMainQueue& FQueue;
    std::unique_ptr<TImageWebGet> FDownload;
};

TEST(HosterBanner, a_deleted_cached_image_is_downloaded_again) {
    THttpTestServer server;
    test::AddStandardWebRoutes(server, "");
    TFolder dir;
    TImageCache cache(dir.Path() / ImageCacheIndexName);
    TMainQueue queue;
    TBanner banner(cache, queue);
    const std::string address = server.Url(webpaths::Jpeg);

    // The first call misses and starts the download.
    EXPECT_TRUE(banner.Show(address, true).empty());
    ASSERT_TRUE(queue.RunOne());
    ASSERT_FALSE(banner.Shown.empty());
    // The file takes the extension chosen from the reply's content type.
    EXPECT_EQ(banner.Shown.extension(), ".jpg");
    EXPECT_EQ(ReadText(banner.Shown), test::TestJpegBytes());

    // Cached: shown at once, no new request.
    EXPECT_EQ(banner.Show(address, true), banner.Shown);
    EXPECT_EQ(server.RequestCount("GET", webpaths::Jpeg), 1u);

    // A file deleted behind the cache's back must count as a miss, so a second GET follows.
    fs::remove(banner.Shown);
    EXPECT_TRUE(banner.Show(address, true).empty());
    ASSERT_TRUE(queue.RunOne());
    EXPECT_EQ(server.RequestCount("GET", webpaths::Jpeg), 2u);
    EXPECT_TRUE(fs::exists(banner.Shown));
    EXPECT_EQ(ReadText(banner.Shown), test::TestJpegBytes());
}

TEST(HosterBanner, bad_replies_store_nothing_and_the_previous_image_stays) {
    THttpTestServer server;
    TFolder dir;
    TImageCache cache(dir.Path() / ImageCacheIndexName);
    TMainQueue queue;
    TBanner banner(cache, queue);
    const std::string address = server.Url("/banner");
    // Seeds the cache with a valid PNG under the first address.
    server.SetRoute("/banner", R::Reply("image/png", test::TestPngBytes()));
    banner.Show(address, true);
    ASSERT_TRUE(queue.RunOne());
    const fs::path previous = banner.Shown;
    ASSERT_FALSE(previous.empty());

    // Each bad reply with the status its download must end with: 51201 bytes is one over the image
    // limit, a GIF type, a body longer than the 10 bytes announced, a held reply, an endless one
    // and a 404.
    const std::pair<THttpTestRoute, TWebStatus> badReplies[] = {
        {R::Reply("image/png", std::string(51201, 'p')), wsBadLength},
        {R::Reply("image/gif", "GIF89a"), wsWrongType},
        {R::Reply("image/png", std::string(60000, 'p')).Announcing(10).WithoutLengthOnGet(), wsTooLarge},
        {R::Reply("image/png", test::TestPngBytes()).Silent(5s), wsTimeout},
        {R::Reply("image/png", "").Announcing(100).Endless(), wsNeverEnding},
        {R::Reply("image/png", "gone", 404), wsHttpStatus},
    };
    const std::string other = server.Url("/other");
    for (const auto& [route, status] : badReplies) {
        // The cached address stays; a new address with a bad reply gets nothing.
        server.SetRoute("/other", route);
        // A different address each round, so the first cached entry can be checked as untouched.
        EXPECT_TRUE(banner.Show(other, true).empty());
        // Waits on the download itself because a failure posts nothing, which the 50 ms RunOne
        // below confirms.
        ASSERT_TRUE(banner.Download()->WaitFor(10s));
        EXPECT_EQ(banner.Download()->Status(), status) << WebStatusName(banner.Download()->Status());
        EXPECT_FALSE(queue.RunOne(50ms));
        EXPECT_TRUE(cache.Lookup(other).empty());
        EXPECT_EQ(cache.Lookup(address), previous);
        EXPECT_EQ(ReadText(previous), test::TestPngBytes());
    }
}

} // namespace
} // namespace qb
