#pragma once

// The stand-ins' TCP side: a listening socket whose connections are each served on a short-lived thread of
// their own, so a silent or slow peer holds only its own thread. Every wait of a serving thread watches
// WakeFd(), which becomes readable when Stop begins, so Stop never waits for a peer.
//
// Threading: Start and Stop from one owning thread; the serve, refuse and log calls come from the accept
// thread and the connection threads.

#include "platform/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

namespace qb::server {

struct TTcpListenerOptions {
    std::string Host = "127.0.0.1";  // numeric IPv4 or IPv6 address
    std::uint16_t Port = 0;          // 0 picks a free port
    std::size_t MaxConnections = 64; // served at once; more go to the refuse call and are closed
};

class TTcpListener {
public:
    // Serves one connection; may throw (logged with the peer). The socket is non-blocking and stays the
    // listener's: it closes only once the connection's place is free again, so a peer that sees the close
    // and connects at once is never refused for a place still held.
    using TServe = std::function<void(int socket, const std::string& peer)>;
    // A connection over the limit, before it is closed: one try at a short answer, never a wait.
    using TRefuse = std::function<void(int socket, const std::string& peer)>;
    using TLogger = std::function<void(const std::string& line)>;

    TTcpListener(TTcpListenerOptions options, TServe serve, TRefuse refuse = {}, TLogger log = {});
    // Stops and waits for every connection thread.
    ~TTcpListener();
    TTcpListener(const TTcpListener&) = delete;
    TTcpListener& operator=(const TTcpListener&) = delete;

    // Binds, listens and starts accepting; throws std::runtime_error when it cannot listen.
    void Start();
    // Wakes every wait on WakeFd(), then joins the accept thread and every connection thread.
    void Stop();
    // The port listened on (the chosen one when the options asked for 0).
    std::uint16_t Port() const noexcept { return FPort; }
    int WakeFd() const noexcept { return FWakeRead.Get(); }
    bool Listening() const noexcept { return FAcceptThread.joinable(); }

private:
    struct TConnection;
    void AcceptLoop();
    void Reap(bool all);
    void Write(const std::string& line) const;

    TTcpListenerOptions FOptions;
    TServe FServe;
    TRefuse FRefuse;
    TLogger FLog;
    TUniqueFd FListen;
    TUniqueFd FWakeRead;
    TUniqueFd FWakeWrite;
    std::uint16_t FPort = 0;
    std::thread FAcceptThread;
    std::list<std::unique_ptr<TConnection>> FConnections; // accept thread only
};

// Waits for `events` on `fd` until the deadline. False on time-out, when `wake` is readable, or on a poll
// error.
bool WaitFor(int fd, short events, int wake, std::chrono::steady_clock::time_point deadline);

} // namespace qb::server
