#include "state/Channels.h"

#include "state/Flags.h"

#include <gtest/gtest.h>
#include <vector>

namespace qb {
namespace {

TChannelRecord Channel(std::uint32_t id, std::int32_t parent, std::string name, std::uint16_t flags = 0) {
    TChannelRecord r;
    r.ChannelId = id;
    r.ParentId = parent;
    r.Name = std::move(name);
    r.ChannelFlags = flags;
    return r;
}

std::vector<std::uint32_t> Ids(const TChannels& channels) {
    std::vector<std::uint32_t> ids;
    channels.ListIds(ids);
    return ids;
}

TEST(Channels, lookups_search_from_the_end_and_copy) {
    TChannels channels;
    channels.Add(Channel(5, -1, "first"));
    channels.Add(Channel(6, -1, "other"));
    channels.Add(Channel(5, -1, "second")); // a duplicate id: the later one shadows the earlier
    EXPECT_EQ(channels.IndexOf(5), 2);
    EXPECT_EQ(channels.IndexOf(6), 1);
    EXPECT_EQ(channels.IndexOf(7), -1);

    TChannelRecord got;
    ASSERT_TRUE(channels.Get(5, got));
    EXPECT_EQ(got.Name, "second");
    got.Name = "changed"; // a copy: the list is untouched
    EXPECT_EQ(channels.GetName(5), "second");

    TChannelRecord untouched = Channel(99, -1, "keep");
    EXPECT_FALSE(channels.Get(7, untouched));
    EXPECT_EQ(untouched.Name, "keep");

    channels.Remove(5);
    EXPECT_EQ(channels.GetName(5), "first");
    channels.Remove(42); // unknown: nothing happens
    EXPECT_EQ(Ids(channels), (std::vector<std::uint32_t>{5, 6}));
}

TEST(Channels, a_link_gives_place_and_flags_of_known_channels_only) {
    TChannels channels;
    channels.Add(Channel(4, -1, "Stage", cfModerated));
    channels.Add(Channel(9, 4, "Back", cfPassword));
    TChannelLink link;
    ASSERT_TRUE(channels.GetLink(9, link));
    EXPECT_EQ(link.ChannelId, 9u);
    EXPECT_EQ(link.ParentId, 4);
    EXPECT_EQ(link.ChannelFlags, cfPassword);
    ASSERT_TRUE(channels.LockList().GetLink(4, link));
    EXPECT_EQ(link.ChannelFlags, cfModerated);
    EXPECT_FALSE(channels.GetLink(5, link));
}

TEST(Channels, update_replaces_the_whole_record_of_a_known_channel_only) {
    TChannels channels;
    TChannelRecord r = Channel(1, -1, "Lobby", cfModerated);
    r.StoredPassword = "pw";
    channels.Add(r);
    TChannelRecord changed = Channel(1, -1, "Hall", cfDefault);
    changed.Topic = "new topic";
    channels.Update(changed);
    TChannelRecord got;
    ASSERT_TRUE(channels.Get(1, got));
    EXPECT_EQ(got, changed); // StoredPassword included: the caller's record replaces all of it

    channels.Update(Channel(2, -1, "ghost"));
    EXPECT_EQ(channels.Count(), 1);
    EXPECT_EQ(channels.IndexOf(2), -1);
}

TEST(Channels, stored_texts_are_cut_to_the_record_capacity) {
    TChannels channels;
    channels.Add(Channel(1, -1, std::string(40, 'n')));
    TChannelRecord got;
    ASSERT_TRUE(channels.Get(1, got));
    EXPECT_EQ(got.Name, std::string(30, 'n'));
    channels.Update(Channel(1, -1, std::string(35, 'm')));
    ASSERT_TRUE(channels.Get(1, got));
    EXPECT_EQ(got.Name, std::string(30, 'm'));
}

TEST(Channels, get_name_is_cut_to_29_bytes) {
    TChannels channels;
    channels.Add(Channel(1, -1, std::string(30, 'a')));
    std::string fifteen; // 30 bytes in GBK (C6 B5 each), so the record keeps all of it
    for (int i = 0; i < 15; ++i)
        fifteen += "\xE9\xA2\x91";
    channels.Add(Channel(2, -1, fifteen));
    EXPECT_EQ(channels.GetName(1), std::string(29, 'a'));
    EXPECT_EQ(channels.GetName(2), fifteen.substr(0, 14 * 3)); // 28 bytes: never half a character
    EXPECT_EQ(channels.GetName(3), "");
}

TEST(Channels, stored_password_goes_to_the_top_level_ancestor) {
    TChannels channels;
    channels.Add(Channel(1, -1, "Top", cfHierarchical));
    channels.Add(Channel(2, 1, "Sub"));
    channels.Add(Channel(3, 2, "SubSub"));
    channels.Add(Channel(4, -1, "Other"));
    EXPECT_TRUE(channels.SetStoredPassword(3, "deep"));
    TChannelRecord top, sub, subSub, other;
    ASSERT_TRUE(channels.Get(1, top) && channels.Get(2, sub) && channels.Get(3, subSub) && channels.Get(4, other));
    EXPECT_EQ(top.StoredPassword, "deep");
    EXPECT_EQ(sub.StoredPassword, "");
    EXPECT_EQ(subSub.StoredPassword, "");
    EXPECT_EQ(other.StoredPassword, "");

    EXPECT_TRUE(channels.SetStoredPassword(1, std::string(40, 'x'))); // a top-level channel keeps its own
    ASSERT_TRUE(channels.Get(1, top));
    EXPECT_EQ(top.StoredPassword, std::string(29, 'x'));

    EXPECT_TRUE(channels.SetStoredPassword(77, "nobody")); // unknown: true, nothing stored
    EXPECT_EQ(channels.Count(), 4);
}

TEST(Channels, stored_password_walk_survives_a_broken_or_looping_tree) {
    TChannels channels;
    channels.Add(Channel(1, 2, "A")); // 1 -> 2 -> 1: a loop from a damaged server list
    channels.Add(Channel(2, 1, "B"));
    channels.Add(Channel(3, 50, "Orphan")); // parent unknown
    EXPECT_TRUE(channels.SetStoredPassword(1, "loop"));
    EXPECT_TRUE(channels.SetStoredPassword(3, "orphan"));
    TChannelRecord orphan;
    ASSERT_TRUE(channels.Get(3, orphan));
    EXPECT_EQ(orphan.StoredPassword, "orphan"); // the highest channel still known
}

TEST(Channels, list_ids_and_children_append_in_list_order) {
    TChannels channels;
    channels.Add(Channel(1, -1, "A"));
    channels.Add(Channel(2, 1, "B"));
    channels.Add(Channel(3, -1, "C"));
    channels.Add(Channel(4, 1, "D"));
    std::vector<std::uint32_t> list = {100};
    channels.ListChildren(1, list);
    EXPECT_EQ(list, (std::vector<std::uint32_t>{100, 2, 4}));
    list.clear();
    channels.ListChildren(-1, list);
    EXPECT_EQ(list, (std::vector<std::uint32_t>{1, 3}));
    list = {7};
    channels.ListIds(list);
    EXPECT_EQ(list, (std::vector<std::uint32_t>{7, 1, 2, 3, 4}));

    auto links = channels.Links();
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[3].ChannelId, 4u);
    EXPECT_EQ(links[3].ParentId, 1);
    channels.Clear();
    EXPECT_EQ(channels.Count(), 0);
    EXPECT_TRUE(channels.Links().empty());
}

// Tree for the name lookups, in list order:
//   1 Lobby (top)      9 Go (under Lobby)
//   2 Games (top)      3 Chess, 4 Go (under Games)
//   5 Chess (top)
//   6 Music (top)      7 chess (under Music)
//   8 Music (top)
class ChannelNames : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& r : {Channel(1, -1, "Lobby"), Channel(2, -1, "Games"), Channel(3, 2, "Chess"),
                              Channel(4, 2, "Go"), Channel(5, -1, "Chess"), Channel(6, -1, "Music"),
                              Channel(7, 6, "chess"), Channel(8, -1, "Music"), Channel(9, 1, "Go")})
            FChannels.Add(r);
    }
    TChannels FChannels;
};

