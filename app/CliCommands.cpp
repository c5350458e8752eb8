/*
 * Parses one line of the headless client's command language against a table of verb rules, each
 * giving the verb's word, its argument kinds in order, and its usage and help text.
 * ParseCliCommand finds the rule by the first blank-delimited word. A cursor then walks the rest
 * of the line one argument at a time, each kind deciding how much it takes and whether it may be
 * absent, and leftover text is refused. The same table yields a verb's typed name and the aligned
 * help listing.
 */
#include "app/CliCommands.h"

#include "base/AsciiText.h"

#include <algorithm>
#include <charconv>

namespace qb {

namespace {

// After a Text or OptText argument the cursor sits at the line's end, so any later argument would
// find nothing; the table lists them last.
enum class TArgKind : std::uint8_t {
    Word,      // one word or a quoted text
    OptWord,   // the same, may be left out
    Number,    // 0..65535
    OptNumber, // a number if the next word is all digits, else left out
    OnOff,     // "on" or "off"
    Text,      // the rest of the line, not empty
    OptText,   // the rest of the line, may be empty
};

struct TArgRule {
    TArgKind Kind;
    std::string_view Name;
};

struct TVerbRule {
    std::string_view Name;
    TCliVerb Verb;
    std::vector<TArgRule> Args;
    std::string_view Usage;
    std::string_view Help;
};

// Built once on first use; its order is the order of the help listing, and lookup compares names
// ignoring case.
const std::vector<TVerbRule>& VerbRules() {
    using enum TArgKind;
    static const std::vector<TVerbRule> rules = {
        {"switch",
         TCliVerb::Switch,
         {{Word, "channel"}, {OptWord, "password"}},
         "switch <channel> [password]",
         "enter a channel"},
        {"msg", TCliVerb::Msg, {{Text, "text"}}, "msg <text>", "send a text to everyone"},
        {"msgc",
         TCliVerb::MsgChannel,
         {{Word, "channel"}, {Text, "text"}},
         "msgc <channel> <text>",
         "send a text to a channel"},
        {"msgp",
         TCliVerb::MsgPlayer,
         {{Word, "player"}, {Text, "text"}},
         "msgp <player> <text>",
         "send a text to a player"},
        {"flags", TCliVerb::Flags, {{Number, "flags"}}, "flags <n>", "set the own player flags (a number)"},
        {"away", TCliVerb::Away, {{OnOff, "on|off"}}, "away on|off", "mark yourself away or back"},
        {"mute", TCliVerb::Mute, {{OnOff, "on|off"}}, "mute on|off", "mute or unmute your input"},
        {"voice", TCliVerb::Voice, {{OptText, "text"}}, "voice [text]", "ask for voice in a moderated channel"},
        {"kick",
         TCliVerb::Kick,
         {{Word, "player"}, {OptText, "reason"}},
         "kick <player> [reason]",
         "kick a player from the server"},
        {"kickc",
         TCliVerb::KickChannel,
         {{Word, "player"}, {OptText, "reason"}},
         "kickc <player> [reason]",
         "kick a player from his channel"},
        {"move",
         TCliVerb::Move,
         {{Word, "player"}, {Word, "channel"}},
         "move <player> <channel>",
         "move a player to a channel"},
        {"ban",
         TCliVerb::Ban,
         {{Word, "player"}, {OptNumber, "minutes"}, {OptText, "reason"}},
         "ban <player> [minutes] [reason]",
         "ban a player's address (0 minutes, the default: no end)"},
        {"create",
         TCliVerb::Create,
         {{Word, "name"}, {OptWord, "parent"}, {OptWord, "password"}},
         "create <name> [parent] [password]",
         "create a temporary channel (under parent) and enter it"},
        {"delete", TCliVerb::Delete, {{Word, "channel"}}, "delete <channel>", "delete a channel"},
        {"topic",
         TCliVerb::Topic,
         {{Word, "channel"}, {Text, "text"}},
         "topic <channel> <text>",
         "set a channel's topic"},
        {"register",
         TCliVerb::Register,
         {{Word, "login"}, {Word, "password"}},
         "register <login> <password>",
         "register yourself under a login name"},
        {"info",
         TCliVerb::Info,
         {{OptWord, "player"}},
         "info [player]",
         "ask for a player's connection info (default: yours)"},
        {"serverinfo", TCliVerb::ServerInfo, {}, "serverinfo", "ask for the server's statistics"},
        {"bans", TCliVerb::Bans, {}, "bans", "ask for the server's ban list"},
        {"who", TCliVerb::Who, {}, "who", "list the players this client knows"},
        {"channels", TCliVerb::Channels, {}, "channels", "list the channels this client knows"},
        {"disconnect", TCliVerb::Disconnect, {}, "disconnect", "log out and end (as quit)"},
        {"quit", TCliVerb::Quit, {}, "quit", "log out and end"},
        {"help", TCliVerb::Help, {}, "help", "show this list"},
    };
    return rules;
}

// True only for a non-empty run of ASCII digits, so a sign, a blank or an empty word is refused.
bool AllDigits(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Reads the line left to right; a failed read leaves the reason in Error.
class TLineCursor {
public:
    // Holds a view of the caller's line, so the line must outlive the cursor; FPos only ever moves
    // forward.
    explicit TLineCursor(std::string_view line) : FLine(line) {}

    void SkipBlanks() {
        while (FPos < FLine.size() && IsBlank(FLine[FPos], TBlanks::Whitespace))
            ++FPos;
    }
    bool AtEnd() {
        SkipBlanks();
        return FPos >= FLine.size();
    }
    // The next word without quote handling: the verb.
    std::string_view PeekBareWord() {
        SkipBlanks();
        std::size_t end = FPos;
        while (end < FLine.size() && !IsBlank(FLine[end], TBlanks::Whitespace))
            ++end;
        return FLine.substr(FPos, end - FPos);
    }
    void Advance(std::size_t count) { FPos += count; }
    // Returns the remainder without its leading and trailing blanks and moves to the end, so a
    // following AtEnd is true.
    std::string_view Rest() {
        SkipBlanks();
        std::string_view rest = TrimRight(FLine.substr(FPos), TBlanks::Whitespace);
        FPos = FLine.size();
        return rest;
    }
    // A word or a quoted text; false with Error set on a broken quote.
    bool Word(std::string& out, std::string& error) {
        SkipBlanks();
        out.clear();
        // An unquoted word runs to the next blank, so a quote inside it, as in ab"c, stays part of
        // the word.
        if (FPos >= FLine.size() || FLine[FPos] != '"') {
            std::string_view word = PeekBareWord();
            out.assign(word);
            FPos += word.size();
            return true;
        }
        for (std::size_t i = FPos + 1; i < FLine.size(); ++i) {
            char c = FLine[i];
            if (c == '\\' && i + 1 < FLine.size() && (FLine[i + 1] == '"' || FLine[i + 1] == '\\')) {
                out += FLine[++i];
            } else if (c == '"') {
                // The closing quote must end the word: "ab"c is refused, while "ab" followed by a
                // blank or the line's end is accepted, and "" gives an empty but present word.
                if (i + 1 < FLine.size() && !IsBlank(FLine[i + 1], TBlanks::Whitespace)) {
                    error = "text after a closing quote";
                    return false;
                }
                FPos = i + 1;
                return true;
            } else {
                out += c;
            }
        }
        error = "unterminated quote";
        return false;
    }

private:
    std::string_view FLine;
    std::size_t FPos = 0;
};

// Digits are checked first so from_chars never sees a sign. Reading into 64 bits lets a long run
// reach the max check instead of wrapping, and a run too long even for that fails with an error
// code. The text is rewritten from the value, so "007" becomes "7".
bool ParseNumber(std::string_view text, std::uint32_t max, std::string& out) {
    if (!AllDigits(text)) return false;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return false;
    out = std::to_string(value);
    return true;
}

// The verb is kept when known, so a caller can tell which command was refused.
TCliCommand Refuse(TCliVerb verb, std::string error) {
    TCliCommand command;
    command.Verb = verb;
    command.Error = std::move(error);
    return command;
}

} // namespace

TCliCommand ParseCliCommand(std::string_view line) {
    TLineCursor cursor(line);
    // A blank line gives the default command: verb None, no arguments, no error.
    if (cursor.AtEnd()) return {};
    std::string_view verbWord = cursor.PeekBareWord();
    // Only the first character matters, so both "#x" and "# x" are skipped.
    if (verbWord.front() == '#') return {};
    const TVerbRule* rule = nullptr;
    // The scan does not stop at a match, so the last rule with the name would win; the table's
    // names are all distinct.
    for (const auto& s : VerbRules())
        if (SameTextIgnoringCase(s.Name, verbWord)) rule = &s;
    if (rule == nullptr) return Refuse(TCliVerb::None, "unknown command \"" + std::string(verbWord) + "\" (try help)");
    // The verb was read as a bare word, so the cursor is moved by its length rather than read
    // again with quote handling.
    cursor.Advance(verbWord.size());
    const std::string usage = "usage: " + std::string(rule->Usage);

    TCliCommand command;
    command.Verb = rule->Verb;
    // Each argument rule pushes exactly one slot, empty when an optional argument is absent, so on
    // success Args has as many entries as the rule has arguments.
    for (const TArgRule& arg : rule->Args) {
        std::string value;
        std::string error;
        switch (arg.Kind) {
        case TArgKind::Text:
        case TArgKind::OptText:
            // Inner blanks are kept: "msg  hi  there " gives "hi  there".
            value = cursor.Rest();
            if (value.empty() && arg.Kind == TArgKind::Text)
                return Refuse(rule->Verb, "missing " + std::string(arg.Name) + "; " + usage);
            break;
        case TArgKind::OptNumber: {
            // Only a digits-only word is taken, and anything else is left for the next argument:
            // "ban bob 30 spam" gives bob, 30, spam, while "ban bob spam" gives bob, an empty
            // slot, spam.
            std::string_view next = cursor.PeekBareWord();
            if (!AllDigits(next)) break;
            // A digit word out of range, such as 70000, is refused rather than passed on as the
            // reason.
            if (!ParseNumber(next, 65535, value))
                return Refuse(rule->Verb, std::string(arg.Name) + " must be a number from 0 to 65535; " + usage);
            cursor.Advance(next.size());
            break;
        }
        case TArgKind::Word:
        case TArgKind::OptWord:
        case TArgKind::Number:
        case TArgKind::OnOff: {
            // The end check comes before Word because Word at the end would return an empty word
            // as success; an absent OptWord leaves an empty slot, and any other kind is refused.
            if (cursor.AtEnd()) {
                if (arg.Kind == TArgKind::OptWord) break;
                return Refuse(rule->Verb, "missing " + std::string(arg.Name) + "; " + usage);
            }
            if (!cursor.Word(value, error)) return Refuse(rule->Verb, error + "; " + usage);
            // "00042" is stored as "42", and "65536" or a quoted "-1" is refused.
            if (arg.Kind == TArgKind::Number) {
                std::string number;
                if (!ParseNumber(value, 65535, number))
                    return Refuse(rule->Verb, std::string(arg.Name) + " must be a number from 0 to 65535; " + usage);
                value = number;
            } else if (arg.Kind == TArgKind::OnOff) {
                // Matched ignoring case and stored in lower case, so "ON" becomes "on".
                if (SameTextIgnoringCase(value, "on"))
                    value = "on";
                else if (SameTextIgnoringCase(value, "off"))
                    value = "off";
                else
                    return Refuse(rule->Verb, "expected on or off; " + usage);
            }
            break;
        }
        }
        command.Args.push_back(std::move(value));
    }
    // Text after the last argument is refused, e.g. "quit now" or a third word for move.
    if (!cursor.AtEnd()) return Refuse(rule->Verb, "too many arguments; " + usage);
    return command;
}

// A linear search of the table; None has no rule and gets the empty view.
std::string_view CliVerbName(TCliVerb verb) noexcept {
    for (const auto& s : VerbRules())
        if (s.Verb == verb) return s.Name;
    return {};
}

std::string_view CliCommandHelp() noexcept {
    // Built once: each usage is padded to the widest usage plus two blanks so the help texts form
    // one column, e.g. a 10-character usage with a widest of 33 gets 25 blanks.
    static const std::string text = [] {
        std::size_t width = 0;
        for (const auto& s : VerbRules())
            width = std::max(width, s.Usage.size());
        std::string out;
        for (const auto& s : VerbRules()) {
            out += "  ";
            out += s.Usage;
            out.append(width + 2 - s.Usage.size(), ' ');
            out += s.Help;
            out += '\n';
        }
        out += "<player> and <channel> are a name or a numeric id; put a name with blanks in double quotes\n"
               "(\\\" and \\\\ inside). Empty lines and lines starting with # are ignored.\n";
        return out;
    }();
    return text;
}

} // namespace qb
