/*
 * Tests a synchronizer that queues callback records from any thread, calls a post hook once for
 * each record added, and hands one queued record to its handler on each DoIt call, oldest first.
 * Handler exceptions are logged as warnings and the record still counts as taken, while a throwing
 * post hook propagates out of Add with the record left queued. Harness ties a counting post hook
 * and a collecting handler to one synchronizer, and LogCapture lets tests compare whole log lines.
 * The last tests cover DoCallback, which hands a record's bytes to a sink and returns the sink's
 * answer, or false after logging a failure.
 */
#include "protocol/CallbackSynchronizer.h"

#include "base/Exception.h"
#include "base/LogFile.h"
#include "protocol/CallbackRecords.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {


// Gives the failure tests a component exception whose type name shows up in the logged text.
QB_DECLARE_EXCEPTION(EBoom, Exception);

// Installs a log that writes straight to a private file with a fixed time and thread id.
using LogCapture = qb::testing::TLogCapture;

// Every captured log line begins with this fixed time and thread prefix, so tests build expected
// lines by appending to it.
const std::string LinePrefix = "09-12-26 13:05:07,1234,";

// Builds a speak record tagged with playerId, so tests can tell records apart and read the tag
// back with PlayerOf.
TCallbackRecord Speak(std::uint32_t playerId) {
    return MakeCallbackRecord(TCbSpeakStartStop{playerId, 1});
}

// Gives 0, after recording a failed expectation, when the record does not parse as a speak record.
std::uint32_t PlayerOf(const TCallbackRecord& record) {
    auto speak = ReadCallbackRecord<TCbSpeakStartStop>(record);
    EXPECT_TRUE(speak.has_value());
    return speak ? speak->PlayerId : 0;
}

// A synchronizer whose post hook counts and whose handler collects what it is given.
struct Harness {
    int Posts = 0;
    std::vector<TCallbackRecord> Handled;
    std::function<void(const TCallbackRecord&)> Extra; // runs after collecting, may throw
    // Sync is declared last because members are built in declaration order, so Posts, Handled and
    // Extra already exist when its lambdas capture this; a Harness must stay where it was built
    // for the same reason.
    TCallbackSynchronizer Sync{[this] { ++Posts; },
                               [this](const TCallbackRecord& r) {
                                   Handled.push_back(r);
                                   if (Extra) Extra(r);
                               }};
};

// ---- Order, posts, delivery ----

TEST(CallbackSynchronizer, three_records_come_out_in_order_one_per_post) {
    Harness h;
    const std::vector<TCallbackRecord> sent = {MakeCallbackRecord(TCbClose{5, "k", 2, "r"}), Speak(77),
                                               MakeCallbackRecord(TCbClosed{})};
    for (const auto& r : sent)
        h.Sync.Add(r);
    // Add calls the post hook at once, one call per record, before any record is handled.
    EXPECT_EQ(h.Posts, 3);
    EXPECT_EQ(h.Sync.Count(), 3u);
    EXPECT_TRUE(h.Handled.empty()); // nothing is handed on before DoIt

    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(h.Sync.DoIt());
        ASSERT_EQ(h.Handled.size(), i + 1);
        EXPECT_EQ(h.Handled[i], sent[i]) << i;
        EXPECT_EQ(h.Sync.Count(), sent.size() - i - 1);
    }
    // More DoIt calls than records is harmless: the extra call returns false and hands nothing on.
    EXPECT_FALSE(h.Sync.DoIt()); // a surplus post finds nothing
    EXPECT_EQ(h.Handled.size(), 3u);
    EXPECT_EQ(h.Posts, 3);
}

