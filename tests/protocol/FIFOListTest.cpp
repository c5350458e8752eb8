/*
 * Drives the packet queue TFIFOList and the id queue TFIFOList_Playerid through their public calls
 * only. Packets come from Tagged, whose tag becomes the PlayerId, so every Pop can be checked
 * against the order of the pushes. Limits are checked by the exact text of the EFIFOList the
 * constructor or a push throws. The cases cover growth of a wrapped ring, the MaxItems ceiling,
 * Room, DropIf, byte totals, null pushes and PeekPlayer.
 */
#include "protocol/FIFOList.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// The tag becomes the packet's PlayerId, which the tests read back to check order; size is what
// Bytes adds up.
std::unique_ptr<TPacket> Tagged(std::uint32_t tag, std::size_t size = 24) {
    auto p = TPacket::NewCommand(1, tag, size);
    return p;
}

// Returns the text of the EFIFOList the constructor throws, or an empty string when construction
// succeeds, so accepted and rejected limits fit one table.
std::string ErrorOf(std::int32_t start, std::int32_t max, std::int32_t grow) {
    try {
        TFIFOList list(start, max, grow);
    } catch (const EFIFOList& e) {
        return e.what();
    }
    return "";
}

TEST(FIFOList, construction_limits_have_their_messages) {
    struct Case {
        std::int32_t start, max, grow;
        const char* message;
    } cases[] = {
        {16, 1024, 20000, "20000 Items is to much. A FifoList can grow with 10.000 items at a time max"},
        {16, 100001, 8, "100001 Items is to much. A FifoList can contain 100.000 items"},
        {2000, 1024, 8, "StartItems if more than MaxItems"},
        {-1, 1024, 8, "Negative parameter is not allowed"},
        {16, 100000, 10000, ""},
    };
    // The last case sits exactly on both ceilings, 100,000 items and growth by 10,000, and must be
    // accepted.
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.start, c.max, c.grow), c.message);
}

TEST(FIFOList, full_ring_grows_by_growby_keeping_order) {
    TFIFOList list(16, 1024, 8);
    // Rotate the ring first so the stored order wraps around the end of the array.
    for (std::uint32_t i = 0; i < 5; ++i) list.Push(Tagged(1000 + i));
    // After five pushes and five pops the head sits at index 5, so the 16 packets below fill slots
    // 5 to 15 and then 0 to 4.
    for (int i = 0; i < 5; ++i) list.Pop();
    for (std::uint32_t i = 1; i <= 16; ++i) list.Push(Tagged(i));
    EXPECT_EQ(list.Capacity(), 16);
    // The 17th push finds the ring full and grows it from 16 to 16 + 8 = 24; the Pops below then
    // check that the wrapped entries kept their order.
    list.Push(Tagged(17));
    EXPECT_EQ(list.Capacity(), 24);
    EXPECT_EQ(list.Count(), 17);
    for (std::uint32_t i = 1; i <= 17; ++i) EXPECT_EQ(list.Pop()->PlayerId(), i);
    // An empty list pops nullptr rather than throwing.
    EXPECT_EQ(list.Pop(), nullptr);
}

TEST(FIFOList, growth_stops_at_max_items_with_message) {
    TFIFOList list(2, 3, 2);
    for (std::uint32_t i = 1; i <= 3; ++i) list.Push(Tagged(i));
    // Growth by 2 would give 4 slots, but capacity is capped at MaxItems, 3.
    EXPECT_EQ(list.Capacity(), 3);
    try {
        list.Push(Tagged(4));
        FAIL() << "no exception";
    } catch (const EFIFOList& e) {
        EXPECT_STREQ(e.what(), "TFIFOList max items reached( 3, 2, 3)");
    }
    // The failed push leaves the list as it was.
    EXPECT_EQ(list.Count(), 3);
}

