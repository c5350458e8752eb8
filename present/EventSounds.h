#pragma once

// The event sounds by name. The values are the event numbers of the sound settings (1 to SoundEventCount), which
// also name the WAV files' slots in the configuration.

namespace qb {

enum class TEventSound : int {
    Connected = 1,
    Disconnected,
    ConnectionLost,
    KickedFromServer,
    PlayerKicked,
    KickedFromChannel,
    SwitchedChannel,
    PlayerEntered,
    PlayerLeft,
    RegisteredPlayerEntered,
    RegisteredPlayerLeft,
    MicrophoneMuted,
    MicrophoneActive,
    SoundMuted,
    SoundActive,
    VoiceGranted,
    VoiceRevoked,
    VoiceRequested,
    OperatorGranted,
    OperatorRevoked,
    ChannelAdminGranted,
    ChannelAdminRevoked,
    ServerAdminGranted,
    ServerAdminRevoked,
    RegistrationDone,
    RegistrationFailed,
    WrongPassword,
    AccessDenied,
    Warning,
    Error,
};

} // namespace qb
