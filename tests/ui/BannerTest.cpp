// The hoster banner end to end: a voice server that names a banner on the web host stand-in, the main
// window downloading it, keeping it in the image cache and showing it again from there.

#include "platform/Clock.h"
#include "server/VoiceServer.h"
#include "server/WebServer.h"
#include "tests/support/HttpTestServer.h"
#include "tests/ui/MainFormFixture.h"
#include "ui/HosterBanner.h"
#include "web/ImageCache.h"

#include <QImage>
#include <QPixmap>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;
using testing::WaitUntil;

constexpr const char* HosterLink = "http://hoster.example/";

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class BannerTest : public testing::MainFormTest {
protected:
    BannerTest() {
        server::TWebServerOptions options;
        options.ListenPort = 0; // the built-in banner at /banner.png
        FWeb = std::make_unique<server::TWebServer>(options, [this](const std::string& line) {
            std::lock_guard lock(FWebLogLock);
            FWebLog.push_back(line);
        });
        FWeb->Start();
    }
    ~BannerTest() override {
        if (FVoice) FVoice->Stop(100);
        for (auto& other : FOtherVoices)
            other->Stop(100);
    }

    // A started voice server whose logins name `bannerUrl` (none when empty).
    static std::unique_ptr<server::TVoiceServer> VoiceServer(const std::string& bannerUrl) {
        server::TServerConfig config = server::DefaultServerConfig();
        config.ListenPort = 0;
        config.HosterGfxUrl = bannerUrl;
        config.HosterLink = HosterLink;
        auto voice = std::make_unique<server::TVoiceServer>(config, server::TServerState{}, TMonotonicClock::Instance(),
                                                            nullptr);
        voice->Start();
        return voice;
    }
    // The voice server of ConnectAs; its logins name `bannerPath` on the web host.
    void StartVoiceServer(const std::string& bannerPath) { FVoice = VoiceServer(FWeb->BaseUrl() + bannerPath); }
    // Another voice server, for ConnectTo.
    server::TVoiceServer& OtherVoiceServer(const std::string& bannerUrl) {
        FOtherVoices.push_back(VoiceServer(bannerUrl));
        return *FOtherVoices.back();
    }
    std::string BannerUrl() const { return FWeb->BaseUrl() + std::string(server::BuiltInBannerPath); }

    static void ConnectTo(TMainForm& form, server::TVoiceServer& voice, const std::string& nickname) {
        form.ConnectInfo.Address = "127.0.0.1:" + std::to_string(voice.LocalAddress().Port());
        form.ConnectInfo.Nickname = nickname;
        form.ConnectInfo.Anonymous = true;
        ASSERT_TRUE(form.ConnectToServer(false));
        ASSERT_TRUE(WaitUntil([&] { return Connected(form); }, 10000));
    }
    void ConnectAs(TMainForm& form, const std::string& nickname) { ConnectTo(form, *FVoice, nickname); }

    static void Disconnect(TMainForm& form) {
        form.Client().Disconnect();
        ASSERT_TRUE(WaitUntil([&] { return form.StatusText(0) == QStringLiteral("已断开"); }, 5000));
    }

    // Requests of `method` for `path` the web host logged.
    std::size_t WebRequests(const std::string& method, const std::string& path) {
        const std::string wanted = "\"" + method + " " + path + " ";
        std::lock_guard lock(FWebLogLock);
        std::size_t count = 0;
        for (const std::string& line : FWebLog)
            count += line.find(wanted) != std::string::npos ? 1 : 0;
        return count;
    }

    std::vector<TImageCacheLine> CacheLines() const {
        std::vector<TImageCacheLine> lines;
        for (const std::string& line : ParseImageCacheIndex(ReadAll(FDir / ImageCacheIndexName)))
            if (auto split = SplitImageCacheLine(line)) lines.push_back(*split);
        return lines;
    }

    static bool BannerShown(TMainForm& form) {
        return form.HosterBanner()->BannerHeight() > 0 && !form.HosterBanner()->pixmap().isNull();
    }

    std::unique_ptr<server::TWebServer> FWeb;
    std::unique_ptr<server::TVoiceServer> FVoice;
    std::vector<std::unique_ptr<server::TVoiceServer>> FOtherVoices;
    std::mutex FWebLogLock;
    std::vector<std::string> FWebLog;
};

