/*
 * Converts channel and player records to and from fixed-size little-endian byte blocks and trims
 * their texts to the sizes those blocks can hold. A channel is written either as the full record
 * or as the shorter callback part, which shares the same leading layout and lacks the stored
 * password. Every write starts from a zeroed buffer, so padding and unused text bytes are zero.
 * Every read returns a default record when the reader has too few bytes.
 */
#include "state/Records.h"

#include "base/WireText.h"

#include <array>

namespace qb {

namespace {

void CutCharArrayText(std::string& text, std::size_t arraySize) {
    // Text after an embedded zero would be lost in a char array, so it is dropped here first.
    if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    // One byte of the array is kept free for the terminating zero.
    text.resize(CutToCapacity(text, arraySize - 1).size());
}

void CutStrText(std::string& text, std::size_t capacity) {
    // Str fields are only cut to their capacity; embedded zeros are left as they are.
    text.resize(CutToCapacity(text, capacity).size());
}

// Fills `bytes` (ChannelCallbackSize or ChannelRecordSize long) with the record; padding stays zero.
void StoreChannel(MutableByteSpan bytes, const TChannelRecord& r) {
    StoreLE<std::uint32_t>(bytes, 0, r.ChannelId);
    StoreLE<std::uint16_t>(bytes, 4, r.ChannelFlags);
    StoreLE<std::uint16_t>(bytes, 6, r.Codec);
    StoreLE<std::int32_t>(bytes, 8, r.ParentId);
    StoreLE<std::uint16_t>(bytes, 12, r.Order);
    StoreLE<std::uint16_t>(bytes, 14, r.MaxUsers);
    WriteCharArray(bytes, ChannelNameOffset, ChannelNameArray, r.Name);
    WriteCharArray(bytes, ChannelTopicOffset, ChannelTopicArray, r.Topic);
    WriteCharArray(bytes, ChannelDescriptionOffset, ChannelDescriptionArray, r.Description);
    // Only a span as long as the full record has room for the stored password, so the callback
    // part omits it.
    if (bytes.size() >= ChannelRecordSize)
        WriteStrN(bytes, ChannelStoredPasswordOffset, StrNameCapacity, r.StoredPassword);
}

TChannelRecord LoadChannel(ByteSpan bytes) {
    TChannelRecord r;
    r.ChannelId = LoadLE<std::uint32_t>(bytes, 0);
    r.ChannelFlags = LoadLE<std::uint16_t>(bytes, 4);
    r.Codec = LoadLE<std::uint16_t>(bytes, 6);
    r.ParentId = LoadLE<std::int32_t>(bytes, 8);
    r.Order = LoadLE<std::uint16_t>(bytes, 12);
    r.MaxUsers = LoadLE<std::uint16_t>(bytes, 14);
    r.Name = ReadCharArray(bytes, ChannelNameOffset, ChannelNameArray);
    r.Topic = ReadCharArray(bytes, ChannelTopicOffset, ChannelTopicArray);
    r.Description = ReadCharArray(bytes, ChannelDescriptionOffset, ChannelDescriptionArray);
    // When a shorter callback part is read, StoredPassword keeps its default value.
    if (bytes.size() >= ChannelRecordSize)
        r.StoredPassword = ReadStrN(bytes, ChannelStoredPasswordOffset, StrNameCapacity);
    return r;
}

bool WriteChannel(TByteWriter& writer, const TChannelRecord& record, std::size_t size) {
    // The buffer always has the full record size and is zeroed; `size` picks how much of it is
    // stored and written, so `size` must not exceed ChannelRecordSize.
    std::array<std::uint8_t, ChannelRecordSize> buffer{};
    MutableByteSpan bytes(buffer.data(), size);
    StoreChannel(bytes, record);
    return writer.Bytes(bytes);
}

TChannelRecord ReadChannel(TByteReader& reader, std::size_t size) {
    ByteSpan bytes = reader.Bytes(size);
    // An empty span means fewer than `size` bytes remained, and gives a default record.
    if (bytes.empty()) return {};
    return LoadChannel(bytes);
}

} // namespace

void CutToCapacities(TChannelRecord& record) {
    // The three texts stored as char arrays lose a byte to the terminator; the password, stored as
    // a Str field, keeps its full capacity.
    CutCharArrayText(record.Name, ChannelNameArray);
    CutCharArrayText(record.Topic, ChannelTopicArray);
    CutCharArrayText(record.Description, ChannelDescriptionArray);
    CutStrText(record.StoredPassword, StrNameCapacity);
}

void CutToCapacities(TPlayerRecord& record) {
    CutStrText(record.Nickname, StrNameCapacity);
    CutStrText(record.VoiceRequestText, StrNameCapacity);
}

bool WriteChannelRecord(TByteWriter& writer, const TChannelRecord& record) {
    return WriteChannel(writer, record, ChannelRecordSize);
}

bool WriteChannelCallbackPart(TByteWriter& writer, const TChannelRecord& record) {
    return WriteChannel(writer, record, ChannelCallbackSize);
}

TChannelRecord ReadChannelRecord(TByteReader& reader) {
    return ReadChannel(reader, ChannelRecordSize);
}

TChannelRecord ReadChannelCallbackPart(TByteReader& reader) {
    return ReadChannel(reader, ChannelCallbackSize);
}

bool WritePlayerRecord(TByteWriter& writer, const TPlayerRecord& r) {
    std::array<std::uint8_t, PlayerRecordSize> bytes{};
    StoreLE<std::uint32_t>(bytes, 0, r.PlayerId);
    StoreLE<std::uint32_t>(bytes, 4, r.ChannelId);
    StoreLE<std::uint16_t>(bytes, 8, r.ChannelPrivileges);
    StoreLE<std::uint16_t>(bytes, 10, r.PlayerPrivileges);
    StoreLE<std::uint16_t>(bytes, 12, r.PlayerFlags);
    WriteStrN(bytes, PlayerNicknameOffset, StrNameCapacity, r.Nickname);
    WriteStrN(bytes, PlayerVoiceRequestOffset, StrNameCapacity, r.VoiceRequestText);
    // MutedLocally is stored in a single byte.
    StoreLE<std::uint8_t>(bytes, PlayerMutedLocallyOffset, r.MutedLocally);
    // The SoundData slot stays 0: a copy never carries the receive buffer.
    return writer.Bytes(bytes);
}

TPlayerRecord ReadPlayerRecord(TByteReader& reader) {
    ByteSpan bytes = reader.Bytes(PlayerRecordSize);
    // Too few remaining bytes give a default record, not a partly filled one.
    if (bytes.empty()) return {};
    TPlayerRecord r;
    r.PlayerId = LoadLE<std::uint32_t>(bytes, 0);
    r.ChannelId = LoadLE<std::uint32_t>(bytes, 4);
    r.ChannelPrivileges = LoadLE<std::uint16_t>(bytes, 8);
    r.PlayerPrivileges = LoadLE<std::uint16_t>(bytes, 10);
    r.PlayerFlags = LoadLE<std::uint16_t>(bytes, 12);
    r.Nickname = ReadStrN(bytes, PlayerNicknameOffset, StrNameCapacity);
    r.VoiceRequestText = ReadStrN(bytes, PlayerVoiceRequestOffset, StrNameCapacity);
    r.MutedLocally = LoadLE<std::uint8_t>(bytes, PlayerMutedLocallyOffset);
    return r;
}

} // namespace qb
