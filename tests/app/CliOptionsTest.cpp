/*
 * Tests ParseCliOptions, which turns the program's arguments into a TCliOptions. That includes the
 * TOpenRequest used to connect, the address handed to a running client, the voice processing and
 * sound settings, and the help and version flags. Failure is reported as false plus a one-line
 * error text. The cases show that a named option overrides a value taken from a URL, in whatever
 * order the two appear. A reused options object is reset on each parse. The peers' code page is
 * chosen first, because it limits how many bytes of a text fit its field.
 */
#include "app/CliOptions.h"

#include "app/CliCommands.h"
#include "tests/support/CodePageScope.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qb {
namespace {

// Expected values for one case. The defaults match what the parser produces when nothing is given,
// so each case lists only the fields that change.
struct TOptionsCase {
    std::vector<std::string> Args;
    std::string Host;
    std::uint16_t Port = 8767;
    std::string Nickname = "Guest";
    std::string LoginName = "";
    std::string Password = "";
    std::string Channel = "";
    std::string SubChannel = "";
    std::string ChannelPassword = "";
    bool Debug = false;
};

TEST(CliOptions, url_address_and_options_fill_the_open_request) {
    const std::string long40(40, 'n');
    // In URLs the parameters are separated by '?'. A host with no port gets 8767, and a bracketed
    // IPv6 address loses its brackets. "--" ends option parsing, so the next argument is taken as
    // the address even if it begins with '-'. -D and --DEBUG both set Debug, so option names
    // ignore case here. An empty nickname falls back to "Guest", and a 40-character nickname is
    // cut to the 29 bytes its field holds.
    const TOptionsCase cases[] = {
        {{"127.0.0.1:8767"}, "127.0.0.1"},
        {{"voice.example.org"}, "voice.example.org"},
        {{"[::1]:9000"}, "::1", 9000},
        {{"quillback://127.0.0.1:8767?nickname=Bob?channel=Lobby"}, "127.0.0.1", 8767, "Bob", "", "", "Lobby"},
        {{"quillback://h:1?loginname=admin?password=pw?subchannel=Sub?channelpassword=cp"},
         "h",
         1,
         "Guest",
         "admin",
         "pw",
         "",
         "Sub",
         "cp"},
        // Options win over the URL's values, whichever comes first.
        {{"--nickname", "Carol", "quillback://h?nickname=Bob?channel=Lobby"}, "h", 8767, "Carol", "", "", "Lobby"},
        {{"quillback://h?nickname=Bob", "--channel=Music", "--channel-password", "x"},
         "h",
         8767,
         "Bob",
         "",
         "",
         "Music",
         "",
         "x"},
        {{"quillback://h:1?nickname=Bob", "--address", "other:2"}, "other", 2, "Bob"},
        {{"--address", "h:3", "--login-name", "admin", "--password", "pw", "--subchannel", "S"},
         "h",
         3,
         "Guest",
         "admin",
         "pw",
         "",
         "S"},
        {{"h", "--nickname", ""}, "h"}, // an empty nickname is the guest's
        {{"h", "--nickname", long40}, "h", 8767, std::string(29, 'n')},
        {{"-D", "h"}, "h", 8767, "Guest", "", "", "", "", "", true},
        {{"h", "--DEBUG"}, "h", 8767, "Guest", "", "", "", "", "", true},
        {{"--", "-weird-host"}, "-weird-host"},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& a : c.Args)
            trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        TCliOptions options;
        std::string error;
        // Streaming error into the failure output means a failed case shows the parser's own
        // reason.
        ASSERT_TRUE(ParseCliOptions(c.Args, options, error)) << error;
        EXPECT_EQ(error, "");
        const TOpenRequest& r = options.Request;
        EXPECT_EQ(r.Host, c.Host);
        EXPECT_EQ(r.Port, c.Port);
        EXPECT_EQ(r.Nickname, c.Nickname);
        EXPECT_EQ(r.LoginName, c.LoginName);
        EXPECT_EQ(r.Password, c.Password);
        // Anonymous is not set by its own option; it is true exactly when no login name was given.
        EXPECT_EQ(r.Anonymous, c.LoginName.empty());
        EXPECT_EQ(r.Channel, c.Channel);
        EXPECT_EQ(r.SubChannel, c.SubChannel);
        EXPECT_EQ(r.ChannelPassword, c.ChannelPassword);
        EXPECT_EQ(options.Debug, c.Debug);
        // Help is never set by an accepted connect command line in these cases.
        EXPECT_FALSE(options.Help);
    }
}

