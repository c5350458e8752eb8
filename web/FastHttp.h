#pragma once

// The HTTP client under the web downloads: one GET or HEAD at a time over libcurl, http and https only,
// no redirects, with a connect time-out, a read (silence) time-out, an overall limit and a body cap, so a
// slow, endless or oversized reply ends with a status instead of hanging or filling memory.
//
// Threading: Request runs on the calling thread (a download thread); Cancel may be called from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qb {

// How one download ended.
enum TWebStatus : std::uint8_t {
    wsPending = 0,     // not finished yet
    wsOk = 1,          // status 200 and the whole reply
    wsHttpStatus = 2,  // the server answered with another status
    wsBadLength = 3,   // announced length outside what is accepted (or none)
    wsWrongType = 4,   // content type not accepted
    wsTooLarge = 5,    // reply longer than the cap
    wsTimeout = 6,     // no connection in time, or silence longer than the read time-out
    wsNeverEnding = 7, // the reply was still coming at the overall limit
    wsNetworkError = 8,
    wsBadAddress = 9, // not an http or https address
    wsCancelled = 10,
};

// "wsOk", "wsTimeout", ...; "" outside the table.
std::string_view WebStatusName(TWebStatus status) noexcept;

struct THttpLimits {
    int ConnectTimeoutMs = 5000;
    int ReadTimeoutMs = 30000;   // longest silence from the server
    int TotalTimeoutMs = 120000; // a reply still flowing after this is given up
    std::size_t MaxBodySize = 1024 * 1024;
};

enum class THttpMethod { Get, Head };

struct THttpReply {
    TWebStatus Status = wsPending;
    long HttpStatus = 0;             // 0 when no status line arrived
    std::int64_t ContentLength = -1; // announced length; -1 when the server announced none
    std::string ContentType;         // as sent, "" when none
    std::string Body;                // empty for HEAD and for failures
    std::string ErrorText;           // why it failed, for the log
};

// "QbClient v2.0.33.7"
std::string DefaultUserAgent();

class TFastHTTP {
public:
    explicit TFastHTTP(THttpLimits limits = {}, std::string userAgent = DefaultUserAgent());
    ~TFastHTTP();
    TFastHTTP(const TFastHTTP&) = delete;
    TFastHTTP& operator=(const TFastHTTP&) = delete;

    // Blocks until the exchange ends. Never throws for network or server faults: they are the status.
    THttpReply Request(THttpMethod method, const std::string& address);
    // Ends the running Request (within one poll slice) and every later one with wsCancelled.
    void Cancel() noexcept;
    bool Cancelled() const noexcept { return FCancelled.load(std::memory_order_acquire); }

    const THttpLimits& Limits() const noexcept { return FLimits; }

private:
    struct TCurlMulti;
    THttpLimits FLimits;
    std::string FUserAgent;
    std::atomic<bool> FCancelled{false};
    std::unique_ptr<TCurlMulti> FMulti; // lives as long as the object so Cancel can always wake it
};

} // namespace qb
