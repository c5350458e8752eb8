/*
 * Files incoming voice datagrams into sixteen slots keyed by consecutive packet numbers, then
 * decodes them in slot order, on demand, into a float ring that playback reads as up to two
 * contiguous pieces. AddPacket checks and copies each datagram and adapts the start-up delay from
 * an underrun histogram banded by 128 samples. GetSoundDataBufferPointer counts down the
 * per-utterance wait, pads with silence and pulls decoded packets until enough samples exist.
 * Advance then commits exactly what that call handed out, so the two must alternate. A slot whose
 * packet never came plays as 256 zeros.
 */
#include "sound/PlayerSoundData.h"

#include "base/LogFile.h"
#include "sound/AcmCelp.h"
#include "sound/Codecs.h"
#include "sound/Hvdi.h"
#include "sound/SoundFormat.h"
#include "sound/SpeexCodec.h"

#include <algorithm>
#include <string>

namespace qb {

namespace {

// Codec bytes missing from the codec table fall back to the HawkVoice family.
TCodecFamily FamilyOf(std::uint8_t codec) noexcept {
    const TCodecInfo* info = FindCodec(codec);
    return info == nullptr ? TCodecFamily::HawkVoice : info->Family;
}

} // namespace

TPlayerSoundData::TPlayerSoundData(int initialDelay, bool withCelp)
    : FDecoders(withCelp ? &CelpAcmDriver() : nullptr) {
    // A negative delay would index the histogram below its start.
    FInitialDelay = std::clamp(initialDelay, 0, MaxDelay);
    FDelay = FInitialDelay;
}

TPlayerSoundData::~TPlayerSoundData() = default;

void TPlayerSoundData::EmptyAllSlots() noexcept {
    for (TSlot& slot : FSlots) {
        slot.Filled = false;
        slot.Length = 0;
    }
    FSlotsFilled = 0;
}

bool TPlayerSoundData::AddPacket(ByteSpan packet) {
    const auto number = LoadLE<std::uint16_t>(packet, 20);
    const auto talk = LoadLE<std::uint16_t>(packet, 14);
    const auto codec = LoadLE<std::uint8_t>(packet, 3);
    auto drop = [&](const char* why) {
        LogFmt(lvWarning, lcAll, "", std::string("packet nr %1 (speak %2) was ") + why, {number, talk});
        return false;
    };
    // The transport guarantees the header; anything larger than a datagram cannot be a real packet.
    if (packet.size() < static_cast<std::size_t>(HeaderSize) || packet.size() > static_cast<std::size_t>(MaxPacketSize))
        return drop("invalid");

    // An empty window is renumbered from this packet, so it lands in slot 0: packet 500 makes the
    // slots expect 500..515.
    if (FSlotsFilled == 0) Reset(number, talk);

    int index = -1;
    // A number outside the current 16-number window, older or too far ahead, is not found here and
    // the packet is dropped.
    for (int i = 0; i < SlotCount; ++i) {
        if (FSlotNumbers[static_cast<std::size_t>(i)] == number) {
            index = i;
            break;
        }
    }
    if (index < 0) return drop("not stored");
    TSlot& slot = FSlots[static_cast<std::size_t>(index)];
    if (slot.Filled) return drop("already filled");

    const ByteSpan payload = packet.subspan(HeaderSize);
    // Without a decoder (CELP without its driver) the packet could only ever be silence: treat it as lost.
    if (DecoderFor(codec) == nullptr) return drop("invalid");
    if (FamilyOf(codec) == TCodecFamily::HawkVoice &&
        hvdiPacketIsVoice(payload.data(), static_cast<int>(payload.size())) != 1)
        return drop("invalid");

    std::copy(packet.begin(), packet.end(), slot.Bytes.begin());
    slot.Length = static_cast<int>(packet.size());
    slot.Filled = true;
    ++FSlotsFilled;

    // The statistics window restarts after 10000 stored packets, so old underruns stop weighing on
    // the minimum delay.
    if (FStatCount >= StatLimit) {
        FStatCount = 1;
        FUnderrunHistogram.fill(0);
    } else {
        ++FStatCount;
    }
    // A codec change drops the delay learned so far and restarts the statistics, minimum delay and
    // delay from their start values.
    if (codec != FLastCodec) {
        FStatCount = 1;
        FUnderrunHistogram.fill(0);
        FMinDelay = StartMinDelay;
        FDelay = FInitialDelay;
        FLastCodec = codec;
    }
    if (talk != FLastTalk) FLastTalk = talk;

    if (FPlaying) {
        // Both branches need FPlaying. More than two queued packets shrink the delay by 128 down
        // to FMinDelay. Fewer than two count an underrun in band FDelay/128, and FDelay < 4096
        // keeps that index within 0..31. A delay of 1024 uses band 8.
        if (FSlotsFilled > 2 && FDelay > FMinDelay) {
            FDelay -= DelayStep;
        } else if (FSlotsFilled < 2 && FDelay < MaxDelay) {
            // Nothing else was queued: the buffer is running close to dry at this delay.
            std::uint32_t& band = FUnderrunHistogram[static_cast<std::size_t>(FDelay / DelayStep)];
            ++band;
            // The floor rises above the current delay once the band has more than 2 hits making
            // over 1% of more than 10 packets. With 200 packets and 3 hits (1.5%), a delay of 1024
            // sets FMinDelay to 1152.
            if (FStatCount > 10 && band > 2 && static_cast<double>(band) / FStatCount > 0.01 && FMinDelay < MaxDelay &&
                FDelay >= FMinDelay)
                FMinDelay = FDelay + DelayStep;
            FDelay += DelayStep;
        }
    }
    return true;
}

void TPlayerSoundData::Reset(std::uint16_t packetNumber, int talkCounter) {
    EmptyAllSlots();
    for (int i = 0; i < SlotCount; ++i)
        FSlotNumbers[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(packetNumber + i);
    FCurrentSlot = 0;
    FSoundDataSize = 0;
    FSoundStart = 0;
    FConsumed = 0; // the samples it referred to are gone
    // FLastTalk still holds the previous talk counter here. A new utterance, or a restart while
    // playing, waits the full delay first.
    if (talkCounter != FLastTalk || FPlaying) FWait = FDelay;
    FPlaying = true;
}

void TPlayerSoundData::AddZeros(int count) {
    if (count <= 0) return;
    const int room = RingSize - FSoundDataSize;
    // Only the free part of the ring is filled; the rest of the silence is logged and lost.
    if (count > room) {
        Log(lvWarning, lcAll, "TPlayerSoundData.AddZeros", "Buffer wrap " + std::to_string(count - room));
        count = room;
    }
    // The write position follows the last buffered sample and may wrap. With start 8000, size 100
    // and count 200, 92 zeros go at 8100 and 108 at the ring's start.
    int pos = (FSoundStart + FSoundDataSize) % RingSize;
    const int first = std::min(count, RingSize - pos);
    std::fill_n(FSoundRing.begin() + pos, first, 0.0f);
    std::fill_n(FSoundRing.begin(), count - first, 0.0f);
    FSoundDataSize += count;
}

void TPlayerSoundData::AppendDecoded(int count) {
    // The count is bounded by FDecoded's size, so the copies below never read past the scratch
    // array.
    count = std::clamp(count, 0, DecodeCapacity);
    const int pos = (FSoundStart + FSoundDataSize) % RingSize;
    const int first = std::min(count, RingSize - pos);
    std::copy_n(FDecoded.begin(), first, FSoundRing.begin() + pos);
    std::copy_n(FDecoded.begin() + first, count - first, FSoundRing.begin());
    FSoundDataSize += count;
    if (FSoundDataSize > RingSize) {
        const int excess = FSoundDataSize - RingSize;
        LogFmt(lvError, lcAll, "decode packet", "FSoundDataSize (%1)to big (%2 samples)", {FSoundDataSize, excess});
        // The copy above has overwritten the oldest samples; skip them so the ring keeps playing in order.
        FSoundStart = (FSoundStart + excess) % RingSize;
        FSoundDataSize = RingSize;
    }
}

IVoiceDecoder* TPlayerSoundData::DecoderFor(std::uint8_t codec) noexcept {
    return FDecoders.ForFamily(FamilyOf(codec));
}

int TPlayerSoundData::DecodeSlot(const TSlot& slot) {
    IVoiceDecoder* decoder = DecoderFor(slot.Bytes[3]);
    if (decoder == nullptr) return 0;
    // AddPacket stored only datagrams of at least HeaderSize bytes, so this length is never
    // negative.
    const ByteSpan payload(slot.Bytes.data() + HeaderSize, static_cast<std::size_t>(slot.Length - HeaderSize));
    int samples = 0;
    try {
        decoder->Decode(payload, FDecoded, samples);
    } catch (const ESpeexError& e) {
        // A packet claiming more frames than fit: keep the frames that did.
        LogException("TPlayerSoundData.DecodeNextPacket", e);
    } catch (const Exception& e) {
        LogException("TPlayerSoundData.DecodeNextPacket", e);
        return 0;
    }
    return std::clamp(samples, 0, DecodeCapacity);
}

bool TPlayerSoundData::DecodeNextPacket() {
    TSlot& slot = FSlots[static_cast<std::size_t>(FCurrentSlot)];
    bool decoded = false;
    // The recount over all slots checks that FSlotsFilled has stayed in step with the slot flags.
    if (!slot.Filled) {
        AddZeros(LostPacketSamples);
        const auto count = std::count_if(FSlots.begin(), FSlots.end(), [](const TSlot& s) { return s.Filled; });
        if (count != FSlotsFilled)
            LogFmt(lvError, lcAll, "TPlayerSoundData.DecodeNextPacket", "FSlotsFilled is incorrect!!!  %1 vs %2",
                   {FSlotsFilled, count});
    } else {
        const int samples = DecodeSlot(slot);
        slot.Filled = false;
        slot.Length = 0;
        --FSlotsFilled;
        AppendDecoded(samples);
        decoded = true;
    }
    // The slot now waits for the packet one window later: a slot that held 503 expects 519.
    auto& number = FSlotNumbers[static_cast<std::size_t>(FCurrentSlot)];
    number = static_cast<std::uint16_t>(number + SlotCount);
    FCurrentSlot = (FCurrentSlot + 1) % SlotCount;
    return decoded;
}

bool TPlayerSoundData::GetSoundDataBufferPointer(int n, const float*& firstPointer, int& firstCount, int& secondCount,
                                                 const float*& secondPointer) {
    firstPointer = nullptr;
    secondPointer = nullptr;
    firstCount = 0;
    secondCount = 0;
    if (n > RingSize || n < 0) {
        Log(lvError, lcAll, "TPlayerSoundData.GetSoundDataBufferPointer", "Requested samples is bigger than buffer");
        throw EPlayerSoundData("Requested samples is bigger than buffer");
    }
    if (!FPlaying) {
        FConsumed = 0;
        return false;
    }
    // During the start-up wait, n is taken from FWait and nothing plays. A wait of 4096 with n =
    // 1024 leaves 3072.
    if (n <= FWait) {
        FWait -= n;
        FConsumed = 0;
        return false;
    }
    FConsumed = n;
    // The part of the wait shorter than this block becomes leading silence in the ring.
    if (FWait > 0) {
        AddZeros(FWait);
        FWait = 0;
    }
    if (n > FSoundDataSize) {
        // Once no packets and no samples remain, playing stops. With no packets but some samples
        // left, those samples are padded to n and play as the last block. Otherwise slots are
        // decoded in order, lost ones adding silence.
        if (FSlotsFilled == 0 && FSoundDataSize == 0) {
            FPlaying = false;
            FConsumed = 0;
            return false;
        }
        if (FSlotsFilled == 0) {
            AddZeros(n - FSoundDataSize);
            FPlaying = false; // the utterance's last block
        } else {
            while (FSoundDataSize < n)
                DecodeNextPacket();
        }
    }
    // The first piece runs from FSoundStart to the ring's end at most, and the rest wraps to index
    // 0.
    firstCount = std::min(RingSize - FSoundStart, n);
    secondCount = n - firstCount;
    firstPointer = FSoundRing.data() + FSoundStart;
    secondPointer = secondCount > 0 ? FSoundRing.data() : nullptr;
    return true;
}

void TPlayerSoundData::Advance() {
    // The clamp keeps a commit from taking more samples than are buffered.
    const int consumed = std::clamp(FConsumed, 0, FSoundDataSize);
    FSoundStart = (FSoundStart + consumed) % RingSize;
    FSoundDataSize -= consumed;
    FConsumed = 0;
}

void TPlayerSoundData::Clear() {
    EmptyAllSlots();
    FCurrentSlot = 0;
    FSoundDataSize = 0;
    FSoundStart = 0;
    FConsumed = 0;
    // With FLastTalk at -1, which no talk counter equals, the next Reset always waits the full
    // delay.
    FLastTalk = -1;
    FPlaying = false;
}

} // namespace qb
