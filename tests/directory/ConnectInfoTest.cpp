/*
 * Checks the fixed-size connect record and its address splitter. Write encodes a TConnectInfo
 * through TByteWriter into a buffer pre-set to 0xEE, and Read decodes it through TByteReader; both
 * assert that exactly ConnectInfoSize bytes were covered. The tests compare raw offsets, round
 * trips and byte images built by hand with PutStr. In the layout they check, eight length-prefixed
 * text fields (two of 256 bytes, six of 30) are followed by three one-byte flags at 692 to 694.
 * SplitConnectAddress is tested separately for host/port results, its 8767 default and its refusal
 * messages.
 */
#include "directory/ConnectInfo.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qb {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends piece the given number of times, so Repeat("L", 255) yields exactly 255 bytes; zero
// times gives an empty string.
std::string Repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

Bytes Write(const TConnectInfo& info) {
    // The 0xEE fill exposes any byte the writer skips, because every unused byte the tests expect
    // in a written record is zero.
    Bytes bytes(ConnectInfoSize, 0xEE);
    TByteWriter writer(bytes);
    EXPECT_TRUE(WriteConnectInfo(writer, info));
    // A good write must cover the whole record, no more and no less, so the offset checks later
    // see a complete image.
    EXPECT_EQ(writer.Position(), ConnectInfoSize);
    return bytes;
}

TConnectInfo Read(const Bytes& bytes) {
    TByteReader reader(bytes);
    TConnectInfo info = ReadConnectInfo(reader);
    // These checks run on every read: the reader must stay good and end exactly at the record's
    // end, whatever the field contents are.
    EXPECT_TRUE(reader.Ok());
    EXPECT_EQ(reader.Position(), ConnectInfoSize);
    return info;
}

// Puts a str[N] field into a record image by hand: length byte, characters, the rest left as is.
void PutStr(Bytes& bytes, std::size_t offset, std::uint8_t length, std::string_view chars) {
    // The length byte is stored as given and need not match chars.size(), which lets tests build
    // damaged length bytes and stale padding.
    bytes[offset] = length;
    std::copy(chars.begin(), chars.end(), bytes.begin() + static_cast<long>(offset) + 1);
}

// Returns count bytes from offset as a string, so embedded zeros compare byte for byte.
std::string At(const Bytes& bytes, std::size_t offset, std::size_t count) {
    return {bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + count)};
}

// Every text fits its field, and the flags are false/true/true, which the offset test expects as
// bytes 0, 1, 1 at 692 to 694.
TConnectInfo Known() {
    TConnectInfo info;
    info.Label = "My server";
    info.Address = "voice.example.org:9000";
    info.Nickname = "Bob";
    info.LoginName = "bob1";
    info.Password = "pw";
    info.Channel = "Lobby";
    info.SubChannel = "Corner";
    info.ChannelPassword = "cpw";
    info.Anonymous = false;
    info.ServerMayAssignNickname = true;
    info.AutoReconnect = true;
    return info;
}

TEST(ConnectInfoRecord, fields_sit_at_their_offsets_with_zeros_past_each_text) {
    Bytes bytes = Write(Known());
    struct Field {
        std::size_t Offset;
        std::size_t FieldSize;
        std::string Text;
    };
    // Offsets follow from the sizes: 0+256=256, 256+256=512, then steps of 30 give 542, 572, 602,
    // 632 and 662, and 662+30=692, where the flags begin.
    const Field fields[] = {
        {0, 256, "My server"}, {256, 256, "voice.example.org:9000"},
        {512, 30, "Bob"},      {542, 30, "bob1"},
        {572, 30, "pw"},       {602, 30, "Lobby"},
        {632, 30, "Corner"},   {662, 30, "cpw"},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.Text);
        EXPECT_EQ(bytes[f.Offset], f.Text.size());
        EXPECT_EQ(At(bytes, f.Offset + 1, f.Text.size()), f.Text);
        // Everything between the text's end and the next field must be zero; for "Bob" at 512,
        // that is bytes 516 to 541.
        for (std::size_t i = f.Offset + 1 + f.Text.size(); i < f.Offset + f.FieldSize; ++i)
            ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
    EXPECT_EQ(bytes[692], 0); // registered login
    // ServerMayAssignNickname and AutoReconnect each get their own byte, holding 1 for true.
    EXPECT_EQ(bytes[693], 1);
    EXPECT_EQ(bytes[694], 1);

    // A default record with only Anonymous set shows that the three flags are independent bytes
    // and that the other two default to zero.
    TConnectInfo anonymous;
    anonymous.Anonymous = true;
    Bytes flags = Write(anonymous);
    EXPECT_EQ(flags[692], 1);
    EXPECT_EQ(flags[693], 0);
    EXPECT_EQ(flags[694], 0);
}