TEST_F(BannerTest, TheBannerIsDownloadedOnceAndThenShownFromTheCache) {
    StartVoiceServer(std::string(server::BuiltInBannerPath));
    auto form = MakeForm();
    ConnectAs(*form, "Banner1");
    ASSERT_TRUE(WaitUntil([&] { return BannerShown(*form); }, 10000));
    THosterBanner* banner = form->HosterBanner();
    EXPECT_FALSE(banner->isHidden());
    EXPECT_EQ(banner->BannerHeight(), 40);
    // The picture is the one drawn by the web host: a light ring on a darker background.
    const QImage shown = banner->pixmap().toImage();
    ASSERT_EQ(shown.size(), QSize(200, 40));
    EXPECT_EQ(shown.pixel(20, 8), qRgb(250, 250, 250));
    EXPECT_LT(qRed(shown.pixel(20, 20)), 100);

    // The cache holds exactly that file under the banner's address.
    const std::vector<TImageCacheLine> lines = CacheLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Address, BannerUrl());
    const fs::path file = lines[0].Path;
    EXPECT_EQ(file.parent_path(), FDir);
    EXPECT_EQ(file.extension(), ".png");
    EXPECT_EQ(ReadAll(file), server::BuiltInBannerPng());

    // With a link, a click opens it.
    QTest::mouseClick(banner, Qt::LeftButton, {}, QPoint(0, 0) + QPoint(0, banner->height() / 2));
    ASSERT_EQ(Opened.size(), 1);
    EXPECT_EQ(Opened[0].toString(), QString::fromLatin1(HosterLink));

    // A second connection shows it at once from the cache.
    Disconnect(*form);
    EXPECT_TRUE(banner->isHidden());
    ConnectAs(*form, "Banner2");
    EXPECT_TRUE(BannerShown(*form));

    // So does the next start of the program, from the cache on disk.
    form.reset();
    auto next = MakeForm();
    ConnectAs(*next, "Banner3");
    EXPECT_TRUE(BannerShown(*next));
    EXPECT_EQ(CacheLines().size(), 1u);

    FWeb->Stop(); // joins the connection threads: every request is logged
    EXPECT_EQ(WebRequests("HEAD", std::string(server::BuiltInBannerPath)), 1u);
    EXPECT_EQ(WebRequests("GET", std::string(server::BuiltInBannerPath)), 1u);
}

TEST_F(BannerTest, ABannerTheWebHostLacksShowsNothingAndCachesNothing) {
    StartVoiceServer("/missing.png");
    auto form = MakeForm();
    ConnectAs(*form, "NoBanner");
    ASSERT_TRUE(WaitUntil([&] { return WebRequests("HEAD", "/missing.png") == 1; }, 10000));
    // Time for a wrongly taken reply to reach the window.
    WaitUntil([] { return false; }, 300);
    EXPECT_TRUE(form->HosterBanner()->isHidden());
    EXPECT_EQ(form->HosterBanner()->BannerHeight(), 0);
    EXPECT_TRUE(CacheLines().empty());
    EXPECT_EQ(WebRequests("GET", "/missing.png"), 0u);
}

// Banners on a web host that keeps the first server's picture waiting, and answers the second's at once.
class BannerRaceTest : public BannerTest {
protected:
    static constexpr std::chrono::milliseconds SlowReply{1500};
    BannerRaceTest() { test::AddStandardWebRoutes(FSlowWeb, "", SlowReply); }

    std::string Url(std::string_view path) const { return FSlowWeb.Url(path); }
    // Until the first server's picture has long arrived.
    static void OutwaitTheSlowReply() {
        WaitUntil([] { return false; }, static_cast<int>(SlowReply.count()) + 1000);
    }
    // The test pictures differ in size: 1x1 (PNG) and 2x2 (JPEG).
    static QSize Shown(TMainForm& form) { return BannerShown(form) ? form.HosterBanner()->pixmap().size() : QSize(); }

    test::THttpTestServer FSlowWeb;
};

TEST_F(BannerRaceTest, ANewServersBannerIsFetchedAtOnceAndTheOldDownloadPaintsNothing) {
    server::TVoiceServer& first = OtherVoiceServer(Url(test::webpaths::SlowPng));
    server::TVoiceServer& second = OtherVoiceServer(Url(test::webpaths::Jpeg));
    auto form = MakeForm();
    ConnectTo(*form, first, "Hasty");
    ASSERT_TRUE(WaitUntil([&] { return FSlowWeb.RequestCount("HEAD", test::webpaths::SlowPng) == 1; }, 5000));
    Disconnect(*form);
    ConnectTo(*form, second, "Hasty");

    ASSERT_TRUE(WaitUntil([&] { return BannerShown(*form); }, 5000));
    EXPECT_EQ(Shown(*form), QSize(2, 2));
    OutwaitTheSlowReply();
    EXPECT_EQ(Shown(*form), QSize(2, 2));
    EXPECT_EQ(FSlowWeb.RequestCount("GET", test::webpaths::Jpeg), 1u);
}

TEST_F(BannerRaceTest, APictureArrivingAfterItsServerWasLeftIsNotShownOnTheNextOne) {
    server::TVoiceServer& first = OtherVoiceServer(Url(test::webpaths::SlowPng));
    server::TVoiceServer& plain = OtherVoiceServer("");
    auto form = MakeForm();
    ConnectTo(*form, first, "Mover");
    ASSERT_TRUE(WaitUntil([&] { return FSlowWeb.RequestCount("HEAD", test::webpaths::SlowPng) == 1; }, 5000));
    Disconnect(*form);
    ConnectTo(*form, plain, "Mover");

    OutwaitTheSlowReply();
    EXPECT_TRUE(form->HosterBanner()->isHidden());
    EXPECT_EQ(Shown(*form), QSize());
}

} // namespace
} // namespace qb
