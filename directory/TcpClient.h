#pragma once

// A small blocking TCP client for one request per connection. Every wait has a time-out and ends at
// once when another thread calls Cancel, so the owner of a worker thread never waits on the network.

#include "base/Bytes.h"
#include "base/Exception.h"
#include "platform/UniqueFd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qb {

QB_DECLARE_EXCEPTION(ETcpClient, Exception);

enum TTcpStatus : std::uint8_t {
    tcpOk,
    tcpTimeout,   // nothing happened within the time-out
    tcpCancelled, // Cancel was called
    tcpClosed,    // the peer closed the connection (reads only)
    tcpError      // see LastError
};

std::string_view TcpStatusText(TTcpStatus status) noexcept;

class TTcpClient {
public:
    // Creates the wake-up pipe; throws ETcpClient when it cannot.
    TTcpClient();
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    // Resolves `host` and connects to the first address that answers within `timeout` (shared by all
    // addresses). Name resolution itself is not cancellable.
    TTcpStatus Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);
    // Sends all bytes; `timeout` applies to each wait for room in the send buffer.
    TTcpStatus Send(ByteSpan bytes, std::chrono::milliseconds timeout);
    // Waits at most `timeout` for data and reads what is there, up to buffer.size() bytes.
    TTcpStatus Receive(MutableByteSpan buffer, std::size_t& received, std::chrono::milliseconds timeout);
    void Close() noexcept { FSocket.Reset(); }

    // Ends the current and every later wait with tcpCancelled. Any thread, any time.
    void Cancel() noexcept;

    // Text of the last tcpError ("connect: Connection refused").
    const std::string& LastError() const noexcept { return FLastError; }

private:
    // Waits for `events` on the socket or the wake-up pipe.
    TTcpStatus Wait(short events, std::chrono::milliseconds timeout);
    TTcpStatus Fail(std::string_view call, int error);

    TUniqueFd FSocket;
    TUniqueFd FWakeRead;
    TUniqueFd FWakeWrite;
    std::string FLastError;
};

} // namespace qb
