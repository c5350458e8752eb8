/*
 * Converts connection records to and from their fixed stored form and splits a server address into
 * host and port. Two tables pair each member with its offset, and texts with their capacity, so
 * cutting, writing and reading walk the same fields in the same order. Writing builds the whole
 * block in a zeroed buffer and hands it to the writer in one call; reading takes the whole block
 * or nothing.
 */
#include "directory/ConnectInfo.h"

#include "base/WireText.h"

#include <array>

namespace qb {

namespace {

// Keeps only the prefix CutToCapacity returns, so a cut record matches what WriteStrN stores.
void CutText(std::string& text, std::size_t capacity) {
    text.resize(CutToCapacity(text, capacity).size());
}

struct TTextField {
    std::string TConnectInfo::*Member;
    std::size_t Offset;
    std::size_t Capacity;
};

// Each text takes its capacity plus a length byte: label 0..255, address 256..511, then six
// 30-byte name fields from 512 to 691, leaving 692..694 for the flags.
constexpr std::array<TTextField, 8> TextFields{{
    {&TConnectInfo::Label, ConnectInfoLabelOffset, ConnectInfoLongCapacity},
    {&TConnectInfo::Address, ConnectInfoAddressOffset, ConnectInfoLongCapacity},
    {&TConnectInfo::Nickname, ConnectInfoNicknameOffset, ConnectInfoNameCapacity},
    {&TConnectInfo::LoginName, ConnectInfoLoginNameOffset, ConnectInfoNameCapacity},
    {&TConnectInfo::Password, ConnectInfoPasswordOffset, ConnectInfoNameCapacity},
    {&TConnectInfo::Channel, ConnectInfoChannelOffset, ConnectInfoNameCapacity},
    {&TConnectInfo::SubChannel, ConnectInfoSubChannelOffset, ConnectInfoNameCapacity},
    {&TConnectInfo::ChannelPassword, ConnectInfoChannelPasswordOffset, ConnectInfoNameCapacity},
}};

struct TFlagField {
    bool TConnectInfo::*Member;
    std::size_t Offset;
};

constexpr std::array<TFlagField, 3> FlagFields{{
    {&TConnectInfo::Anonymous, ConnectInfoAnonymousOffset},
    {&TConnectInfo::ServerMayAssignNickname, ConnectInfoServerMayAssignNicknameOffset},
    {&TConnectInfo::AutoReconnect, ConnectInfoAutoReconnectOffset},
}};

// Decimal digits only, 1..65535; no sign, no blanks, no hex.
bool ParsePort(std::string_view text, std::uint16_t& port) {
    if (text.empty()) return false;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after every digit, so the value stays below 655360 and cannot overflow: "65536"
        // fails on its last digit, "1234567" on its sixth.
        if (value > 65535) return false;
    }
    // "0" and "000" are refused, like an empty text.
    if (value == 0) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

} // namespace

void CutToCapacities(TConnectInfo& info) {
    for (const auto& field : TextFields)
        CutText(info.*field.Member, field.Capacity);
}

bool WriteConnectInfo(TByteWriter& writer, const TConnectInfo& info) {
    // Zeroed first, so the bytes past each text's length come out zero.
    std::array<std::uint8_t, ConnectInfoSize> bytes{};
    for (const auto& field : TextFields)
        WriteStrN(bytes, field.Offset, field.Capacity, info.*field.Member);
    for (const auto& flag : FlagFields)
        bytes[flag.Offset] = info.*flag.Member ? 1 : 0;
    return writer.Bytes(bytes);
}

TConnectInfo ReadConnectInfo(TByteReader& reader) {
    ByteSpan bytes = reader.Bytes(ConnectInfoSize);
    TConnectInfo info;
    // A short reader yields an empty span; the flag loop below would otherwise index it.
    if (bytes.empty()) return info;
    for (const auto& field : TextFields)
        info.*field.Member = ReadStrN(bytes, field.Offset, field.Capacity);
    for (const auto& flag : FlagFields)
        info.*flag.Member = bytes[flag.Offset] != 0;
    return info;
}

bool SplitConnectAddress(std::string_view address, std::string& host, std::uint16_t& port, std::string& error) {
    std::string_view hostText = address;
    std::string_view portText;
    bool hasPort = false;
    std::size_t close = address.find(']');
    // "[::1]x" gives the port text "x", which is then refused.
    if (address.starts_with('[') && close != std::string_view::npos) {
        // "[v6]" or "[v6]:port"; whatever else follows the bracket is treated as a bad port text.
        hostText = address.substr(1, close - 1);
        std::string_view rest = address.substr(close + 1);
        if (!rest.empty()) {
            hasPort = true;
            portText = rest.starts_with(':') ? rest.substr(1) : rest;
        }
    } else if (std::size_t colon = address.find(':'); colon != std::string_view::npos) {
        hostText = address.substr(0, colon);
        portText = address.substr(colon + 1);
        hasPort = true;
    }
    std::uint16_t value = DefaultServerPort;
    if (hasPort && !ParsePort(portText, value)) {
        error = std::string(address) + " has an invalid port (" + std::string(portText) + ")";
        return false;
    }
    host.assign(hostText);
    port = value;
    error.clear();
    return true;
}

} // namespace qb
