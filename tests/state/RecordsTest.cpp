/*
 * Pins the byte layout of channel and player records: each field at its little-endian offset,
 * texts cut to capacity on whole characters under the default code page, and reads and writes that
 * fail as a whole when the buffer is short. The first ChannelCallbackSize bytes of a channel
 * record also serve as its callback part, which carries every field except the stored password.
 * Writers are checked against buffers prefilled with 0xEE, so any byte a writer skips shows up as
 * a mismatch.
 */
#include "state/Records.h"

#include "state/Flags.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qb {
namespace {

// Joins `times` copies of piece, so the tests can build texts with a known number of encoded
// characters.
std::string Repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Each numeric field gets distinct bytes, so a swapped or misplaced field fails the offset test;
// ParentId -1 checks that a signed value is stored as 0xFFFFFFFF.
TChannelRecord KnownChannel() {
    TChannelRecord r;
    r.ChannelId = 0x11223344;
    r.ChannelFlags = cfModerated | cfHierarchical;
    r.Codec = 0x0A0B;
    r.ParentId = -1;
    r.Order = 0x1234;
    r.MaxUsers = 0xBEEF;
    r.Name = "Lobby";
    r.Topic = "topic text";
    r.Description = "desc";
    r.StoredPassword = "secret";
    return r;
}

std::vector<std::uint8_t> WriteChannel(const TChannelRecord& r) {
    // The 0xEE fill makes any byte the writer leaves untouched, padding included, fail the zero
    // checks in the layout test.
    std::vector<std::uint8_t> bytes(ChannelRecordSize, 0xEE);
    TByteWriter w(bytes);
    EXPECT_TRUE(WriteChannelRecord(w, r));
    // The writer must stop exactly at the end of the record, neither short of it nor past it.
    EXPECT_EQ(w.Position(), ChannelRecordSize);
    return bytes;
}

TEST(ChannelRecord, fields_sit_at_their_offsets) {
    auto bytes = WriteChannel(KnownChannel());
    EXPECT_EQ(LoadLE<std::uint32_t>(bytes, 0), 0x11223344u);
    EXPECT_EQ(bytes[0], 0x44); // little-endian
    EXPECT_EQ(LoadLE<std::uint16_t>(bytes, 4), cfModerated | cfHierarchical);
    EXPECT_EQ(LoadLE<std::uint16_t>(bytes, 6), 0x0A0B);
    EXPECT_EQ(LoadLE<std::uint32_t>(bytes, 8), 0xFFFFFFFFu);
    EXPECT_EQ(LoadLE<std::uint16_t>(bytes, 12), 0x1234);
    EXPECT_EQ(LoadLE<std::uint16_t>(bytes, 14), 0xBEEF);
    // Name is zero-terminated text in bytes 16 to 46, and byte 46 stays zero even at full length,
    // so a name holds at most 30 bytes.
    EXPECT_EQ(std::string(bytes.begin() + 16, bytes.begin() + 21), "Lobby");
    EXPECT_EQ(bytes[21], 0);
    EXPECT_EQ(bytes[46], 0); // last byte of Name
    // Topic runs from 47 to 303 (256 text bytes plus terminator) and Description from 304 to 4400
    // (4,096 plus terminator); three zero padding bytes then bring the callback part to 4,404
    // bytes.
    EXPECT_EQ(std::string(bytes.begin() + 47, bytes.begin() + 57), "topic text");
    EXPECT_EQ(bytes[303], 0); // last byte of Topic
    EXPECT_EQ(std::string(bytes.begin() + 304, bytes.begin() + 308), "desc");
    EXPECT_EQ(bytes[4400], 0); // last byte of Description
    for (std::size_t i = 4401; i < 4404; ++i)
        EXPECT_EQ(bytes[i], 0) << "padding " << i;
    // StoredPassword is a str[29]: a length byte, then the characters, with zeros filling the rest
    // up to the record size.
    EXPECT_EQ(bytes[4404], 6); // str[29] length byte
    EXPECT_EQ(std::string(bytes.begin() + 4405, bytes.begin() + 4411), "secret");
    for (std::size_t i = 4411; i < ChannelRecordSize; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
}

TEST(ChannelRecord, round_trip_and_callback_part) {
    const TChannelRecord original = KnownChannel();
    auto bytes = WriteChannel(original);
    TByteReader r(bytes);
    // Reading consumes exactly ChannelRecordSize bytes and gives back every field unchanged.
    EXPECT_EQ(ReadChannelRecord(r), original);
    EXPECT_EQ(r.Position(), ChannelRecordSize);

    std::vector<std::uint8_t> part(ChannelCallbackSize);
    TByteWriter w(part);
    ASSERT_TRUE(WriteChannelCallbackPart(w, original));
    EXPECT_EQ(w.Position(), ChannelCallbackSize);
    // The callback part is a prefix of the record, so its bytes must match the full record's first
    // ChannelCallbackSize bytes.
    EXPECT_TRUE(std::equal(part.begin(), part.end(), bytes.begin())); // the same first 4,404 bytes
    TByteReader partReader(part);
    TChannelRecord fromPart = ReadChannelCallbackPart(partReader);
    EXPECT_TRUE(partReader.Ok());
    // The callback part has no password, so reading it leaves StoredPassword empty; once the
    // password is put back, the record equals the original.
    EXPECT_EQ(fromPart.StoredPassword, "");
    fromPart.StoredPassword = original.StoredPassword;
    EXPECT_EQ(fromPart, original);
}

TEST(ChannelRecord, too_little_room_or_data_fails_without_partial_effect) {
    std::vector<std::uint8_t> small(ChannelRecordSize - 1, 0xEE);
    TByteWriter w(small);
    EXPECT_FALSE(WriteChannelRecord(w, KnownChannel()));
    // A write that does not fit fails before touching the buffer, so byte 0 keeps its 0xEE fill.
    EXPECT_EQ(small[0], 0xEE);

    auto bytes = WriteChannel(KnownChannel());
    TByteReader shortReader(ByteSpan(bytes).first(ChannelCallbackSize - 1));
    // One byte short of the callback part, the read returns a default record, marks the reader
    // failed and leaves its position at 0.
    EXPECT_EQ(ReadChannelCallbackPart(shortReader), TChannelRecord{});
    EXPECT_FALSE(shortReader.Ok());
    EXPECT_EQ(shortReader.Position(), 0u);
}

TEST(ChannelRecord, texts_are_cut_to_capacity_on_whole_characters) {
    // 频 is two bytes in the default code page (GBK C6 B5); after the odd "a" every cut at an even
    // capacity falls inside a character.
    TChannelRecord r = KnownChannel();
    // Name holds 30 bytes: "a" plus 14 characters is 29 bytes, and adding the 15th character's
    // lead byte would leave half a character, so the cut stops at 29 and byte 29 is the
    // terminator.
    r.Name = "a" + Repeat("\xE9\xA2\x91", 15); // 31 bytes encoded; 30 would split the 15th character
    r.Topic = std::string(300, 't');
    // Description holds 4,096 bytes: "a" plus 2,047 characters is 4,095 bytes, and the next lead
    // byte is dropped in the same way.
    r.Description = "a" + Repeat("\xE9\xA2\x91", 2100); // 4,201 bytes encoded; 4,096 would split one
    r.StoredPassword = std::string(40, 'p');
    auto bytes = WriteChannel(r);
    EXPECT_EQ(bytes[ChannelNameOffset], 'a');
    EXPECT_EQ(bytes[ChannelNameOffset + 1], 0xC6);
    EXPECT_EQ(bytes[ChannelNameOffset + 2], 0xB5);
    EXPECT_EQ(bytes[ChannelNameOffset + 27], 0xC6);
    EXPECT_EQ(bytes[ChannelNameOffset + 28], 0xB5);
    EXPECT_EQ(bytes[ChannelNameOffset + 29], 0); // no lone lead byte
    EXPECT_EQ(bytes[ChannelDescriptionOffset + 4093], 0xC6);
    EXPECT_EQ(bytes[ChannelDescriptionOffset + 4094], 0xB5);
    EXPECT_EQ(bytes[ChannelDescriptionOffset + 4095], 0);
    TByteReader reader(bytes);
    TChannelRecord back = ReadChannelRecord(reader);
    EXPECT_EQ(back.Name, "a" + Repeat("\xE9\xA2\x91", 14));
    // Single-byte texts are cut exactly at capacity: 300 't' become 256, and 40 'p' become 29.
    EXPECT_EQ(back.Topic, std::string(256, 't'));
    EXPECT_EQ(back.Description, "a" + Repeat("\xE9\xA2\x91", 2047)); // 4,095 bytes encoded
    EXPECT_EQ(back.StoredPassword, std::string(29, 'p'));

    // CutToCapacities gives exactly what the byte form keeps.
    TChannelRecord cut = r;
    CutToCapacities(cut);
    EXPECT_EQ(cut, back);
}

TEST(ChannelRecord, cut_stops_a_char_array_text_at_an_embedded_zero) {
    TChannelRecord r;
    // An embedded zero would end the zero-terminated byte form, so the cut drops everything from
    // it on and leaves "ab".
    r.Name = std::string("ab\0cd", 5);
    CutToCapacities(r);
    EXPECT_EQ(r.Name, "ab");
}

TPlayerRecord KnownPlayer() {
    TPlayerRecord p;
    p.PlayerId = 0xA1B2C3D4;
    p.ChannelId = 7;
    p.ChannelPrivileges = pcpOperator | pcpAutoVoice;
    p.PlayerPrivileges = ppRegistered | ppSticky;
    p.PlayerFlags = pfAway | pfRecording;
    p.Nickname = "alice";
    p.VoiceRequestText = "let me talk";
    p.MutedLocally = 1;
    return p;
}

TEST(PlayerRecord, fields_sit_at_their_offsets_and_sound_data_slot_is_zero) {
    // The buffer is one byte longer than the record and prefilled with 0xEE, so byte 79 shows that
    // the writer stops at PlayerRecordSize.
    std::vector<std::uint8_t> bytes(PlayerRecordSize + 1, 0xEE);
    TByteWriter w(bytes);
    ASSERT_TRUE(WritePlayerRecord(w, KnownPlayer()));
    EXPECT_EQ(w.Position(), PlayerRecordSize);
    EXPECT_EQ(LoadLE<std::uint32_t>(bytes, 0), 0xA1B2C3D4u);
    EXPECT_EQ(LoadLE<std::uint32_t>(bytes, 4), 7u);
    EXPECT_EQ(LoadLE<std::uint16_t>(bytes, 8), pcpOperator | pcpAutoVoice);
    EXPECT_EQ(LoadLE<std::uint16_t>(bytes, 10), ppRegistered | ppSticky);
    EXPECT_EQ(LoadLE<std::uint16_t>(bytes, 12), pfAway | pfRecording);
    // Nickname is a str[29] at 14 (length byte 5, then the characters), and VoiceRequestText is a
    // str[29] at 44; each takes 30 bytes.
    EXPECT_EQ(bytes[14], 5);
    EXPECT_EQ(std::string(bytes.begin() + 15, bytes.begin() + 20), "alice");
    EXPECT_EQ(bytes[20], 0);
    EXPECT_EQ(bytes[44], 11);
    EXPECT_EQ(std::string(bytes.begin() + 45, bytes.begin() + 56), "let me talk");
    // MutedLocally is one byte at 74, and bytes 75 to 78 form the sound data slot, written as
    // zeros.
    EXPECT_EQ(bytes[74], 1);
    for (std::size_t i = 75; i < 79; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(bytes[79], 0xEE); // nothing past the record

    TByteReader r(bytes);
    EXPECT_EQ(ReadPlayerRecord(r), KnownPlayer());
    EXPECT_EQ(r.Position(), PlayerRecordSize);
}

TEST(PlayerRecord, long_nickname_is_cut_and_short_input_fails) {
    TPlayerRecord p = KnownPlayer();
    // Each character encodes to two bytes, so 15 characters make 30 bytes and a str[29] keeps only
    // 14 whole ones: the length byte reads 28 and byte +29 stays zero.
    p.Nickname = Repeat("\xE4\xBD\xA0", 15); // 30 bytes in GBK (C4 E3 each); 29 would split the 15th
    std::vector<std::uint8_t> bytes(PlayerRecordSize);
    TByteWriter w(bytes);
    ASSERT_TRUE(WritePlayerRecord(w, p));
    EXPECT_EQ(bytes[PlayerNicknameOffset], 28);
    EXPECT_EQ(bytes[PlayerNicknameOffset + 27], 0xC4);
    EXPECT_EQ(bytes[PlayerNicknameOffset + 28], 0xE3);
    EXPECT_EQ(bytes[PlayerNicknameOffset + 29], 0);
    TByteReader r(bytes);
    EXPECT_EQ(ReadPlayerRecord(r).Nickname, Repeat("\xE4\xBD\xA0", 14));

    TByteReader shortReader(ByteSpan(bytes).first(PlayerRecordSize - 1));
    // One byte short of the record, ReadPlayerRecord gives a default record and leaves the reader
    // failed.
    EXPECT_EQ(ReadPlayerRecord(shortReader), TPlayerRecord{});
    EXPECT_FALSE(shortReader.Ok());
}

} // namespace
} // namespace qb
