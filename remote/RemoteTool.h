#pragma once

// The pieces of the quillback-remote program that do not talk to the client.

#include "remote/ShMemCom.h"

#include <span>
#include <string>
#include <string_view>

namespace qb {

struct TRemoteToolArgs {
    bool Raw = false;
    bool Help = false;
    bool Version = false;
    std::string Error; // a usage error: nothing is to be sent
    // The command from the arguments, joined by blanks; empty when it comes from standard input.
    std::string Command;
    bool FromStdin = false;
};

// Options come before the command: "--raw", "--help" or "-h", "--version"; any other leading word that starts
// with '-' is a usage error (no command does). "--" ends the options. Without further arguments the command is
// read from standard input.
TRemoteToolArgs ParseRemoteToolArgs(std::span<const std::string> args);

// A command read from standard input, without its trailing line break(s).
std::string TrimCommandInput(std::string_view input);

// The reply as printed: "\r\n" and "\r" become line breaks unless `raw`; a final line break is added
// to a non-empty text that lacks one. Raw replies are returned unchanged.
std::string FormatRemoteReply(std::string_view reply, bool raw);

// The channel to talk to: the current user's client, or with `channelPrefix` (from the environment
// variable QUILLBACK_REMOTE_CHANNEL) a channel of that prefix, for tests and private setups.
TShMemNames RemoteToolNames(const char* channelPrefix);

} // namespace qb
