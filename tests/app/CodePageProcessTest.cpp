// Chinese names and messages between real headless clients and servers, with the bytes on the wire
// checked against the code page the peers speak (GBK unless chosen otherwise).

#include "server/VoiceServer.h"
#include "state/Flags.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreeUdpPort.h"
#include "tests/support/UdpLossyProxy.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

using testing::TChildProcess;

using TBytes = std::vector<std::uint8_t>;
using TDatagrams = std::vector<TBytes>;

// The code pages' own tables (iconv -t GBK / -t BIG5), not this program's output.
const TBytes GbkZhangSan{0xD5, 0xC5, 0xC8, 0xFD};                                                // 张三
const TBytes GbkLiSi{0xC0, 0xEE, 0xCB, 0xC4};                                                    // 李四
const TBytes GbkHello{0xC4, 0xE3, 0xBA, 0xC3, 0xCA, 0xC0, 0xBD, 0xE7};                           // 你好世界
const TBytes GbkLobby{0xB4, 0xF3, 0xCC, 0xFC};                                                   // 大厅
const TBytes GbkChat{0xCF, 0xD0, 0xC1, 0xC4};                                                    // 闲聊
const TBytes GbkServer{0xB2, 0xE2, 0xCA, 0xD4, 0xB7, 0xFE, 0xCE, 0xF1, 0xC6, 0xF7};              // 测试服务器
const TBytes GbkWelcome{0xC4, 0xE3, 0xBA, 0xC3, 0xA3, 0xAC, 0xBB, 0xB6, 0xD3, 0xAD, 0xA3, 0xA1}; // 你好，欢迎！
// The Big5 tables below are used only by the second test.
const TBytes Big5Server{0xB4, 0xFA, 0xB8, 0xD5, 0xA6, 0xF8, 0xAA, 0x41, 0xBE, 0xB9};             // 測試伺服器
const TBytes Big5Lobby{0xA4, 0x6A, 0xC6, 0x55};                                                  // 大廳
const TBytes Big5WangWu{0xA4, 0xFD, 0xA4, 0xAD};                                                 // 王五
const TBytes Big5Morning{0xA6, 0xAD, 0xA6, 0x77};                                                // 早安

// Returns the literal's bytes with no conversion, which is the form the tests require never to
// appear on the wire.
TBytes Utf8(std::string_view text) {
    return {text.begin(), text.end()};
}

// A needle counts only when it lies whole inside one datagram, so bytes split across two datagrams
// are not found.
bool AnyHolds(const TDatagrams& datagrams, const TBytes& needle) {
    return std::ranges::any_of(datagrams, [&](const TBytes& d) {
        return std::search(d.begin(), d.end(), needle.begin(), needle.end()) != d.end();
    });
}

class TCliProcess : public TChildProcess {
public:
    explicit TCliProcess(const std::vector<std::string>& args) : TChildProcess(QB_CLI_BINARY, args) {}
};

// A lossless proxy in front of `target` that keeps every datagram.
std::unique_ptr<testing::TUdpLossyProxy> Tap(const TNetAddress& target) {
    // Record is switched on before Start, so the first datagrams the clients exchange are kept
    // too.
    auto proxy = std::make_unique<testing::TUdpLossyProxy>(target, testing::TLinkProfile{}, testing::TLinkProfile{});
    proxy->Record(true);
    proxy->Start();
    return proxy;
}

// Only the port is taken from the address, and the host is always loopback.
std::string AddressOf(const TNetAddress& address) {
    return "127.0.0.1:" + std::to_string(address.Port());
}

