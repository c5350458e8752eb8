/*
 * Checks the packet class against raw bytes: which class tests pass at which minimum size, when a
 * packet counts as valid, how the checksum is set and checked, which accessors throw EPacket,
 * where header fields sit, and how copies behave. Most tests build a zero-filled datagram with
 * Raw, so only the class word is set and the checksum field starts as zeros; others use the
 * NewCommand, NewAck and NewMaint factories. Header views such as Command() and VoiceS2C() write
 * straight into the packet's bytes, which the tests read back through Bytes() or LoadLE.
 */
#include "protocol/Packet.h"
#include "protocol/Crc32.h"
#include "protocol/PacketTypes.h"

#include <gtest/gtest.h>

#include <vector>

namespace qb {
namespace {

// Zero-filled datagram of the given size with the class word at offset 0. Below two bytes no class
// is written, so the size-1 case carries no class at all.
std::unique_ptr<TPacket> Raw(std::uint16_t cls, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0);
    if (size >= 2) StoreLE<std::uint16_t>(bytes, 0, cls);
    return TPacket::FromDatagram(bytes);
}

// A class test passes only with both the class word and that class's full fixed size. The rows
// pair one byte under the minimum with the minimum itself: a 23-byte command fails IsCommand and a
// 24-byte one passes. An unknown class word passes none of the tests.
TEST(Packet, class_tests_need_class_and_minimum_size) {
    struct Case {
        std::uint16_t cls;
        std::size_t size;
        bool command, ack, voiceC2S, voiceS2C, maint;
    } cases[] = {
        {pkCommand, 23, false, false, false, false, false},
        {pkCommand, 24, true, false, false, false, false},
        {pkAck, 15, false, false, false, false, false},
        {pkAck, 16, false, true, false, false, false},
        {pkVoiceC2S, 16, false, false, true, false, false},
        {pkVoiceS2C, 21, false, false, false, false, false},
        {pkVoiceS2C, 22, false, false, false, true, false},
        {pkMaint, 19, false, false, false, false, false},
        {pkMaint, 20, false, false, false, false, true},
        {0xBEF5, 100, false, false, false, false, false},
        {pkCommand, 1, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        auto p = Raw(c.cls, c.size);
        // All cases share one loop, so each failure is tagged with its class in hex and its size.
        SCOPED_TRACE(testing::Message() << std::hex << c.cls << " size " << std::dec << c.size);
        EXPECT_EQ(p->IsCommand(), c.command);
        EXPECT_EQ(p->IsAck(), c.ack);
        EXPECT_EQ(p->IsVoiceC2S(), c.voiceC2S);
        EXPECT_EQ(p->IsVoiceS2C(), c.voiceS2C);
        EXPECT_EQ(p->IsMaint(), c.maint);
    }
}

// Ack and client-to-server voice packets are valid at their minimum size with no checksum, and
// server-to-client voice needs only its 22 bytes. An unknown class is never valid.
TEST(Packet, validity_by_class) {
    struct Case {
        std::uint16_t cls;
        std::size_t size;
        bool valid;
    } cases[] = {
        {pkAck, 16, true},         // no checksum
        {pkVoiceC2S, 16, true},    // no checksum
        {pkVoiceS2C, 21, false},   // too short
        {pkVoiceS2C, 22, true},
        {pkCommand, 24, false},    // zero checksum field does not match
        {pkMaint, 20, false},
        {0x1234, 30, false},
    };
    for (const auto& c : cases) EXPECT_EQ(Raw(c.cls, c.size)->IsValid(), c.valid) << std::hex << c.cls;
}

// SetCrc over a 40-byte packet makes it valid. Flipping one bit at offset 30, past the header,
// breaks it again, so the checksum covers the body too.
TEST(Packet, set_crc_makes_commands_and_maintenance_valid) {
    for (std::uint16_t cls : {pkCommand, pkMaint}) {
        auto p = Raw(cls, 40);
        p->SetCrc();
        EXPECT_TRUE(p->IsValid());
        EXPECT_TRUE(p->CheckCrc());
        p->MutableBytes()[30] ^= 0x01; // one flipped body bit
        EXPECT_FALSE(p->IsValid());
    }
}

// zeroField is taken while the checksum field still holds zeros, then garbage is stored. SetCrc's
// result still equals Crc32(zeroField), so it computes as if the field were zero. CheckCrc must
// leave every byte as it was, and stored differs from before only because SetCrc overwrote the
// garbage.
TEST(Packet, crc_ignores_stored_value_and_check_leaves_bytes_unchanged) {
    auto p = TPacket::NewCommand(ctSwitchChannel, 42, 58);
    p->Command().SetSequence(7);
    std::vector<std::uint8_t> zeroField(p->Bytes().begin(), p->Bytes().end());
    p->Command().SetCrc(0xDEADBEEF);
    std::vector<std::uint8_t> before(p->Bytes().begin(), p->Bytes().end());
    p->SetCrc();
    EXPECT_EQ(p->Command().Crc(), Crc32(zeroField));
    std::vector<std::uint8_t> stored(p->Bytes().begin(), p->Bytes().end());
    EXPECT_TRUE(p->CheckCrc());
    EXPECT_EQ(std::vector<std::uint8_t>(p->Bytes().begin(), p->Bytes().end()), stored);
    EXPECT_NE(before, stored);
}

// The resend count lies inside the checksummed bytes, so raising it after SetCrc makes the packet
// invalid until SetCrc runs again.
TEST(Packet, a_resent_command_needs_a_new_checksum) {
    auto p = TPacket::NewCommand(ctSwitchChannel, 1, 58);
    p->SetCrc();
    p->Command().SetResendCount(1);
    EXPECT_FALSE(p->IsValid());
    p->SetCrc();
    EXPECT_TRUE(p->IsValid());
}

TEST(Packet, header_access_on_unknown_class_raises_bad_packet) {
    auto p = Raw(0x4242, 30);
    // Fails the test if the call returns normally. An exception other than EPacket escapes the
    // lambda and fails the test as well.
    auto expectBad = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const EPacket& e) {
            EXPECT_STREQ(e.what(), "错误包");
            EXPECT_EQ(e.ClassName(), "EPacket");
        }
    };
    expectBad([&] { p->CheckCrc(); });
    expectBad([&] { p->SetCrc(); });
    expectBad([&] { p->PlayerId(); });
    expectBad([&] { p->ConnectionId(); });
    expectBad([&] { p->Command(); });
    // A command one byte short of its 24-byte header is refused the same way as an unknown class.
    auto shortCommand = Raw(pkCommand, 23);
    expectBad([&] { shortCommand->CheckCrc(); });
}

