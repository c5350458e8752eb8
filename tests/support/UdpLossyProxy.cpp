/*
 * Relays UDP datagrams between any number of local clients and one target, passing each direction
 * through a per-client link built from a TLinkProfile and a seed. Put queues a datagram with the
 * current time, and Take yields those due at a given time. One worker thread (Run) polls an
 * eventfd, the listening socket and every client's upstream socket. It reads into the links and
 * then sends what is due. FLock guards the client list between the worker and the counter queries,
 * FRecordLock guards the recordings, and FControl serialises Start and Stop.
 */
#include "tests/support/UdpLossyProxy.h"

#include "platform/UdpSocket.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qb::testing {

namespace {

// Enough for any burst a test or benchmark produces between two polls.
constexpr std::size_t MaxReadsPerPoll = 256;

// The thrown error carries the failing call's name, the strerror text and the errno value.
[[noreturn]] void Fail(const char* call, int error) {
    throw ESocketError(std::string(call) + ": " + std::strerror(error), error);
}

int OpenDatagramSocket(int family) {
    int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) Fail("socket", errno);
    // Asks for 1 MiB (1 << 20 bytes) kernel buffers so that bursts are not dropped before being
    // read. The results are ignored, and the kernel may grant less.
    int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return fd;
}

} // namespace

TUdpLossyProxy::TUdpLossyProxy(const TNetAddress& target, const TLinkProfile& toTarget, const TLinkProfile& toClient,
                               std::uint32_t seed, const IClock& clock)
    : FTarget(target), FToTargetProfile(toTarget), FToClientProfile(toClient), FSeed(seed), FClock(clock) {
    // The listening socket uses the target's address family. Binding to that family's loopback
    // with port 0 lets the kernel choose a free port, which Address reads back.
    int family = target.Sockaddr()->sa_family;
    FListen = TFd(OpenDatagramSocket(family));
    auto local = TNetAddress::FromIp(family == AF_INET6 ? "::1" : "127.0.0.1", 0);
    if (::bind(FListen.Get(), local->Sockaddr(), local->Length()) != 0) Fail("bind", errno);
    // The nonblocking eventfd is what Stop writes to, so a waiting poll returns at once.
    FWake = TFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (FWake.Get() < 0) Fail("eventfd", errno);
}

TUdpLossyProxy::~TUdpLossyProxy() {
    Stop();
}

void TUdpLossyProxy::Start() {
    std::lock_guard control(FControl);
    if (FWorker.joinable()) return;
    // FStopping is reset here so that a proxy can be started again after Stop.
    FStopping = false;
    FWorker = std::thread([this] { Run(); });
}

void TUdpLossyProxy::Stop() {
    std::lock_guard control(FControl);
    if (!FWorker.joinable()) return;
    FStopping = true;
    // Writing 1 wakes a poll that may be waiting for up to IdleWaitMs.
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(FWake.Get(), &one, sizeof one);
    FWorker.join();
    std::uint64_t drained = 0;
    // After the join, the read takes the eventfd counter back to zero so that a later Start does
    // not wake immediately.
    [[maybe_unused]] auto m = ::read(FWake.Get(), &drained, sizeof drained);
}

TNetAddress TUdpLossyProxy::Address() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    // Returns an empty address if getsockname fails; otherwise the port the kernel picked at bind.
    if (::getsockname(FListen.Get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return {};
    return TNetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&storage), length);
}

TLinkCounters TUdpLossyProxy::ToTarget() const {
    std::lock_guard lock(FLock);
    TLinkCounters total;
    // Sums each client's counters in this direction under FLock.
    for (const auto& c : FClients) {
        total.Sent += c->ToTarget.Sent;
        total.Lost += c->ToTarget.Lost;
        total.Duplicated += c->ToTarget.Duplicated;
    }
    return total;
}

TLinkCounters TUdpLossyProxy::ToClient() const {
    std::lock_guard lock(FLock);
    TLinkCounters total;
    for (const auto& c : FClients) {
        total.Sent += c->ToClient.Sent;
        total.Lost += c->ToClient.Lost;
        total.Duplicated += c->ToClient.Duplicated;
    }
    return total;
}

std::size_t TUdpLossyProxy::ClientCount() const {
    std::lock_guard lock(FLock);
    return FClients.size();
}

// Reads FClients without locking, so the caller must already hold FLock, as Run does.
bool TUdpLossyProxy::AnyInTransit() const {
    for (const auto& c : FClients)
        if (c->ToTarget.InTransit() > 0 || c->ToClient.InTransit() > 0) return true;
    return false;
}

// Clients are found by a linear search on the sender's address. Each new client gets its own
// upstream socket connected to the target, so replies arriving on it belong to that client. When
// MaxClients is reached or connect fails, the result is nullptr. Seeds step by 2 per client: with
// FSeed = 5, the first client gets 5 and the second 7.
TUdpLossyProxy::TClient* TUdpLossyProxy::FindOrAddClient(const TNetAddress& from) {
    for (auto& c : FClients)
        if (c->Address == from) return c.get();
    if (FClients.size() >= MaxClients) return nullptr;
    TFd upstream(OpenDatagramSocket(FTarget.Sockaddr()->sa_family));
    if (::connect(upstream.Get(), FTarget.Sockaddr(), FTarget.Length()) != 0) return nullptr;
    auto seed = static_cast<std::uint32_t>(FSeed + 2 * FClients.size());
    FClients.push_back(std::make_unique<TClient>(from, std::move(upstream), FToTargetProfile, FToClientProfile, seed));
    return FClients.back().get();
}

