#pragma once

// One speaker's voice receive buffer: a jitter buffer of 16 packet slots indexed by packet number, a ring of
// decoded samples (floats holding 16-bit values at 8000 per second), a start-up delay per utterance that
// adapts to how the packets have been arriving, and one decoder per codec family.
//
// Ownership: owned by the speaker's player record. Received packets are copied into fixed slot storage, so
// filing never allocates; the caller keeps (and frees) its own packet object.
// Threading: not thread-safe. Filing (event thread) and draining (playback thread) must be serialised by
// the caller (the client's voice lock, then the player list's lock). Decoding happens while draining.

#include "base/Bytes.h"
#include "base/Exception.h"
#include "sound/VoiceCoders.h"
#include "state/PlayerSoundDataBase.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace qb {

// Raised for a request larger than the ring.
QB_DECLARE_EXCEPTION(EPlayerSoundData, Exception);

class TPlayerSoundData : public TPlayerSoundDataBase {
public:
    static constexpr int SlotCount = 16;
    static constexpr int RingSize = 8192;
    static constexpr int DefaultInitialDelay = 4096;
    static constexpr int MaxDelay = 4096; // Delay never grows past this
    static constexpr int DelayStep = 128; // one histogram band
    static constexpr int StartMinDelay = 512;
    static constexpr int LostPacketSamples = 256; // silence played for a packet that never came
    static constexpr int DecodeCapacity = 4096;   // samples one packet may decode to
    static constexpr int HeaderSize = 22;         // server-to-client voice header before the payload
    static constexpr int MaxPacketSize = 580;     // the largest datagram the receive path reads
    static constexpr int HistogramBands = MaxDelay / DelayStep;
    static constexpr int StatLimit = 10000;

    // The Speex library must be loaded. `withCelp`: create and open a decoder for codec 4 (raises when it
    // cannot be opened). `initialDelay` is clamped to 0..4096.
    explicit TPlayerSoundData(int initialDelay = DefaultInitialDelay, bool withCelp = false);
    ~TPlayerSoundData() override;

    // Files one server-to-client voice datagram (header included). True when it was stored; packets outside
    // the window, duplicates and undecodable packets are logged and dropped.
    bool AddPacket(ByteSpan packet);

    // Makes `n` samples available as at most two contiguous pieces of the ring (both inside the ring).
    // False while there is nothing to play. Raises EPlayerSoundData for n outside 0..8192.
    bool GetSoundDataBufferPointer(int n, const float*& firstPointer, int& firstCount, int& secondCount,
                                   const float*& secondPointer);
    // Commits the samples the last GetSoundDataBufferPointer handed out.
    void Advance();
    // Drops packets and samples and stops playing; delay, statistics and decoders stay.
    void Clear();

    // State, for the client and for tests.
    int Delay() const noexcept { return FDelay; }
    int MinDelay() const noexcept { return FMinDelay; }
    int Wait() const noexcept { return FWait; }
    bool Playing() const noexcept { return FPlaying; }
    int SlotsFilled() const noexcept { return FSlotsFilled; }
    int SoundDataSize() const noexcept { return FSoundDataSize; }
    int SoundStart() const noexcept { return FSoundStart; }
    int CurrentSlot() const noexcept { return FCurrentSlot; }
    std::uint16_t SlotNumber(int slot) const noexcept { return FSlotNumbers[static_cast<std::size_t>(slot)]; }
    std::uint32_t StatCount() const noexcept { return FStatCount; }
    std::span<const std::uint32_t, HistogramBands> UnderrunHistogram() const noexcept { return FUnderrunHistogram; }
    int LastTalk() const noexcept { return FLastTalk; }
    std::uint8_t LastCodec() const noexcept { return FLastCodec; }
    bool HasCelpDecoder() const noexcept { return FDecoders.ForFamily(TCodecFamily::Acm) != nullptr; }
    std::span<const float, RingSize> Ring() const noexcept { return FSoundRing; }

private:
    struct TSlot {
        bool Filled = false;
        int Length = 0;
        std::array<std::uint8_t, MaxPacketSize> Bytes{};
    };

    void Reset(std::uint16_t packetNumber, int talkCounter);
    void AddZeros(int count);
    bool DecodeNextPacket();
    int DecodeSlot(const TSlot& slot); // into FDecoded; answers the sample count
    void AppendDecoded(int count);
    void EmptyAllSlots() noexcept;

    std::array<std::uint16_t, SlotCount> FSlotNumbers{};
    std::array<TSlot, SlotCount> FSlots{};
    int FCurrentSlot = 0;
    int FSlotsFilled = 0;
    std::array<float, RingSize> FSoundRing{};
    int FSoundDataSize = 0;
    int FSoundStart = 0;
    int FConsumed = 0;
    // The decoder for a codec byte; ids outside the table go to HawkVoice, whose packets describe themselves.
    IVoiceDecoder* DecoderFor(std::uint8_t codec) noexcept;

    TVoiceDecoders FDecoders;
    int FDelay = DefaultInitialDelay;
    int FWait = 0;
    int FMinDelay = StartMinDelay;
    std::uint32_t FStatCount = 0;
    std::array<std::uint32_t, HistogramBands> FUnderrunHistogram{};
    int FInitialDelay = DefaultInitialDelay;
    int FLastTalk = -1;
    std::uint8_t FLastCodec = 0;
    bool FPlaying = false;

    // Decoder scratch, kept here so that decoding never allocates.
    std::array<float, DecodeCapacity> FDecoded{};
};

} // namespace qb
