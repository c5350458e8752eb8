#pragma once

// The client's three worker threads. Each is a class with an execute loop that catches, logs and
// goes on; none of them touches anything but the socket, the transport and the client.

#include <atomic>
#include <functional>
#include <thread>

namespace qb {

class TClient;
class TCustomPacketBuffer;
class TUdpSocket;

// Asks the system to raise the calling thread's priority; false when it refused.
using TRaisePriority = std::function<bool()>;

// Common base: owns the std::thread and the stop flag. Each thread asks for the highest priority as it
// starts; a refusal leaves it at normal priority, with one debug line under `source`.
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
    TClientThread(TClient& client, TRaisePriority raisePriority, const char* source)
        : FClient(client), FRaisePriority(std::move(raisePriority)), FSource(source) {}
    virtual void Execute() = 0;

    TClient& FClient;

private:
    void Run();

    TRaisePriority FRaisePriority;
    const char* FSource;
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

// Receives datagrams while a connection exists; idles in 50 ms steps otherwise.
class TClientReadThread final : public TClientThread {
public:
    TClientReadThread(TClient& client, TRaisePriority raisePriority)
        : TClientThread(client, std::move(raisePriority), "TClientReadThread.Execute") {}
    ~TClientReadThread() override { TerminateAndWait(); }

protected:
    void Execute() override;
};

// Sends every datagram the transport hands out.
class TClientWriteThread final : public TClientThread {
public:
    TClientWriteThread(TClient& client, TRaisePriority raisePriority)
        : TClientThread(client, std::move(raisePriority), "TClientWriteThread.Execute") {}
    ~TClientWriteThread() override { TerminateAndWait(); }

protected:
    void Execute() override;
};

// Takes delivered packets and connection events out of the transport.
class TClientEventThread final : public TClientThread {
public:
    TClientEventThread(TClient& client, TRaisePriority raisePriority)
        : TClientThread(client, std::move(raisePriority), "TClientEventThread.Execute") {}
    ~TClientEventThread() override { TerminateAndWait(); }

protected:
    void Execute() override;
};

} // namespace qb
