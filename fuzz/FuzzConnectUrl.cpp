// Connection URLs from arbitrary text: the record never exceeds its fields in the peers' code page,
// formatting and parsing again gives the same values, and the stored form reads back equal where the code
// page has every character. Any stored record is a fixed point after one read and write.

#include "base/WireText.h"
#include "directory/ConnectUrl.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::vector<std::uint8_t> Stored(const qb::TConnectInfo& info) {
    std::vector<std::uint8_t> record(qb::ConnectInfoSize);
    qb::TByteWriter writer(record);
    Check(WriteConnectInfo(writer, info));
    return record;
}

qb::TConnectInfo Loaded(const std::vector<std::uint8_t>& record) {
    qb::TByteReader reader(record);
    qb::TConnectInfo info = ReadConnectInfo(reader);
    Check(reader.Ok());
    return info;
}

bool Representable(const qb::TConnectInfo& info) {
    for (const std::string* text : {&info.Label, &info.Address, &info.Nickname, &info.LoginName, &info.Password,
                                    &info.Channel, &info.SubChannel, &info.ChannelPassword})
        if (!qb::PeerCodec().Represents(*text)) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qb;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first byte picks the guest name, including an empty and an over-long one.
    std::string guest;
    if (!text.empty()) guest.assign(static_cast<std::size_t>(static_cast<std::uint8_t>(text[0]) % 40), 'g');

    TConnectInfo info = ParseConnectUrl(text, guest);
    Check(info.Label.empty());
    Check(EncodedSize(info.Address) <= ConnectInfoLongCapacity);
    for (const std::string* value :
         {&info.Nickname, &info.LoginName, &info.Password, &info.Channel, &info.SubChannel, &info.ChannelPassword})
        Check(IsValidUtf8(*value) && EncodedSize(*value) <= ConnectInfoNameCapacity);
    Check(info.Anonymous == info.LoginName.empty());
    Check(info.ServerMayAssignNickname && info.AutoReconnect);
    Check(!info.Nickname.empty() || guest.empty());
    TConnectInfo cut = info;
    CutToCapacities(cut);
    Check(cut == info);

    TConnectInfo back = ParseConnectUrl(FormatConnectUrl(info), guest);
    bool addressCarried = info.Address.find_first_of("?/") == std::string::npos;
    Check(!addressCarried || back.Address == info.Address);
    Check(back.Nickname == info.Nickname && back.LoginName == info.LoginName && back.Password == info.Password &&
          back.Channel == info.Channel && back.SubChannel == info.SubChannel &&
          back.ChannelPassword == info.ChannelPassword && back.Anonymous == info.Anonymous);

    const std::vector<std::uint8_t> record = Stored(info);
    const TConnectInfo stored = Loaded(record);
    if (Representable(info)) Check(stored == info);
    Check(Representable(stored)); // a character the code page lacks is stored as "?"
    Check(Stored(stored) == record);

    // The input as a stored record (zero-padded): reads within the fields, and after one pass (bytes the
    // code page cannot read become U+FFFD, stored as "?") a read and write changes nothing.
    std::vector<std::uint8_t> image(data, data + std::min(size, ConnectInfoSize));
    image.resize(ConnectInfoSize, 0);
    const TConnectInfo fromImage = Loaded(image);
    const std::vector<std::uint8_t> rewritten = Stored(fromImage);
    const TConnectInfo again = Loaded(rewritten);
    if (Representable(fromImage)) Check(again == fromImage);
    Check(Stored(again) == rewritten);
    Check(Loaded(Stored(again)) == again);
    return 0;
}
