#pragma once

// What the sound devices need from the client: the voice send entry for every captured block and the
// playback mix for every block the speakers want. Both work on floats holding 16-bit sample values at
// 8000 samples per second. The client implements it; tests use a fake.
//
// Threading: StoreSoundData runs on the capture thread, MixPlayback on the playback thread; the
// implementation guards its own state.

namespace qb {

class IVoicePath {
public:
    virtual ~IVoicePath() = default;
    // Offers one captured block for sending. True when it was taken; `gain` is then the gain control's
    // gain, else 0.
    virtual bool StoreSoundData(const float* samples, int count, float& gain) = 0;
    // Mixes `count` samples of all speakers into `output`; false when nothing was mixed (the caller plays
    // silence then).
    virtual bool MixPlayback(float* output, int count) = 0;
};

} // namespace qb