TEST_F(ChannelNames, find_by_name_prefers_the_own_channel_tree) {
    struct Case {
        const char* name;
        std::int32_t ownParent, ownId;
        bool found;
        std::uint32_t id;
    } cases[] = {
        {"music", -1, 1, true, 8},  // two top-level matches outside the own tree: the later one
        {"Music", -1, 6, true, 6},  // the own channel itself
        {"chess", -1, 6, true, 7},  // a sub-channel of the own channel beats earlier top-level matches
        {"CHESS", 2, 4, true, 3},   // a sibling of the own sub-channel
        {"Games", 2, 3, true, 2},   // the parent of the own sub-channel
        {"chess", -1, 1, true, 5},  // no match in the own tree: the top-level one
        {"Go", 2, 3, true, 4},      // sibling under Games, not the Go under Lobby
        {"Go", -1, 1, true, 9},     // sub-channel of the own channel
        {"Go", -1, 6, false, NoId}, // only sub-channel matches, none in the own tree
        {"Music", -1, -1, true, 8}, // no own channel: top-level channels are no sub-channels of it
        {"Nothing", -1, 1, false, NoId}, {"Lobb", -1, 1, false, NoId},
    };
    for (const Case& c : cases) {
        std::uint32_t id = 12345;
        EXPECT_EQ(FChannels.FindByName(c.name, c.ownParent, c.ownId, id), c.found) << c.name << " own " << c.ownId;
        EXPECT_EQ(id, c.id) << c.name << " own " << c.ownId;
    }
}

