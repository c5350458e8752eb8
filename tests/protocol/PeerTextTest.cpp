// Received packets written byte by byte with texts in GBK, as a server on a Chinese system sends them, read
// with their characters; damaged texts read with U+FFFD and leave the fields after them in place.

#include "protocol/LoginPackets.h"
#include "protocol/Notifications.h"
#include "protocol/PacketTypes.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qb {
namespace {

using TTexts = std::vector<std::string>;

// A datagram of `size` zero bytes with its class and type, and texts put at their offsets as raw bytes.
class TImage {
public:
    TImage(std::uint16_t packetClass, std::uint16_t type, std::size_t size) : FBytes(size, 0) {
        StoreLE<std::uint16_t>(FBytes, 0, packetClass);
        StoreLE<std::uint16_t>(FBytes, 2, type);
    }
    // A str[N] field: the length byte and the bytes.
    TImage& Str(std::size_t offset, std::string_view bytes) {
        FBytes[offset] = static_cast<std::uint8_t>(bytes.size());
        return Raw(offset + 1, bytes);
    }
    TImage& U32(std::size_t offset, std::uint32_t value) {
        StoreLE<std::uint32_t>(FBytes, offset, value);
        return *this;
    }
    // Bytes at the end of the datagram (terminated texts that follow each other).
    TImage& Append(std::string_view bytes) {
        FBytes.insert(FBytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    TImage& Raw(std::size_t offset, std::string_view bytes) {
        std::copy(bytes.begin(), bytes.end(), FBytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return *this;
    }
    std::unique_ptr<TPacket> Packet() const { return TPacket::FromDatagram(FBytes); }

private:
    std::vector<std::uint8_t> FBytes;
};

// GBK bytes of the texts, from the code page's table.
const std::string Lobby = "\xB4\xF3\xCC\xFC";                                   // 大厅
const std::string Hello = "\xC4\xE3\xBA\xC3\xCA\xC0\xBD\xE7";                   // 你好世界
const std::string Server = "\xB2\xE2\xCA\xD4\xB7\xFE\xCE\xF1\xC6\xF7";          // 测试服务器
const std::string Welcome = "\xC4\xE3\xBA\xC3\xA3\xAC\xBB\xB6\xD3\xAD\xA3\xA1"; // 你好，欢迎！
const std::string Zhang = "\xD5\xC5\xC8\xFD";                                   // 张三
const std::string Chat = "\xCF\xD0\xC1\xC4";                                    // 闲聊

// Name, topic and description of a LoginStep4 that lists one channel.
TTexts OneChannelsTexts(const TPacket& packet) {
    bool complete = false;
    std::size_t failed = 0;
    auto channels = ParseLoginStep4(packet, complete, failed);
    if (!complete || channels.size() != 1) return {};
    return {channels[0].Name, channels[0].Topic, channels[0].Description};
}

struct TCase {
    const char* Name;
    TImage Image;
    std::function<TTexts(const TPacket&)> Read; // the texts as parsed; empty when refused
    TTexts Expected;
};

TEST(PeerText, received_gbk_texts_read_as_their_characters) {
    const TCase cases[] = {
        {"LoginStep2",
         TImage(pkMaint, mtLoginStep2, LoginStep2Size).Str(20, Server).Str(50, "Linux").Str(180, Welcome),
         [](const TPacket& p) {
             TLoginStep2 b;
             return ParseLoginStep2(p, b) ? TTexts{b.ServerName, b.ServerPlatform, b.WelcomeText} : TTexts{};
         },
         {"测试服务器", "Linux", "你好，欢迎！"}},
        {"LoginStep4 channel entry",
         TImage(pkCommand, ctLoginStep4, 28)
             .U32(24, 1)
             .Append(std::string(16, '\1'))
             .Append(Lobby + '\0')
             .Append(Chat + '\0')
             .Append(Hello + '\0'),
         OneChannelsTexts,
         {"大厅", "闲聊", "你好世界"}},
        {"text message",
         TImage(pkCommand, ctNotifyTextMessage, NotifyTextMessageMinSize).Str(29, Zhang).Append(Hello + '\0'),
         [](const TPacket& p) {
             TTextMessage b;
             return ParseTextMessage(p, b) ? TTexts{b.SenderNickname, b.Text} : TTexts{};
         },
         {"张三", "你好世界"}},
        {"server properties",
         TImage(pkCommand, ctNotifyServerPropertiesChanged, 390).Str(104, Welcome).Str(360, Server),
         [](const TPacket& p) {
             TServerPropertiesChanged b;
             return ParseServerPropertiesChanged(p, b) ? TTexts{b.WelcomeText, b.ServerName} : TTexts{};
         },
         {"你好，欢迎！", "测试服务器"}},
        {"channel name changed",
         TImage(pkCommand, ctNotifyChannelNameChanged, 32).Append(Lobby + '\0'),
         [](const TPacket& p) {
             TChannelTextChanged b;
             return ParseChannelNameChanged(p, b) ? TTexts{b.Text} : TTexts{};
         },
         {"大厅"}},
        // Damaged: a lone lead byte ends the channel name, a lead byte without its trail starts the topic.
        {"LoginStep4 with bad bytes",
         TImage(pkCommand, ctLoginStep4, 28)
             .U32(24, 1)
             .Append(std::string(16, '\1'))
             .Append(Lobby + "\xB4" + '\0')
             .Append("\x81 ok" + std::string(1, '\0'))
             .Append(std::string(1, '\0')),
         OneChannelsTexts,
         {"大厅\uFFFD", "\uFFFD ok", ""}},
        {"player left with a cut reason",
         TImage(pkCommand, ctNotifyPlayerLeftScope, NotifyPlayerLeftScopeSize).Str(34, Zhang + "\xD5").U32(24, 7),
         [](const TPacket& p) {
             TPlayerLeft b;
             return ParsePlayerLeftScope(p, b) && b.PlayerId == 7 ? TTexts{b.ReasonText} : TTexts{};
         },
         {"张三\uFFFD"}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(c.Read(*c.Image.Packet()), c.Expected) << c.Name;
}

} // namespace
} // namespace qb
