#pragma once

// The desktop client's command line, read before Qt starts: a second start must hand it on and end without
// creating the application. Options come first; the first word without a leading '-' starts the address.

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qb {

struct TGuiCommandLine {
    bool Help = false;
    bool Version = false;
    bool Debug = false;
    std::string Lang;                 // --lang; empty: the system locale
    bool AnyArguments = false;        // whether the program got any word at all
    std::vector<std::string> Address; // the words from the first one that is no option
    std::vector<std::string> Ignored; // options neither the program nor Qt knows: skipped
    std::string Error;                // a usage error the program stops on

    // What a later start asks of the running client: "FOREGROUND" without any word, "CONNECT <address>" with
    // an address, nothing with options only.
    std::optional<std::string> ForwardedCommand() const;
};

// `args` excludes the program name. Qt's own options (-platform offscreen, -style Fusion, -session id, ...)
// and their values are left to Qt.
TGuiCommandLine ParseGuiCommandLine(std::span<const std::string> args);

} // namespace qb
