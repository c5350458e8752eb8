/*
 * Prepares quillback-remote's input and output without talking to the client: it splits the
 * arguments into options and a command, trims a command read from standard input, turns the
 * "\r"-separated reply into printed lines and picks the channel names.
 */
#include "remote/RemoteTool.h"

#include <unistd.h>

namespace qb {

TRemoteToolArgs ParseRemoteToolArgs(std::span<const std::string> args) {
    TRemoteToolArgs result;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The word after "--" starts the command even if it begins with '-'.
        if (arg == "--") {
            ++i;
            break;
        }
        if (!arg.starts_with('-')) break;
        if (arg == "--raw") {
            result.Raw = true;
        } else if (arg == "--help" || arg == "-h") {
            result.Help = true;
        } else if (arg == "--version") {
            result.Version = true;
        } else {
            result.Error = "unknown option " + arg;
            return result;
        }
    }
    // Standard input is used only when no word follows the options, e.g. ["--raw"] or ["--"];
    // ["--raw","GET_VERSION","x"] gives Raw and the command "GET_VERSION x".
    result.FromStdin = i == args.size();
    for (std::size_t j = i; j < args.size(); ++j) {
        if (j > i) result.Command += ' ';
        result.Command += args[j];
    }
    return result;
}

std::string TrimCommandInput(std::string_view input) {
    while (!input.empty() && (input.back() == '\n' || input.back() == '\r'))
        input.remove_suffix(1);
    return std::string(input);
}

std::string FormatRemoteReply(std::string_view reply, bool raw) {
    if (raw) return std::string(reply);
    std::string out;
    out.reserve(reply.size() + 1);
    for (std::size_t i = 0; i < reply.size(); ++i) {
        if (reply[i] != '\r') {
            out += reply[i];
            continue;
        }
        out += '\n';
        // Skipping the '\n' of a "\r\n" pair keeps it from becoming two line breaks: "a\r\nb"
        // prints as "a\nb\n", and a lone "\r" also becomes one break.
        if (i + 1 < reply.size() && reply[i + 1] == '\n') ++i;
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

TShMemNames RemoteToolNames(const char* channelPrefix) {
    if (channelPrefix == nullptr || channelPrefix[0] == 0) return TShMemNames::ForCurrentUser();
    return TShMemNames::Make(channelPrefix, "." + std::to_string(::geteuid()));
}

} // namespace qb