TEST(ConnectInfoRecord, written_record_reads_back_equal) {
    TConnectInfo full;
    // Each text sits at its field's limit or carries awkward bytes: 255 label bytes fill the
    // 256-byte field, Address is 250+5=255 bytes, and the 30-byte fields get 29.
    full.Label = Repeat("L", 255);
    full.Address = Repeat("a", 250) + ":8767";
    full.Nickname = Repeat("n", 29);
    full.LoginName = std::string("lo\0gin", 6); // a zero inside a text is carried by the length byte
    // Control bytes, DEL and a two-byte non-ASCII sequence must come back unchanged.
    full.Password = "\x01\x7F \xC3\xBC pass";
    full.Channel = "频道";
    full.SubChannel = Repeat("s", 29);
    full.ChannelPassword = Repeat("c", 29);
    full.Anonymous = true;
    full.AutoReconnect = true;
    // The default record, a typical one and one filled to capacity must each survive Write
    // followed by Read unchanged.
    const TConnectInfo cases[] = {TConnectInfo{}, Known(), full};
    for (const auto& info : cases)
        EXPECT_EQ(Read(Write(info)), info);
}

TEST(ConnectInfoRecord, all_zero_record_is_the_empty_record) {
    // Zeros decode to the default record and the default writes back as zeros, so a default
    // TConnectInfo has empty texts and all three flags false.
    Bytes zero(ConnectInfoSize, 0);
    EXPECT_EQ(Read(zero), TConnectInfo{});
    EXPECT_EQ(Write(TConnectInfo{}), zero);
}

TEST(ConnectInfoRecord, well_formed_bytes_write_back_identical) {
    // The image is built by hand rather than by Write, so this checks that reading and then
    // writing reproduces bytes from elsewhere exactly.
    Bytes image(ConnectInfoSize, 0);
    // A length of 255 fills the 256-byte Label field completely, leaving no padding.
    PutStr(image, 0, 255, Repeat("x", 255));
    PutStr(image, 256, 14, "10.1.2.3:12345");
    PutStr(image, 512, 29, Repeat("N", 29));
    // Zeros inside the declared length belong to the text and must be kept.
    PutStr(image, 542, 5, std::string("a\0b\0c", 5));
    PutStr(image, 602, 6, "\xC4\xE3\xBA\xC3\xA3\xA1"); // bytes of another code page are kept as they are
    PutStr(image, 662, 1, "\x7F");
    // Flag bytes 1, 0, 1 must read as Anonymous true, ServerMayAssignNickname false and
    // AutoReconnect true, as checked below.
    image[692] = 1;
    image[694] = 1;

    // A record whose only non-zero byte is the middle flag checks that a lone flag survives while
    // every text is empty.
    Bytes flagsOnly(ConnectInfoSize, 0);
    flagsOnly[693] = 1;

    for (const Bytes* original : {&image, &flagsOnly}) {
        TConnectInfo info = Read(*original);
        EXPECT_EQ(Write(info), *original);
    }
    TConnectInfo info = Read(image);
    EXPECT_EQ(info.Nickname, Repeat("N", 29));
    EXPECT_EQ(info.LoginName, std::string("a\0b\0c", 5));
    EXPECT_TRUE(info.Anonymous);
    EXPECT_FALSE(info.ServerMayAssignNickname);
    EXPECT_TRUE(info.AutoReconnect);
}

TEST(ConnectInfoRecord, damaged_length_byte_is_cut_to_the_field) {
    Bytes image(ConnectInfoSize, 0);
    // Nickname claims 200 characters; its 29 character bytes are all that belong to it.
    PutStr(image, 512, 200, Repeat("n", 29));
    PutStr(image, 542, 4, "next");
    PutStr(image, 662, 30, Repeat("c", 29)); // just one above the capacity
    image[692] = 1;
    TConnectInfo info = Read(image);
    // Nickname keeps only the 29 bytes its field can hold, and LoginName is still read from its
    // own offset, so a bad length never shifts later fields.
    EXPECT_EQ(info.Nickname, Repeat("n", 29));
    EXPECT_EQ(info.LoginName, "next");
    EXPECT_EQ(info.ChannelPassword, Repeat("c", 29));
    EXPECT_TRUE(info.Anonymous); // the flag right after the last text is not swallowed

    // Writing back stores the real length 29 in place of the damaged 200 and 30, and the result
    // reads back as the same record.
    Bytes back = Write(info);
    EXPECT_EQ(back[512], 29);
    EXPECT_EQ(back[662], 29);
    EXPECT_EQ(Read(back), info);
}

