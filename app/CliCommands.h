#pragma once

// The command language of the headless client: one command per input line, a verb and its
// arguments. A name argument is one word, or a text in double quotes (with \" and \\ inside) when it
// holds blanks; a trailing text argument (a message, a reason, a topic) is the rest of the line as
// typed. Parsing checks the argument counts and values; resolving names to ids is the session's job.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

enum class TCliVerb : std::uint8_t {
    None, // empty line or comment: nothing to do
    Switch,
    Msg,
    MsgChannel,
    MsgPlayer,
    Flags,
    Away,
    Mute,
    Voice,
    Kick,
    KickChannel,
    Move,
    Ban,
    Create,
    Delete,
    Topic,
    Register,
    Info,
    ServerInfo,
    Bans,
    Who,
    Channels,
    Disconnect,
    Quit,
    Help,
};

// A parsed line. Args has one slot per argument the verb takes, in order; an optional argument that
// was left out is an empty slot. Numbers stay in their decimal text, on/off is "on" or "off".
// A non-empty Error means the line was refused; Verb then names the command if it was known.
struct TCliCommand {
    TCliVerb Verb = TCliVerb::None;
    std::vector<std::string> Args;
    std::string Error;

    friend bool operator==(const TCliCommand&, const TCliCommand&) = default;
};

TCliCommand ParseCliCommand(std::string_view line);

// The verb's word as typed ("msgc"); "" for None.
std::string_view CliVerbName(TCliVerb verb) noexcept;

// The commands' usage, one command per line, for --help and the help command.
std::string_view CliCommandHelp() noexcept;

} // namespace qb
