/*
 * Accepts TCP connections on one listening socket and serves each on its own thread, using a pipe
 * as the shared stop signal. Start binds, listens and hands the socket and pipe to the accept
 * thread. AcceptLoop polls both, refuses connections over the limit and records a thread per
 * accepted one in FConnections. Stop writes to the pipe, which wakes AcceptLoop and every WaitFor
 * given WakeFd(). AcceptLoop then joins all connection threads before Stop closes the descriptors.
 */
#include "server/TcpListener.h"

#include "platform/NetAddress.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qb::server {

namespace {

using TSteady = std::chrono::steady_clock;

// Rounds up, so a deadline 0.4 ms away waits 1 ms instead of spinning with 0. A past deadline
// gives 0, and the cap keeps the count within poll's int timeout.
int MillisecondsLeft(TSteady::time_point deadline) noexcept {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TSteady::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 0x7fffffff));
}

} // namespace

// Retries after EINTR with the time left recomputed, so a signal never stretches the deadline.
// Returns true only when poll reported an event and the wake descriptor had none.
bool WaitFor(int fd, short events, int wake, TSteady::time_point deadline) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(fds, 2, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0 && fds[1].revents == 0;
    }
}

// Finished is set by the connection thread as its last step, which tells Reap which threads it may
// join.
struct TTcpListener::TConnection {
    std::thread Thread;
    std::atomic<bool> Finished{false};
};

TTcpListener::TTcpListener(TTcpListenerOptions options, TServe serve, TRefuse refuse, TLogger log)
    : FOptions(std::move(options)), FServe(std::move(serve)), FRefuse(std::move(refuse)), FLog(std::move(log)) {}

TTcpListener::~TTcpListener() {
    Stop();
}

void TTcpListener::Write(const std::string& line) const {
    if (FLog) FLog(line);
}

// A running listener makes this a no-op. Descriptors stay in local TUniqueFd owners until every
// step has succeeded, so a throw closes them. getsockname turns a requested port 0 into the chosen
// port.
void TTcpListener::Start() {
    if (FAcceptThread.joinable()) return;
    auto address = TNetAddress::FromIp(FOptions.Host, FOptions.Port);
    if (!address) throw std::runtime_error("not a numeric address: " + FOptions.Host);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    TUniqueFd wakeRead(pipeFds[0]), wakeWrite(pipeFds[1]);
    TUniqueFd listen(::socket(address->Sockaddr()->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listen.Valid()) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int one = 1;
    ::setsockopt(listen.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listen.Get(), address->Sockaddr(), address->Length()) != 0)
        throw std::runtime_error("bind " + address->ToString() + ": " + std::strerror(errno));
    if (::listen(listen.Get(), 64) != 0) throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listen.Get(), reinterpret_cast<sockaddr*>(&bound), &length);
    FPort = TNetAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(&bound), length).Port();
    FListen = std::move(listen);
    FWakeRead = std::move(wakeRead);
    FWakeWrite = std::move(wakeWrite);
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

// The pipe's read end is never drained, so one byte keeps it readable for the accept poll and
// every WaitFor at once. The accept thread joins the connection threads before the descriptors are
// closed here.
void TTcpListener::Stop() {
    if (!FAcceptThread.joinable()) return;
    const std::uint8_t byte = 1;
    [[maybe_unused]] auto written = ::write(FWakeWrite.Get(), &byte, 1);
    FAcceptThread.join();
    FListen.Reset();
    FWakeRead.Reset();
    FWakeWrite.Reset();
}

// With all false, only threads marked Finished are joined. With all true, this blocks until every
// serve call has returned.
void TTcpListener::Reap(bool all) {
    for (auto it = FConnections.begin(); it != FConnections.end();) {
        if (all || (*it)->Finished.load()) {
            (*it)->Thread.join();
            it = FConnections.erase(it);
        } else {
            ++it;
        }
    }
}

void TTcpListener::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{FListen.Get(), POLLIN, 0}, {FWakeRead.Get(), POLLIN, 0}};
        // Wakes now and then to join finished connection threads.
        const int ready = ::poll(fds, 2, 1000);
        if (ready < 0 && errno != EINTR) break;
        // The wake check comes before accept, so connections still queued when Stop begins are
        // never accepted.
        if (fds[1].revents != 0) break;
        // Reaping before the limit check frees the places of finished connections. The 1-second
        // timeout keeps this running while nobody connects.
        Reap(false);
        if (ready <= 0 || (fds[0].revents & POLLIN) == 0) continue;
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        TUniqueFd socket(
            ::accept4(FListen.Get(), reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket.Valid()) continue;
        const std::string peer = TNetAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(&from), length).ToString();
        if (FConnections.size() >= FOptions.MaxConnections) {
            try {
                if (FRefuse) FRefuse(socket.Get(), peer);
            } catch (const std::exception& e) {
                Write(peer + ": " + e.what());
            }
            Write(peer + ": too many connections, closed");
            // The refused socket closes here, when socket leaves scope.
            continue;
        }
        auto connection = std::make_unique<TConnection>();
        TConnection* raw = connection.get();
        // Released so the thread owns it; if the thread cannot start, it is closed by hand below.
        const int fd = socket.Release();
        try {
            // raw stays valid because its TConnection remains in FConnections until Reap has
            // joined this thread.
            connection->Thread = std::thread([this, raw, peer, fd] {
                TUniqueFd owned(fd);
                try {
                    FServe(owned.Get(), peer);
                } catch (const std::exception& e) {
                    Write(peer + ": " + e.what());
                }
                raw->Finished = true;
            });
        } catch (const std::exception& e) {
            ::close(fd);
            Write(peer + ": cannot start a thread: " + e.what());
            continue;
        }
        FConnections.push_back(std::move(connection));
    }
    Reap(true);
}

} // namespace qb::server
