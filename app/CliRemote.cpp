#include "app/CliRemote.h"

#include "state/Flags.h"

namespace qb {

TRemoteServerInfo TCliRemoteTarget::ServerInfo() const {
    TRemoteServerInfo info;
    info.ServerName = FClient.ServerName();
    info.WelcomeText = FClient.WelcomeText();
    info.ServerVersion = FClient.ServerVersionText();
    info.ServerPlatform = FClient.ServerPlatformText();
    info.ServerAddress = FClient.ServerAddress();
    info.ServerHostAndPort = FClient.ServerHostAndPort();
    info.ServerType = FClient.ServerType();
    info.MaxUsers = FClient.MaxUsers();
    info.AllowedCodecs = FClient.OwnIdentity().AllowedCodecs;
    return info;
}

void TCliRemoteTarget::ExecuteAction(TMainAction action) {
    // The menu entries toggle; the mutes go through the voice engine so that sending stops at once.
    switch (action) {
    case acpfInputMuted:
        FClient.SetInputMuted(!FClient.InputMuted());
        break;
    case acpfOutputMuted:
        FClient.SetOutputMuted(!FClient.OutputMuted());
        break;
    case acpfAway:
        FClient.ChangePlayerFlags(static_cast<std::uint16_t>(FClient.OwnFlags() ^ pfAway));
        break;
    case acpfNoWhisper:
        FClient.ChangePlayerFlags(static_cast<std::uint16_t>(FClient.OwnFlags() ^ pfNoWhisper));
        break;
    case acpfChannelCommander:
        FClient.ChangePlayerFlags(static_cast<std::uint16_t>(FClient.OwnFlags() ^ pfChannelCommander));
        break;
    }
}

} // namespace qb
