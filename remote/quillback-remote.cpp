// Sends one command to the running client and prints its reply. Exit status 1 when no client answered.

#include "remote/RemoteTool.h"
#include "remote/ShMemCom.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char* Usage = R"(usage: quillback-remote [--raw] [--] COMMAND [PARAMETERS...]
       quillback-remote [--raw] < FILE

Sends one remote-control command to the running Quillback client of this user (the desktop client,
or quillback-cli started with --remote) and prints its reply. The words after the options are joined
by blanks into the command; without them the command is read from standard input. Commands and
replies: docs/REMOTE.md.

  quillback-remote GET_VERSION
  quillback-remote CONNECT "quillback://127.0.0.1:8767?nickname=Ann"
  echo "SWITCH_CHANNEL_NAME Music" | quillback-remote

options (before the command):
  --raw       print the reply as it is, "\r" separators included (default: one field a line)
  --version   print the version and exit
  -h, --help  show this text
  --          end of the options

QUILLBACK_REMOTE_CHANNEL names a private channel instead of the user's own.

exit codes: 0 the reply was printed, 1 no client answered, 2 usage error.
)";

} // namespace

int main(int argc, char** argv) {
    // Drops the program name; every other argument goes to the parser.
    std::vector<std::string> args(argv + 1, argv + argc);
    qb::TRemoteToolArgs parsed = qb::ParseRemoteToolArgs(args);
    // A usage error is checked before --help, so "--help --bogus" exits with 2, not 0.
    if (!parsed.Error.empty()) {
        std::cerr << "quillback-remote: " << parsed.Error << "\nRun quillback-remote --help for the usage.\n";
        return 2;
    }
    // --help is checked before --version, so when both are given only the usage is printed.
    if (parsed.Help) {
        std::cout << Usage;
        return 0;
    }
    if (parsed.Version) {
        std::cout << "quillback-remote " QB_VERSION "\n";
        return 0;
    }
    std::string command = parsed.Command;
    // Reads standard input to its end; "echo X | quillback-remote" sends "X" because the trailing
    // line break is trimmed.
    if (parsed.FromStdin)
        command = qb::TrimCommandInput(
            std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()));
    // An unset or empty QUILLBACK_REMOTE_CHANNEL selects the user's own channel.
    // TrySendRemoteCommand, unlike SendRemoteCommand, tells a client that did not answer apart
    // from an empty reply.
    auto reply = qb::TrySendRemoteCommand(command, qb::RemoteToolNames(std::getenv("QUILLBACK_REMOTE_CHANNEL")));
    // Covers no client running, a channel busy past its wait and a reply later than its wait; all
    // of these exit with 1.
    if (!reply) {
        std::cerr << "quillback-remote: no client answered\n";
        return 1;
    }
    std::cout << qb::FormatRemoteReply(*reply, parsed.Raw) << std::flush;
    return 0;
}
