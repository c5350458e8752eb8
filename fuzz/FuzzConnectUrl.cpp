// Connection URLs from arbitrary text: the record never exceeds its fields, formatting and parsing
// again gives the same values, and the stored form reads back equal.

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qb;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first byte picks the guest name, including an empty and an over-long one.
    std::string guest;
    if (!text.empty()) guest.assign(static_cast<std::size_t>(static_cast<std::uint8_t>(text[0]) % 40), 'g');

    TConnectInfo info = ParseConnectUrl(text, guest);
    Check(info.Label.empty());
    Check(info.Address.size() <= ConnectInfoLongCapacity);
    for (const std::string* value :
         {&info.Nickname, &info.LoginName, &info.Password, &info.Channel, &info.SubChannel, &info.ChannelPassword})
        Check(value->size() <= ConnectInfoNameCapacity);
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

    std::vector<std::uint8_t> record(ConnectInfoSize);
    TByteWriter writer(record);
    Check(WriteConnectInfo(writer, info));
    TByteReader reader(record);
    Check(ReadConnectInfo(reader) == info);

    // The input as a stored record (zero-padded): reads within the fields and writes back stably.
    std::vector<std::uint8_t> image(data, data + std::min(size, ConnectInfoSize));
    image.resize(ConnectInfoSize, 0);
    TByteReader imageReader(image);
    TConnectInfo fromImage = ReadConnectInfo(imageReader);
    std::vector<std::uint8_t> rewritten(ConnectInfoSize);
    TByteWriter rewriter(rewritten);
    Check(WriteConnectInfo(rewriter, fromImage));
    TByteReader again(rewritten);
    Check(ReadConnectInfo(again) == fromImage);
    return 0;
}
