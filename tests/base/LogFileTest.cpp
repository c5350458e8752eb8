/*
 * Checks the client log. Level and category sets filter lines, %n placeholders are filled from
 * arguments, and each line is comma-joined and ends in CRLF. A log started with LogStart buffers
 * its lines until ApplyLogLevel picks a filter, then writes them under a start banner, and
 * destroying it adds an end banner. Most tests use MakeLog, which fixes the clock and thread id,
 * so whole files can be compared. Others cover replacing a file, mode 0600, a second log on a busy
 * file, read-only folders, swallowed write errors, threads, the debug switch, the process-wide log
 * and default paths.
 */
#include "base/LogFile.h"

#include "base/Exception.h"
#include "platform/Paths.h"
#include "tests/support/Unprivileged.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;

// A component exception type whose class name appears in logged exception lines.
QB_DECLARE_EXCEPTION(ETestFailure, Exception);

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates the file and writes the text, standing in for a previous run's log.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string Rule() {
    return std::string(63, '-');
}
// For a 14-character time both banners come out 58 characters wide.
std::string StartBanner(const std::string& time) {
    return std::string(14, '-') + " log started at " + time + " " + std::string(13, '-');
}
std::string EndBanner(const std::string& time) {
    return std::string(15, '-') + " log ended at " + time + " " + std::string(14, '-');
}
// Ends every line with CRLF, as the log writes it.
std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines)
        out += line + "\r\n";
    return out;
}

// Gives each test its own folder and a QBClient.log path there. Tests move the log's clock by
// changing FTime.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        FDir = fs::temp_directory_path() /
               ("qb-log-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
        FPath = FDir / "QBClient.log";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }

    // A log with a fixed clock (9 Dec 2026 13:05:07) and thread id 1234.
    std::unique_ptr<TClientLogFile> MakeLog(TLogLevels levels = DebugLogLevels,
                                            const fs::path& path = fs::path()) const {
        TLogEnvironment env;
        // Captures this rather than a copy of the time, so a change to FTime shows in every line
        // written afterwards.
        env.Now = [this] { return FTime; };
        env.ThreadId = [] { return std::int64_t{1234}; };
        // An empty path stands for FPath.
        return std::make_unique<TClientLogFile>((path.empty() ? FPath : path).string(), levels, AllLogCategories, env);
    }

    fs::path FDir;
    fs::path FPath;
    TLogTime FTime{2026, 12, 9, 13, 5, 7};
};

// ---- Filter and texts ----

TEST(LogFilter, sets_are_single_bytes_with_bit_n_for_member_n) {
    static_assert(sizeof(TLogLevels) == 1 && sizeof(TLogCategories) == 1);
    // Member n sets bit n. Warning (1) and error (2) give 0x06, lvAll (3) gives 0x08, and
    // lcImportant (0) with lcInfo (5) gives 0x21.
    EXPECT_EQ((TLogLevels{lvWarning, lvError}).Byte(), 0x06);
    EXPECT_EQ((TLogLevels{lvAll}).Byte(), 0x08);
    EXPECT_EQ((TLogCategories{lcAll}).Byte(), 0x02);
    EXPECT_EQ((TLogCategories{lcImportant, lcInfo}).Byte(), 0x21);
}

TEST(LogFilter, is_enabled_follows_the_level_then_category_rules) {
    struct Case {
        std::uint8_t levels;
        std::uint8_t categories;
        std::uint8_t level;
        std::uint8_t category;
        bool expected;
    };
    // Levels 0x06 are warning and error, and 0x08 is lvAll alone. Categories 0x02 are lcAll, and
    // 0x20 is lcInfo. A line passes when its level is in the set or lvAll is, and its category is
    // in the set or lcAll is.
    const Case cases[] = {
        {0x06, 0x02, lvDebug, lcInfo, false},         // level not in the set
        {0x06, 0x02, lvWarning, lcInfo, true},        // lcAll admits every category
        {0x06, 0x02, lvError, lcProcedureInfo, true}, //
        {0x08, 0x20, lvDebug, lcInfo, true},          // lvAll admits every level
        {0x08, 0x20, lvError, lcCommands, false},     // ...but the category still counts
        {0x00, 0x02, lvError, lcAll, false},          // empty level set
        {0x04, 0x00, lvError, lcAll, false},          // empty category set: lcAll is not a member
        {0x01, 0x08, lvDebug, lcProcedureInfo, true}, // exact member of both
        {0x01, 0x08, lvDebug, lcUsefull, false},      //
        {0xF7, 0x02, 9, lcAll, false},                // level beyond the byte's bits, no lvAll
        {0x08, 0x02, 9, lcAll, true},                 // ...admitted by lvAll
        {0x01, 0xFD, lvDebug, 9, false},              // category beyond the bits, no lcAll
    };
    for (const Case& c : cases) {
        // The filter needs no file, so the path is left empty.
        TClientLogFile log("", TLogLevels::FromByte(c.levels), TLogCategories::FromByte(c.categories));
        EXPECT_EQ(log.IsEnabled(static_cast<TLogLevel>(c.level), static_cast<TLogCategory>(c.category)), c.expected)
            << "levels " << int(c.levels) << " categories " << int(c.categories) << " level " << int(c.level)
            << " category " << int(c.category);
    }
}

