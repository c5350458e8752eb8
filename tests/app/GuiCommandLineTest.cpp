/*
 * Checks ParseGuiCommandLine, which splits the desktop client's words into its own options, Qt's
 * options with their values, unknown options kept in Ignored, and an address made of every word
 * from the first non-option on. It also checks ForwardedCommand, which gives what a later start
 * sends to a running client: "FOREGROUND" for no words at all, "CONNECT" plus the address words
 * joined by spaces, or nothing when only options were given. The second test covers help and
 * version flags and the error for a language without a value.
 */
#include "app/GuiCommandLine.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace qb {
namespace {

using TWords = std::vector<std::string>;

TEST(GuiCommandLine, options_before_the_address_and_what_a_later_start_forwards) {
    struct TCase {
        TWords Args;
        TWords Address;
        TWords Ignored;
        std::optional<std::string> Forwarded;
        // Cases that leave these out expect no debug mode and no language.
        bool Debug = false;
        std::string Lang = {};
    };
    const TCase cases[] = {
        {{}, {}, {}, "FOREGROUND"},
        {{"-d"}, {}, {}, std::nullopt, true},
        {{"--DEBUG"}, {}, {}, std::nullopt, true},
        {{"--lang", "en"}, {}, {}, std::nullopt, false, "en"},
        {{"--lang=en", "host"}, {"host"}, {}, "CONNECT host", false, "en"},
        {{"-x"}, {}, {"-x"}, std::nullopt},
        {{"--bogus", "-d", "-y=1", "10.0.0.1:9000"}, {"10.0.0.1:9000"}, {"--bogus", "-y=1"}, "CONNECT 10.0.0.1:9000",
         true},
        {{"-d=1"}, {}, {"-d=1"}, std::nullopt},
        // Qt's options and their values are neither an address nor unknown.
        {{"-platform", "offscreen"}, {}, {}, std::nullopt},
        {{"-style", "Fusion", "quillback://h?nickname=A"}, {"quillback://h?nickname=A"}, {}, "CONNECT quillback://h?nickname=A"},
        {{"-style=Fusion", "--platform", "xcb", "h"}, {"h"}, {}, "CONNECT h"},
        {{"-session", "10abc_1", "-reverse", "-qwindowtitle", "-x-", "h"}, {"h"}, {}, "CONNECT h"},
        {{"-platform"}, {}, {}, std::nullopt},
        // Words after the first non-option are the address, whatever they look like.
        {{"host", "-d", "extra"}, {"host", "-d", "extra"}, {}, "CONNECT host -d extra"},
    };
    for (const TCase& c : cases) {
        std::string trace;
        for (const std::string& a : c.Args)
            trace += a + " ";
        // Failures are labelled with the words; "(none)" keeps the label of the empty case from
        // being blank.
        SCOPED_TRACE(trace.empty() ? "(none)" : trace);
        const TGuiCommandLine line = ParseGuiCommandLine(c.Args);
        EXPECT_EQ(line.Error, "");
        EXPECT_EQ(line.Address, c.Address);
        EXPECT_EQ(line.Ignored, c.Ignored);
        EXPECT_EQ(line.ForwardedCommand(), c.Forwarded);
        EXPECT_EQ(line.Debug, c.Debug);
        EXPECT_EQ(line.Lang, c.Lang);
        // No case may set Help or Version, which would end the program before it parses further.
        EXPECT_FALSE(line.Help || line.Version);
    }
}

TEST(GuiCommandLine, help_version_and_a_missing_language) {
    EXPECT_TRUE(ParseGuiCommandLine(TWords{"-x", "--help"}).Help);
    EXPECT_TRUE(ParseGuiCommandLine(TWords{"-h"}).Help);
    EXPECT_TRUE(ParseGuiCommandLine(TWords{"-style", "Fusion", "--version"}).Version);
    EXPECT_TRUE(ParseGuiCommandLine(TWords{"-V"}).Version);
    // Once the address has begun, "--help" is just another address word, so Help stays false.
    EXPECT_FALSE(ParseGuiCommandLine(TWords{"host", "--help"}).Help);
    // An empty value after "=" fails the same way as "--lang" at the end; args.back() names the
    // failing case.
    for (const TWords& args : {TWords{"--lang"}, TWords{"--lang="}, TWords{"-d", "--lang"}})
        EXPECT_EQ(ParseGuiCommandLine(args).Error, "--lang needs a value") << args.back();
}

} // namespace
} // namespace qb
