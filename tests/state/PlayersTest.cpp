/*
 * Tests the player list: how records are stored, found, updated and removed, and how attached
 * sound buffers are owned through the locked view from LockList. Lookups by id scan from the end,
 * so a repeated id resolves to its latest copy. Commander collection appends fixed-size player
 * entries to a whisper target buffer, choosing commanders by a mode number relative to the own
 * channel and parent. It skips the own player and ids already in the buffer. The Commanders
 * fixture supplies a channel tree with a commander in most channels.
 */
#include "state/Players.h"

#include "state/Flags.h"
#include "state/ListLocks.h"

#include <gtest/gtest.h>
#include <vector>

namespace qb {
namespace {

TPlayerRecord Player(std::uint32_t id, std::uint32_t channel, std::string nick, std::uint16_t flags = 0) {
    TPlayerRecord r;
    r.PlayerId = id;
    r.ChannelId = channel;
    r.Nickname = std::move(nick);
    r.PlayerFlags = flags;
    return r;
}

// Counts live buffers so tests see when the list frees one.
struct TCountedSoundData : TPlayerSoundDataBase {
    // Increments the shared counter when built and decrements it when destroyed, so live equals
    // the number of buffers still alive.
    explicit TCountedSoundData(int& live) : FLive(live) { ++FLive; }
    ~TCountedSoundData() override { --FLive; }
    int& FLive;
};

TEST(Players, player_zero_is_the_server) {
    TPlayers players;
    // Prefilled with junk so the test shows that Get overwrites every field for id 0.
    TPlayerRecord got = Player(9, 9, "junk", pfAway);
    ASSERT_TRUE(players.Get(0, got));
    EXPECT_EQ(got.PlayerId, 0u);
    EXPECT_EQ(got.ChannelId, 0xFFFFFFFFu);
    EXPECT_EQ(got.PlayerPrivileges, ppServerAdmin);
    EXPECT_EQ(got.Nickname, "The Server");
    EXPECT_EQ(got.PlayerFlags, 0);
    EXPECT_EQ(got.ChannelPrivileges, 0);
    EXPECT_EQ(got.VoiceRequestText, "");
    EXPECT_EQ(players.Count(), 0); // a pseudo-player, not a list member
    EXPECT_FALSE(players.Get(1, got));
    players.Add(Player(1, 10, "alice"));
    ASSERT_TRUE(players.Get(0, got));
    // Adding a real player does not change what id 0 returns.
    EXPECT_EQ(got, TPlayers::ServerPlayer());
    EXPECT_EQ(players.GetNickname(0), ""); // only Get knows the pseudo-player
}

TEST(Players, lookups_search_from_the_end_and_unknown_ids_change_nothing) {
    TPlayers players;
    players.Add(Player(1, 10, "alice"));
    players.Add(Player(2, 10, "bob"));
    players.Add(Player(1, 11, "alice2"));
    // With id 1 added twice, the later copy at index 2 is found first.
    EXPECT_EQ(players.IndexOf(1), 2);
    EXPECT_EQ(players.IndexOf(3), -1);
    EXPECT_EQ(players.GetNickname(1), "alice2");
    EXPECT_EQ(players.GetNickname(3), "");
    // Updating or removing an absent id changes nothing, so the count stays at 3.
    players.Update(Player(3, 10, "ghost"));
    players.Remove(3);
    EXPECT_EQ(players.Count(), 3);
    players.Remove(1);
    // Remove takes the last match, so the earlier alice copy becomes visible again.
    EXPECT_EQ(players.GetNickname(1), "alice");
}

TEST(Players, nicknames_are_cut_to_29_bytes_when_stored) {
    TPlayers players;
    TPlayerRecord r = Player(1, 10, std::string(35, 'n'));
    r.VoiceRequestText = std::string(40, 'v');
    players.Add(r);
    TPlayerRecord got;
    ASSERT_TRUE(players.Get(1, got));
    // Inputs of 35 and 40 characters both come back as 29, so the voice request text is cut to the
    // same limit.
    EXPECT_EQ(got.Nickname, std::string(29, 'n'));
    EXPECT_EQ(got.VoiceRequestText, std::string(29, 'v'));
}

TEST(Players, sound_data_is_owned_kept_on_update_and_freed_on_remove_and_clear) {
    int live = 0;
    TPlayers players;
    players.Add(Player(1, 10, "alice"));
    players.Add(Player(2, 10, "bob"));
    players.Add(Player(3, 10, "carol"));
    TPlayerSoundDataBase* aliceBuffer = nullptr;
    {
        // The view from LockList holds the list lock until the block ends; buffer calls go through
        // it.
        auto locked = players.LockList();
        EXPECT_EQ(locked.SoundData(1), nullptr);
        aliceBuffer = locked.AttachSoundData(1, std::make_unique<TCountedSoundData>(live));
        locked.AttachSoundData(3, std::make_unique<TCountedSoundData>(live));
        // Attaching to an unknown id returns null and destroys the buffer at once, as live
        // confirms below.
        EXPECT_EQ(locked.AttachSoundData(42, std::make_unique<TCountedSoundData>(live)), nullptr);
    }
    EXPECT_EQ(live, 2); // the buffer for the unknown player was freed at once
    ASSERT_NE(aliceBuffer, nullptr);

    TPlayerRecord changed = Player(1, 11, "alice", pfAway);
    changed.MutedLocally = 1;
    // Update replaces the record's fields but keeps the attached buffer, as the pointer check
    // below shows.
    players.Update(changed);
    TPlayerRecord got;
    ASSERT_TRUE(players.Get(1, got));
    EXPECT_EQ(got, changed);
    {
        auto locked = players.LockList();
        EXPECT_EQ(locked.SoundData(1), aliceBuffer);
        std::vector<std::uint32_t> visited;
        locked.ForEachSoundData([&](std::uint32_t id, TPlayerSoundDataBase&) { visited.push_back(id); });
        EXPECT_EQ(visited, (std::vector<std::uint32_t>{3, 1})); // last to first, only players with a buffer
    }

    // Removing player 1 frees its buffer (live drops to 1), and Clear frees the rest.
    players.Remove(1);
    EXPECT_EQ(live, 1);
    players.Clear();
    EXPECT_EQ(live, 0);
    EXPECT_EQ(players.Count(), 0);
}

TEST(Players, find_by_name_takes_the_first_match_ignoring_case) {
    TPlayers players;
    players.Add(Player(1, 10, "Alice"));
    players.Add(Player(2, 10, "ALICE"));
    players.Add(Player(3, 10, "bob"));
    std::uint32_t id = 0;
    EXPECT_TRUE(players.FindByName("alice", id));
    EXPECT_EQ(id, 1u);
    EXPECT_TRUE(players.FindByName("BOB", id));
    EXPECT_EQ(id, 3u);
    EXPECT_FALSE(players.FindByName("bo", id));
    // A failed search sets id to NoId rather than leaving it alone; "bo" is only a prefix of
    // "bob", so a partial name does not match.
    EXPECT_EQ(id, NoId);
}

TEST(Players, channel_counts_lists_and_nickname_list) {
    TPlayers players;
    EXPECT_EQ(players.NicknameList(), "");
    players.Add(Player(1, 10, "alice"));
    players.Add(Player(2, 11, "bob"));
    players.Add(Player(3, 10, "carol"));
    EXPECT_EQ(players.CountInChannel(10), 2);
    EXPECT_EQ(players.CountInChannel(12), 0);
    std::vector<std::uint32_t> list = {99};
    // ListInChannel appends, so the 99 already present stays first, followed by ids in list order.
    players.ListInChannel(10, list);
    EXPECT_EQ(list, (std::vector<std::uint32_t>{99, 1, 3}));
    list.clear();
    players.ListIds(list);
    EXPECT_EQ(list, (std::vector<std::uint32_t>{1, 2, 3}));
    // Each nickname is followed by CR LF, the last one included.
    EXPECT_EQ(players.NicknameList(), "alice\r\nbob\r\ncarol\r\n");
}

TChannelRecord Channel(std::uint32_t id, std::int32_t parent) {
    TChannelRecord r;
    r.ChannelId = id;
    r.ParentId = parent;
    r.Name = "c" + std::to_string(id);
    return r;
}

std::vector<std::uint32_t> TargetIds(const std::vector<std::uint8_t>& targets) {
    std::vector<std::uint32_t> ids;
    EXPECT_EQ(targets.size() % WhisperTargetSize, 0u);
    // Each entry is WhisperTargetSize bytes: a kind byte, then the id in little-endian order from
    // offset 1.
    for (std::size_t at = 0; at + WhisperTargetSize <= targets.size(); at += WhisperTargetSize) {
        EXPECT_EQ(targets[at], WhisperKindPlayer);
        ids.push_back(LoadLE<std::uint32_t>(targets, at + 1));
    }
    return ids;
}

// Channels: 1 top with subs 2, 3; 4 under 2; 7 under 3; 5 top with sub 6.
// Commanders (player id: channel): 100 (own player): 2, 101: 2, 102: 1, 103: 3, 104: 4, 105: 5,
// 106: 6, 108: 7, 109: an unknown channel; 107 in 2 is no commander.
class Commanders : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto [id, parent] : {std::pair{1, -1}, {2, 1}, {3, 1}, {4, 2}, {5, -1}, {6, 5}, {7, 3}})
            FChannels.Add(Channel(static_cast<std::uint32_t>(id), parent));
        // Every player also has pfAway, so that flag does not stop a commander being collected;
        // 107 is skipped only for lacking pfChannelCommander.
        for (auto [id, channel] : {std::pair{100u, 2u},
                                   {101u, 2u},
                                   {102u, 1u},
                                   {103u, 3u},
                                   {104u, 4u},
                                   {105u, 5u},
                                   {106u, 6u},
                                   {108u, 7u},
                                   {109u, 99u}})
            FPlayers.Add(Player(id, channel, "p" + std::to_string(id), pfChannelCommander | pfAway));
        FPlayers.Add(Player(107, 2, "quiet", pfAway));
    }
    TChannels FChannels;
    TPlayers FPlayers;
};

