/*
 * Holds the fixed table of the thirteen codecs and answers lookups by id, the per-packet sample
 * count and encoder switches. Every lookup goes through FindCodec, which bounds-checks the id
 * before indexing the table. An id outside the table yields nullptr, the name "unknown", 0 samples
 * or a failed switch, and only the last two log a warning.
 */
#include "sound/Codecs.h"

#include "base/LogFile.h"
#include "sound/SpeexCodec.h"

#include <array>

namespace qb {

namespace {

using enum TCodecFamily;

// Each row must sit at the index equal to its id, since FindCodec indexes by id. In a Speex row, 5
// frames of 160 samples make 800 samples, which is 100 ms at 8000 per second.
constexpr std::array<TCodecInfo, CodecCount> CodecTable{{
    {0, "CELP 5.1 Kbit", HawkVoice, 8, 2160, 270, 0},
    {1, "CELP 6.3 Kbit", HawkVoice, 8, 720, 90, 0},
    {2, "GSM 14.8 Kbit", HawkVoice, 3, 800, 100, 0},
    {3, "GSM 16.4 Kbit", HawkVoice, 3, 480, 60, 0},
    {4, "CELP Windows 5.2 Kbit", Acm, 0, 480, 60, 0},
    {5, "Speex 3.4 Kbit", Speex, 2150, 800, 100, 5},
    {6, "Speex 5.2 Kbit", Speex, 3950, 800, 100, 5},
    {7, "Speex 7.2 Kbit", Speex, 5950, 800, 100, 5},
    {8, "Speex 9.3 Kbit", Speex, 8000, 800, 100, 5},
    {9, "Speex 12.3 Kbit", Speex, 11000, 800, 100, 5},
    {10, "Speex 16.3 Kbit", Speex, 15000, 800, 100, 5},
    {11, "Speex 19.5 Kbit", Speex, 18200, 800, 100, 5},
    {12, "Speex 25.9 Kbit", Speex, 24600, 800, 100, 5},
}};

} // namespace

std::span<const TCodecInfo, CodecCount> Codecs() noexcept {
    return CodecTable;
}

const TCodecInfo* FindCodec(int id) noexcept {
    if (id < 0 || id >= CodecCount) return nullptr;
    return &CodecTable[static_cast<std::size_t>(id)];
}

std::string_view CodecName(int id) noexcept {
    const TCodecInfo* info = FindCodec(id);
    return info != nullptr ? info->Name : "unknown";
}

int GetSendSamples(int codecId) {
    const TCodecInfo* info = FindCodec(codecId);
    if (info == nullptr) {
        LogFmt(lvWarning, lcAll, "TClient.snd_StoreSoundData[GetSendSamples]", "codec %1 given, 0 returned", {codecId});
        return 0;
    }
    return info->SendSamples;
}

bool sndi_SetCodec(int codecId, const TCodecEncoders& encoders) {
    const TCodecInfo* info = FindCodec(codecId);
    if (info == nullptr) {
        LogFmt(lvWarning, lcAll, "TClient.sndi_SetCodec", "invalid codec %1", {codecId});
        return false;
    }
    switch (info->Family) {
    case HawkVoice:
        // An empty setter is skipped, and the switch still counts as done.
        if (encoders.SetHawkVoiceCodec) encoders.SetHawkVoiceCodec(info->EncoderSetting);
        return true;
    // ACM has no setting to apply, so success depends only on whether its convertors exist.
    case Acm:
        return encoders.AcmCelpReady;
    case Speex:
        if (encoders.Speex == nullptr) return false; // no encoder to switch: nothing could be sent
        // The mode is the offset from the first Speex codec, so codec 7 passes 7 - 5 = 2.
        qbSpeexSetMode(*encoders.Speex, codecId - FirstSpeexCodec);
        return true;
    }
    // Reached only when Family holds a value outside the three enumerators.
    return false;
}

} // namespace qb