TEST(FIFOList, room_is_the_number_of_pushes_before_the_limit) {
    struct Case {
        std::int32_t start, max, grow;
    } cases[] = {{2, 7, 2}, {4, 9, 0}, {3, 3, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "/" + std::to_string(c.max) + "/" + std::to_string(c.grow));
        TFIFOList list(c.start, c.max, c.grow);
        list.Push(Tagged(1));
        std::int32_t pushed = 0;
        // Room is read after one push: for 2/7/2 it is 6, as capacity goes 2, 4, 6, 7; for 3/3/5
        // it is 2.
        const std::int32_t room = list.Room();
        try {
            // The loop ends only through the exception a push throws at the limit; pushed counts
            // the pushes that succeeded before it.
            for (;; ++pushed)
                list.Push(Tagged(2));
        } catch (const EFIFOList&) {
        }
        EXPECT_EQ(pushed, room);
        EXPECT_EQ(list.Room(), 0);
    }
}

TEST(FIFOList, drop_if_frees_the_matching_packets_and_keeps_the_order_of_the_rest) {
    TFIFOList list(4, 4, 0); // full, and unable to grow: dropping must not need room
    for (std::uint32_t tag : {1u, 2u, 1u, 3u})
        list.Push(Tagged(tag, 30 + tag));
    list.DropIf([](const TPacket& p) { return p.PlayerId() == 1; });
    EXPECT_EQ(list.Count(), 2);
    // Both dropped packets were 31 bytes; only 32 and 33 remain in Bytes.
    EXPECT_EQ(list.Bytes(), 32 + 33);
    EXPECT_EQ(list.Pop()->PlayerId(), 2u);
    EXPECT_EQ(list.Pop()->PlayerId(), 3u);
}

TEST(FIFOList, counts_bytes_and_ignores_null) {
    TFIFOList list(4, 8, 4);
    list.Push(nullptr);
    EXPECT_EQ(list.Count(), 0);
    list.Push(Tagged(1, 30));
    list.Push(Tagged(2, 100));
    EXPECT_EQ(list.Bytes(), 130);
    list.Pop();
    EXPECT_EQ(list.Bytes(), 100);
}

TEST(FIFOList, peek_player_uses_speaker_of_server_voice) {
    TFIFOList list(4, 8, 4);
    std::uint32_t player = 123;
    // An empty list reports no player.
    EXPECT_FALSE(list.PeekPlayer(player));
    std::vector<std::uint8_t> voice(30, 0);
    StoreLE<std::uint16_t>(voice, 0, pkVoiceS2C);
    StoreLE<std::uint32_t>(voice, 8, 5);
    // Offset 8 holds 5 and offset 16 holds 9; PeekPlayer must give 9, the field at 16.
    StoreLE<std::uint32_t>(voice, 16, 9);
    list.Push(TPacket::FromDatagram(voice));
    ASSERT_TRUE(list.PeekPlayer(player));
    EXPECT_EQ(player, 9u);
    list.Pop();
    list.Push(Tagged(0));
    EXPECT_FALSE(list.PeekPlayer(player)); // player 0 is no player
}

TEST(FIFOList_Playerid, keeps_one_entry_per_value_in_order) {
    TFIFOList_Playerid ids(2, 100, 2);
    // The second 5 and 7 are dropped while the first ones are still queued, so four distinct
    // values remain in first-push order; RawQueueId comes out as -2.
    for (std::int32_t v : {5, 7, 5, TFIFOList_Playerid::RawQueueId, 7, 9}) ids.Push(v);
    EXPECT_EQ(ids.Count(), 4);
    std::int32_t out = 0;
    std::vector<std::int32_t> order;
    while (ids.Pop(out)) order.push_back(out);
    EXPECT_EQ(order, (std::vector<std::int32_t>{5, 7, -2, 9}));
    ids.Push(5); // popped values may be queued again
    EXPECT_EQ(ids.Count(), 1);
}

} // namespace
} // namespace qb
