#pragma once

// Remote control of the headless client: other programs of the user drive it through the command channel
// (docs/REMOTE.md), the way they drive the desktop client. The interpreter drives the client as the
// session; this is the rest of the program as it sees it.
//
// Threading: commands arrive on the channel's thread; the client's operations lock what they touch. Quit
// reaches the main loop through the callback it gives.

#include "protocol/Client.h"
#include "remote/SessionHost.h"

#include <functional>

namespace qb {

class TCliSessionHost final : public ISessionHost {
public:
    // `quit` asks the loop to end.
    TCliSessionHost(TClient& client, std::function<void()> quit) : FClient(client), FQuit(std::move(quit)) {}

    bool DisconnectEnabled() const override { return FClient.State() != clsIdle; }
    void Quit() override { FQuit(); }
    void BringToForeground() override {} // no window
    void ExecuteAction(TMainAction action) override;

private:
    TClient& FClient;
    std::function<void()> FQuit;
};

} // namespace qb