void TUdpLossyProxy::ReadFromClients(std::int64_t nowMs, std::vector<std::uint8_t>& buffer) {
    // At most MaxReadsPerPoll (256) datagrams are read per pass; any left over make the next poll
    // ready again.
    for (std::size_t i = 0; i < MaxReadsPerPoll; ++i) {
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        ssize_t n = ::recvfrom(FListen.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&storage), &length);
        if (n < 0) return; // EAGAIN, or an error that the next poll reports again
        TNetAddress from = TNetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&storage), length);
        TClient* client = nullptr;
        try {
            client = FindOrAddClient(from);
        } catch (const ESocketError&) {
            client = nullptr; // out of descriptors: the datagram is dropped like on a congested path
        }
        if (!client) continue;
        // The datagram is recorded before the link sees it, so recordings include datagrams the
        // link later loses.
        Keep(FRecordedToTarget, ByteSpan(buffer.data(), static_cast<std::size_t>(n)));
        client->ToTarget.Put(ByteSpan(buffer.data(), static_cast<std::size_t>(n)), nowMs);
    }
}

void TUdpLossyProxy::ReadFromTarget(TClient& client, std::int64_t nowMs, std::vector<std::uint8_t>& buffer) {
    for (std::size_t i = 0; i < MaxReadsPerPoll; ++i) {
        ssize_t n = ::recv(client.Upstream.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == ECONNREFUSED) continue; // the target is not listening (yet); keep draining
            return;
        }
        Keep(FRecordedToClient, ByteSpan(buffer.data(), static_cast<std::size_t>(n)));
        client.ToClient.Put(ByteSpan(buffer.data(), static_cast<std::size_t>(n)), nowMs);
    }
}

void TUdpLossyProxy::Keep(std::vector<std::vector<std::uint8_t>>& into, ByteSpan datagram) {
    std::lock_guard lock(FRecordLock);
    // Copies the bytes only while recording is on.
    if (FRecording) into.emplace_back(datagram.begin(), datagram.end());
}

void TUdpLossyProxy::Record(bool on) {
    std::lock_guard lock(FRecordLock);
    FRecording = on;
}

std::vector<std::vector<std::uint8_t>> TUdpLossyProxy::RecordedToTarget() const {
    std::lock_guard lock(FRecordLock);
    // Returns a copy taken under the lock, safe from the worker's appends.
    return FRecordedToTarget;
}

std::vector<std::vector<std::uint8_t>> TUdpLossyProxy::RecordedToClient() const {
    std::lock_guard lock(FRecordLock);
    return FRecordedToClient;
}

void TUdpLossyProxy::DeliverDue(std::int64_t nowMs) {
    std::vector<std::uint8_t> bytes;
    for (auto& c : FClients) {
        // A refused or full send loses the datagram, as the network would.
        while (c->ToTarget.Take(nowMs, bytes))
            [[maybe_unused]] auto n = ::send(c->Upstream.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Replies are sent from the listening socket, so the client sees them come from the
        // proxy's address.
        while (c->ToClient.Take(nowMs, bytes))
            [[maybe_unused]] auto n = ::sendto(FListen.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                               c->Address.Sockaddr(), c->Address.Length());
    }
}

void TUdpLossyProxy::Run() noexcept {
    std::vector<std::uint8_t> buffer(MaxDatagram);
    std::vector<pollfd> fds;
    // The poll set is rebuilt each pass because clients may have been added. fds[0] is the
    // eventfd, fds[1] the listening socket, and fds[2 + i] client i's upstream socket.
    while (!FStopping.load()) {
        int timeoutMs = IdleWaitMs;
        fds.clear();
        fds.push_back({FWake.Get(), POLLIN, 0});
        fds.push_back({FListen.Get(), POLLIN, 0});
        {
            std::lock_guard lock(FLock);
            for (const auto& c : FClients)
                fds.push_back({c->Upstream.Get(), POLLIN, 0});
            // While any datagram is in transit, the shorter BusyWaitMs lets delayed datagrams
            // leave close to their due time.
            if (AnyInTransit()) timeoutMs = BusyWaitMs;
        }
        // The poll runs without FLock, so counter queries are not blocked while the worker waits.
        int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        // Any poll error other than EINTR ends the worker.
        if (ready < 0 && errno != EINTR) return;
        if (FStopping.load()) return;
        std::lock_guard lock(FLock);
        std::int64_t nowMs = FClock.NowMs();
        if (ready > 0) {
            if (fds[1].revents != 0) ReadFromClients(nowMs, buffer);
            // Clients added by this pass have no entry in `fds`; their sockets are polled next time.
            for (std::size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents != 0) ReadFromTarget(*FClients[i - 2], nowMs, buffer);
        }
        // Runs on every pass, including timeouts; that is how delayed datagrams get sent when no
        // new traffic arrives.
        DeliverDue(nowMs);
    }
}

} // namespace qb::testing
