// The channel list split into LoginStep4 commands for the server to send.

#include "protocol/LoginPackets.h"
#include "protocol/PacketTypes.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qb {
namespace {

// Bytes of one entry on the wire, from the layout: 16 bytes of fixed fields, then Name, Topic and
// Description, each with its zero byte (the texts here are ASCII, one byte a character).
std::size_t EntrySize(const TChannelRecord& c) {
    return 16 + c.Name.size() + 1 + c.Topic.size() + 1 + c.Description.size() + 1;
}

std::vector<TChannelRecord> MakeChannels(std::size_t count, std::size_t nameLength, std::size_t topicLength,
                                         std::size_t descriptionLength) {
    std::vector<TChannelRecord> out;
    for (std::size_t i = 0; i < count; ++i) {
        TChannelRecord c;
        c.ChannelId = static_cast<std::uint32_t>(i + 1);
        std::string number = std::to_string(i);
        c.Name = number + std::string(nameLength - number.size(), 'n');
        c.Topic = std::string(topicLength, 't');
        c.Description = std::string(descriptionLength, static_cast<char>('a' + i % 26));
        out.push_back(c);
    }
    return out;
}

TEST(LoginStep4List, whole_entries_in_list_order_each_packet_within_the_limit) {
    struct Case {
        const char* name;
        std::size_t count, nameLength, topicLength, descriptionLength;
        std::size_t packets; // as many entries to a packet as LoginStep4MaxSize (26,800) allows
    } cases[] = {
        {"no channels", 0, 4, 0, 0, 1},
        {"short entries share one packet", 50, 10, 20, 100, 1},
        // 4,027-byte entries: six to a packet.
        {"long descriptions", 200, 8, 0, 4000, 34},
        // 4,401-byte entries, the longest there are: still six to a packet.
        {"entries at their longest", 13, 30, 256, 4096, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TChannelRecord> channels = MakeChannels(c.count, c.nameLength, c.topicLength, c.descriptionLength);
        auto packets = BuildLoginStep4List(7, channels);
        EXPECT_EQ(packets.size(), c.packets);
        std::vector<TChannelRecord> parsed;
        for (const auto& p : packets) {
            ASSERT_TRUE(p->IsCommand());
            EXPECT_EQ(p->Command().Type(), ctLoginStep4);
            EXPECT_EQ(p->PlayerId(), 7u);
            EXPECT_LE(p->Size(), LoginStep4MaxSize);
            bool complete = false;
            std::size_t failed = 0;
            auto entries = ParseLoginStep4(*p, complete, failed);
            EXPECT_TRUE(complete);
            std::size_t expectedSize = LoginStep4MinSize;
            for (std::size_t i = parsed.size(); i < parsed.size() + entries.size() && i < channels.size(); ++i)
                expectedSize += EntrySize(channels[i]);
            EXPECT_EQ(p->Size(), expectedSize); // nothing but whole entries
            parsed.insert(parsed.end(), entries.begin(), entries.end());
        }
        ASSERT_EQ(parsed.size(), channels.size());
        for (std::size_t i = 0; i < channels.size(); ++i) {
            EXPECT_EQ(parsed[i].ChannelId, channels[i].ChannelId);
            EXPECT_EQ(parsed[i].Name, channels[i].Name);
            EXPECT_EQ(parsed[i].Topic, channels[i].Topic);
            EXPECT_EQ(parsed[i].Description, channels[i].Description);
        }
    }
}

} // namespace
} // namespace qb
