#pragma once

// A bare protocol client for integration tests: our transport on a real UDP socket with read,
// write and event threads, and the login handshake done by hand. It records every delivered
// command, every delivered voice packet and every connection event.

#include "platform/Clock.h"
#include "platform/UdpSocket.h"
#include "protocol/CustomPacketBuffer.h"
#include "protocol/LoginPackets.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qb::testing {

struct TLoginRequest {
    std::string Nickname = "tester";
    std::uint8_t LoginKind = lkAnonymous;
    std::string LoginName{};
    std::string Password{};
    std::string Channel{};
    std::string SubChannel{};
    std::string ChannelPassword{};
    std::array<std::uint16_t, 4> ClientVersion{2, 0, 33, 7};
    std::uint8_t AllowServerSideNick = 0;
    std::uint32_t DownloadLimit = 0; // kbit/s, 0 unlimited
};

class TRawClient {
public:
    explicit TRawClient(const IClock& clock = TMonotonicClock::Instance());
    ~TRawClient();

    // Sends LoginStep1 (again every 500 ms, up to `tries` times) until a LoginStep2 comes back.
    // Accepted replies continue with LoginStep3; returns the reply's LoginResult (0 without reply).
    std::int32_t Login(const TNetAddress& server, const TLoginRequest& request, int tries = 6);
    // Waits until a delivered command satisfies `match`, up to `timeoutMs`.
    bool WaitFor(const std::function<bool(const TPacket&)>& match, int timeoutMs);
    bool WaitForType(std::uint16_t type, int timeoutMs) {
        return WaitFor([type](const TPacket& p) { return p.Command().Type() == type; }, timeoutMs);
    }
    // Sends Logout and waits (up to 2 s) for its acknowledgement.
    void Logout();
    // Stops everything without a word, as a crashed client would.
    void Vanish();
    void Send(std::unique_ptr<TPacket> packet) { FBuffer.Send(std::move(packet)); }

    // Copies of the delivered commands so far.
    std::vector<std::unique_ptr<TPacket>> Delivered();
    // Copies of the delivered voice packets so far, and a wait until `count` of them satisfy `match`.
    std::vector<std::unique_ptr<TPacket>> DeliveredVoice();
    bool WaitForVoice(const std::function<bool(const TPacket&)>& match, std::size_t count, int timeoutMs);
    std::uint32_t PlayerId() const noexcept { return FReply.PlayerId; }
    const TLoginStep2& Reply() const noexcept { return FReply; }
    TCustomPacketBuffer& Buffer() noexcept { return FBuffer; }

private:
    void StartThreads();
    void StopThreads();

    TCustomPacketBuffer FBuffer;
    TUdpSocket FSocket;
    TLoginStep2 FReply;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::unique_ptr<TPacket>> FDelivered; // guarded by FLock
    std::vector<std::unique_ptr<TPacket>> FVoice;     // guarded by FLock
    std::thread FRead, FWrite, FEvent;
    bool FRunning = false;
};

} // namespace qb::testing