TEST(LogFilter, set_filter_replaces_both_sets) {
    TClientLogFile log("", DebugLogLevels, AllLogCategories);
    // Both sets are replaced outright, so lcAll is gone and lines tagged lcAll no longer pass.
    log.SetFilter({lvError}, {lcCommands});
    EXPECT_EQ(log.Levels().Byte(), 0x04);
    EXPECT_EQ(log.Categories().Byte(), 0x10);
    EXPECT_FALSE(log.IsEnabled(lvWarning, lcCommands));
    EXPECT_FALSE(log.IsEnabled(lvError, lcAll));
    EXPECT_TRUE(log.IsEnabled(lvError, lcCommands));
}

TEST(LogTexts, level_and_category_texts_are_spelled_as_the_log_shows_them) {
    EXPECT_EQ(LogLevelText(lvDebug), "DEBUG");
    EXPECT_EQ(LogLevelText(lvWarning), "WARNING");
    EXPECT_EQ(LogLevelText(lvError), "ERROR");
    EXPECT_EQ(LogLevelText(lvAll), "ALL");
    EXPECT_EQ(LogCategoryText(lcImportant), "Important");
    EXPECT_EQ(LogCategoryText(lcAll), "All");
    EXPECT_EQ(LogCategoryText(lcUsefull), "Usefull");
    EXPECT_EQ(LogCategoryText(lcProcedureInfo), "ProcedureInfo");
    EXPECT_EQ(LogCategoryText(lcCommands), "Commands");
    EXPECT_EQ(LogCategoryText(lcInfo), "Info");
}

// ---- Argument substitution ----

