#pragma once

// The client's three worker threads. Each is a class with an execute loop that catches, logs and
// goes on; none of them touches anything but the socket, the transport and the client.

#include <atomic>
#include <thread>

namespace qb {

class TClient;
class TCustomPacketBuffer;
class TUdpSocket;

// Common base: owns the std::thread and the stop flag.
class TClientThread {
public:
    virtual ~TClientThread();
    TClientThread(const TClientThread&) = delete;
    TClientThread& operator=(const TClientThread&) = delete;

    void Resume();
    // Asks the loop to end (it notices within one pass) and joins it.
    void TerminateAndWait();
    bool Terminated() const noexcept { return FTerminated.load(); }

protected:
    explicit TClientThread(TClient& client) : FClient(client) {}
    virtual void Execute() = 0;

    TClient& FClient;

private:
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

// Receives datagrams while a connection exists; idles in 50 ms steps otherwise.
class TClientReadThread final : public TClientThread {
public:
    explicit TClientReadThread(TClient& client) : TClientThread(client) {}
    ~TClientReadThread() override { TerminateAndWait(); }

protected:
    void Execute() override;
};

// Sends every datagram the transport hands out.
class TClientWriteThread final : public TClientThread {
public:
    explicit TClientWriteThread(TClient& client) : TClientThread(client) {}
    ~TClientWriteThread() override { TerminateAndWait(); }

protected:
    void Execute() override;
};

// Takes delivered packets and connection events out of the transport.
class TClientEventThread final : public TClientThread {
public:
    explicit TClientEventThread(TClient& client) : TClientThread(client) {}
    ~TClientEventThread() override { TerminateAndWait(); }

protected:
    void Execute() override;
};

} // namespace qb
