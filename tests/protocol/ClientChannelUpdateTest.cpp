// The server's channel changes against the password the user stored for a channel tree: the event thread
// applies the one, the main thread stores the other, and neither may undo the other.

#include "protocol/Client.h"
#include "protocol/Notifications.h"
#include "state/Flags.h"
#include "tests/support/CallbackRecorder.h"
#include "voice/VoiceEngine.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace qb {
namespace {

using TRecorder = qb::testing::TCallbackRecorder;

constexpr std::uint32_t Me = 7;
constexpr std::uint32_t TopId = 10;
constexpr std::uint32_t SubId = 11;

TChannelRecord Channel(std::uint32_t id, std::int32_t parent, const std::string& name) {
    TChannelRecord c;
    c.ChannelId = id;
    c.ParentId = parent;
    c.Name = name;
    c.Topic = "old topic";
    c.Description = "old description";
    c.ChannelFlags = cfPassword;
    c.Codec = 3;
    c.Order = 1;
    c.MaxUsers = 20;
    return c;
}

// Channels known to an idle client; the handlers are fed on the test's thread as the event thread would.
class ClientChannelUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        FClient = std::make_unique<TClient>(FRecorder.Sink(), AllClientOptions, TMonotonicClock::Instance(),
                                            VoiceClientPlatform());
        FClient->Channels().Add(Channel(TopId, -1, "Lobby"));
        FClient->Channels().Add(Channel(SubId, static_cast<std::int32_t>(TopId), "Corner"));
    }
    TChannelRecord Top() {
        TChannelRecord c;
        EXPECT_TRUE(FClient->GetChannel(TopId, c));
        return c;
    }

    TRecorder FRecorder;
    std::unique_ptr<TClient> FClient;
};

TEST_F(ClientChannelUpdateTest, each_server_change_keeps_the_stored_password_and_takes_the_server_fields) {
    struct Case {
        const char* Name;
        std::function<std::unique_ptr<TPacket>()> Build;
        std::function<void(const TChannelRecord&)> CheckTaken;
    } cases[] = {
        {"name",
         [] {
             return BuildChannelNameChanged(Me, {TopId, 0, "Hall"});
         },
         [](const TChannelRecord& c) { EXPECT_EQ(c.Name, "Hall"); }},
        {"topic",
         [] {
             return BuildChannelTopicChanged(Me, {TopId, 0, "new topic"});
         },
         [](const TChannelRecord& c) { EXPECT_EQ(c.Topic, "new topic"); }},
        {"description",
         [] {
             return BuildChannelDescriptionChanged(Me, {TopId, 0, "new description"});
         },
         [](const TChannelRecord& c) { EXPECT_EQ(c.Description, "new description"); }},
        {"flags and codec",
         [] {
             return BuildChannelPropertiesChanged(Me, {TopId, cfModerated | cfPassword, 9, 0});
         },
         [](const TChannelRecord& c) {
             EXPECT_EQ(c.ChannelFlags, cfModerated | cfPassword);
             EXPECT_EQ(c.Codec, 9);
         }},
        {"max users",
         [] {
             return BuildChannelMaxUsersChanged(Me, {TopId, 55, 0});
         },
         [](const TChannelRecord& c) { EXPECT_EQ(c.MaxUsers, 55); }},
        {"order",
         [] {
             return BuildChannelOrderChanged(Me, {TopId, 4, 0});
         },
         [](const TChannelRecord& c) { EXPECT_EQ(c.Order, 4); }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string password = "pw" + std::to_string(++round);
        FClient->SwitchChannel(SubId, password); // stored with the top-level channel
        ASSERT_EQ(Top().StoredPassword, password);
        FRecorder.Clear();
        FClient->HandleDelivered(c.Build());
        TChannelRecord after = Top();
        EXPECT_EQ(after.StoredPassword, password);
        c.CheckTaken(after);
        EXPECT_EQ(FRecorder.Count(cb_ChannelChanged), 1u);
    }
}

// The main thread stores passwords while the event thread applies changes to the same channel. A change
// that copied the record before a store and wrote it back after would bring the old password back.
TEST(ClientChannelUpdate, a_password_stored_during_server_changes_is_never_undone) {
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    TClient quiet([](const std::uint8_t*, std::size_t) { return true; }, AllClientOptions, TMonotonicClock::Instance(),
                  VoiceClientPlatform());
    TChannelRecord lobby = Channel(TopId, -1, "Lobby");
    lobby.Description = std::string(1000, 'd'); // a longer copy between reading and writing the record
    quiet.Channels().Add(lobby);
    std::thread events([&] {
        for (int i = 0; !stop; ++i) {
            auto packet = BuildChannelMaxUsersChanged(Me, {TopId, static_cast<std::uint16_t>(i), 0});
            ++started;
            quiet.HandleDelivered(std::move(packet));
            ++finished;
        }
    });
    int lost = 0;
    // Until the event thread has applied enough changes to have met many stores.
    for (int i = 0; finished < 30000 && lost == 0; ++i) {
        const std::string password = std::to_string(i);
        quiet.SwitchChannel(TopId, password);
        // Every change that may have read the record before the store has written it back.
        const int begun = started.load();
        while (finished.load() < begun)
            std::this_thread::yield();
        TChannelRecord c;
        if (!quiet.GetChannel(TopId, c) || c.StoredPassword != password) ++lost;
    }
    stop = true;
    events.join();
    EXPECT_EQ(lost, 0);
}

} // namespace
} // namespace qb
