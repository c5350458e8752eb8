/*
 * Tests the command-line parser of the interactive client, which turns one typed line into a verb
 * plus a list of argument slots, or into an error. Each table case gives a line and the exact
 * result expected. For an accepted line, Args always holds the verb's fixed number of slots, with
 * "" in any optional slot left out. A refused line has empty Args, keeps the verb when it was
 * recognised, and sets Error to a reason followed by the usage text. A final test checks that each
 * verb's name parses back to that verb and has a line in the help text.
 */
#include "app/CliCommands.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qb {
namespace {

// An accepted-line case. Args lists every slot the verb defines, so the expected vector's size
// fixes how many arguments that verb has.
struct TParseCase {
    std::string Line;
    TCliVerb Verb;
    std::vector<std::string> Args;
};

TEST(CliCommands, lines_parse_into_verb_and_argument_slots) {
    // Blank lines and lines starting with '#' give TCliVerb::None with no slots and no error, so
    // callers can skip them. The cases also show that quoted arguments take backslash escapes for
    // '"' and '\\', while free-text verbs such as msg and topic keep the rest of the line raw,
    // quotes included. Values like flags and on/off come back normalised: "0065535" becomes
    // "65535", and "OFF" becomes "off". In ban, the minutes slot is filled only when a number
    // follows the player name.
    const TParseCase cases[] = {
        {"", TCliVerb::None, {}},
        {"   \t ", TCliVerb::None, {}},
        {"# a comment line", TCliVerb::None, {}},
        {"switch Lobby", TCliVerb::Switch, {"Lobby", ""}},
        {"switch 7 secret", TCliVerb::Switch, {"7", "secret"}},
        {"  SWITCH   Lobby  \r", TCliVerb::Switch, {"Lobby", ""}}, // verbs ignore case; CR of CR LF input
        {"switch \"Quiet Corner\"", TCliVerb::Switch, {"Quiet Corner", ""}},
        {"switch \"a \\\"b\\\" \\\\c\" pw", TCliVerb::Switch, {"a \"b\" \\c", "pw"}},
        {"switch \"\"", TCliVerb::Switch, {"", ""}},
        {"msg hello", TCliVerb::Msg, {"hello"}},
        {"msg   hello   world  ", TCliVerb::Msg, {"hello   world"}}, // the rest as typed, outer blanks cut
        {"msg \"quoted\" stays", TCliVerb::Msg, {"\"quoted\" stays"}},
        {"msgc Lobby hi all", TCliVerb::MsgChannel, {"Lobby", "hi all"}},
        {"msgc \"Quiet Corner\" psst", TCliVerb::MsgChannel, {"Quiet Corner", "psst"}},
        {"msgp bob hi there", TCliVerb::MsgPlayer, {"bob", "hi there"}},
        {"flags 0", TCliVerb::Flags, {"0"}},
        {"flags 0065535", TCliVerb::Flags, {"65535"}},
        {"away on", TCliVerb::Away, {"on"}},
        {"away OFF", TCliVerb::Away, {"off"}},
        {"mute On", TCliVerb::Mute, {"on"}},
        {"voice", TCliVerb::Voice, {""}},
        {"voice let me speak", TCliVerb::Voice, {"let me speak"}},
        {"kick bob", TCliVerb::Kick, {"bob", ""}},
        {"kick bob go away now", TCliVerb::Kick, {"bob", "go away now"}},
        {"kickc 12 out", TCliVerb::KickChannel, {"12", "out"}},
        {"move bob Music", TCliVerb::Move, {"bob", "Music"}},
        {"ban bob", TCliVerb::Ban, {"bob", "", ""}},
        {"ban bob 30", TCliVerb::Ban, {"bob", "30", ""}},
        {"ban bob 30 spam", TCliVerb::Ban, {"bob", "30", "spam"}},
        {"ban bob spam 30", TCliVerb::Ban, {"bob", "", "spam 30"}}, // a reason first means no minutes
        {"create Room", TCliVerb::Create, {"Room", "", ""}},
        {"create Room Lobby", TCliVerb::Create, {"Room", "Lobby", ""}},
        {"create \"Big Room\" Games pw", TCliVerb::Create, {"Big Room", "Games", "pw"}},
        {"delete Room", TCliVerb::Delete, {"Room"}},
        {"topic Lobby Say \"hi\"", TCliVerb::Topic, {"Lobby", "Say \"hi\""}},
        {"register bob s3cret", TCliVerb::Register, {"bob", "s3cret"}},
        {"info", TCliVerb::Info, {""}},
        {"info bob", TCliVerb::Info, {"bob"}},
        {"serverinfo", TCliVerb::ServerInfo, {}},
        {"bans", TCliVerb::Bans, {}},
        {"who", TCliVerb::Who, {}},
        {"channels", TCliVerb::Channels, {}},
        {"disconnect", TCliVerb::Disconnect, {}},
        {"quit", TCliVerb::Quit, {}},
        {"help", TCliVerb::Help, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        TCliCommand command = ParseCliCommand(c.Line);
        // An accepted line must leave Error empty; a non-empty Error is how refusal is signalled.
        EXPECT_EQ(command.Error, "");
        EXPECT_EQ(command.Verb, c.Verb);
        EXPECT_EQ(command.Args, c.Args);
    }
}

// A refused-line case. Verb is None only for a name that is not recognised, and then Usage is ""
// because there is no usage to show.
struct TRefusalCase {
    std::string Line;
    TCliVerb Verb;     // the verb is kept when it was known
    std::string Error; // the whole message up to the usage
    std::string Usage; // "" when there is none
};

TEST(CliCommands, bad_lines_are_refused_with_a_reason_and_the_usage) {
    // The checks on flags and ban minutes take only decimal numbers from 0 to 65535. Signs, hex
    // prefixes and larger values are all refused with the same message.
    const TRefusalCase cases[] = {
        {"bogus", TCliVerb::None, "unknown command \"bogus\" (try help)", ""},
        {"msgx hi", TCliVerb::None, "unknown command \"msgx\" (try help)", ""},
        {"switch", TCliVerb::Switch, "missing channel", "switch <channel> [password]"},
        {"switch a b c", TCliVerb::Switch, "too many arguments", "switch <channel> [password]"},
        {"switch \"Quiet Corner", TCliVerb::Switch, "unterminated quote", "switch <channel> [password]"},
        {"switch \"Quiet\"Corner", TCliVerb::Switch, "text after a closing quote", "switch <channel> [password]"},
        {"msg", TCliVerb::Msg, "missing text", "msg <text>"},
        {"msg    ", TCliVerb::Msg, "missing text", "msg <text>"},
        {"msgc Lobby", TCliVerb::MsgChannel, "missing text", "msgc <channel> <text>"},
        {"msgp", TCliVerb::MsgPlayer, "missing player", "msgp <player> <text>"},
        {"flags", TCliVerb::Flags, "missing flags", "flags <n>"},
        {"flags 65536", TCliVerb::Flags, "flags must be a number from 0 to 65535", "flags <n>"},
        {"flags -1", TCliVerb::Flags, "flags must be a number from 0 to 65535", "flags <n>"},
        {"flags 0x10", TCliVerb::Flags, "flags must be a number from 0 to 65535", "flags <n>"},
        {"flags 1 2", TCliVerb::Flags, "too many arguments", "flags <n>"},
        {"away", TCliVerb::Away, "missing on|off", "away on|off"},
        {"away yes", TCliVerb::Away, "expected on or off", "away on|off"},
        {"mute 1", TCliVerb::Mute, "expected on or off", "mute on|off"},
        {"kick", TCliVerb::Kick, "missing player", "kick <player> [reason]"},
        {"move bob", TCliVerb::Move, "missing channel", "move <player> <channel>"},
        {"move bob Music extra", TCliVerb::Move, "too many arguments", "move <player> <channel>"},
        {"ban bob 99999 spam", TCliVerb::Ban, "minutes must be a number from 0 to 65535",
         "ban <player> [minutes] [reason]"},
        {"create", TCliVerb::Create, "missing name", "create <name> [parent] [password]"},
        {"create a b c d", TCliVerb::Create, "too many arguments", "create <name> [parent] [password]"},
        {"delete", TCliVerb::Delete, "missing channel", "delete <channel>"},
        {"topic Lobby", TCliVerb::Topic, "missing text", "topic <channel> <text>"},
        {"register bob", TCliVerb::Register, "missing password", "register <login> <password>"},
        {"info bob extra", TCliVerb::Info, "too many arguments", "info [player]"},
        {"who now", TCliVerb::Who, "too many arguments", "who"},
        {"quit now", TCliVerb::Quit, "too many arguments", "quit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        TCliCommand command = ParseCliCommand(c.Line);
        EXPECT_EQ(command.Verb, c.Verb);
        // On refusal no partial arguments come back, even when the error is found after some slots
        // were parsed.
        EXPECT_TRUE(command.Args.empty());
        // Builds the full expected error: the reason alone, or the reason + "; usage: " + the
        // usage.
        EXPECT_EQ(command.Error, c.Usage.empty() ? c.Error : c.Error + "; usage: " + c.Usage);
    }
}

// Relies on TCliVerb holding contiguous values from Switch to Help, with None outside that range.
TEST(CliCommands, every_verb_has_its_name_and_a_help_line) {
    // The leading "\n" lets the first help line match the same "\n  name " pattern as the lines
    // that follow it.
    const std::string help = "\n" + std::string(CliCommandHelp());
    for (auto verb = static_cast<int>(TCliVerb::Switch); verb <= static_cast<int>(TCliVerb::Help); ++verb) {
        const std::string name(CliVerbName(static_cast<TCliVerb>(verb)));
        SCOPED_TRACE(name);
        ASSERT_FALSE(name.empty());
        // A bare verb name has to parse back to its verb. Verbs with required arguments return an
        // error here, but they keep the verb, so the check still holds for them.
        EXPECT_EQ(ParseCliCommand(name).Verb, static_cast<TCliVerb>(verb)); // the name parses back to the verb
        // The two spaces of indent and the trailing space after the name stop one name from
        // matching as a prefix of another, such as msg within msgc.
        EXPECT_NE(help.find("\n  " + name + " "), std::string::npos);
    }
    EXPECT_EQ(CliVerbName(TCliVerb::None), "");
}

} // namespace
} // namespace qb
