// Sends one command to the running client and prints its reply. Exit status 1 when no client answered.

#include "remote/RemoteTool.h"
#include "remote/ShMemCom.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    qb::TRemoteToolArgs parsed = qb::ParseRemoteToolArgs(args);
    std::string command = parsed.Command;
    if (parsed.FromStdin)
        command = qb::TrimCommandInput(
            std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()));
    auto reply = qb::TrySendRemoteCommand(command, qb::RemoteToolNames(std::getenv("QUILLBACK_REMOTE_CHANNEL")));
    if (!reply) {
        std::cerr << "quillback-remote: no client answered\n";
        return 1;
    }
    std::cout << qb::FormatRemoteReply(*reply, parsed.Raw) << std::flush;
    return 0;
}