TEST(CallbackSynchronizer, the_sink_copies_the_callers_record_and_accepts_it) {
    Harness h;
    TCallbackSink sink = h.Sync.Sink();
    TCallbackRecord original = MakeCallbackRecord(TCbPlayerMuted{0x01020304, 1});
    std::vector<std::uint8_t> buffer(original.Bytes().begin(), original.Bytes().end());
    EXPECT_TRUE(sink(buffer.data(), buffer.size()));
    // Overwriting the buffer after the sink returns shows the handled record is the synchronizer's
    // own copy, not a view of the caller's bytes.
    std::fill(buffer.begin(), buffer.end(), 0xFF); // the caller reuses its buffer
    EXPECT_EQ(h.Posts, 1);
    ASSERT_TRUE(h.Sync.DoIt());
    ASSERT_EQ(h.Handled.size(), 1u);
    EXPECT_EQ(h.Handled[0], original);
}

TEST(CallbackSynchronizer, client_record_reaches_the_handler_through_do_callback) {
    Harness h;
    const TCbDeletePlayer fields{42, -1, 5, "spam", "Victim", "Boss", 1};
    EXPECT_TRUE(DoCallback(h.Sync.Sink(), MakeCallbackRecord(fields)));
    ASSERT_TRUE(h.Sync.DoIt());
    ASSERT_EQ(h.Handled.size(), 1u);
    auto back = ReadCallbackRecord<TCbDeletePlayer>(h.Handled[0]);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, fields);
}

TEST(CallbackSynchronizer, a_handler_may_queue_records_while_it_runs) {
    Harness h;
    h.Extra = [&](const TCallbackRecord& r) {
        // The chain stops at 3: record 1 queues 2 and record 2 queues 3, so Add runs three times
        // and Posts ends at 3.
        if (PlayerOf(r) < 3) h.Sync.Add(Speak(PlayerOf(r) + 1));
    };
    h.Sync.Add(Speak(1));
    while (h.Sync.DoIt()) {
    }
    ASSERT_EQ(h.Handled.size(), 3u);
    EXPECT_EQ(PlayerOf(h.Handled[0]), 1u);
    EXPECT_EQ(PlayerOf(h.Handled[1]), 2u);
    EXPECT_EQ(PlayerOf(h.Handled[2]), 3u);
    EXPECT_EQ(h.Posts, 3);
}

TEST(CallbackSynchronizer, a_post_hook_that_dispatches_at_once_does_not_deadlock) {
    std::vector<std::uint32_t> seen;
    // Declared before it is built so the post hook can capture it by reference; it is assigned
    // before the first Add calls the hook.
    std::unique_ptr<TCallbackSynchronizer> sync;
    // The post hook calls DoIt from inside Add, so each record is handled before Add returns and
    // the queue is empty afterwards.
    sync = std::make_unique<TCallbackSynchronizer>([&] { sync->DoIt(); },
                                                   [&](const TCallbackRecord& r) { seen.push_back(PlayerOf(r)); });
    for (std::uint32_t id : {10u, 20u, 30u})
        sync->Add(Speak(id));
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{10, 20, 30}));
    EXPECT_EQ(sync->Count(), 0u);
}

// ---- Handler failures ----

TEST(CallbackSynchronizer, a_failing_handler_is_logged_and_the_next_record_still_arrives) {
    struct Case {
        std::function<void()> Throw;
        std::string Expected;
    };
    const Case cases[] = {
        {[] { throw EBoom("boom"); }, "Exception EBoom: boom ##doing 17##"},
        {[] { throw std::runtime_error("bad state"); }, "Exception std::exception: bad state ##doing 17##"},
        {[] { throw 42; }, "Exception unknown:  ##doing 17##"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        LogCapture log;
        Harness h;
        h.Extra = [&](const TCallbackRecord& r) {
            if (PlayerOf(r) == 1) c.Throw();
        };
        h.Sync.Add(Speak(1));
        h.Sync.Add(Speak(2));
        // DoIt returns true even though the handler threw, and the next DoIt still delivers record
        // 2.
        EXPECT_TRUE(h.Sync.DoIt()); // the record was taken even though its handler failed
        EXPECT_EQ(h.Sync.Count(), 1u);
        EXPECT_TRUE(h.Sync.DoIt());
        ASSERT_EQ(h.Handled.size(), 2u);
        EXPECT_EQ(PlayerOf(h.Handled[1]), 2u);
        EXPECT_EQ(log.Lines(),
                  (std::vector<std::string>{LinePrefix + "WARNING,All,TCallbackSynchronizer.DoIt," + c.Expected}));
    }
}

TEST(CallbackSynchronizer, the_log_names_the_type_of_the_record_being_handled) {
    LogCapture log;
    Harness h;
    h.Extra = [](const TCallbackRecord&) { throw EBoom("x"); };
    h.Sync.Add(MakeCallbackRecord(TCbClosed{}));
    // Two bytes cannot hold a type code, so the log reports NoCallbackType for this record.
    h.Sync.Add(TCallbackRecord(std::vector<std::uint8_t>{1, 2})); // too short for a type code
    h.Sync.DoIt();
    h.Sync.DoIt();
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               LinePrefix + "WARNING,All,TCallbackSynchronizer.DoIt,Exception EBoom: x ##doing 50##",
                               LinePrefix + "WARNING,All,TCallbackSynchronizer.DoIt,Exception EBoom: x ##doing " +
                                   std::to_string(NoCallbackType) + "##"}));
}