TEST(CodePageProcess, chinese_names_and_messages_travel_as_gbk_and_arrive_as_their_characters) {
    server::TServerConfig config = server::DefaultServerConfig();
    config.ListenPort = 0;
    config.Name = "测试服务器";
    config.WelcomeText = "你好，欢迎！";
    // Child channels name their parent, so they are repointed while the lobby still has its old
    // name. Renaming the lobby first would leave nothing for the loop to match.
    auto lobby = std::ranges::find_if(config.Channels, [](const auto& c) { return (c.Flags & cfDefault) != 0; });
    ASSERT_NE(lobby, config.Channels.end());
    for (auto& c : config.Channels)
        if (c.Parent == lobby->Name) c.Parent = "大厅";
    lobby->Name = "大厅";
    lobby->Topic = "闲聊";
    server::TVoiceServer server(config, server::TServerState{}, TMonotonicClock::Instance(), nullptr);
    server.Start();
    // The clients connect to the proxy rather than the server, so every datagram in both
    // directions is recorded.
    auto proxy = Tap(server.LocalAddress());
    const std::string address = AddressOf(proxy->Address());

    TCliProcess zhang({address, "--nickname", "张三"});
    ASSERT_TRUE(zhang.WaitForLine({"cb_connecting ", "server=\"测试服务器\"", "welcome=\"你好，欢迎！\""}))
        << zhang.Output();
    ASSERT_TRUE(zhang.WaitForLine({"cb_initDone"})) << zhang.Output();
    zhang.Send("channels");
    ASSERT_TRUE(zhang.WaitForLine({"channel id=", "\"大厅\"", "topic=\"闲聊\""})) << zhang.Output();

    TCliProcess li({"quillback://" + address + "?nickname=李四"});
    ASSERT_TRUE(li.WaitForLine({"cb_initDone"})) << li.Output();
    ASSERT_TRUE(zhang.WaitForLine({"cb_NewPlayer ", "nickname=\"李四\""})) << zhang.Output();
    zhang.Send("msg 你好世界");
    ASSERT_TRUE(li.WaitForLine({"cb_TextMessage ", "nickname=\"张三\"", "text=\"你好世界\""})) << li.Output();

    // Both clients quit before the proxy stops, so the recordings cover the whole exchange.
    zhang.Send("quit");
    li.Send("quit");
    EXPECT_EQ(zhang.WaitExit(), 0) << zhang.Output();
    EXPECT_EQ(li.WaitExit(), 0) << li.Output();
    proxy->Stop();
    server.Stop(200);

    // up is what the clients sent toward the server, and down is what came back to them.
    const TDatagrams up = proxy->RecordedToTarget();
    const TDatagrams down = proxy->RecordedToClient();
    // The client encodes its own nickname and message, so the GBK bytes appear on the way up. The
    // way down also carries the server's names, topic and welcome.
    for (const TBytes& gbk : {GbkZhangSan, GbkLiSi, GbkHello})
        EXPECT_TRUE(AnyHolds(up, gbk));
    for (const TBytes& gbk : {GbkLobby, GbkChat, GbkServer, GbkWelcome, GbkZhangSan, GbkLiSi, GbkHello})
        EXPECT_TRUE(AnyHolds(down, gbk));
    // None of the UTF-8 forms appears in either direction, which shows that each side converts
    // before sending.
    for (std::string_view text : {"张三", "李四", "你好世界", "大厅", "测试服务器"}) {
        EXPECT_FALSE(AnyHolds(up, Utf8(text))) << text;
        EXPECT_FALSE(AnyHolds(down, Utf8(text))) << text;
    }
}

// The programs' own option: a server told Big5 sends the names of its UTF-8 configuration file in Big5, and a
// client told Big5 reads and writes Big5.
TEST(CodePageProcess, the_stand_in_and_the_client_speak_the_code_page_they_are_told) {
    // The process id in the folder name keeps separate runs apart.
    const auto folder = std::filesystem::temp_directory_path() / ("qb-codepage-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto configFile = folder / "server.conf";
    std::ofstream(configFile) << "[server]\nname = 測試伺服器\nwelcome = 早安\n\n"
                                 "[channel 大廳]\nflags = default\n\n[channel Music]\n";

    std::unique_ptr<TChildProcess> server;
    std::uint16_t port = 0;
    // A port found free can be taken before the server binds it. A server that does not report
    // listening on that port is dropped, and up to five ports are tried.
    for (int attempt = 0; attempt < 5 && !server; ++attempt) {
        port = testing::FreeUdpPort();
        server = std::make_unique<TChildProcess>(
            QB_SERVER_BINARY, std::vector<std::string>{"--code-page", "big5", "--config", configFile.string(),
                                                       "--listen", "127.0.0.1:" + std::to_string(port)});
        if (!server->WaitForLine({"listening on 127.0.0.1:" + std::to_string(port)})) server.reset();
    }
    ASSERT_TRUE(server);
    auto proxy = Tap(*TNetAddress::FromIp("127.0.0.1", port));
    const std::string address = AddressOf(proxy->Address());

    // The client's code page is given by its number, 950, rather than by name.
    TCliProcess wang({address, "--code-page", "950", "--nickname", "王五"});
    ASSERT_TRUE(wang.WaitForLine({"cb_connecting ", "server=\"測試伺服器\"", "welcome=\"早安\""})) << wang.Output();
    ASSERT_TRUE(wang.WaitForLine({"cb_initDone"})) << wang.Output();
    wang.Send("channels");
    ASSERT_TRUE(wang.WaitForLine({"channel id=", "\"大廳\""})) << wang.Output();
    wang.Send("msg 早安");
    // The client's own message comes back to it as a text message, decoded from Big5.
    ASSERT_TRUE(wang.WaitForLine({"cb_TextMessage ", "nickname=\"王五\"", "text=\"早安\""})) << wang.Output();
    wang.Send("quit");
    EXPECT_EQ(wang.WaitExit(), 0) << wang.Output();
    proxy->Stop();

    const TDatagrams up = proxy->RecordedToTarget();
    const TDatagrams down = proxy->RecordedToClient();
    EXPECT_TRUE(AnyHolds(up, Big5WangWu));
    EXPECT_TRUE(AnyHolds(up, Big5Morning));
    for (const TBytes& big5 : {Big5Server, Big5Lobby, Big5WangWu, Big5Morning})
        EXPECT_TRUE(AnyHolds(down, big5));
    EXPECT_FALSE(AnyHolds(down, Utf8("大廳")));

    // An unknown code page makes the client exit with status 2 and print the names it accepts.
    TCliProcess wrong({address, "--code-page", "ebcdic"});
    EXPECT_EQ(wrong.WaitExit(), 2);
    EXPECT_TRUE(wrong.WaitForLine({"--code-page needs one of GBK, Big5"})) << wrong.Output();
    // The folder is removed only on this path, so a failed assertion above leaves it in place.
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace qb
