#pragma once

// One fetch of the public server list: a worker thread connects to the directory, sends the filter,
// reads the reply and ends. The owner polls Done() (or is told by the completion callback) and then
// takes the list when the fetch succeeded.

#include "directory/TcpClient.h"
#include "directory/Weblist.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qb {

struct TDirectoryEndpoint {
    std::string Host = "127.0.0.1";
    std::uint16_t Port = DirectoryPort;

    friend bool operator==(const TDirectoryEndpoint&, const TDirectoryEndpoint&) = default;
};

// The endpoint named by a "host:port", "[v6]:port" or "host" text; nullopt when the text is empty or
// its port is not a number in 1..65535.
std::optional<TDirectoryEndpoint> ParseDirectoryEndpoint(std::string_view text);
// The setting: QUILLBACK_DIRECTORY when set and valid (an invalid value is logged), else the local
// stand-in on 127.0.0.1:45648.
TDirectoryEndpoint DirectoryEndpoint();

struct TWeblistTimeouts {
    std::chrono::milliseconds Connect{10000};
    std::chrono::milliseconds Read{10000}; // each wait for reply bytes
};

enum TWeblistFetchResult : std::uint8_t {
    wfrRunning,        // not done yet
    wfrSuccess,        // the reply ended with its final 0
    wfrConnectFailed,  // name resolution or connection refused
    wfrConnectTimeout, // no connection within the connect time-out
    wfrSendFailed,
    wfrReadTimeout, // the peer was silent for the read time-out
    wfrShortRead,   // the peer closed before the final 0
    wfrBadLength,   // a length byte outside 15..45 other than 0
    wfrTooLong,     // more entries than any directory sends
    wfrTerminated,  // the owner asked the thread to stop
    wfrError        // an exception, logged
};

std::string_view WeblistFetchResultText(TWeblistFetchResult result) noexcept;

class TWeblistThread {
public:
    // Runs on the worker thread when the fetch has ended (Done() is then true). It must not destroy
    // the thread object; the user interface posts a message to its own thread from here.
    using TOnDone = std::function<void()>;

    // Throws ETcpClient when the wake-up pipe of the socket cannot be made (out of descriptors).
    TWeblistThread(TWeblistFilter filter, TDirectoryEndpoint endpoint = DirectoryEndpoint(),
                   TWeblistTimeouts timeouts = {}, TOnDone onDone = {});
    // Terminates and waits.
    ~TWeblistThread();
    TWeblistThread(const TWeblistThread&) = delete;
    TWeblistThread& operator=(const TWeblistThread&) = delete;

    // Starts the fetch (once).
    void Resume();
    // Asks the fetch to stop: a pending connect or read ends at once and the fetch fails. Any thread.
    void Terminate() noexcept;
    // Waits for the worker to end (returns at once when it never started).
    void WaitFor();
    void TerminateAndWait() {
        Terminate();
        WaitFor();
    }

    bool Terminated() const noexcept { return FTerminated.load(); }
    bool Done() const noexcept { return FDone.load(std::memory_order_acquire); }
    bool Success() const noexcept { return Done() && FResult == wfrSuccess; }
    // wfrRunning until Done().
    TWeblistFetchResult Result() const noexcept { return Done() ? FResult : wfrRunning; }
    std::size_t EntriesRead() const noexcept { return FEntriesRead.load(); }

    // The fetched list, only once the thread is done and succeeded; the caller owns it. nullptr
    // otherwise, and on a second call.
    std::unique_ptr<TWeblistList> TakeList();

private:
    void Execute();
    TWeblistFetchResult Fetch();
    void Finish(TWeblistFetchResult result);

    const TWeblistFilter FFilter;
    const TDirectoryEndpoint FEndpoint;
    const TWeblistTimeouts FTimeouts;
    const TOnDone FOnDone;
    TTcpClient FTcp;
    // Written by the worker before FDone is set; read by the owner only after Done().
    std::unique_ptr<TWeblistList> FList;
    TWeblistFetchResult FResult = wfrRunning;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FDone{false};
    std::atomic<std::size_t> FEntriesRead{0};
    std::thread FThread;
};

} // namespace qb