TEST(ConnectInfoRecord, bytes_past_a_length_and_odd_flag_bytes_are_normalised) {
    Bytes image(ConnectInfoSize, 0);
    PutStr(image, 256, 4, "host:77"); // ":77" lies past the length
    // A zero length gives an empty Password even though stale bytes follow; the write below clears
    // them.
    PutStr(image, 572, 0, "stale");
    // Any non-zero flag byte counts as true, so 2 and 0x80 both read as set and are written back
    // as 1.
    image[692] = 2;
    image[693] = 0x80;
    TConnectInfo info = Read(image);
    EXPECT_EQ(info.Address, "host");
    EXPECT_EQ(info.Password, "");
    EXPECT_TRUE(info.Anonymous);
    EXPECT_TRUE(info.ServerMayAssignNickname);

    Bytes back = Write(info);
    // Only the four declared characters are kept, and the bytes that held ":77" are rewritten as
    // zeros.
    EXPECT_EQ(At(back, 256, 8), std::string("\x04host\0\0\0", 8));
    EXPECT_EQ(At(back, 572, 6), std::string(6, '\0'));
    EXPECT_EQ(back[692], 1);
    EXPECT_EQ(back[693], 1);
}

TEST(ConnectInfoRecord, too_little_room_fails_without_touching_anything) {
    // One byte too short for a record: the read must fail and return the default record rather
    // than a partial one.
    Bytes shortImage(ConnectInfoSize - 1, 0x41);
    TByteReader reader(shortImage);
    EXPECT_EQ(ReadConnectInfo(reader), TConnectInfo{});
    EXPECT_FALSE(reader.Ok());
    // A failed read leaves the position at the start, so nothing counts as consumed.
    EXPECT_EQ(reader.Position(), 0u);

    // The 0xEE pattern shows that a write refused for lack of room changes no byte of the target.
    Bytes target(ConnectInfoSize - 1, 0xEE);
    TByteWriter writer(target);
    EXPECT_FALSE(WriteConnectInfo(writer, Known()));
    EXPECT_FALSE(writer.Ok());
    EXPECT_EQ(target, Bytes(ConnectInfoSize - 1, 0xEE));

    // A record in the middle of a longer section is read from the reader's position.
    Bytes section(3, 0x55);
    Bytes record = Write(Known());
    section.insert(section.end(), record.begin(), record.end());
    section.push_back(0x99);
    // Reading starts at offset 3, after the three 0x55 bytes, and must stop before the trailing
    // 0x99.
    TByteReader inSection(section, 3);
    EXPECT_EQ(ReadConnectInfo(inSection), Known());
    EXPECT_EQ(inSection.Position(), 3 + ConnectInfoSize);
}

