#pragma once

// The command line of the headless client: a connection URL or address as the one positional
// argument, and options that set the same fields (they win over the URL's).

#include "protocol/Client.h"

#include <span>
#include <string>
#include <string_view>

namespace qb {

inline constexpr std::string_view CliGuestNickname = "Guest";

struct TCliOptions {
    TOpenRequest Request;
    bool Help = false;
    bool Debug = false; // -D / --debug: write the diagnostic log
};

// `args` excludes the program name. False with `error` set on a usage error: an unknown option, a
// missing value, a second positional argument, no address, or an address with an invalid port.
// With --help the rest is not checked.
bool ParseCliOptions(std::span<const std::string> args, TCliOptions& options, std::string& error);

// The --help text: usage, options, commands and exit codes.
std::string CliUsageText();

} // namespace qb
