/*
 * Runs one fetch of the server list on its own thread and works out which directory to ask. Resume
 * starts Execute, which runs Fetch: connect, send the filter, then feed each received chunk to a
 * TWeblistReplyParser. Execute then calls Finish, which records the result, sets FDone and calls
 * the completion callback. Terminate sets a flag and cancels the socket, so a pending wait can
 * return tcpCancelled, which Fetch maps to wfrTerminated. FList and FResult are written before
 * FDone's release store, so an owner that sees Done() may read them.
 */
#include "directory/WeblistThread.h"

#include "base/LogFile.h"
#include "directory/WeblistReply.h"
#include "platform/UdpSocket.h"

#include <array>
#include <cstdlib>

namespace qb {

namespace {

constexpr std::string_view LogSource = "TWeblistThread.Execute";

} // namespace

std::optional<TDirectoryEndpoint> ParseDirectoryEndpoint(std::string_view text) {
    TDirectoryEndpoint endpoint;
    // The port falls back to DirectoryPort when the text has none; an empty host or port 0 is
    // refused, so "host:0" gives nullopt.
    if (text.empty() || !SplitHostPort(text, endpoint.Host, endpoint.Port, DirectoryPort) || endpoint.Host.empty() ||
        endpoint.Port == 0)
        return std::nullopt;
    return endpoint;
}

TDirectoryEndpoint DirectoryEndpoint() {
    const char* setting = std::getenv("QUILLBACK_DIRECTORY");
    // Unset or empty gives the defaults from TDirectoryEndpoint's initializers, without a warning.
    if (setting == nullptr || *setting == '\0') return {};
    if (auto endpoint = ParseDirectoryEndpoint(setting)) return *endpoint;
    Log(lvWarning, lcAll, "DirectoryEndpoint",
        std::string("QUILLBACK_DIRECTORY is not host:port (") + setting + "), using the local directory");
    return {};
}

std::string_view WeblistFetchResultText(TWeblistFetchResult result) noexcept {
    switch (result) {
    case wfrRunning:
        return "running";
    case wfrSuccess:
        return "success";
    case wfrConnectFailed:
        return "connection failed";
    case wfrConnectTimeout:
        return "connect timed out";
    case wfrSendFailed:
        return "sending the request failed";
    case wfrReadTimeout:
        return "read timed out";
    case wfrShortRead:
        return "connection closed before the end of the list";
    case wfrBadLength:
        return "bad entry length";
    case wfrTooLong:
        return "too many entries";
    case wfrTerminated:
        return "terminated";
    case wfrError:
        return "error";
    }
    return "?";
}

TWeblistThread::TWeblistThread(TWeblistFilter filter, TDirectoryEndpoint endpoint, TWeblistTimeouts timeouts,
                               TOnDone onDone)
    : FFilter(std::move(filter)), FEndpoint(std::move(endpoint)), FTimeouts(timeouts), FOnDone(std::move(onDone)) {}

TWeblistThread::~TWeblistThread() {
    TerminateAndWait();
}

void TWeblistThread::Resume() {
    // Starts once only: not while a thread object is joinable, and not after the fetch has
    // finished.
    if (!FThread.joinable() && !Done()) FThread = std::thread([this] { Execute(); });
}

void TWeblistThread::Terminate() noexcept {
    FTerminated = true;
    FTcp.Cancel();
}

void TWeblistThread::WaitFor() {
    // A call on the worker itself, such as from the completion callback, returns without joining,
    // since a thread cannot join itself.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

std::unique_ptr<TWeblistList> TWeblistThread::TakeList() {
    if (!Success()) return nullptr;
    return std::move(FList);
}

void TWeblistThread::Execute() {
    TWeblistFetchResult result = wfrError;
    try {
        result = Fetch();
    } catch (const std::exception& e) {
        LogException(LogSource, e);
        FList.reset();
        result = wfrError;
    }
    // The socket is closed on every path, including after an exception, before the result is
    // published.
    FTcp.Close();
    if (result != wfrSuccess) {
        FList.reset();
        // A stop asked for by the owner is logged only at debug level; every other failure is a
        // warning.
        Log(result == wfrTerminated ? lvDebug : lvWarning, lcAll, LogSource,
            "server list from " + FEndpoint.Host + ":" + std::to_string(FEndpoint.Port) + ": " +
                std::string(WeblistFetchResultText(result)));
    }
    Finish(result);
}

void TWeblistThread::Finish(TWeblistFetchResult result) {
    FResult = result;
    FDone.store(true, std::memory_order_release);
    if (FOnDone) {
        try {
            // The callback runs after FDone is set, so it already sees Done() true; an exception
            // it throws is logged and goes no further.
            FOnDone();
        } catch (const std::exception& e) {
            LogException(LogSource, e);
        }
    }
}

TWeblistFetchResult TWeblistThread::Fetch() {
    if (Terminated()) return wfrTerminated;
    switch (FTcp.Connect(FEndpoint.Host, FEndpoint.Port, FTimeouts.Connect)) {
    case tcpOk:
        break;
    case tcpTimeout:
        return wfrConnectTimeout;
    case tcpCancelled:
        return wfrTerminated;
    default:
        Log(lvWarning, lcAll, LogSource, FTcp.LastError());
        return wfrConnectFailed;
    }
    switch (FTcp.Send(BuildWeblistRequest(FFilter), FTimeouts.Read)) {
    case tcpOk:
        break;
    case tcpCancelled:
        return wfrTerminated;
    default:
        Log(lvWarning, lcAll, LogSource, FTcp.LastError());
        return wfrSendFailed;
    }

    TWeblistReplyParser parser;
    std::array<std::uint8_t, 4096> buffer{};
    while (parser.State() == wrsReading) {
        // Checked before each receive as well, so a stop asked for between reads ends the loop
        // even without a cancelled wait.
        if (Terminated()) return wfrTerminated;
        std::size_t received = 0;
        switch (FTcp.Receive(buffer, received, FTimeouts.Read)) {
        case tcpOk:
            break;
        case tcpTimeout:
            return wfrReadTimeout;
        case tcpCancelled:
            return wfrTerminated;
        case tcpClosed:
            // A close while the parser is still in wrsReading means the final 0 never came.
            return wfrShortRead;
        default:
            Log(lvWarning, lcAll, LogSource, FTcp.LastError());
            return wfrShortRead;
        }
        parser.Feed(ByteSpan(buffer.data(), received));
        // Updated after each chunk, so the owner can show progress while the list is still being
        // read.
        FEntriesRead = parser.Count();
    }
    switch (parser.State()) {
    case wrsComplete:
        break;
    case wrsTooLong:
        return wfrTooLong;
    default:
        return wfrBadLength;
    }
    FList = parser.TakeList();
    Log(lvDebug, lcAll, LogSource, "received " + std::to_string(FList->Count()) + " servers");
    return wfrSuccess;
}

} // namespace qb
