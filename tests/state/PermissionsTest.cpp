/*
 * Tests how effective permission sets are built from the own identity. A role index selects a
 * stored set. Channel permissions combine the roles implied by the own player's privileges with
 * channel roles held in or near the own channel, then drop what the channel's flags, or an unknown
 * channel, rule out. Player permissions do the same against a target's privileges. The channel
 * relation and flag lookups and the codec check are tested alongside. The marker identity lets a
 * result such as {81, 85} be read directly as the roles that contributed.
 */
#include "state/Permissions.h"

#include "state/Flags.h"

#include <gtest/gtest.h>
#include <set>

namespace qb {
namespace {

std::set<int> Members(const TPermissionSet& set) {
    std::set<int> out;
    for (int n = 0; n < TPermissionSet::PermissionCount; ++n)
        if (set.Has(n)) out.insert(n);
    return out;
}

TPermissionSet SetOf(std::initializer_list<int> numbers) {
    TPermissionSet set;
    for (int n : numbers)
        set.Include(n);
    return set;
}

// Starts from all 88 numbers and clears the listed ones, so expectations can be stated as
// removals.
TPermissionSet AllBut(const std::set<int>& removed) {
    TPermissionSet set;
    set.IncludeRange(0, 87);
    for (int n : removed)
        set.Exclude(n);
    return set;
}

std::set<int> Range(int first, int last) {
    std::set<int> out;
    for (int n = first; n <= last; ++n)
        out.insert(n);
    return out;
}

std::set<int> Join(std::initializer_list<std::set<int>> parts) {
    std::set<int> out;
    for (const auto& part : parts)
        out.insert(part.begin(), part.end());
    return out;
}

TChannelRecord Channel(std::uint32_t id, std::int32_t parent, std::uint16_t flags = 0) {
    TChannelRecord r;
    r.ChannelId = id;
    r.ParentId = parent;
    r.ChannelFlags = flags;
    r.Name = "c" + std::to_string(id);
    return r;
}

// Each role's set holds one marker permission of its own (80 + role) that no rule removes.
TOwnIdentity MarkedIdentity() {
    TOwnIdentity own;
    for (int role = 0; role < RoleCount; ++role)
        own.Permissions[static_cast<std::size_t>(role)] = SetOf({80 + role});
    return own;
}

TEST(RolePermissions, role_is_taken_modulo_128) {
    TOwnIdentity own = MarkedIdentity();
    struct Case {
        int role;
        std::set<int> expected;
    } cases[] = {{0, {80}}, {2, {82}}, {5, {85}}, {130, {82}}, {128 + 5, {85}}, {6, {}}, {127, {}}, {-1, {}}};
    for (const Case& c : cases)
        EXPECT_EQ(Members(RolePermissions(own, c.role)), c.expected) << c.role;
}

TEST(ChannelPermissions, base_sets_follow_the_own_player_privileges) {
    TChannels channels; // empty: every channel is unknown
    struct Case {
        std::uint16_t privileges;
        std::set<int> expected;
    } cases[] = {
        {0, {85}},
        {ppRegistered, {84}},
        {ppServerAdmin, {80, 85}},
        {ppServerAdmin | ppRegistered, {80, 84}},
        {ppCanRegister, {85}},
    };
    for (const Case& c : cases) {
        TOwnIdentity own = MarkedIdentity();
        own.OwnPlayerPrivileges = c.privileges;
        // Passing true skips the channel rules, so the empty channel list removes nothing here.
        EXPECT_EQ(Members(ChannelPermissions(own, channels, -1, true)), c.expected) << c.privileges;
    }
}

TEST(ChannelPermissions, unknown_channel_drops_the_channel_actions_unless_asked_not_to) {
    TChannels channels;
    channels.Add(Channel(1, -1));
    TOwnIdentity own;
    own.OwnPlayerPrivileges = ppRegistered;
    own.Permissions[prRegistered] = AllBut({});
    // These numbers are dropped when the channel is not in the list, whether the id is -1 or an
    // absent 42; the existing channel 1 plays no part because neither id names it.
    const std::set<int> channelActions = Join({{37}, Range(39, 44), Range(51, 54), Range(58, 61), {74, 75, 78}});
    EXPECT_EQ(ChannelPermissions(own, channels, -1, false), AllBut(channelActions));
    EXPECT_EQ(ChannelPermissions(own, channels, 42, false), AllBut(channelActions));
    // With the last argument true, the same unknown channel removes nothing.
    EXPECT_EQ(ChannelPermissions(own, channels, -1, true), AllBut({}));
}

// Tree: 1 top (own parent) with subs 2 (own channel) and 3; 4 under 2; 5 top with sub 6.
class OwnTree : public ::testing::Test {
protected:
    // All six channels are hierarchical and moderated, so these cases turn on where a channel sits
    // relative to the own channel.
    void SetUp() override {
        for (auto [id, parent] : {std::pair{1, -1}, {2, 1}, {3, 1}, {4, 2}, {5, -1}, {6, 5}})
            FChannels.Add(Channel(static_cast<std::uint32_t>(id), parent, cfHierarchical | cfModerated));
    }
    TChannels FChannels;
};

TEST_F(OwnTree, channel_roles_apply_in_and_around_the_own_channel) {
    TOwnIdentity own = MarkedIdentity();
    // Channel admin carries 74 besides its marker; 74 shows up only for the own channel itself, so
    // it is dropped for every other channel.
    own.Permissions[prChannelAdmin] = SetOf({81, 74});
    // The auto-voice bit brings no role of its own, so only markers 81 (admin) and 83 (voiced) can
    // come from channel roles.
    own.OwnChannelPrivileges = pcpAdmin | pcpVoiced | pcpAutoVoice;
    struct Case {
        std::int32_t ownChannel, ownParent, channel;
        std::set<int> expected;
    } cases[] = {
        {2, 1, 2, {74, 81, 83, 85}}, // the own channel
        {2, 1, 3, {81, 83, 85}},     // a sibling: the roles, but no text to "this channel"
        {2, 1, 4, {81, 83, 85}},     // a sub-channel of the own channel
        {2, 1, 1, {85}},             // the own parent itself has no parent in the own tree
        {2, 1, 5, {85}},
        {2, 1, 6, {85}},
        {5, -1, 6, {81, 83, 85}}, // own channel top-level: its sub-channel
        {5, -1, 2, {85}},         // no own parent: channel 2's parent 1 is unrelated
        {5, -1, 5, {74, 81, 83, 85}},
    };
    // Channels 3 (sibling) and 4 (sub-channel) get the channel roles but not 74; channels 1, 5 and
    // 6 get only the base 85.
    for (const Case& c : cases) {
        own.OwnChannelId = c.ownChannel;
        own.OwnChannelParent = c.ownParent;
        EXPECT_EQ(Members(ChannelPermissions(own, FChannels, c.channel, true)), c.expected)
            << "own " << c.ownChannel << " channel " << c.channel;
    }
}

TEST_F(OwnTree, each_channel_privilege_adds_its_role) {
    TOwnIdentity own = MarkedIdentity();
    own.OwnChannelId = 2;
    own.OwnChannelParent = 1;
    struct Case {
        std::uint16_t privileges;
        std::set<int> expected;
    } cases[] = {{0, {85}},
                 {pcpAdmin, {81, 85}},
                 {pcpOperator, {82, 85}},
                 {pcpVoiced, {83, 85}},
                 {pcpAutoOperator | pcpAutoVoice, {85}},
                 {pcpAdmin | pcpOperator | pcpVoiced, {81, 82, 83, 85}}};
    for (const Case& c : cases) {
        own.OwnChannelPrivileges = c.privileges;
        // Admin, operator and voiced each add one marker (81, 82, 83), the auto bits add none, and
        // the base 85 is always present.
        EXPECT_EQ(Members(ChannelPermissions(own, FChannels, 2, false)), c.expected) << c.privileges;
    }
}

TEST(ChannelPermissions, channel_flags_remove_what_the_channel_does_not_allow) {
    TChannels channels;
    channels.Add(Channel(1, -1, 0));
    channels.Add(Channel(2, -1, cfHierarchical | cfModerated));
    channels.Add(Channel(3, -1, cfHierarchical | cfModerated | cfUnregistered | cfDefault));
    channels.Add(Channel(4, 2, 0));                             // under a moderated hierarchical parent
    channels.Add(Channel(5, 1, cfModerated));                   // moderated itself, but its parent is not
    channels.Add(Channel(6, 77, cfHierarchical | cfModerated)); // parent unknown: its own flags count
    // These go when the family is not moderated. Channel 5 is moderated itself, but its parent 1
    // is not, so it loses them just as channel 1 does.
    const std::set<int> unmoderated = Join({Range(51, 54), Range(58, 61)});
    struct Case {
        std::int32_t channel;
        bool registered;
        std::set<int> removed;
    } cases[] = {
        {1, false, Join({{37}, unmoderated})},
        {2, false, {}},
        {3, false, {33, 78}},
        {4, false, {37}}, // no sub-channels below a sub-channel
        {5, false, Join({{37}, unmoderated})},
        {6, false, {}},
        {2, true, {65}},
        {1, true, Join({{37, 65}, unmoderated})},
    };
    for (const Case& c : cases) {
        TOwnIdentity own;
        own.OwnPlayerPrivileges = c.registered ? ppRegistered : 0;
        // Only the role matching the registration state holds numbers, so the expectation isolates
        // the flag removals; a registered player also loses 65 in both channel 1 and channel 2.
        own.Permissions[c.registered ? prRegistered : prAnonymous] = AllBut({});
        EXPECT_EQ(Members(ChannelPermissions(own, channels, c.channel, false)), Members(AllBut(c.removed)))
            << "channel " << c.channel << " registered " << c.registered;
        // Without the channel rules nothing is removed here (no channel roles involved).
        EXPECT_EQ(ChannelPermissions(own, channels, c.channel, true), AllBut({})) << c.channel;
    }
}

TEST(PlayerPermissions, target_privileges_and_self) {
    TChannels channels;
    channels.Add(Channel(1, -1, cfHierarchical | cfModerated));
    TPlayers players;
    TOwnIdentity own;
    own.OwnPlayerId = 7;
    own.OwnChannelId = 1;
    // Only the anonymous role holds numbers; own has no player privileges, as in the unregistered
    // cases above.
    own.Permissions[prAnonymous] = AllBut({});

    struct Case {
        std::uint16_t channelPrivileges, playerPrivileges;
        std::set<int> removed;
    } cases[] = {
        {0, 0, {56, 57, 58, 59, 60, 61, 62, 64}},
        {pcpAdmin | pcpVoiced, ppRegistered | ppServerAdmin, {49, 50, 54, 55, 58, 59, 60, 62}},
        {pcpOperator | pcpAutoOperator | pcpAutoVoice, ppCanRegister, {51, 52, 53, 55, 56, 57, 61, 64}},
        {pcpAdmin | pcpOperator | pcpVoiced | pcpAutoOperator | pcpAutoVoice,
         ppCanRegister | ppRegistered,
         {50, 51, 52, 53, 54, 55, 56, 62}},
    };
    // Each case adds a fresh target id (101, 102, ...), and earlier targets stay in the list
    // without affecting the current lookup.
    std::uint32_t id = 100;
    for (const Case& c : cases) {
        TPlayerRecord target;
        target.PlayerId = ++id;
        target.ChannelId = 1;
        target.ChannelPrivileges = c.channelPrivileges;
        target.PlayerPrivileges = c.playerPrivileges;
        players.Add(target);
        // The removals depend on the target's privileges. A target with none loses 56–62 and 64.
        // Admin plus voiced with registered and server admin loses 49, 50, 54, 55, 58, 59, 60 and
        // 62 instead.
        EXPECT_EQ(Members(PlayerPermissions(own, channels, players, id)), Members(AllBut(c.removed))) << id;
    }

    TPlayerRecord self;
    self.PlayerId = 7;
    self.ChannelId = 1;
    players.Add(self);
    // Targeting oneself gives the same removals as a privilege-free target plus 76, which other
    // targets keep.
    EXPECT_EQ(Members(PlayerPermissions(own, channels, players, 7)),
              Members(AllBut({56, 57, 58, 59, 60, 61, 62, 64, 76})));
    // An id not in the list yields an empty set rather than any default permissions.
    EXPECT_TRUE(PlayerPermissions(own, channels, players, 555).Empty());
}

TEST(PlayerPermissions, target_in_an_unmoderated_channel_gets_no_voice_or_operator_changes) {
    TChannels channels;
    // Hierarchical but not moderated.
    channels.Add(Channel(1, -1, cfHierarchical));
    TPlayers players;
    TPlayerRecord target;
    target.PlayerId = 3;
    target.ChannelId = 1;
    players.Add(target);
    TOwnIdentity own;
    own.Permissions[prAnonymous] = AllBut({});
    TPermissionSet set = PlayerPermissions(own, channels, players, 3);
    // These are the same numbers channel 1 lost in the channel-flag test for not being moderated.
    for (int n : Join({Range(51, 54), Range(58, 61)}))
        EXPECT_FALSE(set.Has(n)) << n;
    // 49 and 76 remain, so the set is narrowed rather than emptied.
    EXPECT_TRUE(set.Has(49));
    EXPECT_TRUE(set.Has(76));
}

TEST(ChannelRelations, related_and_flags_of_the_family_head) {
    TChannels channels;
    channels.Add(Channel(1, -1, cfModerated | cfPassword));
    channels.Add(Channel(2, 1, 0));
    channels.Add(Channel(3, 1, cfPassword));
    channels.Add(Channel(4, -1, cfDefault));
    channels.Add(Channel(5, 4, 0));
    channels.Add(Channel(6, 88, cfModerated)); // parent unknown

    struct Related {
        std::int32_t a, b;
        bool related;
    } related[] = {
        {1, 1, true},  {99, 99, true}, // the same channel, even unknown
        {1, 2, true},  {2, 1, true},   {2, 3, true},   {1, 4, false}, {2, 5, false},
        {3, 4, false}, {2, 99, false}, {99, 2, false}, {5, 4, true},
    };
    // A channel is related to itself, even when unknown, and to its parent or a sibling. It is not
    // related to a channel in another family (1 and 4) or to an unknown channel.
    for (const Related& c : related)
        EXPECT_EQ(ChannelsRelated(channels, c.a, c.b), c.related) << c.a << "," << c.b;

    struct Flags {
        std::int32_t channel;
        std::uint16_t flags;
        bool has;
    } flags[] = {
        {1, cfModerated, true},
        {1, cfModerated | cfPassword, true},
        {1, cfModerated | cfDefault, false},
        {2, cfModerated, true}, // from the parent
        {3, cfPassword, true},  // the parent has it too
        {5, cfPassword, false},
        {5, cfDefault, true},
        {6, cfModerated, false}, // parent unknown
        {99, 0, false},
        {4, 0, true},
    };
    // Every requested bit must be found: channel 1 lacks cfDefault, and 2 inherits cfModerated
    // from parent 1. A zero mask holds for a known channel but not for unknown 99, and 6 with an
    // unknown parent reports false.
    for (const Flags& c : flags)
        EXPECT_EQ(ChannelHasFlags(channels, c.channel, c.flags), c.has) << c.channel << " " << c.flags;
}

TEST(CodecAllowed, server_mask_while_connected_else_local_availability) {
    TOwnIdentity own;
    // Bits 0, 4, 12 and 31 are set. While connected, codec n is allowed exactly when bit n is set,
    // and 32 or -1 are refused.
    own.AllowedCodecs = (1u << 0) | (1u << 4) | (1u << 12) | (1u << 31);
    struct Case {
        bool connected;
        int codec;
        bool celp;
        bool allowed;
    } cases[] = {
        {true, 0, false, true},   {true, 1, true, false},   {true, 4, false, true},   {true, 12, false, true},
        {true, 31, false, true},  {true, 32, false, false}, {true, -1, false, false}, {false, 0, false, true},
        {false, 3, false, true},  {false, 4, false, false}, {false, 4, true, true},   {false, 5, false, true},
        {false, 12, false, true}, {false, 13, true, false}, {false, -1, true, false},
    };
    // When not connected the mask is not consulted. Of these cases only codec 4 without celp, 13
    // with celp and -1 are refused, so the result depends on the codec number and the celp flag.
    for (const Case& c : cases) {
        own.LoggingInOrConnected = c.connected;
        EXPECT_EQ(CodecAllowed(own, c.codec, c.celp), c.allowed) << c.connected << " " << c.codec << " " << c.celp;
    }
}

} // namespace
} // namespace qb