TEST(Channels, same_family_follows_hierarchical_roots) {
    TChannels channels;
    channels.Add(Channel(10, -1, "Flat"));
    channels.Add(Channel(11, -1, "Tree", cfHierarchical));
    channels.Add(Channel(12, 11, "Leaf1"));
    channels.Add(Channel(13, 11, "Leaf2"));
    channels.Add(Channel(14, -1, "Tree2", cfHierarchical | cfModerated));
    channels.Add(Channel(15, 14, "Leaf3"));
    channels.Add(Channel(16, 10, "UnderFlat"));
    struct Case {
        std::uint32_t a, b;
        bool same;
    } cases[] = {
        {10, 10, false}, // a plain top-level channel is in no family, not even its own
        {11, 11, true},  {11, 12, true},  {12, 11, true},  {12, 13, true},  {15, 14, true},
        {12, 15, false}, {11, 14, false}, {13, 14, false}, {12, 99, false}, {99, 12, false},
        {99, 99, false}, {16, 10, false}, {10, 16, false}, {16, 16, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(channels.SameFamily(c.a, c.b), c.same) << c.a << "," << c.b;
}

TEST(Channels, guard_runs_several_steps_under_one_lock) {
    TChannels channels;
    {
        auto locked = channels.LockList();
        locked.Add(Channel(1, -1, "Top", cfHierarchical));
        locked.Add(Channel(2, 1, "Sub"));
        EXPECT_EQ(locked.Count(), 2);
        EXPECT_TRUE(locked.SetStoredPassword(2, "pw"));
        TChannelRecord top;
        ASSERT_TRUE(locked.Get(1, top));
        EXPECT_EQ(top.StoredPassword, "pw");
        EXPECT_TRUE(locked.SameFamily(1, 2));
        locked.Remove(2);
    }
    EXPECT_EQ(Ids(channels), (std::vector<std::uint32_t>{1})); // the lock is free again
}

} // namespace
} // namespace qb
