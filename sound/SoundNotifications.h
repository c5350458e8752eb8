#pragma once

// Event sounds: one sample set per event (connected, a player entered, microphone muted, ...) loaded from a WAV
// file, queued on the playback device when the event happens. The playback device mixes it with the voice at
// the event-sound volume. Settings live in the "Sounds V2.0 beta 3" configuration section (little-endian):
//   0 uint8 disabled (1) or enabled (0), 1 int32 volume x 10 (0 to 10),
//   5 thirty str[255] file names, for events 1 to 30 in order (256 bytes each).
//
// Ownership: the sink (the sound system) is not owned and must outlive the object. The samples of a loaded
// sound are shared with the playback queue, so replacing or unloading a sound while it is still queued leaves
// the queued playback intact; the samples go when both have let go of them.
// Threading: a TSoundNotifications belongs to the main thread; the sink does its own locking.

#include "base/ConfigFile.h"
#include "base/Exception.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// A sound file that cannot be opened, read or used; the message says why.
QB_DECLARE_EXCEPTION(ESoundFile, Exception);

constexpr int SoundEventCount = 30;
constexpr std::int32_t SoundFileSampleRate = 22050;
constexpr std::int32_t SoundFileBitsPerSample = 16;
constexpr std::size_t SoundFileNameCapacity = 255;
constexpr std::size_t SoundsRecordSize = 1 + 4 + SoundEventCount * (SoundFileNameCapacity + 1);
// Stored volume (tenths) when nothing was stored.
constexpr std::int32_t DefaultSoundVolumeTenths = 7;
constexpr std::int32_t MaxSoundVolumeTenths = 10;
// The slot outside the thirty events through which the options dialog plays a file on trial.
constexpr int TestSoundEvent = 0;

// The text shown for an event in the options dialog; "" for a number outside 1 to 30.
std::string_view SoundEventName(int event) noexcept;
// The event's default file name (without folder); "" for a number outside 1 to 30.
std::string_view SoundEventDefaultFile(int event) noexcept;

// The playback side as the event sounds see it; the sound system implements it.
class IEventSoundSink {
public:
    virtual ~IEventSoundSink() = default;
    // Queues samples (signed 16-bit mono, 22050 per second) on the playback device from their start. False when
    // no playback device is open or it takes no more sounds.
    virtual bool PlaySound(std::shared_ptr<const std::vector<std::int16_t>> samples) = 0;
    // Drops every queued sound at once.
    virtual void StopSounds() = 0;
    // Volume of event sounds on playback, 1.0 unchanged.
    virtual void SetSoundVolume(float volume) = 0;
};

// The message of a sound file that ends before a header the reader needs.
inline constexpr std::string_view SoundFileReadError = "Stream read error";

// What the reader takes from a sound file.
struct TSoundFile {
    // "data" and the chunk length, as read: the length may promise more than the file holds.
    std::array<std::uint8_t, 8> DataHeader{};
    // The samples present in the file.
    std::shared_ptr<const std::vector<std::int16_t>> Samples;
};

// Reads a PCM mono WAV file of `sampleRate` samples per second with `bitsPerSample` bits (or a block alignment
// of 2). Raises ESoundFile: the open error, "Not a RIFF file", "Not WAVE encoded file", "illegal fmt header size",
// "Not PCM encoded file", "Not a mono file", "Invalid Samplerate", "Invalid Bits Pers Sample", or
// SoundFileReadError when the file ends before a header it needs. Chunks before "fmt " and between it and
// "data" are skipped by their length alone; a data chunk longer than the rest of the file gives what is there.
TSoundFile ReadSoundFile(const std::filesystem::path& fileName, std::int32_t sampleRate, std::int32_t bitsPerSample);

// An entry of TSoundNotifications::Sounds.
struct TLoadedSound {
    std::int32_t Event = 0;
    std::array<std::uint8_t, 8> DataHeader{};
    std::shared_ptr<const std::vector<std::int16_t>> Samples;
};

// The contents of the "Sounds V2.0 beta 3" section.
struct TSoundSettings {
    bool Disabled = false;
    std::int32_t Volume = DefaultSoundVolumeTenths; // tenths, 0 to 10
    std::array<std::string, SoundEventCount> Files; // events 1 to 30; empty: no sound
    friend bool operator==(const TSoundSettings&, const TSoundSettings&) = default;
};

// Enabled, volume 7, and every event's default file in `soundDir` (which ends with a separator).
TSoundSettings DefaultSoundSettings(std::string_view soundDir);
// The stored section, or nothing when there is none. Fields beyond the end of a short body keep the values of
// DefaultSoundSettings(soundDir); a volume outside 0 to 10 is brought to the nearer end.
std::optional<TSoundSettings> LoadSoundSettings(TConfigFile& config, std::string_view soundDir);
// Rewrites the section from its start and saves the file. A name longer than the field, or with a character
// the peers' code page lacks, would come back as another file's name, so then nothing is stored and the
// answer is false.
bool StoreSoundSettings(TConfigFile& config, const TSoundSettings& settings);
// The same without saving, for callers that rewrite several sections and save once.
bool WriteSoundSettings(TConfigFile& config, const TSoundSettings& settings);

class TSoundNotifications {
public:
    // SoundDir: the "sounds" folder beside the program or, failing that, the installed one.
    TSoundNotifications(std::int32_t sampleRate, IEventSoundSink* sound, std::int32_t bitsPerSample);
    // `soundDir` ends with a separator.
    TSoundNotifications(std::int32_t sampleRate, IEventSoundSink* sound, std::int32_t bitsPerSample,
                        std::string soundDir);
    TSoundNotifications(const TSoundNotifications&) = delete;
    TSoundNotifications& operator=(const TSoundNotifications&) = delete;

    // Unloads the event's sound, then loads `fileName` for it; an empty name leaves the event silent. With
    // `raiseErrors` false every failure is swallowed and the event stays silent; otherwise ESoundFile (or
    // whatever else went wrong) reaches the caller.
    void LoadSound(int event, const std::string& fileName, bool raiseErrors);
    // Removes the event's most recently loaded sound.
    void UnloadSound(int event);
    // Queues the event's sound when enabled and the event is not negative. True when the sink took it.
    bool Play(int event);
    void Enable() noexcept { FEnabled = true; }
    // Also stops the sounds already queued.
    void Disable();

    // Start-up: the stored section's switch, volume and files, or without it every default file (the volume
    // stays as it is). Unreadable files leave their events silent.
    void LoadSettings(TConfigFile& config);
    // The options dialog's three settings at once; files that cannot be loaded leave their events silent.
    void ApplySettings(const TSoundSettings& settings);

    // SoundDir followed by the event's default file; "" for a number outside 1 to 30.
    std::string DefaultFileName(int event) const;
    // The event's most recently loaded sound, or nullptr.
    const TLoadedSound* FindSound(int event) const noexcept;

    std::int32_t SampleRate() const noexcept { return FSampleRate; }
    std::int32_t BitsPerSample() const noexcept { return FBitsPerSample; }
    const std::vector<TLoadedSound>& Sounds() const noexcept { return FSounds; }
    IEventSoundSink* Sound() const noexcept { return FSound; }
    bool Enabled() const noexcept { return FEnabled; }
    const std::string& SoundDir() const noexcept { return FSoundDir; }

private:
    std::int32_t FSampleRate;
    std::int32_t FBitsPerSample;
    std::vector<TLoadedSound> FSounds;
    IEventSoundSink* FSound;
    bool FEnabled = true;
    std::string FSoundDir;
};

} // namespace qb
