#pragma once

// Only the first client process of a user runs; a later start forwards its command line to the running
// client and ends.

#include "remote/ShMemCom.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qb {

// Takes the per-user instance lock on the first call and holds it until the process ends (a crashed
// process releases it). True when this process holds it. Thread-safe.
bool IsFirstInstance();

// What a start with these parameters (without the program name) asks of a running client:
// "FOREGROUND" without parameters, "CONNECT <address>" with an address, nothing with only options.
std::optional<std::string> ForwardedCommand(std::span<const std::string> params);
// The same for a command line already split into its options and its address.
std::optional<std::string> ForwardedCommand(bool anyParams, std::string_view address);

// A later start sends ForwardedCommand(params) to the client at `names` (the reply is not looked at).
// Gives `firstInstance`. The first process sends nothing: holding the instance lock it knows no client of
// this user runs, and objects a crashed client left behind would only hold up its start.
bool ForwardCommandLine(std::span<const std::string> params, bool firstInstance, const TShMemNames& names,
                        const TRemoteTimeouts& timeouts = {});
// The same over main's arguments, for the current user's client and IsFirstInstance().
bool ForwardCommandLine(int argc, const char* const* argv);

} // namespace qb