TEST(CallbackSynchronizer, without_a_handler_records_are_taken_and_dropped) {
    int posts = 0;
    // With a null handler, DoIt still removes the record and returns true; it simply goes nowhere.
    TCallbackSynchronizer sync([&] { ++posts; }, nullptr);
    sync.Add(Speak(1));
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(sync.DoIt());
    EXPECT_EQ(sync.Count(), 0u);
    EXPECT_FALSE(sync.DoIt());
}

TEST(CallbackSynchronizer, a_failing_post_hook_leaves_the_record_queued) {
    bool fail = true;
    std::vector<std::uint32_t> seen;
    TCallbackSynchronizer sync(
        [&] {
            if (fail) throw EBoom("post");
        },
        [&](const TCallbackRecord& r) { seen.push_back(PlayerOf(r)); });
    // The post hook throws after the record was queued, so it stays and is delivered before record
    // 2.
    EXPECT_THROW(sync.Add(Speak(1)), EBoom);
    fail = false;
    sync.Add(Speak(2));
    EXPECT_EQ(sync.Count(), 2u);
    sync.DoIt();
    sync.DoIt();
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2}));
}

// ---- Clear and destruction ----

TEST(CallbackSynchronizer, clear_discards_queued_records_and_later_posts_find_nothing) {
    Harness h;
    for (std::uint32_t id = 1; id <= 5; ++id)
        h.Sync.Add(Speak(id));
    // Clear drops all five records without calling the handler, and the five posts already made
    // then find nothing.
    h.Sync.Clear();
    EXPECT_EQ(h.Sync.Count(), 0u);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(h.Sync.DoIt());
    EXPECT_TRUE(h.Handled.empty());

    h.Sync.Add(Speak(9)); // still usable afterwards
    EXPECT_TRUE(h.Sync.DoIt());
    ASSERT_EQ(h.Handled.size(), 1u);
    EXPECT_EQ(PlayerOf(h.Handled[0]), 9u);
}

TEST(CallbackSynchronizer, destruction_with_queued_records_hands_none_of_them_on) {
    int handled = 0;
    {
        // A null post hook is accepted, so records just wait in the queue.
        TCallbackSynchronizer sync(nullptr, [&](const TCallbackRecord&) { ++handled; });
        for (std::uint32_t id = 1; id <= 4; ++id)
            sync.Add(MakeCallbackRecord(TCbChannelChanged{})); // large records: a leak would show under ASan
        EXPECT_EQ(sync.Count(), 4u);
    }
    // Destroying the synchronizer frees queued records without handing any of them to the handler.
    EXPECT_EQ(handled, 0);
}

// ---- Threads ----