TEST(ConnectInfoRecord, texts_are_cut_to_capacity_without_splitting_a_character) {
    // Capacities count bytes in the peers' code page, where 你 takes two (GBK C4 E3).
    const std::string ni = "\xE4\xBD\xA0";
    struct Case {
        // A pointer to the text member under test, so one table drives every text field.
        std::string TConnectInfo::*Member;
        std::size_t Offset;
        std::string Text;
        std::string Expected;
        // The length byte expected in the written record, counted in bytes of the stored encoding.
        std::uint8_t StoredLength;
    };
    // Fifteen ni need 30 stored bytes, one over 29, so the whole 15th is dropped and 28 is stored;
    // "p" plus 14 ni is 1+28=29 and fits exactly; 254 "a" plus ni would need 256 bytes, so the
    // Address ends at 254.
    const Case cases[] = {
        {&TConnectInfo::Label, 0, Repeat("l", 300), Repeat("l", 255), 255},
        {&TConnectInfo::Address, 256, Repeat("a", 255), Repeat("a", 255), 255},
        {&TConnectInfo::Address, 256, Repeat("a", 254) + ni, Repeat("a", 254), 254},
        {&TConnectInfo::Nickname, 512, Repeat("n", 30), Repeat("n", 29), 29},
        {&TConnectInfo::LoginName, 542, Repeat(ni, 15), Repeat(ni, 14), 28},            // 29 would split the 15th
        {&TConnectInfo::Password, 572, "p" + Repeat(ni, 14), "p" + Repeat(ni, 14), 29}, // exactly full
        {&TConnectInfo::Channel, 602, "c" + Repeat(ni, 14) + "x", "c" + Repeat(ni, 14), 29},
        {&TConnectInfo::SubChannel, 632, Repeat("s", 29), Repeat("s", 29), 29},
        {&TConnectInfo::ChannelPassword, 662, Repeat("c", 100), Repeat("c", 29), 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expected);
        TConnectInfo info;
        info.*c.Member = c.Text;
        TConnectInfo cut = info;
        // CutToCapacities changes the record in place, so it works on a copy; info keeps the
        // over-long text, and Write must then cut it on its own.
        CutToCapacities(cut);
        EXPECT_EQ(cut.*c.Member, c.Expected);
        // The stored form cuts the same way, so a cut record equals its bytes read back.
        const Bytes bytes = Write(info);
        EXPECT_EQ(bytes[c.Offset], c.StoredLength);
        EXPECT_EQ(Read(bytes), cut);
    }
}

TEST(ConnectAddress, split_into_host_and_port) {
    struct Case {
        const char* Address;
        const char* Host;
        std::uint16_t Port;
    };
    // With no colon the port defaults to 8767, leading zeros are accepted, brackets mark an IPv6
    // host and are stripped, and text after % stays part of the host.
    const Case cases[] = {
        {"voice.example.org", "voice.example.org", 8767},
        {"voice.example.org:9000", "voice.example.org", 9000},
        {"10.0.0.1:1", "10.0.0.1", 1},
        {"10.0.0.1:65535", "10.0.0.1", 65535},
        {"10.0.0.1:008767", "10.0.0.1", 8767},
        {":9000", "", 9000},
        {"", "", 8767},
        {"[::1]:8768", "::1", 8768},
        {"[::1]", "::1", 8767},
        {"[fe80::1%eth0]:9", "fe80::1%eth0", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Address);
        // Non-empty starting values show that host and port are overwritten and error is cleared
        // on success.
        std::string host = "old", error = "old";
        std::uint16_t port = 1234;
        ASSERT_TRUE(SplitConnectAddress(c.Address, host, port, error));
        EXPECT_EQ(host, c.Host);
        EXPECT_EQ(port, c.Port);
        EXPECT_EQ(error, "");
    }
}

TEST(ConnectAddress, invalid_port_is_refused_with_address_and_port_text) {
    struct Case {
        const char* Address;
        const char* Error;
    };
    // Each message repeats the whole address and the port text after the split point, even when
    // that text is empty; a port of 0, above 65535, signed, spaced or followed by letters is
    // refused.
    const Case cases[] = {
        {"host:abc", "host:abc has an invalid port (abc)"},
        {"host:", "host: has an invalid port ()"},
        {"host:0", "host:0 has an invalid port (0)"},
        {"host:65536", "host:65536 has an invalid port (65536)"},
        {"host:99999999999999999999", "host:99999999999999999999 has an invalid port (99999999999999999999)"},
        {"host:+80", "host:+80 has an invalid port (+80)"},
        {"host: 80", "host: 80 has an invalid port ( 80)"},
        {"host:80x", "host:80x has an invalid port (80x)"},
        {"host:8767:1", "host:8767:1 has an invalid port (8767:1)"}, // split at the first colon
        {"::1", "::1 has an invalid port (:1)"},                     // bare IPv6 needs brackets
        {"[::1]:", "[::1]: has an invalid port ()"},
        {"[::1]x", "[::1]x has an invalid port (x)"},
        {"[::1]:http", "[::1]:http has an invalid port (http)"},
        {"[::1", "[::1 has an invalid port (:1)"},
    };
    // Without a closing bracket, "[::1" splits at its first colon like a plain host, giving the
    // port text ":1".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Address);
        std::string host = "keep", error;
        std::uint16_t port = 4321;
        EXPECT_FALSE(SplitConnectAddress(c.Address, host, port, error));
        EXPECT_EQ(error, c.Error);
        // On refusal, host and port keep their earlier values and only error is written.
        EXPECT_EQ(host, "keep");
        EXPECT_EQ(port, 4321);
    }
}

} // namespace
} // namespace qb