TEST(FormatArgs, substitutes_placeholders_in_order) {
    struct Case {
        const char* fmt;
        TLogArgs args;
        const char* expected;
    };
    // Arguments are applied in turn, %1 first, each replacing every occurrence in the text built
    // so far. Text inserted for %1 is therefore searched for %2 but never again for %1.
    const Case cases[] = {
        {"Exception %1: %2", {"EAccessViolation", "boom"}, "Exception EAccessViolation: boom"},
        {"%1 and %3", {"a"}, "a and %3"},                  // no argument: stays as written
        {"%1%1-%1", {7}, "77-7"},                          // every occurrence
        {"%2 %1", {"x", "y"}, "y x"},                      // order in the text does not matter
        {"%1", {"%2", "b"}, "b"},                          // later arguments see earlier output
        {"%1", {"%1%1"}, "%1%1"},                          // inserted text is not searched again by itself
        {"%10", {"a"}, "a0"},                              // plain text match: %1 is a prefix of %10
        {"ABC%1def", {"x"}, "ABCxdef"},                    // surrounding text keeps its letter case
        {"Id %1 Port %2", {-5, 8767u}, "Id -5 Port 8767"}, // integers in decimal
        {"Big %1", {std::numeric_limits<std::uint64_t>::max()}, "Big 18446744073709551615"},
        {"no placeholders", {"x"}, "no placeholders"},
        {"%1", {}, "%1"},
        {"% 1 %", {"x"}, "% 1 %"},
        {"Client version %1.%2.%3.%4", {2, 0, 0, 14}, "Client version 2.0.0.14"},
        {"%1", {""}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatArgs(c.fmt, c.args), c.expected) << c.fmt;
}

// ---- Line format ----

TEST(LogLine, fields_are_joined_by_commas_without_quoting) {
    struct Case {
        TLogTime time;
        std::int64_t tid;
        TLogLevel level;
        TLogCategory category;
        const char* source;
        const char* msg;
        const char* expected;
    };
    // The time is dd-mm-yy hh:nn:ss with a two-digit year, so 2100 shows as 00. Thread id, level,
    // category, source and message follow, comma-joined without quoting, so commas inside a field
    // stay as they are.
    const Case cases[] = {
        {{2026, 12, 9, 13, 5, 7},
         1234,
         lvDebug,
         lcAll,
         "TWaveOut.Close",
         "closing waveout",
         "09-12-26 13:05:07,1234,DEBUG,All,TWaveOut.Close,closing waveout"},
        {{2005, 1, 31, 0, 0, 59},
         7,
         lvError,
         lcProcedureInfo,
         "a,b",
         "c,d",
         "31-01-05 00:00:59,7,ERROR,ProcedureInfo,a,b,c,d"},
        {{2100, 10, 1, 23, 59, 0},
         4194304,
         lvWarning,
         lcUsefull,
         "",
         "",
         "01-10-00 23:59:00,4194304,WARNING,Usefull,,"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatLogLine(c.time, c.tid, c.level, c.category, c.source, c.msg), c.expected);
    // The short form drops the seconds and is the time the banners show.
    EXPECT_EQ(FormatLogTimeShort({2026, 12, 9, 13, 5, 7}), "09-12-26 13:05");
}

TEST_F(LogFileTest, a_started_log_writes_each_line_with_crlf) {
    auto log = MakeLog();
    // StartLogging opens the file at once, with no buffering and no start banner.
    log->StartLogging();
    ASSERT_TRUE(log->FileOpen());
    log->Log(lvDebug, lcAll, "TWaveOut.Close", "closing waveout");
    // The clock is read for each line, so the second line shows second 08.
    FTime.Second = 8;
    log->LogFmt(lvError, lcProcedureInfo, "Client Open", "code %1", {-3});
    // The lines are on disk at once, before the log is closed.
    EXPECT_EQ(ReadText(FPath), Lines({"09-12-26 13:05:07,1234,DEBUG,All,TWaveOut.Close,closing waveout",
                                      "09-12-26 13:05:08,1234,ERROR,ProcedureInfo,Client Open,code -3"}));
}

TEST_F(LogFileTest, enter_leave_and_log_memory_prefix_the_message_and_obey_the_line_filter) {
    // Only warning and error pass, so the debug lines further down are dropped.
    auto log = MakeLog({lvWarning, lvError});
    log->StartLogging();
    // Enter and Leave put " Entered " or " Left " before the message. LogMemory writes only a
    // fixed notice in place of the bytes.
    log->Enter(lvWarning, lcAll, "S", "x");
    log->EnterFmt(lvError, lcAll, "S", "n=%1", {5});
    log->Leave(lvWarning, lcAll, "S", "y");
    log->LeaveFmt(lvWarning, lcAll, "S", "%1!", {"z"});
    log->LogMemory(lvError, lcAll, "S", "abc", 3, 0);
    log->Enter(lvDebug, lcAll, "S", "filtered out");
    log->LogMemory(lvDebug, lcAll, "S", nullptr, 0, 0);
    const std::string p = "09-12-26 13:05:07,1234,";
    EXPECT_EQ(ReadText(FPath),
              Lines({p + "WARNING,All,S, Entered x", p + "ERROR,All,S, Entered n=5", p + "WARNING,All,S, Left y",
                     p + "WARNING,All,S, Left z!", p + "ERROR,All,S, !!! LogMemory not supported yet !!!"}));
}

// ---- Buffering, start and stop ----

TEST_F(LogFileTest, buffered_lines_are_flushed_through_the_filter_chosen_later) {
    auto log = MakeLog(DebugLogLevels);
    // LogStart begins buffering, so lines wait in memory until a filter is applied.
    log->LogStart();
    log->LogFmt(lvDebug, lcAll, "Startup", "Client version %1.%2.%3.%4", {2, 0, 0, 1});
    log->Log(lvWarning, lcAll, "TMainForm.FormCreate", "early warning");
    log->Log(lvError, lcCommands, "X", "early error");
    // Six are pending: the three logged lines and three more, which in the file below become the
    // opening rule, banner and rule.
    EXPECT_EQ(log->PendingCount(), 6u);
    EXPECT_TRUE(log->Buffering());
    EXPECT_FALSE(fs::exists(FPath)); // nothing touches the disk while buffering

    // Option 2 admits warning and error (0x06). The buffered debug line is dropped during the
    // flush, and later debug lines are dropped as they come.
    ApplyLogLevel(*log, 2);
    EXPECT_FALSE(log->Buffering());
    EXPECT_EQ(log->PendingCount(), 0u);
    log->Log(lvDebug, lcAll, "Later", "dropped");
    log->Log(lvError, lcAll, "Later", "kept");
    const std::string p = "09-12-26 13:05:07,1234,";
    const std::string expected =
        Lines({Rule(), StartBanner("09-12-26 13:05"), Rule(), p + "WARNING,All,TMainForm.FormCreate,early warning",
               p + "ERROR,Commands,X,early error", p + "ERROR,All,Later,kept"});
    EXPECT_EQ(ReadText(FPath), expected);

    FTime.Minute = 6;
    // Destroying the log appends the end banner, stamped with the clock's time at that moment.
    log.reset();
    EXPECT_EQ(ReadText(FPath), expected + Lines({Rule(), EndBanner("09-12-26 13:06"), Rule()}));
}

TEST_F(LogFileTest, levels_outside_the_initial_filter_are_not_even_buffered) {
    // Lines outside the initial filter are dropped at once, so a later, wider filter cannot bring
    // them back.
    auto log = MakeLog({lvError});
    log->Log(lvDebug, lcAll, "S", "never");
    log->LogFmt(lvWarning, lcAll, "S", "never %1", {1});
    EXPECT_EQ(log->PendingCount(), 0u);
    log->Enter(lvDebug, lcAll, "S", "buffered regardless"); // Enter has no level test of its own
    EXPECT_EQ(log->PendingCount(), 1u);
    // Option 3 admits debug (0x07), yet only the Enter line was kept to be written. Without
    // LogStart there are no banners.
    ApplyLogLevel(*log, 3);
    EXPECT_EQ(ReadText(FPath), Lines({"09-12-26 13:05:07,1234,DEBUG,All,S, Entered buffered regardless"}));
}

TEST_F(LogFileTest, stop_logging_discards_and_leaves_an_existing_file_untouched) {
    WriteText(FPath, "previous run\r\n");
    {
        auto log = MakeLog();
        log->LogStart();
        log->Log(lvError, lcAll, "S", "buffered");
        // Option 0 stops logging: the buffer is dropped, both sets become empty and the file is
        // never opened.
        ApplyLogLevel(*log, 0);
        EXPECT_FALSE(log->Enabled());
        EXPECT_FALSE(log->FileOpen());
        EXPECT_EQ(log->PendingCount(), 0u);
        EXPECT_EQ(log->Levels().Byte(), 0);
        EXPECT_EQ(log->Categories().Byte(), 0);
        // A line logged after stopping goes nowhere.
        log->Enter(lvError, lcAll, "S", "after stop");
    } // closing banner discarded too
    EXPECT_EQ(ReadText(FPath), "previous run\r\n");
}

TEST_F(LogFileTest, stop_logging_creates_no_file) {
    {
        auto log = MakeLog();
        log->LogStart();
        // A negative option stops logging just as 0 does.
        ApplyLogLevel(*log, -1);
        log->Log(lvError, lcAll, "S", "x");
    }
    EXPECT_FALSE(fs::exists(FPath));
}

TEST_F(LogFileTest, closing_banner_is_discarded_while_still_buffering) {
    { MakeLog()->LogStart(); }
    EXPECT_FALSE(fs::exists(FPath));
}

TEST_F(LogFileTest, start_replaces_the_previous_log_and_makes_it_private) {
    // The 500-byte previous log is longer than what follows, so leftover bytes would show if the
    // file were not truncated.
    WriteText(FPath, std::string(500, 'o') + "\r\n");
    // The wider 0644 mode must become 0600 once the log takes the file over.
    fs::permissions(FPath, fs::perms(0644), fs::perm_options::replace);
    auto log = MakeLog();
    log->StartLogging();
    log->Log(lvDebug, lcAll, "S", "new");
    EXPECT_EQ(ReadText(FPath), Lines({"09-12-26 13:05:07,1234,DEBUG,All,S,new"}));
    struct stat st {};
    ASSERT_EQ(::stat(FPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, a_new_log_file_is_created_private) {
    auto log = MakeLog();
    log->StartLogging();
    struct stat st {};
    ASSERT_EQ(::stat(FPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, a_second_log_on_the_same_file_writes_nothing_and_truncates_nothing) {
    auto first = MakeLog();
    // The first log holds the file open for the rest of the test.
    first->StartLogging();
    first->Log(lvDebug, lcAll, "First", "a");
    {
        auto second = MakeLog();
        second->LogStart();
        second->Log(lvError, lcAll, "Second", "b");
        // The file is held by the first log, so the second opens nothing but keeps running. Its
        // buffered lines, later lines and banners all vanish.
        second->StartLogging();
        EXPECT_FALSE(second->FileOpen());
        EXPECT_TRUE(second->Enabled()); // stays enabled, just writes nowhere
        second->Log(lvError, lcAll, "Second", "c");
    }
    first->Log(lvDebug, lcAll, "First", "d");
    // Nothing from the second log reached the file, and the first log's lines were not cut.
    EXPECT_EQ(ReadText(FPath),
              Lines({"09-12-26 13:05:07,1234,DEBUG,All,First,a", "09-12-26 13:05:07,1234,DEBUG,All,First,d"}));

    // Once the first lets go, a new log takes the file over and starts it afresh.
    first.reset();
    // With the first log gone the file is free, and StartLogging truncates it afresh.
    auto third = MakeLog();
    third->StartLogging();
    EXPECT_TRUE(third->FileOpen());
    third->Log(lvError, lcAll, "Third", "e");
    EXPECT_EQ(ReadText(FPath), Lines({"09-12-26 13:05:07,1234,ERROR,All,Third,e"}));
}

TEST_F(LogFileTest, an_uncreatable_file_leaves_the_log_enabled_but_silent) {
    auto log = MakeLog(DebugLogLevels, FDir / "missing-folder" / "QBClient.log");
    // Logged before StartLogging, so the line is buffered, and the failed open drops it.
    log->Log(lvError, lcAll, "S", "buffered");
    log->StartLogging();
    EXPECT_FALSE(log->FileOpen());
    EXPECT_TRUE(log->Enabled());
    EXPECT_EQ(log->PendingCount(), 0u);
    log->Log(lvError, lcAll, "S", "dropped");
    // The missing parent folder is not created.
    EXPECT_FALSE(fs::exists(FDir / "missing-folder"));
}

TEST_F(LogFileTest, a_log_started_in_an_unwritable_folder_goes_on_silently_unless_its_file_is_writable) {
    const fs::path folder = FDir / "read-only";
    const fs::path path = folder / "QBClient.log";
    const std::string previous = "previous run\r\n";
    const std::string p = "09-12-26 13:05:07,1234,";
    // Expected when the previous log can be written. The file is restarted, and the rules and
    // banners from LogStart enclose the three error lines.
    const std::string restarted =
        Lines({Rule(), StartBanner("09-12-26 13:05"), Rule(), p + "ERROR,All,S,buffered", p + "ERROR,All,S,after start",
               p + "ERROR,All,S,code -1", Rule(), EndBanner("09-12-26 13:05"), Rule()});
    struct Case {
        const char* what;
        std::optional<fs::perms> previousLog; // the mode of a previous run's log, if there is one
        const char* seen;                     // what the log tells its owner
        std::optional<std::string> after;     // the file afterwards; nullopt: none
    };
    // In a read-only folder no new file can be made. A previous log the user may write is
    // truncated and reused, and one the user may not write is left as it was.
    const Case cases[] = {
        {"no previous log", std::nullopt, "open=0 enabled=1 pending=0", std::nullopt},
        {"a previous log the user may not write", fs::perms(0400), "open=0 enabled=1 pending=0", previous},
        {"a previous log the user may write", fs::perms(0600), "open=1 enabled=1 pending=0", restarted},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder);
        fs::create_directory(folder);
        if (c.previousLog) {
            WriteText(path, previous);
            fs::permissions(path, *c.previousLog, fs::perm_options::replace);
            ASSERT_TRUE(qb::testing::GiveToUnprivileged(path)) << c.what;
        }
        ASSERT_TRUE(qb::testing::GiveToUnprivileged(folder)) << c.what;
        // Read and execute only, so no new file can be created in the folder.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
        const auto outcome = qb::testing::RunUnprivileged([&] {
            auto log = MakeLog(DebugLogLevels, path);
            log->LogStart();
            log->Log(lvError, lcAll, "S", "buffered");
            log->StartLogging();
            const std::string seen = "open=" + std::to_string(log->FileOpen()) +
                                     " enabled=" + std::to_string(log->Enabled()) +
                                     " pending=" + std::to_string(log->PendingCount());
            log->Log(lvError, lcAll, "S", "after start");
            log->LogFmt(lvError, lcAll, "S", "code %1", {-1});
            // Destroying the log inside the run writes the end banner before the result goes back.
            log.reset();
            return seen;
        });
        // Owner rights come back so that the next case can clear and recreate the folder.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        EXPECT_TRUE(outcome.Finished()) << c.what << ": " << outcome.Result;
        EXPECT_EQ(outcome.Result, c.seen) << c.what;
        std::vector<std::string> entries;
        for (const auto& e : fs::directory_iterator(folder))
            entries.push_back(e.path().filename().string());
        EXPECT_EQ(entries, c.after ? std::vector<std::string>{"QBClient.log"} : std::vector<std::string>{}) << c.what;
        if (c.after) {
            EXPECT_EQ(ReadText(path), *c.after) << c.what;
        }
    }
}

TEST_F(LogFileTest, write_failures_are_swallowed_and_writer_threads_go_on) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // /dev/full opens normally but every write to it fails, so each line meets a write error.
    auto log = MakeLog(DebugLogLevels, "/dev/full");
    log->StartLogging();
    ASSERT_TRUE(log->FileOpen());
    int written = 0;
    std::thread writer([&] {
        for (int i = 0; i < 50; ++i) {
            log->LogFmt(lvError, lcAll, "Writer", "line %1", {i});
            ++written;
        }
    });
    writer.join();
    // All 50 calls returned, so the write errors were swallowed rather than thrown.
    EXPECT_EQ(written, 50);
    // The file stays open after its writes have failed.
    EXPECT_TRUE(log->FileOpen());
}

TEST_F(LogFileTest, lines_from_many_threads_never_interleave) {
    constexpr int Threads = 4;
    constexpr int PerThread = 300;
    // Built directly, so it uses the real clock and thread ids instead of MakeLog's fixed ones.
    TClientLogFile log(FPath.string(), DebugLogLevels, AllLogCategories);
    log.StartLogging();
    std::vector<std::int64_t> tids(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&, t] {
            // Each worker records its own id so that every line can be matched to the thread that
            // wrote it.
            tids[t] = CurrentThreadId();
            for (int i = 0; i < PerThread; ++i)
                log.LogFmt(lvDebug, lcAll, "Worker", "t%1 i%2 " + std::string(200, 'x'), {t, i});
        });
    for (auto& w : workers)
        w.join();

    std::set<std::int64_t> distinct(tids.begin(), tids.end());
    EXPECT_EQ(distinct.size(), std::size_t{Threads});
    // Each worker had its own id, and none of them was the main thread's.
    EXPECT_EQ(distinct.count(CurrentThreadId()), 0u);

    std::istringstream in(ReadText(FPath));
    std::string line;
    int count = 0;
    std::vector<int> nextIndex(Threads, 0);
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        // "dd-mm-yy hh:nn:ss,<tid>,DEBUG,All,Worker,t<t> i<i> xxx..."
        ASSERT_EQ(line.size() > 18 && line[17] == ',', true) << line;
        std::size_t tidEnd = line.find(',', 18);
        ASSERT_NE(tidEnd, std::string::npos);
        std::int64_t tid = std::stoll(line.substr(18, tidEnd - 18));
        std::string rest = line.substr(tidEnd);
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(rest.c_str(), ",DEBUG,All,Worker,t%d i%d ", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < Threads);
        EXPECT_EQ(tid, tids[t]);
        EXPECT_EQ(i, nextIndex[t]++); // each thread's lines in its own order
        // An intact 200-character tail shows no other thread's text broke into the line.
        EXPECT_EQ(rest.substr(rest.size() - 200), std::string(200, 'x'));
        ++count;
    }
    EXPECT_EQ(count, Threads * PerThread);
}

// ---- Log level option ----

TEST_F(LogFileTest, apply_log_level_sets_the_filter_and_starts_or_stops) {
    struct Case {
        int option;
        std::uint8_t levels;
        std::uint8_t categories;
        bool enabled;
    };
    // Option 1 is error only (0x04), 2 adds warning (0x06), 3 adds debug (0x07), and 4 or more is
    // lvAll (0x08). The categories are lcAll (0x02) whenever logging runs, and 0 or less stops it
    // with both sets empty.
    const Case cases[] = {
        {-5, 0x00, 0x00, false}, {0, 0x00, 0x00, false}, {1, 0x04, 0x02, true},   {2, 0x06, 0x02, true},
        {3, 0x07, 0x02, true},   {4, 0x08, 0x02, true},  {200, 0x08, 0x02, true},
    };
    for (const Case& c : cases) {
        fs::path path = FDir / ("log-" + std::to_string(c.option));
        auto log = MakeLog(DebugLogLevels, path);
        ApplyLogLevel(*log, c.option);
        EXPECT_EQ(log->Levels().Byte(), c.levels) << c.option;
        EXPECT_EQ(log->Categories().Byte(), c.categories) << c.option;
        EXPECT_EQ(log->Enabled(), c.enabled) << c.option;
        EXPECT_FALSE(log->Buffering()) << c.option;
        EXPECT_EQ(log->FileOpen(), c.enabled) << c.option;
        // An enabled log opens and creates its file right away, with no buffering.
        EXPECT_EQ(fs::exists(path), c.enabled) << c.option;
    }
}

// ---- Command line ----

TEST(DebugSwitch, is_found_among_the_leading_hyphen_arguments_only) {
    struct Case {
        std::vector<const char*> argv;
        bool expected;
    };
    // Arguments after the program name are scanned only while they start with a hyphen, stopping
    // at the first that does not. Only -d and --debug match, in any letter case.
    const Case cases[] = {
        {{"qb"}, false},
        {{"qb", "-d"}, true},
        {{"qb", "-D"}, true},
        {{"qb", "--debug"}, true},
        {{"qb", "--DeBuG"}, true},
        {{"qb", "-x", "--min", "-d"}, true},
        {{"qb", "-", "-D"}, true},
        {{"qb", "server.example:8767", "-d"}, false},
        {{"qb", "-x", "host", "--debug"}, false},
        {{"qb", "-dd"}, false},
        {{"qb", "-debug"}, false},
        {{"qb", "--d"}, false},
        {{"qb", "---debug"}, false},
        {{"qb", "--debug2"}, false},
        {{"-d"}, false}, // the program's own name is not an argument
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const char* a : c.argv)
            shown += std::string(a) + " ";
        EXPECT_EQ(HasDebugSwitch(static_cast<int>(c.argv.size()), c.argv.data()), c.expected) << shown;
    }
    // No arguments at all, even with a null argv, give false.
    EXPECT_FALSE(HasDebugSwitch(0, nullptr));
}

// ---- The process-wide log ----

TEST_F(LogFileTest, free_helpers_write_to_the_installed_log_and_nowhere_before) {
    ASSERT_EQ(LogFile(), nullptr);
    // With no log installed the free helpers write nothing anywhere.
    Log(lvError, lcAll, "S", "nowhere");
    LogFmt(lvError, lcAll, "S", "%1", {"nowhere"});
    LogException("S", ETestFailure("nowhere"));

    auto owned = MakeLog();
    TClientLogFile* raw = owned.get();
    // InstallLogFile returns the log it displaced, and there was none before.
    EXPECT_EQ(InstallLogFile(std::move(owned)), nullptr);
    ASSERT_EQ(LogFile(), raw);
    LogFile()->StartLogging();
    Log(lvDebug, lcAll, "TClient.CloseCon", "closed");
    LogFmt(lvError, lcAll, "cb_close", "code %1", {-1});
    // LogException writes a WARNING line reading "Exception <class>: <message>", and exceptions
    // from the standard library show as std::exception.
    LogException("TMainForm.FormCreate", ETestFailure("boom"));
    LogException("TRecorder.Execute", std::runtime_error("disk"));

    // RemoveLogFile hands the log back to the caller, and the helper called after it writes
    // nowhere.
    auto removed = RemoveLogFile();
    EXPECT_EQ(removed.get(), raw);
    EXPECT_EQ(LogFile(), nullptr);
    Log(lvError, lcAll, "S", "after removal");
    const std::string p = "09-12-26 13:05:07,1234,";
    EXPECT_EQ(ReadText(FPath), Lines({p + "DEBUG,All,TClient.CloseCon,closed", p + "ERROR,All,cb_close,code -1",
                                      p + "WARNING,All,TMainForm.FormCreate,Exception ETestFailure: boom",
                                      p + "WARNING,All,TRecorder.Execute,Exception std::exception: disk"}));
}

TEST(LogException, class_name_comes_from_the_component_exception) {
    EXPECT_EQ(ExceptionClassName(ETestFailure("x")), "ETestFailure");
    EXPECT_EQ(ExceptionClassName(EStreamError("x")), "EStreamError");
    EXPECT_EQ(ExceptionClassName(Exception("x")), "Exception");
    // Any exception outside the component hierarchy is named std::exception.
    EXPECT_EQ(ExceptionClassName(std::logic_error("x")), "std::exception");
}

TEST(LogLocation, default_log_is_qbclient_log_beside_the_program_when_writable) {
    fs::path path = DefaultLogPath();
    EXPECT_EQ(path.filename(), "QBClient.log");
    // The log goes beside the program when its folder is writable, and into the state folder
    // otherwise.
    fs::path expectedDir = paths::IsWritableDir(paths::ProgramDir()) ? paths::ProgramDir() : paths::StateDir();
    EXPECT_EQ(path.parent_path(), expectedDir);
}

TEST_F(LogFileTest, default_log_goes_to_the_state_folder_when_the_program_folder_is_not_writable) {
    const fs::path programDir = paths::ProgramDir();
    const fs::path locked = FDir / "locked";
    const fs::path home = FDir / "home";
    for (const fs::path& dir : {FDir, FDir / "state", home, locked}) {
        fs::create_directories(dir);
        ASSERT_TRUE(qb::testing::GiveToUnprivileged(dir)) << dir;
    }
    struct Case {
        const char* what;
        std::optional<fs::path> stateHome; // XDG_STATE_HOME; nullopt: unset
        fs::path expected;
        bool opens;
    };
    const Case cases[] = {
        {"state home set", FDir / "state", FDir / "state" / "quillback2" / "QBClient.log", true},
        {"state home unset", std::nullopt, home / ".local" / "state" / "quillback2" / "QBClient.log", true},
        // With no folder to write at all the log stays silent beside the program.
        {"state home unwritable", locked, programDir / "QBClient.log", false},
    };
    // locked is read and execute only, so a state folder set there cannot take the log.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    for (const Case& c : cases) {
        const auto outcome = qb::testing::RunUnprivileged([&] {
            // The cases mean something only when the program folder is not writable for the user
            // they run as. Otherwise the test is skipped.
            if (::access(programDir.c_str(), W_OK) == 0) return std::string("program folder writable");
            ::setenv("HOME", home.c_str(), 1);
            // When XDG_STATE_HOME is unset, the state folder falls back to .local/state under
            // HOME.
            c.stateHome ? ::setenv("XDG_STATE_HOME", c.stateHome->c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
            const fs::path path = DefaultLogPath();
            TClientLogFile log(path.string(), DebugLogLevels, AllLogCategories);
            log.StartLogging();
            return path.string() + (log.FileOpen() ? " open" : " silent");
        });
        if (outcome.Result == "program folder writable") {
            fs::permissions(locked, fs::perms::owner_all, fs::perm_options::replace);
            GTEST_SKIP() << "needs a user who cannot write " << programDir << " (run as root)";
        }
        EXPECT_TRUE(outcome.Finished()) << c.what << ": " << outcome.Result;
        EXPECT_EQ(outcome.Result, c.expected.string() + (c.opens ? " open" : " silent")) << c.what;
    }
    fs::permissions(locked, fs::perms::owner_all, fs::perm_options::replace);
    // Nothing was created inside the locked folder.
    EXPECT_TRUE(fs::is_empty(locked));
}

} // namespace
} // namespace qb
