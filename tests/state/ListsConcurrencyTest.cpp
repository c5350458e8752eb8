/*
 * Stress test of the channel and player lists under concurrent use. Two writer threads each cycle
 * through eight channel ids, 1000–1007 or 2000–2007. Each round adds a channel and three players
 * under one LockBoth, then touches a player and a password through single-list calls, then removes
 * the players and the channel under LockBoth again. Two reader threads loop until both writers
 * finish. They compare copied records against values derived from ids, and under LockBoth they
 * check that every listed player's channel is present. Mismatches go into an atomic counter, and
 * both lists must end empty.
 */
#include "state/Flags.h"
#include "state/ListLocks.h"
#include "state/Permissions.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace qb {
namespace {

// Writers add and remove a channel together with the players in it, both under one double lock;
// readers check that every copy they get is whole and that no player is ever seen without his
// channel. Records carry values derived from their ids so a torn copy shows.
TEST(ListsConcurrency, readers_and_writers_see_whole_records) {
    TChannels channels;
    TPlayers players;
    constexpr int Rounds = 400;
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};

    auto writer = [&](std::uint32_t base) {
        for (int round = 0; round < Rounds; ++round) {
            // round % 8 reuses eight ids per writer, so with base 1000 round 9 uses channel 1001
            // again; the two bases never overlap, so the writers never touch each other's ids.
            std::uint32_t channelId = base + static_cast<std::uint32_t>(round % 8);
            {
                auto locked = LockBoth(channels, players);
                TChannelRecord channel;
                channel.ChannelId = channelId;
                channel.ParentId = -1;
                channel.ChannelFlags = cfHierarchical;
                channel.Name = "c" + std::to_string(channelId);
                // The 200-character topic is what readers measure; a copy caught half-written
                // would show a wrong size or name.
                channel.Topic = std::string(200, static_cast<char>('a' + channelId % 26));
                locked.Channels.Add(channel);
                for (std::uint32_t k = 1; k <= 3; ++k) {
                    TPlayerRecord player;
                    // Player ids are channelId * 10 + k, so channel 1003 gets players 10031 to
                    // 10033; readers probe the k = 2 player.
                    player.PlayerId = channelId * 10 + k;
                    player.ChannelId = channelId;
                    player.PlayerFlags = pfChannelCommander;
                    player.Nickname = "p" + std::to_string(player.PlayerId);
                    locked.Players.Add(player);
                }
            }
            // The update and the password call each lock one list at a time, between the two
            // double-locked blocks, so readers can interleave with them.
            TPlayerRecord updated;
            if (players.Get(channelId * 10 + 1, updated)) {
                updated.MutedLocally = 1;
                players.Update(updated);
            }
            channels.SetStoredPassword(channelId, "pw");
            {
                // Players go before their channel inside the same double lock, so a reader holding
                // both locks never sees a player whose channel is gone.
                auto locked = LockBoth(channels, players);
                for (std::uint32_t k = 1; k <= 3; ++k)
                    locked.Players.Remove(channelId * 10 + k);
                locked.Channels.Remove(channelId);
            }
        }
    };

    auto reader = [&] {
        TOwnIdentity own;
        own.OwnChannelId = 1000;
        std::uint32_t probe = 0;
        // done is set only after both writers join, so the readers race the writers for the whole
        // run.
        while (!done.load()) {
            probe = (probe + 1) % 8;
            for (std::uint32_t base : {1000u, 2000u}) {
                std::uint32_t channelId = base + probe;
                TChannelRecord channel;
                // Get returning false only means the record is absent at that moment; only a
                // present but inconsistent copy counts as a failure.
                if (channels.Get(channelId, channel) &&
                    (channel.Name != "c" + std::to_string(channelId) || channel.Topic.size() != 200))
                    ++failures;
                TPlayerRecord player;
                if (players.Get(channelId * 10 + 2, player) &&
                    player.Nickname != "p" + std::to_string(channelId * 10 + 2))
                    ++failures;
            }
            {
                // Listing ids and looking each one up happen under one double lock, so no writer
                // can change the lists between ListIds and Get.
                auto locked = LockBoth(channels, players);
                std::vector<std::uint32_t> ids;
                locked.Players.ListIds(ids);
                for (std::uint32_t id : ids) {
                    TPlayerRecord player;
                    if (!locked.Players.Get(id, player) || locked.Channels.IndexOf(player.ChannelId) < 0) ++failures;
                }
            }
            std::vector<std::uint8_t> targets;
            players.CollectCommanders(10, channels, -1, 1000, 0, targets);
            // Targets are built from fixed-size entries, so a length that is not a multiple of
            // WhisperTargetSize would mean a partial entry.
            if (targets.size() % WhisperTargetSize != 0) ++failures;
            (void)players.NicknameList();
            (void)ChannelPermissions(own, channels, 1000, false);
        }
    };

    std::thread r1(reader), r2(reader);
    std::thread w1(writer, 1000u), w2(writer, 2000u);
    w1.join();
    w2.join();
    done = true;
    r1.join();
    r2.join();
    EXPECT_EQ(failures.load(), 0);
    // Every round removes everything it added, so both counts return to zero once the writers are
    // done.
    EXPECT_EQ(channels.Count(), 0);
    EXPECT_EQ(players.Count(), 0);
}

} // namespace
} // namespace qb
