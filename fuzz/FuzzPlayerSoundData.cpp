// Voice payloads of every codec through a speaker's receive buffer, filed and then pulled out as the mixer
// does: the buffer hands out exactly the samples asked for, from inside its ring, keeps its counters in
// range, and an utterance always comes to an end.
//
// Byte 0 picks the codec id (0 to 12, and a few ids no codec has), byte 1 how the payload is filed and
// pulled, bytes 2 and 3 the first packet number; the rest is the payload.

#include "sound/PlayerSoundData.h"
#include "sound/SpeexCodec.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using namespace qb;
using Data = TPlayerSoundData;

constexpr std::size_t ControlSize = 4;
constexpr std::array<int, 4> Blocks{160, 441, 2048, 4096};

std::uint8_t CodecOf(std::uint8_t selector) {
    constexpr std::array<std::uint8_t, 3> unknown{13, 99, 255};
    const int id = selector % 16;
    return id < 13 ? static_cast<std::uint8_t>(id) : unknown[static_cast<std::size_t>(id - 13)];
}

std::vector<std::uint8_t> VoicePacket(std::uint16_t number, std::uint16_t talk, std::uint8_t codec,
                                      const std::uint8_t* payload, std::size_t size) {
    std::vector<std::uint8_t> p(Data::HeaderSize + size, 0);
    StoreLE<std::uint16_t>(p, 0, 0xBEF3);
    p[3] = codec;
    StoreLE<std::uint16_t>(p, 14, talk);
    StoreLE<std::uint32_t>(p, 16, 7);
    StoreLE<std::uint16_t>(p, 20, number);
    std::copy(payload, payload + size, p.begin() + Data::HeaderSize);
    return p;
}

void CheckCounters(const Data& data) {
    if (data.SlotsFilled() < 0 || data.SlotsFilled() > Data::SlotCount) std::abort();
    if (data.CurrentSlot() < 0 || data.CurrentSlot() >= Data::SlotCount) std::abort();
    if (data.SoundDataSize() < 0 || data.SoundDataSize() > Data::RingSize) std::abort();
    if (data.SoundStart() < 0 || data.SoundStart() >= Data::RingSize) std::abort();
    if (data.Delay() < 0 || data.Delay() > Data::MaxDelay) std::abort();
    if (data.MinDelay() < Data::StartMinDelay || data.MinDelay() > Data::MaxDelay) std::abort();
    if (data.Wait() < 0 || data.Wait() > Data::MaxDelay) std::abort();
}

// One block as the mixer takes it; false when the buffer had nothing to play.
bool Pull(Data& data, int n, bool integerSamples) {
    const float* first = nullptr;
    const float* second = nullptr;
    int firstCount = -1;
    int secondCount = -1;
    const bool playing = data.GetSoundDataBufferPointer(n, first, firstCount, secondCount, second);
    const float* ring = data.Ring().data();
    if (!playing) {
        if (first != nullptr || second != nullptr || firstCount != 0 || secondCount != 0) std::abort();
    } else {
        if (firstCount < 0 || secondCount < 0 || firstCount + secondCount != n) std::abort();
        if (first != ring + data.SoundStart() || first + firstCount > ring + Data::RingSize) std::abort();
        if ((secondCount > 0) != (second != nullptr) || (second != nullptr && second != ring)) std::abort();
        if (firstCount + secondCount > data.SoundDataSize()) std::abort();
        for (const float* piece : {first, second}) {
            const int count = piece == first ? firstCount : secondCount;
            for (int i = 0; i < count; ++i) {
                const float s = piece[i];
                if (!std::isfinite(s)) std::abort();
                if (integerSamples && (s != std::trunc(s) || s < -32768.0f || s > 32767.0f)) std::abort();
            }
        }
    }
    data.Advance();
    CheckCounters(data);
    return playing;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    static const bool loaded = LoadSpeexLibrary() == 0;
    if (!loaded) std::abort();
    if (size < ControlSize) return 0;
    const std::uint8_t codec = CodecOf(input[0]);
    const std::uint8_t control = input[1];
    const auto firstNumber = LoadLE<std::uint16_t>(ByteSpan(input, size), 2);
    const std::uint8_t* payload = input + ControlSize;
    const std::size_t payloadSize = size - ControlSize;

    const int copies = 1 + (control & 3);
    const int block = Blocks[(control >> 2) & 3];
    const bool reversed = (control & 0x10) != 0;
    const bool interleaved = (control & 0x20) != 0;
    const int step = (control & 0x40) != 0 ? 2 : 1; // every other number: the gaps are lost packets
    const int delay = (control & 0x80) != 0 ? 0 : Data::DefaultInitialDelay;
    // Only Speex decodes to floats of its own; every other decoder hands out 16-bit samples.
    const bool integerSamples = codec < 5 || codec > 12;

    // Only codec 4 uses the CELP decoder, and opening one costs more than the rest of a run.
    auto data = std::make_unique<Data>(delay, codec == 4);
    CheckCounters(*data);
    for (int i = 0; i < copies; ++i) {
        const int k = reversed ? copies - 1 - i : i;
        const auto number = static_cast<std::uint16_t>(firstNumber + k * step);
        const auto packet = VoicePacket(number, 1, codec, payload, payloadSize);
        const int before = data->SlotsFilled();
        const bool stored = data->AddPacket(packet);
        if (stored != (data->SlotsFilled() == before + 1) || (!stored && data->SlotsFilled() != before)) std::abort();
        if (stored && packet.size() > static_cast<std::size_t>(Data::MaxPacketSize)) std::abort();
        CheckCounters(*data);
        if (interleaved) Pull(*data, block, integerSamples);
    }

    // Whatever was filed plays out and stops: at most the ring, the start-up delay, every slot's samples and
    // the silence of the lost ones in between.
    const int most =
        Data::RingSize + Data::MaxDelay + copies * Data::DecodeCapacity + Data::SlotCount * Data::LostPacketSamples;
    int pulls = 0;
    while (Pull(*data, block, integerSamples) || data->Playing())
        if (++pulls > 2 + most / block) std::abort();
    if (data->SlotsFilled() != 0) std::abort();

    // A request larger than the ring is refused, never served from outside it.
    const float* first = nullptr;
    const float* second = nullptr;
    int firstCount = 0;
    int secondCount = 0;
    try {
        data->GetSoundDataBufferPointer(Data::RingSize + 1, first, firstCount, secondCount, second);
        std::abort();
    } catch (const EPlayerSoundData&) {
    }
    return 0;
}
