#pragma once

// Channel and player records as plain values, and their in-memory byte layout (the form callback
// records copy). Text fields are held as UTF-8 std::string; the byte form holds them in the peers' code
// page, cut to the field's capacity, whole characters only.

#include "base/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qb {

// Identifier value meaning "none" in uint32 id fields (-1 as uint32).
constexpr std::uint32_t NoId = 0xFFFFFFFFu;

// Byte layout of a channel record.
constexpr std::size_t ChannelRecordSize = 4436;
constexpr std::size_t ChannelCallbackSize = 4404; // the part callback records copy (no StoredPassword)
constexpr std::size_t ChannelNameArray = 31;
constexpr std::size_t ChannelTopicArray = 257;
constexpr std::size_t ChannelDescriptionArray = 4097;
constexpr std::size_t ChannelNameOffset = 16;
constexpr std::size_t ChannelTopicOffset = 47;
constexpr std::size_t ChannelDescriptionOffset = 304;
constexpr std::size_t ChannelStoredPasswordOffset = 4404;

// Byte layout of a player record (packed).
constexpr std::size_t PlayerRecordSize = 79;
constexpr std::size_t PlayerNicknameOffset = 14;
constexpr std::size_t PlayerVoiceRequestOffset = 44;
constexpr std::size_t PlayerMutedLocallyOffset = 74;
constexpr std::size_t PlayerSoundDataOffset = 75;

struct TChannelRecord {
    std::uint32_t ChannelId = 0;
    std::uint16_t ChannelFlags = 0; // TChannelFlag bits
    std::uint16_t Codec = 0;
    std::int32_t ParentId = -1; // -1: top-level channel
    std::uint16_t Order = 0;
    std::uint16_t MaxUsers = 0;
    std::string Name;           // at most 30 bytes
    std::string Topic;          // at most 256 bytes
    std::string Description;    // at most 4,096 bytes
    std::string StoredPassword; // local only, at most 29 bytes: the password last used for this channel tree

    bool IsTopLevel() const noexcept { return ParentId == -1; }
    friend bool operator==(const TChannelRecord&, const TChannelRecord&) = default;
};

// A player as the lists hand it out. The voice receive buffer is not part of the value: it stays
// with the list entry (TPlayers) and a copy never carries it.
struct TPlayerRecord {
    std::uint32_t PlayerId = 0;
    std::uint32_t ChannelId = 0;
    std::uint16_t ChannelPrivileges = 0; // TChannelPrivilege bits
    std::uint16_t PlayerPrivileges = 0;  // TPlayerPrivilege bits
    std::uint16_t PlayerFlags = 0;       // TPlayerFlag bits
    std::string Nickname;                // at most 29 bytes
    std::string VoiceRequestText;        // local: text of the last voice request, at most 29 bytes
    std::uint8_t MutedLocally = 0;       // local: muted on this client

    friend bool operator==(const TPlayerRecord&, const TPlayerRecord&) = default;
};

// Cuts the text fields to what the byte form can hold (and at an embedded zero for the char
// arrays), so that a record in a list equals its byte form read back.
void CutToCapacities(TChannelRecord& record);
void CutToCapacities(TPlayerRecord& record);

// Writes the 4,436-byte record, or only the first 4,404 bytes of it. Padding is zeroed. On too
// little room the writer fails and nothing is written.
bool WriteChannelRecord(TByteWriter& writer, const TChannelRecord& record);
bool WriteChannelCallbackPart(TByteWriter& writer, const TChannelRecord& record);
// Reads the 4,436-byte record, or the 4,404-byte part (StoredPassword then stays empty). On too
// few bytes the reader fails, nothing is consumed and the result is a default record.
TChannelRecord ReadChannelRecord(TByteReader& reader);
TChannelRecord ReadChannelCallbackPart(TByteReader& reader);

// The 79-byte player record; the SoundData slot is written as 0 and skipped on reading.
bool WritePlayerRecord(TByteWriter& writer, const TPlayerRecord& record);
TPlayerRecord ReadPlayerRecord(TByteReader& reader);

} // namespace qb
