// The login reply as the client meets it: the datagram through the client transport's login capture, then
// the parse and the steps the login applies to the reply (the permission masks, the record raised to the
// program, the answer to the assigned player id). The client runs those steps inside Open, behind a socket and
// a 50 ms poll, which is far too slow to fuzz; each of them is public. A mutated datagram rarely keeps its
// checksum, so each input also goes through as a LoginStep2 with the checksum made right.

#include "base/WireText.h"
#include "protocol/CallbackRecords.h"
#include "protocol/CustomPacketBuffer.h"
#include "protocol/LoginPackets.h"
#include "protocol/PacketTypes.h"
#include "state/PermissionSet.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

using namespace qb;

struct TWorld {
    TFakeClock Clock;
    TCustomPacketBuffer Buffer{bfResend | bfKeepAlive, Clock, TBufferRole::Client};
};

TWorld& World() {
    static TWorld world;
    return world;
}

std::string UpToZero(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

bool SameNumbers(const TLoginStep2& a, const TLoginStep2& b) {
    return a.ServerVersion == b.ServerVersion && a.LoginResult == b.LoginResult && a.AllowedCodecs == b.AllowedCodecs &&
           a.ServerType == b.ServerType && a.Permissions == b.Permissions && a.MaxUsers == b.MaxUsers &&
           a.ConnectionId == b.ConnectionId && a.PlayerId == b.PlayerId;
}

bool SameTexts(const TLoginStep2& a, const TLoginStep2& b) {
    return a.ServerName == b.ServerName && a.ServerPlatform == b.ServerPlatform && a.WelcomeText == b.WelcomeText;
}

// A text read from the wire is well-formed UTF-8 that fits its field again once encoded.
bool FitsItsField(const std::string& text, std::size_t capacity) {
    return IsValidUtf8(text) && EncodedSize(text) <= capacity;
}

// The datagram through the transport with the capture on; the reply the login would get, if any.
std::unique_ptr<TPacket> Capture(TCustomPacketBuffer& buffer, ByteSpan datagram) {
    buffer.CaptureLoginReply(true);
    try {
        buffer.Receive(TPacket::FromDatagram(datagram));
    } catch (const ECustomPacketBuffer&) {
    }
    auto reply = buffer.TakeLoginReply();
    if (buffer.TakeLoginReply() != nullptr) std::abort(); // taken once
    buffer.CaptureLoginReply(false);
    if (reply) {
        if (!std::equal(reply->Bytes().begin(), reply->Bytes().end(), datagram.begin(), datagram.end())) std::abort();
        if (!reply->IsMaint() || reply->Maint().Type() != mtLoginStep2 || !reply->CheckCrc()) std::abort();
    }
    return reply;
}

// What the login does with a reply that passed its checks.
void Evaluate(const TPacket& reply) {
    TLoginStep2 step2;
    const bool parsed = ParseLoginStep2(reply, step2);
    if (parsed != (reply.Size() == LoginStep2Size)) std::abort();
    if (!parsed) return;
    if (!FitsItsField(step2.ServerName, StrNameCapacity) || !FitsItsField(step2.ServerPlatform, StrNameCapacity) ||
        !FitsItsField(step2.WelcomeText, StrLongCapacity))
        std::abort();

    // Numbers and permission sets travel unchanged; the texts read back as they were read where the code
    // page has every character (bytes it could not read became U+FFFD, which goes out as "?"). After that
    // one pass, building and parsing again changes nothing.
    auto rebuilt = BuildLoginStep2(step2);
    TLoginStep2 again;
    if (!ParseLoginStep2(*rebuilt, again) || !SameNumbers(step2, again)) std::abort();
    const TTextCodec codec = PeerCodec();
    for (auto text : {&TLoginStep2::ServerName, &TLoginStep2::ServerPlatform, &TLoginStep2::WelcomeText})
        if (codec.Represents(step2.*text) ? again.*text != step2.*text : !codec.Represents(again.*text)) std::abort();
    auto rebuiltAgain = BuildLoginStep2(again);
    TLoginStep2 third;
    if (!ParseLoginStep2(*rebuiltAgain, third) || !SameNumbers(again, third) || !SameTexts(again, third) ||
        !std::equal(rebuilt->Bytes().begin(), rebuilt->Bytes().end(), rebuiltAgain->Bytes().begin(),
                    rebuiltAgain->Bytes().end()))
        std::abort();
    auto same = [&](std::size_t from, std::size_t to) {
        return std::equal(reply.Bytes().begin() + from, reply.Bytes().begin() + to, rebuilt->Bytes().begin() + from);
    };
    if (!same(80, 96) || !same(100, 180)) std::abort(); // 96 to 99 are not read
    if (rebuilt->Maint().PlayerId() != step2.PlayerId || rebuilt->Maint().ConnectionId() != step2.ConnectionId)
        std::abort();

    for (int role = 0; role < RoleCount; ++role) {
        const TPermissionSet& received = step2.Permissions[static_cast<std::size_t>(role)];
        const TPermissionSet kept = MaskOnReceipt(role, received);
        TPermissionSet added = kept;
        added.Subtract(received);
        if (!added.Empty() || MaskOnReceipt(role, kept) != kept) std::abort();
    }

    // The record the login raises shows the texts as far as a C string can carry them, in the form they
    // take on the wire.
    const TCallbackRecord record = MakeCallbackRecord(TCbConnecting{step2.ServerName, step2.WelcomeText});
    if (record.Size() != CbConnectingSize) std::abort();
    auto shown = ReadCallbackRecord<TCbConnecting>(record);
    if (!shown || shown->ServerName != UpToZero(again.ServerName) || shown->WelcomeText != UpToZero(again.WelcomeText))
        std::abort();

    // The answer goes to the player id the server assigned.
    TLoginStep3 step3;
    auto answer = BuildLoginStep3(step2.PlayerId, step3);
    if (answer->Size() != LoginStep3Size || answer->Command().PlayerId() != step2.PlayerId) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TWorld& world = World();
    const ByteSpan input(data, size);

    // Without a login waiting nothing is kept.
    try {
        world.Buffer.Receive(TPacket::FromDatagram(input));
    } catch (const ECustomPacketBuffer&) {
    }
    if (world.Buffer.TakeLoginReply() != nullptr) std::abort();

    if (auto reply = Capture(world.Buffer, input)) Evaluate(*reply);

    if (size >= MaintHeaderSize) {
        auto fixed = TPacket::FromDatagram(input);
        StoreLE<std::uint16_t>(fixed->MutableBytes(), 0, pkMaint);
        fixed->Maint().SetType(mtLoginStep2);
        fixed->SetCrc();
        const std::vector<std::uint8_t> bytes(fixed->Bytes().begin(), fixed->Bytes().end());
        auto reply = Capture(world.Buffer, bytes);
        if (!reply) std::abort(); // a LoginStep2 with a good checksum is never lost while the login waits
        Evaluate(*reply);
    }
    return 0;
}