// A second client hands the running one where to connect: never an option's value in place of the address.
TEST(CliOptions, a_running_client_is_handed_the_address_alone) {
    // The forwarded address is the positional argument or URL exactly as typed, query included.
    // When --address is given it replaces that argument, even when it comes after the URL.
    const struct {
        std::vector<std::string> Args;
        std::string Forwarded;
    } cases[] = {
        {{"--nickname", "Bob", "host"}, "host"},
        {{"--remote", "--channel", "Lobby", "voice.example.org:9000"}, "voice.example.org:9000"},
        {{"quillback://h:1234?nickname=Ann&channel=Lobby", "--password", "x"},
         "quillback://h:1234?nickname=Ann&channel=Lobby"},
        {{"--address", "other:8000", "--nickname", "Bob"}, "other:8000"},
        {{"quillback://h:1234?nickname=Ann", "--address", "other:8000"}, "other:8000"}, // the option wins
        {{"--", "-weird-host"}, "-weird-host"},
    };
    for (const auto& c : cases) {
        TCliOptions options;
        std::string error;
        ASSERT_TRUE(ParseCliOptions(c.Args, options, error)) << error;
        EXPECT_EQ(options.ForwardAddress, c.Forwarded) << c.Args.front();
    }
}

TEST(CliOptions, usage_errors_name_the_problem) {
    const struct {
        std::vector<std::string> Args;
        std::string Error;
    } cases[] = {
        {{}, "no server address given"},
        {{"--nickname", "Bob"}, "no server address given"},
        {{"quillback://?nickname=Bob"}, "no server address given"},
        {{"h", "--bogus"}, "unknown option --bogus"},
        {{"h", "--bogus=1"}, "unknown option --bogus"},
        {{"h", "--nickname"}, "--nickname needs a value"},
        {{"a", "b"}, "more than one address given (a, b)"},
        {{"h:99999"}, "h:99999 has an invalid port (99999)"},
        {{"h:x"}, "h:x has an invalid port (x)"},
        {{":8767"}, "no server host in :8767"},
        {{"h", "--play"}, "--play needs a value"},
        {{"h", "--record="}, "--record needs a value"},
        {{"h", "--vox-level", "1001"}, "--vox-level needs a number from 0 to 1000, not 1001"},
        {{"h", "--vox-level=-1"}, "--vox-level needs a number from 0 to 1000, not -1"},
        {{"h", "--vox-level", "3x"}, "--vox-level needs a number from 0 to 1000, not 3x"},
        {{"h", "--sound", "oss"}, "--sound needs pulse, alsa or file, not oss"},
        {{"h", "--noise-suppression", "max"}, "--noise-suppression needs off, low, medium or high, not max"},
        {{"h", "--noise-suppression"}, "--noise-suppression needs a value"},
        {{"h", "--echo-cancellation=yes"}, "--echo-cancellation needs on or off, not yes"},
        {{"h", "--input-device"}, "--input-device needs a value"},
        {{"h", "--code-page"}, "--code-page needs a value"},
        {{"h", "--code-page=latin9"},
         "--code-page needs one of GBK, Big5, Shift_JIS, UHC, windows-1250, windows-1251, windows-1252, UTF-8, not "
         "latin9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Error);
        TCliOptions options;
        std::string error;
        EXPECT_FALSE(ParseCliOptions(c.Args, options, error));
        EXPECT_EQ(error, c.Error);
    }
}

TEST(CliOptions, noise_suppression_and_echo_cancellation_are_off_unless_asked) {
    struct Case {
        std::vector<std::string> Args;
        TVoiceProcessing Expected;
    } cases[] = {
        {{"h"}, {}},
        {{"h", "--noise-suppression", "medium"}, {TNoiseSuppression::Medium, false}},
        {{"h", "--noise-suppression=high", "--echo-cancellation", "on"}, {TNoiseSuppression::High, true}},
        {{"h", "--echo-cancellation=on", "--noise-suppression", "low"}, {TNoiseSuppression::Low, true}},
        {{"h", "--echo-cancellation=on", "--echo-cancellation", "off", "--noise-suppression=off"}, {}},
    };
    for (const Case& c : cases) {
        TCliOptions options;
        // The object is filled with non-default values first. Each case's expectation then proves
        // that a parse sets Processing from the arguments alone and does not carry the old values
        // over.
        options.Processing = {TNoiseSuppression::High, true}; // parsing starts afresh
        std::string error;
        ASSERT_TRUE(ParseCliOptions(c.Args, options, error)) << error;
        // A later --echo-cancellation overrides an earlier one in the same argument list.
        EXPECT_EQ(options.Processing, c.Expected) << c.Args.size();
    }
}

TEST(CliOptions, sound_options_are_taken_with_either_spelling) {
    TCliOptions options;
    std::string error;
    // Options may come before or after the address, and in either the two-argument form or the "="
    // form.
    const std::vector<std::string> args{"--play", "in.wav", "h", "--record=out.wav", "--ptt", "--vox-level", "0"};
    ASSERT_TRUE(ParseCliOptions(args, options, error)) << error;
    EXPECT_EQ(options.PlayFile, "in.wav");
    EXPECT_EQ(options.RecordFile, "out.wav");
    EXPECT_TRUE(options.PushToTalk);
    EXPECT_EQ(options.VoxLevel, 0);
    EXPECT_EQ(options.Request.Host, "h");
    EXPECT_TRUE(options.WantsSound());
    const std::vector<std::string> plain{"h"};
    // The same options object is parsed again: every sound field must go back to its default,
    // because nothing carries over between parses.
    ASSERT_TRUE(ParseCliOptions(plain, options, error));
    EXPECT_TRUE(options.PlayFile.empty() && options.RecordFile.empty() && !options.PushToTalk && !options.Loop);
    // -1 is the default for VoxLevel when --vox-level is not given. 0 is a valid value, as the
    // first parse shows.
    EXPECT_EQ(options.VoxLevel, -1);
    EXPECT_EQ(options.SoundKind, 2) << "the file back end unless asked";
    EXPECT_FALSE(options.WantsSound());
    struct Case {
        std::vector<std::string> Args;
        std::int32_t Kind;
        std::string Input, Output;
    } cases[] = {
        {{"h", "--sound", "pulse"}, 0, "", ""},
        {{"h", "--sound=alsa", "--input-device", "hw:1", "--output-device=default"}, 1, "hw:1", "default"},
        {{"h", "--sound", "file", "--loop"}, 2, "", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ParseCliOptions(c.Args, options, error)) << error;
        EXPECT_EQ(options.SoundKind, c.Kind);
        EXPECT_EQ(options.InputDevice, c.Input);
        EXPECT_EQ(options.OutputDevice, c.Output);
        EXPECT_TRUE(options.WantsSound());
    }
}

// The nickname field holds 29 bytes of the peers' code page: 14 Chinese characters in GBK, 9 in UTF-8. The
// option counts wherever it stands, since the cut happens in the code page that will carry the name.
TEST(CliOptions, code_page_is_chosen_before_texts_are_cut_to_their_fields) {
    // The code page is set to 936 for this test through a support-class scope, so that the case
    // with no code-page option starts from GBK.
    testing::TCodePageScope restore(936);
    std::string fifteen;
    for (int i = 0; i < 15; ++i)
        fifteen += "你";
    const struct {
        std::vector<std::string> Args;
        std::uint32_t Page;
        std::size_t NicknameBytes; // UTF-8 bytes kept
    } cases[] = {
        {{"quillback://h?nickname=" + fifteen}, 936, 14 * 3},
        {{"quillback://h?nickname=" + fifteen, "--code-page", "utf-8"}, 65001, 9 * 3},
        {{"--code-page=950", "--nickname", fifteen, "h"}, 950, 14 * 3},
        {{"--code-page", "gbk", "h", "--nickname", fifteen}, 936, 14 * 3},
    };
    for (const auto& c : cases) {
        TCliOptions options;
        std::string error;
        ASSERT_TRUE(ParseCliOptions(c.Args, options, error)) << error;
        // The parse changes the process-wide codec that PeerCodec() returns, not just the options
        // object.
        EXPECT_EQ(PeerCodec().Page().Number, c.Page);
        EXPECT_EQ(options.Request.Nickname, fifteen.substr(0, c.NicknameBytes)) << c.Page;
    }
}

TEST(CliOptions, help_wins_and_documents_options_commands_and_exit_codes) {
    TCliOptions options;
    std::string error;
    const std::vector<std::string> args{"--bogus-comes-later-unchecked", "--help"};
    // An unknown option before --help is still a usage error; after it nothing is checked.
    EXPECT_FALSE(ParseCliOptions(args, options, error));
    const std::vector<std::string> helpFirst{"--help", "--bogus"};
    // Once --help is seen, the arguments after it are not checked, so a bogus option there does
    // not cause an error.
    ASSERT_TRUE(ParseCliOptions(helpFirst, options, error));
    EXPECT_TRUE(options.Help);
    const std::vector<std::string> versionFirst{"--version", "--bogus"};
    ASSERT_TRUE(ParseCliOptions(versionFirst, options, error));
    EXPECT_TRUE(options.Version);
    // The options object is being reused, so this confirms the --version parse reset Help to false
    // after the earlier --help parse.
    EXPECT_FALSE(options.Help);

    const std::string usage = CliUsageText();
    for (const char* option : {"--address", "--nickname", "--login-name", "--password", "--channel", "--subchannel",
                               "--channel-password", "--debug", "--help", "--play", "--record", "--ptt", "--vox-level",
                               "--loop", "--sound", "--input-device", "--output-device", "--remote", "--version"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    // The usage text must contain the whole command help block unchanged.
    EXPECT_NE(usage.find(std::string(CliCommandHelp())), std::string::npos);
    // Each exit code, 0 to 3, has to appear on its own line in the usage, indented by two spaces
    // and followed by two spaces.
    for (const char* code : {"\n  0  ", "\n  1  ", "\n  2  ", "\n  3  "})
        EXPECT_NE(usage.find(code), std::string::npos) << code;
}

} // namespace
} // namespace qb