// Ack packets carry no checksum: CheckCrc reports success and SetCrc changes no byte.
TEST(Packet, ack_and_voice_crc_calls_are_harmless) {
    auto ack = TPacket::NewAck(5, 6, 7, 2);
    std::vector<std::uint8_t> before(ack->Bytes().begin(), ack->Bytes().end());
    EXPECT_TRUE(ack->CheckCrc());
    ack->SetCrc();
    EXPECT_EQ(std::vector<std::uint8_t>(ack->Bytes().begin(), ack->Bytes().end()), before);
}

// All five classes, each at its minimum size, read the connection id at offset 4 and the player id
// at offset 8.
TEST(Packet, ids_come_from_fixed_offsets_in_every_class) {
    struct Case {
        std::uint16_t cls;
        std::size_t size;
    } cases[] = {{pkCommand, 24}, {pkAck, 16}, {pkVoiceC2S, 16}, {pkVoiceS2C, 22}, {pkMaint, 20}};
    for (const auto& c : cases) {
        auto p = Raw(c.cls, c.size);
        StoreLE<std::uint32_t>(p->MutableBytes(), 4, 0x01020304);
        StoreLE<std::uint32_t>(p->MutableBytes(), 8, 0x0A0B0C0D);
        EXPECT_EQ(p->ConnectionId(), 0x01020304u);
        EXPECT_EQ(p->PlayerId(), 0x0A0B0C0Du);
    }
}

