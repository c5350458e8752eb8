// The lookups every user of a session shares: channel names resolve from the own channel's family
// outwards, whatever the session behind them.

#include "protocol/Session.h"

#include "tests/support/FakeSession.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace qb {
namespace {

// 1 "Lobby" with 11 "Room" and 12 "Side", 2 "Games" with 21 "Room", and the top-level 3 "Room" and 4 "room".
struct TRooms : test::TFakeSession {
    TRooms() {
        AddChannel(1, -1, "Lobby", cfHierarchical);
        AddChannel(11, 1, "Room");
        AddChannel(2, -1, "Games", cfHierarchical);
        AddChannel(21, 2, "Room");
        AddChannel(3, -1, "Room", cfHierarchical);
        AddChannel(4, -1, "room", cfHierarchical);
        AddChannel(12, 1, "Side");
        AddPlayer(7, 1, "Ann");
        AddPlayer(5, 2, "bob");
    }
};

TEST(Session, channel_names_resolve_in_the_own_family_first) {
    const struct {
        const char* Name;
        std::int32_t OwnChannel;
        std::int32_t OwnParent;
        std::optional<std::uint32_t> Found;
    } cases[] = {
        {"own channel", 11, 1, 11},
        {"own channel in the other family", 21, 2, 21},
        {"sub-channel of the own channel", 2, -1, 21},
        {"sibling of the own channel", 12, 1, 11},
        {"own channel unknown: the last top-level match", -1, -1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRooms session;
        session.SetOwnChannel(c.OwnChannel, c.OwnParent);
        std::uint32_t id = 0;
        const bool found = session.FindChannelByName("ROOM", id);
        EXPECT_EQ(found ? std::optional<std::uint32_t>(id) : std::nullopt, c.Found);
    }
}

TEST(Session, id_lists_keep_list_order_and_nicknames_ignore_case) {
    TRooms session;
    EXPECT_EQ(session.ChannelIds(), (std::vector<std::uint32_t>{1, 11, 2, 21, 3, 4, 12}));
    EXPECT_EQ(session.PlayerIds(), (std::vector<std::uint32_t>{7, 5}));
    std::uint32_t id = 0;
    ASSERT_TRUE(session.FindPlayerByName("ANN", id));
    EXPECT_EQ(id, 7u);
    EXPECT_FALSE(session.FindPlayerByName("Room", id)) << "a channel name is no nickname";
}

} // namespace
} // namespace qb
