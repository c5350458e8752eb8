/*
 * Keeps the sound-device choice and the voice-processing switches as fixed binary records in
 * configuration sections. Loading prefers the newer device section and falls back to the beta-1
 * one, which is parsed without the Force8Bit byte; writing always produces the newer layout. Store
 * checks the ids, writes and then saves, while the Write functions leave saving to the caller.
 */
#include "sound/SoundDeviceSettings.h"

#include "base/WireText.h"

#include <cstdint>

namespace qb {

// Atomic so that device threads can read it while the settings side sets it; it starts at 2048.
std::atomic<int> DSBlockSize{DefaultDSBlockSize};

namespace {

// Reads the fields in their order; the first one that the body does not hold ends the reading.
TSoundDeviceSettings ReadRecord(TMemoryStream& section, bool withForce8Bit) {
    // A body of 8 bytes, for example, yields BlockSize and InputKind while every other field keeps
    // its default.
    TSoundDeviceSettings settings;
    section.SetPosition(0);
    std::int32_t value = 0;
    if (!section.ReadValue(value)) return settings;
    settings.BlockSize = value;
    if (!section.ReadValue(value)) return settings;
    settings.InputKind = value;
    if (!section.ReadValue(value)) return settings;
    settings.OutputKind = value;
    // Beta 1 lacks this byte, so there the ids follow the integers directly and Force8Bit stays
    // false.
    if (withForce8Bit) {
        std::uint8_t force = 0;
        if (!section.ReadValue(force)) return settings;
        settings.Force8Bit = force != 0;
    }
    std::string id;
    if (!section.ReadStrN(SoundDeviceIdCapacity, id)) return settings;
    settings.InputId = id;
    if (!section.ReadStrN(SoundDeviceIdCapacity, id)) return settings;
    settings.OutputId = id;
    return settings;
}

} // namespace

TSoundDeviceSettings LoadSoundDeviceSettings(TConfigFile& config) {
    if (TMemoryStream* section = config.GetSection(sections::SoundDevices, false)) return ReadRecord(*section, true);
    if (TMemoryStream* section = config.GetSection(sections::SoundDevicesBeta1, false))
        return ReadRecord(*section, false);
    return {};
}

bool StoreSoundDeviceSettings(TConfigFile& config, const TSoundDeviceSettings& settings) {
    if (!WriteSoundDeviceSettings(config, settings)) return false;
    config.Save();
    return true;
}

bool WriteSoundDeviceSettings(TConfigFile& config, const TSoundDeviceSettings& settings) {
    // Both ids are checked before the section is fetched, so a rejected id leaves the stored
    // record untouched.
    if (!StoresWhole(settings.InputId, SoundDeviceIdCapacity) || !StoresWhole(settings.OutputId, SoundDeviceIdCapacity))
        return false;
    TMemoryStream* section = config.GetSection(sections::SoundDevices, true);
    section->SetPosition(0);
    section->WriteValue<std::int32_t>(settings.BlockSize);
    section->WriteValue<std::int32_t>(settings.InputKind);
    section->WriteValue<std::int32_t>(settings.OutputKind);
    section->WriteBool(settings.Force8Bit);
    section->WriteStrN(SoundDeviceIdCapacity, settings.InputId);
    section->WriteStrN(SoundDeviceIdCapacity, settings.OutputId);
    // Pads the record to 216 bytes after 12 bytes of integers, 1 flag byte and two 100-byte id
    // fields.
    const std::uint8_t reserved[3] = {};
    section->Write(reserved, sizeof reserved);
    return true;
}

TVoiceProcessing LoadVoiceProcessing(TConfigFile& config) {
    TMemoryStream* section = config.GetSection(sections::VoiceProcessing, false);
    if (section == nullptr || section->Bytes().size() < VoiceProcessingRecordSize) return {};
    const ByteSpan body = section->Bytes();
    TVoiceProcessing settings;
    // Only levels 0 to 3 are taken; a larger byte keeps the default level.
    if (body[0] <= static_cast<std::uint8_t>(TNoiseSuppression::High))
        settings.Suppression = static_cast<TNoiseSuppression>(body[0]);
    settings.EchoCancellation = body[1] != 0;
    return settings;
}

void WriteVoiceProcessing(TConfigFile& config, const TVoiceProcessing& settings) {
    const std::uint8_t body[VoiceProcessingRecordSize] = {static_cast<std::uint8_t>(settings.Suppression),
                                                          static_cast<std::uint8_t>(settings.EchoCancellation ? 1 : 0),
                                                          0, 0};
    TMemoryStream* section = config.GetSection(sections::VoiceProcessing, true);
    // Truncating first leaves exactly 4 bytes even where an earlier body was longer.
    section->SetSize(0);
    section->SetPosition(0);
    section->Write(body, sizeof body);
}

} // namespace qb