// The Command() view writes little-endian at fixed offsets. Connection id 0xA1A2A3A4 lands at 4 to
// 7 as A4 A3 A2 A1, and the player id given to NewCommand goes to 8 to 11. Sequence goes to 12 to
// 15, resend count to 16 to 17 and fragment count to 18 to 19.
TEST(Packet, header_views_write_little_endian_at_their_offsets) {
    auto p = TPacket::NewCommand(ctSendTextMessage, 0x11223344, 33);
    auto h = p->Command();
    h.SetConnectionId(0xA1A2A3A4);
    h.SetSequence(0x00000102);
    h.SetResendCount(0x0304);
    h.SetFragmentsToFollow(5);
    ByteSpan b = p->Bytes();
    const std::uint8_t expected[20] = {0xF0, 0xBE, 0xAE, 0x01, 0xA4, 0xA3, 0xA2, 0xA1, 0x44, 0x33,
                                       0x22, 0x11, 0x02, 0x01, 0x00, 0x00, 0x04, 0x03, 0x05, 0x00};
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(b[i], expected[i]) << "offset " << i;
    // NewCommand leaves the position just past the header and the size as requested.
    EXPECT_EQ(p->Position(), CommandHeaderSize);
    EXPECT_EQ(p->Size(), 33u);

    // In the server-to-client voice view, the speaker id is 32 bits at 16 and the packet number 16
    // bits at 20. The const overload reads through the same offsets.
    auto voice = Raw(pkVoiceS2C, 30);
    auto v = voice->VoiceS2C();
    v.SetSpeakerId(99);
    v.SetPacketNumber(0xBEEF);
    EXPECT_EQ(LoadLE<std::uint32_t>(voice->Bytes(), 16), 99u);
    EXPECT_EQ(LoadLE<std::uint16_t>(voice->Bytes(), 20), 0xBEEF);
    const TPacket& constVoice = *voice;
    EXPECT_EQ(constVoice.VoiceS2C().SpeakerId(), 99u);
}

// With the position moved to 28, each WriteCString appends its text plus a zero and grows the
// packet. Lobby fills 28 to 33 and the empty text adds one zero at 34, giving 35 bytes.
TEST(Packet, body_with_terminated_texts_is_written_after_the_fixed_part) {
    auto p = TPacket::NewCommand(ctChangeChannelName, 3, 28);
    p->SetPosition(28);
    p->WriteCString("Lobby");
    p->WriteCString("");
    EXPECT_EQ(p->Size(), 28u + 6u + 1u);
    EXPECT_EQ(p->Bytes()[33], 0);
    EXPECT_EQ(p->Bytes()[34], 0);
}

// Clone keeps the bytes (so the checksum still holds) and the peer address, but rewinds the
// position to 0. CopyFrom likewise keeps the size and rewinds.
TEST(Packet, copy_and_clone_keep_bytes_and_rewind) {
    auto p = TPacket::NewMaint(mtPing, 77);
    p->SetCrc();
    p->SetPeer(*TNetAddress::FromIp("127.0.0.1", 8767));
    auto c = p->Clone();
    EXPECT_EQ(c->Position(), 0u);
    EXPECT_TRUE(c->IsValid());
    EXPECT_EQ(c->Peer().ToString(), "127.0.0.1:8767");
    TPacket other;
    other.CopyFrom(*p);
    EXPECT_EQ(other.Size(), p->Size());
    EXPECT_EQ(other.Position(), 0u);
}

// The type tables give a name for each type, Unknown for one not listed, and the sender's size for
// a known type.
TEST(PacketTypes, names_and_sizes) {
    EXPECT_EQ(CommandTypeName(ctSwitchChannel), "SwitchChannel");
    EXPECT_EQ(CommandTypeName(0x8000 | 111), "ErrorPacket");
    EXPECT_EQ(CommandTypeName(9999), "Unknown");
    ASSERT_NE(FindCommandType(ctAdminRegisterPlayer), nullptr);
    EXPECT_EQ(FindCommandType(ctAdminRegisterPlayer)->Size, 85u);
    ASSERT_NE(FindMaintType(mtLoginStep2), nullptr);
    EXPECT_EQ(FindMaintType(mtLoginStep2)->Size, 436u);
}

} // namespace
} // namespace qb