TEST(CallbackSynchronizer, concurrent_adds_from_four_threads_arrive_exactly_once_in_per_thread_order) {
    constexpr std::uint32_t Threads = 4;
    constexpr std::uint32_t PerThread = 2000;
    std::atomic<int> posts{0};
    std::vector<std::uint32_t> seen;
    // posts is atomic because the post hook runs on the producer threads; seen needs no lock
    // because only DoIt on this thread calls the handler.
    TCallbackSynchronizer sync([&] { posts.fetch_add(1, std::memory_order_relaxed); },
                               [&](const TCallbackRecord& r) { seen.push_back(PlayerOf(r)); });

    std::vector<std::thread> producers;
    for (std::uint32_t t = 0; t < Threads; ++t)
        producers.emplace_back([&sync, t] {
            for (std::uint32_t i = 0; i < PerThread; ++i)
                sync.Add(Speak(t * 1000000 + i));
        });
    // Consume while the producers run, as the window thread would.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The deadline keeps the test from hanging if records are lost; the size assertion below then
    // reports the shortfall.
    while (seen.size() < Threads * PerThread && std::chrono::steady_clock::now() < deadline)
        if (!sync.DoIt()) std::this_thread::yield();
    // Joining first means every Add has returned, so the post count and the empty queue are final.
    for (auto& p : producers)
        p.join();

    ASSERT_EQ(seen.size(), Threads * PerThread);
    EXPECT_FALSE(sync.DoIt());
    EXPECT_EQ(posts.load(), static_cast<int>(Threads * PerThread));
    std::vector<std::uint32_t> next(Threads, 0);
    for (std::uint32_t id : seen) {
        std::uint32_t t = id / 1000000;
        ASSERT_LT(t, Threads);
        // Records from different threads may interleave, but each thread's indices must appear
        // once each, counting up from 0.
        EXPECT_EQ(id % 1000000, next[t]) << "thread " << t; // each thread's records once, in its order
        ++next[t];
    }
    for (std::uint32_t t = 0; t < Threads; ++t)
        EXPECT_EQ(next[t], PerThread);
}

// ---- DoCallback ----

TEST(DoCallback, hands_the_record_to_the_sink_and_reports_its_answer) {
    TCallbackRecord record = MakeCallbackRecord(TCbSpeakStartStop{0xCAFE, 0});
    struct Case {
        const char* Name;
        bool SinkAnswer;
    };
    // The same record is sent to a sink that accepts and one that declines, to show DoCallback
    // returns whatever the sink answers.
    for (const Case& c : {Case{"accepts", true}, Case{"declines", false}}) {
        SCOPED_TRACE(c.Name);
        std::vector<std::uint8_t> got;
        TCallbackSink sink = [&](const std::uint8_t* data, std::size_t size) {
            got.assign(data, data + size);
            return c.SinkAnswer;
        };
        EXPECT_EQ(DoCallback(sink, record), c.SinkAnswer);
        // The sink receives exactly the record's bytes, in either case.
        EXPECT_EQ(got, std::vector<std::uint8_t>(record.Bytes().begin(), record.Bytes().end()));
    }
}

TEST(DoCallback, no_sink_and_failing_sinks_give_false) {
    struct Case {
        const char* Name;
        TCallbackSink Sink;
        std::vector<std::string> Log;
    };
    // Sink failures are logged as errors under the client's DoCallback, unlike handler failures,
    // which are warnings.
    const std::string source = LinePrefix + "ERROR,All,TClient.DoCallback,";
    const Case cases[] = {
        {"no sink", nullptr, {}},
        {"component exception",
         [](const std::uint8_t*, std::size_t) -> bool { throw EBoom("queue full"); },
         {source + "exception EBoom: queue full"}},
        {"standard exception",
         [](const std::uint8_t*, std::size_t) -> bool { throw std::bad_alloc(); },
         {source + "exception std::exception: std::bad_alloc"}},
        {"anything else", [](const std::uint8_t*, std::size_t) -> bool { throw 7; }, {source + "exception unknown: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        LogCapture log;
        // Every case returns false; a missing sink logs nothing, while each throwing sink logs one
        // line naming the exception kind.
        EXPECT_FALSE(DoCallback(c.Sink, MakeCallbackRecord(TCbClosed{})));
        EXPECT_EQ(log.Lines(), c.Log);
    }
}

} // namespace
} // namespace qb
