/*
 * Checks the two downloaders against a local HTTP test server: TWebGet fetches text, and
 * TImageWebGet sends HEAD first and a GET only when the announced size and type pass. Each run
 * ends through the completion callback or WaitFor, after which Status, Success and Text report the
 * outcome. Cases cover refused, oversized, slow and endless replies, that creating a download
 * never blocks its creator, that destruction cancels, and which failures are logged.
 */
#include "web/WebGet.h"

#include "tests/support/HttpTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>

namespace qb {

// Status names in failure messages.
static void PrintTo(TWebStatus status, std::ostream* out) {
    *out << WebStatusName(status);
}

namespace {

using namespace std::chrono_literals;
using test::THttpTestRoute;
using test::THttpTestServer;
using R = test::THttpTestRoute;
namespace webpaths = test::webpaths;

// Short limits so slow and endless replies end quickly; connecting on loopback is instant.
THttpLimits QuickLimits(std::size_t maxBody) {
    // Connect allows 2 s, each read 1 s and the whole request 2.5 s, so a reply held back for 5 s
    // ends as a timeout well inside DoneWithin.
    THttpLimits limits;
    limits.ConnectTimeoutMs = 2000;
    limits.ReadTimeoutMs = 1000;
    limits.TotalTimeoutMs = 2500;
    limits.MaxBodySize = maxBody;
    return limits;
}

// Upper bound for every wait, so a hang fails the test instead of stalling the suite.
constexpr auto DoneWithin = 10s;

TEST(ImageContentType, decides_the_extension) {
    struct {
        const char* Type;
        const char* Extension;
    } cases[] = {
        {"image/jpeg", ".jpg"}, {"IMAGE/JPG", ".jpg"}, {"Image/Png", ".png"}, {"image/png; charset=binary", ".png"},
        {"image/gif", ""},      {"image/pngx", ""},    {"text/html", ""},     {"", ""}};
    // Expected: case is ignored, parameters after ';' are ignored, jpg counts as jpeg, and only
    // JPEG and PNG get an extension; GIF, near-misses and empty get none.
    for (const auto& c : cases)
        EXPECT_EQ(ImageExtensionForContentType(c.Type), c.Extension) << c.Type;
}

TEST(WebGet, fetches_text_with_the_client_user_agent) {
    THttpTestServer server;
    test::AddStandardWebRoutes(server, "10.0.0.*,192.168.1-5.7");
    std::promise<TWebGetResult> completed;
    // No limits are passed here, so the limits argument takes its default.
    TWebGet get(server.Url(webpaths::Blacklist), [&](const TWebGetResult& r) { completed.set_value(r); });
    auto future = completed.get_future();
    // The completion fires on another thread; the promise carries its result back to the test.
    ASSERT_EQ(future.wait_for(DoneWithin), std::future_status::ready);
    TWebGetResult result = future.get();
    EXPECT_TRUE(result.Success);
    EXPECT_EQ(result.Status, wsOk);
    EXPECT_EQ(result.Text, "10.0.0.*,192.168.1-5.7");
    EXPECT_EQ(result.Address, server.Url(webpaths::Blacklist));
    // After completion the object reports the same outcome to later queries.
    ASSERT_TRUE(get.WaitFor(DoneWithin));
    EXPECT_TRUE(get.Success());
    EXPECT_EQ(get.Text(), result.Text);
    EXPECT_EQ(server.LastUserAgent(), "QbClient v2.0.33.7");
    // Exactly one request, so a success makes no retry.
    EXPECT_EQ(server.RequestCount("GET", webpaths::Blacklist), 1u);
}

// One failing reply and the status it must end with.
struct TTextFailureCase {
    const char* Name;
    THttpTestRoute Route;
    TWebStatus Expected;
};

void PrintTo(const TTextFailureCase& c, std::ostream* out) {
    *out << c.Name;
}

class WebGetFailure : public ::testing::TestWithParam<TTextFailureCase> {};

TEST_P(WebGetFailure, ends_with_its_status_and_no_text) {
    const TTextFailureCase& c = GetParam();
    THttpTestServer server;
    server.SetRoute("/list", c.Route);
    std::promise<TWebGetResult> completed;
    const auto started = std::chrono::steady_clock::now();
    TWebGet get(
        server.Url("/list"), [&](const TWebGetResult& r) { completed.set_value(r); }, QuickLimits(1000));
    auto future = completed.get_future();
    ASSERT_EQ(future.wait_for(DoneWithin), std::future_status::ready);
    TWebGetResult result = future.get();
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.Status, c.Expected) << WebStatusName(result.Status);
    EXPECT_TRUE(result.Text.empty());
    // Under 8 s shows that the short limits, not the server's 5-second hold, ended the request.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

// Oversize must be caught both when the length is announced and when it is only found while
// reading the body.
INSTANTIATE_TEST_SUITE_P(
    Replies, WebGetFailure,
    ::testing::Values(TTextFailureCase{"not_found", R::Reply("text/html", "no", 404), wsHttpStatus},
                      TTextFailureCase{"server_error", R::Reply("", "1.2.3.4", 500), wsHttpStatus},
                      TTextFailureCase{"oversized_announced", R::Reply("text/plain", std::string(5000, 'x')),
                                       wsTooLarge},
                      TTextFailureCase{"oversized_unannounced",
                                       R::Reply("text/plain", std::string(5000, 'x')).WithoutLengthOnGet(), wsTooLarge},
                      TTextFailureCase{"silent", R::Reply("text/plain", "1.2.3.4").Silent(5s), wsTimeout},
                      TTextFailureCase{"never_ending", R::Reply("text/plain", "").Endless(), wsNeverEnding}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(WebGet, unreachable_and_non_web_addresses_fail) {
    struct {
        std::string Address;
        TWebStatus Expected;
    } cases[] = {{"file:///etc/passwd", wsBadAddress},
                 {"ftp://127.0.0.1/list", wsBadAddress},
                 {"not an address", wsNetworkError},
                 {"", wsBadAddress}};
    // A port nobody listens on: a server started and stopped again.
    std::string closedPort;
    {
        // Starting and then stopping a server leaves a port that refuses connections.
        THttpTestServer gone;
        closedPort = gone.Url("/list");
    }
    for (const auto& c : cases) {
        // A null completion is allowed; the outcome is read through WaitFor and Status instead.
        TWebGet get(c.Address, nullptr, QuickLimits(1000));
        ASSERT_TRUE(get.WaitFor(DoneWithin));
        EXPECT_FALSE(get.Success()) << c.Address;
        // Text that is not an address may be rejected while parsing or fail on connecting, so
        // either status passes.
        EXPECT_TRUE(get.Status() == c.Expected || (c.Expected == wsNetworkError && get.Status() == wsBadAddress))
            << c.Address << " " << WebStatusName(get.Status());
    }
    TWebGet refused(closedPort, nullptr, QuickLimits(1000));
    ASSERT_TRUE(refused.WaitFor(DoneWithin));
    EXPECT_EQ(refused.Status(), wsNetworkError);
}

TEST(WebGet, never_blocks_its_creator_and_cancels_on_destruction) {
    THttpTestServer server;
    server.SetRoute("/slow", R::Reply("text/plain", "late").Silent(5s));
    bool called = false;
    const auto started = std::chrono::steady_clock::now();
    auto get = std::make_unique<TWebGet>(server.Url("/slow"), [&](const TWebGetResult&) { called = true; });
    // Construction must return within 500 ms although the reply is held for 5 s, so the request
    // runs off the creator's thread.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    EXPECT_FALSE(get->Done());
    // The request has reached the server, which holds its answer back.
    ASSERT_TRUE(testing::WaitUntil([&] { return server.RequestCount("GET", "/slow") == 1; }));
    const auto freeing = std::chrono::steady_clock::now();
    // Destroying mid-request must return in under 2 s and must not call the completion.
    get.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - freeing, 2s);
    EXPECT_FALSE(called);
}

TEST(WebGet, may_be_destroyed_from_its_completion) {
    THttpTestServer server;
    test::AddStandardWebRoutes(server, "1.2.3.4");
    std::unique_ptr<TWebGet> get;
    std::mutex lock;
    std::promise<void> destroyed;
    {
        // Holding the lock until get is assigned keeps the completion, which takes the same lock,
        // from resetting get before it holds the object.
        std::lock_guard hold(lock);
        get = std::make_unique<TWebGet>(server.Url(webpaths::Blacklist), [&](const TWebGetResult&) {
            {
                std::lock_guard inner(lock); // `get` is assigned before this runs
                // Destroying the object from inside its own completion must work; the promise
                // signals that it returned.
                get.reset();
            }
            destroyed.set_value();
        });
    }
    ASSERT_EQ(destroyed.get_future().wait_for(DoneWithin), std::future_status::ready);
    EXPECT_EQ(get, nullptr);
}

// ---- Images ----

struct TImageCase {
    const char* Name;
    THttpTestRoute Route;
    TWebStatus Expected;
    const char* Extension; // when Expected is wsOk
    std::size_t Gets;      // GET requests the download makes
};

void PrintTo(const TImageCase& c, std::ostream* out) {
    *out << c.Name;
}

class ImageWebGet : public ::testing::TestWithParam<TImageCase> {};

TEST_P(ImageWebGet, head_then_get_by_size_and_type) {
    const TImageCase& c = GetParam();
    THttpTestServer server;
    server.SetRoute("/img", c.Route);
    std::promise<TImageWebGetResult> completed;
    auto future = completed.get_future();
    TImageWebGet get(
        server.Url("/img"), [&](const TImageWebGetResult& r) { completed.set_value(r); },
        [] {
            // The body limit is the image size limit, so sizes above it announced by HEAD are
            // refused.
            THttpLimits limits = QuickLimits(static_cast<std::size_t>(MaxImageSize));
            return limits;
        }());
    ASSERT_TRUE(get.WaitFor(DoneWithin));
    EXPECT_EQ(get.Status(), c.Expected) << WebStatusName(get.Status());
    // Every case sends exactly one HEAD; Gets counts the GETs, zero when HEAD already refused or
    // timed out.
    EXPECT_EQ(server.RequestCount("HEAD", "/img"), 1u);
    EXPECT_EQ(server.RequestCount("GET", "/img"), c.Gets);
    if (c.Expected == wsOk) {
        ASSERT_EQ(future.wait_for(DoneWithin), std::future_status::ready);
        TImageWebGetResult result = future.get();
        EXPECT_EQ(result.Extension, c.Extension);
        EXPECT_EQ(std::string(result.Image.begin(), result.Image.end()), c.Route.Body);
        EXPECT_EQ(result.Address, server.Url("/img"));
    } else {
        // Failures never call the completion; 100 ms with no result stands for that.
        EXPECT_EQ(future.wait_for(100ms), std::future_status::timeout);
    }
}

// Worked bound: 51200 bytes is accepted and 51201 refused as wsBadLength after HEAD alone, as are
// an empty body and a missing length on HEAD. A GET happens only when HEAD passes, so
// get_longer_than_announced and never_ending count one GET while slow counts none because HEAD
// itself timed out.
INSTANTIATE_TEST_SUITE_P(
    Replies, ImageWebGet,
    ::testing::Values(
        TImageCase{"png", R::Reply("image/png", test::TestPngBytes()), wsOk, ".png", 1},
        TImageCase{"jpeg", R::Reply("image/jpeg", test::TestJpegBytes()), wsOk, ".jpg", 1},
        TImageCase{"jpg_upper_case", R::Reply("IMAGE/JPG", test::TestJpegBytes()), wsOk, ".jpg", 1},
        TImageCase{"largest", R::Reply("image/png", std::string(51200, 'p')), wsOk, ".png", 1},
        TImageCase{"one_byte_too_large", R::Reply("image/png", std::string(51201, 'p')), wsBadLength, "", 0},
        TImageCase{"empty", R::Reply("image/png", ""), wsBadLength, "", 0},
        TImageCase{"no_length", R::Reply("image/png", test::TestPngBytes()).WithoutLengthOnHead(), wsBadLength, "", 0},
        TImageCase{"gif", R::Reply("image/gif", "GIF89a"), wsWrongType, "", 0},
        TImageCase{"no_type", R::Reply("", test::TestPngBytes()), wsWrongType, "", 0},
        TImageCase{"missing", R::Reply("image/png", "x", 404), wsHttpStatus, "", 0},
        TImageCase{"get_longer_than_announced",
                   R::Reply("image/png", std::string(60000, 'p')).Announcing(100).WithoutLengthOnGet(), wsTooLarge, "",
                   1},
        TImageCase{"slow", R::Reply("image/png", test::TestPngBytes()).Silent(5s), wsTimeout, "", 0},
        TImageCase{"never_ending", R::Reply("image/png", "").Announcing(1000).Endless(), wsNeverEnding, "", 1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ImageWebGet, server_faults_are_logged_and_refusals_are_silent) {
    THttpTestServer server;
    test::AddStandardWebRoutes(server, "");
    // Captures log messages for the checks below.
    testing::TLogCapture log;
    {
        TImageWebGet gif(server.Url(webpaths::Gif), nullptr, QuickLimits(51200));
        TImageWebGet big(server.Url(webpaths::OversizedPng), nullptr, QuickLimits(51200));
        ASSERT_TRUE(gif.WaitFor(DoneWithin));
        ASSERT_TRUE(big.WaitFor(DoneWithin));
        EXPECT_EQ(gif.Status(), wsWrongType);
        EXPECT_EQ(big.Status(), wsBadLength);
    }
    // A wrong type and an oversized image are refusals and log nothing.
    EXPECT_TRUE(log.Messages().empty());
    {
        TImageWebGet missing(server.Url(webpaths::Missing), nullptr, QuickLimits(51200));
        ASSERT_TRUE(missing.WaitFor(DoneWithin));
    }
    // A 404 counts as a server fault: exactly one warning naming the address and the status code.
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_TRUE(log.LastMessage().starts_with("WARNING,All,TImageWebGet.Execute,Exception EWebGet: " +
                                              server.Url(webpaths::Missing)))
        << log.LastMessage();
    EXPECT_NE(log.LastMessage().find("404"), std::string::npos);
}

} // namespace
} // namespace qb
