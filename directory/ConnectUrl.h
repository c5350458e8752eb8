#pragma once

// Connection URLs: one line of text naming a server and optional login and channel parameters, as
// handed over on the command line, by a second start of the program or by the remote "CONNECT"
// command:
//   [quillback://]host[:port][?key=value...]
// The first "?" starts the parameters, unless a "/" comes before it (or there is no "?"): then that
// "/" does, standing for a "?". Keys (NICKNAME, LOGINNAME, PASSWORD, CHANNEL, SUBCHANNEL,
// CHANNELPASSWORD) match without regard to case and only right after a "?"; a value runs to the next
// "?"; "&" is an ordinary character and "+" stays "+". "%" with two hex digits is decoded.

#include "directory/ConnectInfo.h"

#include <span>
#include <string>
#include <string_view>

namespace qb {

// Fills a record from a connection URL: address cut to 255 bytes, values decoded and cut to 29,
// label empty, an empty or missing nickname replaced by `defaultGuestName` (cut to 29), anonymous
// login exactly when the login name is empty, server-assigned nickname and auto-reconnect on.
TConnectInfo ParseConnectUrl(std::string_view text, std::string_view defaultGuestName);

// The URL that ParseConnectUrl reads back into the same address and values (label and flags are not
// carried; they follow from the parse rules). Values are percent-encoded except for ASCII letters,
// digits and "-._~", so "?", "%", "/", blanks, control and non-ASCII bytes never stand for themselves.
// The address is written as it is: a "?" or "/" in it cannot be carried.
std::string FormatConnectUrl(const TConnectInfo& info);

// The connection address given on a command line: leading parameters that begin with "-" are
// options and are skipped; all the others, from the first non-option on, are joined with single
// blanks, also those that begin with "-". Empty when there are only options. `params` excludes the
// program name.
std::string CommandLineAddress(std::span<const std::string> params);
// The same over main's arguments; argv[0] is the program and is skipped.
std::string CommandLineAddress(int argc, const char* const* argv);

} // namespace qb