TEST_F(Commanders, each_mode_selects_its_channels) {
    using Ids = std::vector<std::uint32_t>;
    struct Case {
        std::int32_t ownChannel, ownParent;
        int mode;
        Ids expected;
    } cases[] = {
        // Own channel 2 under 1.
        {2, 1, 10, {101, 102, 103, 104, 105, 106, 108, 109}},
        {2, 1, 11, {101, 102, 103, 104}},
        {2, 1, 12, {102}},
        {2, 1, 13, {103, 104}}, // players of the own channel share its parent but are no sibling targets
        {2, 1, 14, {101}},
        {2, 1, 9, {}},
        {2, 1, 15, {}},
        // Own channel 5, top-level: other top-level channels are no siblings.
        {5, -1, 11, {105, 106}},
        {5, -1, 12, {}},
        {5, -1, 13, {106}},
        {5, -1, 14, {105}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> targets;
        // Own player 100 is passed as the id to skip, so it never appears even though it commands
        // channel 2. Mode 10 takes every other commander, even 109 in an unknown channel. Mode 12
        // takes only the parent's, and modes 9 and 15 take none.
        FPlayers.CollectCommanders(c.mode, FChannels, c.ownParent, c.ownChannel, 100, targets);
        EXPECT_EQ(TargetIds(targets), c.expected) << "own " << c.ownChannel << " mode " << c.mode;
    }
}

TEST_F(Commanders, entries_are_five_bytes_and_players_are_not_added_twice) {
    // Already listed: player 101, and channel 102 (same number, other kind).
    std::vector<std::uint8_t> targets = {1, 101, 0, 0, 0, 0, 102, 0, 0, 0};
    // Mode 11 from own channel 2 selects 101–104. 101 is already a player entry, so only 102, 103
    // and 104 are appended, and the channel entry numbered 102 does not block player 102.
    FPlayers.CollectCommanders(11, FChannels, 1, 2, 100, targets);
    const std::vector<std::uint8_t> expected = {1, 101, 0, 0,   0, 0, 102, 0, 0,   0, 1, 102, 0,
                                                0, 0,   1, 103, 0, 0, 0,   1, 104, 0, 0, 0};
    EXPECT_EQ(targets, expected);
    // Mode 14 selects only 101, which is already present, so nothing is appended.
    FPlayers.CollectCommanders(14, FChannels, 1, 2, 100, targets); // 101 is in already
    EXPECT_EQ(targets, expected);
}

TEST_F(Commanders, works_while_both_lists_are_locked_in_order) {
    auto locked = LockBoth(FChannels, FPlayers);
    // CollectCommanders gets the Links() view from the already locked channels instead of the
    // channel list; mode 12 with own parent 1 yields only 102.
    const auto links = locked.Channels.Links();
    std::vector<std::uint8_t> targets;
    locked.Players.CollectCommanders(12, links, 1, 2, 100, targets);
    EXPECT_EQ(TargetIds(targets), (std::vector<std::uint32_t>{102}));
}

} // namespace
} // namespace qb
