#pragma once

// The fake session with the window's part beside it, as the remote interpreter sees a running program:
// the window's calls go to the same Calls log as the requests, and posted records show their kind and text.

#include "remote/SessionHost.h"
#include "state/Flags.h"
#include "tests/support/FakeSession.h"

#include <string>

namespace qb::test {

class TFakeHostedSession : public TFakeSession, public ISessionHost {
public:
    bool FDisconnectEnabled = true;

    TFakeHostedSession() {
        DescribeRecord = [](const TCallbackRecord& record) -> std::string {
            if (auto connect = ReadCallbackRecord<TCbRemoteConnect>(record))
                return "RemoteConnect,\"" + connect->Url + "\"";
            if (ReadCallbackRecord<TCbRemoteDisconnect>(record)) return "RemoteDisconnect";
            return "?";
        };
    }

    bool DisconnectEnabled() const override { return FDisconnectEnabled; }
    void Quit() override { Call("Quit"); }
    void BringToForeground() override { Call("BringToForeground"); }
    // The mute actions toggle the own flag, as the main window's do through the client.
    void ExecuteAction(TMainAction action) override {
        switch (action) {
        case acpfInputMuted:
            FOwnFlags ^= pfInputMuted;
            Calls.push_back("ExecuteAction(acpfInputMuted)");
            break;
        case acpfOutputMuted:
            FOwnFlags ^= pfOutputMuted;
            Calls.push_back("ExecuteAction(acpfOutputMuted)");
            break;
        default:
            Call("ExecuteAction", static_cast<int>(action));
        }
    }
};

} // namespace qb::test
