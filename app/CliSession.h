#pragma once

// Carries out the headless client's commands: resolves player and channel names to ids through the
// client's lists, makes the request, and prints what the command itself has to say (lists, help,
// "error: ..." lines). The server's answers arrive later as callback records, printed elsewhere.
//
// Threading: main thread only, like the client's requests.

#include "app/CliCommands.h"
#include "protocol/Session.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

enum class TCliAction : std::uint8_t {
    Continue,
    Quit, // quit or disconnect: the caller disconnects and ends
};

class TCliSession {
public:
    using TLineOut = std::function<void(const std::string& line)>;

    // Keeps a reference to the session, which must outlive this. Texts are sent in colour 0.
    TCliSession(ISession& session, TLineOut out) : FSession(session), FOut(std::move(out)) {}

    TCliAction Execute(const TCliCommand& command);
    TCliAction ExecuteLine(std::string_view line) { return Execute(ParseCliCommand(line)); }

private:
    // A numeric text names the player or channel with that id when the list has it; otherwise the
    // text is looked up as a name; a numeric text without a match is passed on for the server to
    // judge (the client need not know every player). False (with an error line) otherwise.
    bool ResolvePlayer(const std::string& text, std::uint32_t& playerId);
    bool ResolveChannel(const std::string& text, std::uint32_t& channelId);
    void ChangeOwnFlag(std::uint16_t flag, bool on);
    void CreateChannel(const TCliCommand& command);
    void ListPlayers();
    void ListChannels();
    void Error(const std::string& text);

    ISession& FSession;
    TLineOut FOut;
};

} // namespace qb
