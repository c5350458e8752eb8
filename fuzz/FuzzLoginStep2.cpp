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

bool SameBody(const TLoginStep2& a, const TLoginStep2& b) {
    return a.ServerName == b.ServerName && a.ServerPlatform == b.ServerPlatform && a.ServerVersion == b.ServerVersion &&
           a.LoginResult == b.LoginResult && a.AllowedCodecs == b.AllowedCodecs && a.ServerType == b.ServerType &&
           a.Permissions == b.Permissions && a.MaxUsers == b.MaxUsers && a.ConnectionId == b.ConnectionId &&
           a.PlayerId == b.PlayerId && a.WelcomeText == b.WelcomeText;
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
    if (step2.ServerName.size() > StrNameCapacity || step2.ServerPlatform.size() > StrNameCapacity ||
        step2.WelcomeText.size() > StrLongCapacity)
        std::abort();

    // Numbers and permission sets travel unchanged; the texts read back as they were read.
    auto rebuilt = BuildLoginStep2(step2);
    TLoginStep2 again;
    if (!ParseLoginStep2(*rebuilt, again) || !SameBody(step2, again)) std::abort();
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

    // The record the login raises shows the texts as far as a C string can carry them.
    const TCallbackRecord record = MakeCallbackRecord(TCbConnecting{step2.ServerName, step2.WelcomeText});
    if (record.Size() != CbConnectingSize) std::abort();
    auto shown = ReadCallbackRecord<TCbConnecting>(record);
    if (!shown || shown->ServerName != UpToZero(step2.ServerName) || shown->WelcomeText != UpToZero(step2.WelcomeText))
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
