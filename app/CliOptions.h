#pragma once

// The command line of the headless client: a connection URL or address as the one positional
// argument, and options that set the same fields (they win over the URL's).

#include "base/TextCodec.h"
#include "protocol/Client.h"
#include "sound/VoiceProcessor.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

inline constexpr std::string_view CliGuestNickname = "Guest";

struct TCliOptions {
    TOpenRequest Request;
    bool Help = false;
    bool Version = false;
    bool Debug = false;  // -D / --debug: write the diagnostic log
    bool Remote = false; // --remote: serve the user's remote-control channel (first instance only)
    // Where a running client is sent instead: --address when given, else the URL or address as written.
    std::string ForwardAddress;
    std::string PlayFile;    // --play: a WAV file spoken once the login is complete
    std::string RecordFile;  // --record: what is heard goes to this WAV file
    bool PushToTalk = false; // --ptt: push-to-talk held instead of voice activation
    int VoxLevel = -1;       // --vox-level 0..1000; -1: the client's default
    bool Loop = false;       // --loop: the file to play starts again at its end
    // --sound: the back end of both directions (kinds of the sound settings); the file back end by default,
    // which captures silence and plays nowhere unless --play / --record name files.
    std::int32_t SoundKind = 2;
    bool SoundChosen = false;
    std::string InputDevice;  // --input-device: the back end's device id (empty: its default)
    std::string OutputDevice; // --output-device
    // --noise-suppression off|low|medium|high, --echo-cancellation on|off: for the microphone; both off by default.
    TVoiceProcessing Processing;
    // --code-page: the peers' code page; parsing makes it the process's (base/TextCodec.h). Null: unchanged.
    const TCodePageInfo* CodePage = nullptr;
    // Whether any option asks for sound, which keeps the program running without input.
    bool WantsSound() const {
        return !PlayFile.empty() || !RecordFile.empty() || SoundChosen || !InputDevice.empty() || !OutputDevice.empty();
    }
};

// `args` excludes the program name. False with `error` set on a usage error: an unknown option, a
// missing value, a second positional argument, no address, or an address with an invalid port.
// With --help or --version the rest is not checked.
bool ParseCliOptions(std::span<const std::string> args, TCliOptions& options, std::string& error);

// The --help text: usage, options, commands and exit codes.
std::string CliUsageText();

} // namespace qb
