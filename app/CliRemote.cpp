#include "app/CliRemote.h"

#include "state/Flags.h"

namespace qb {

void TCliSessionHost::ExecuteAction(TMainAction action) {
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
