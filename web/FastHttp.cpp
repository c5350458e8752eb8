/*
 * Runs one HTTP GET or HEAD through a libcurl multi handle owned by each TFastHTTP, so the calling
 * thread can check cancellation, silence and the overall limit between short polls. Request sets
 * up an easy handle whose callbacks fill a TTransfer with the body, an overflow flag and the last
 * activity time. It then alternates curl_multi_perform and curl_multi_poll until curl finishes or
 * the loop gives up, reads the status, length and type from the handle and maps the outcome to a
 * TWebStatus. Cancel sets an atomic flag and wakes the poll from any thread.
 */
#include "web/FastHttp.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <mutex>

namespace qb {

namespace {

using TSteady = std::chrono::steady_clock;

// The version the web hosts see; the same numbers the client reports at login.
constexpr std::array<int, 4> UserAgentVersion{2, 0, 33, 7};
// Longest wait inside one poll, so the silence and overall limits are checked often enough.
constexpr int PollSliceMs = 50;

void GlobalInit() {
    static std::once_flag once;
    // call_once keeps global setup to a single run even when several TFastHTTP objects are built
    // at the same time on different threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TEasyDeleter {
    // Lets every return path of Request, including the early ones, release the easy handle.
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
using TEasyHandle = std::unique_ptr<CURL, TEasyDeleter>;

// What the callbacks collect while curl runs the exchange on this thread.
struct TTransfer {
    std::string Body;
    std::size_t MaxBody = 0;
    bool Overflow = false;
    // Written by both callbacks and compared with the read limit by Request's loop.
    TSteady::time_point LastActivity;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<TTransfer*>(user);
    const std::size_t bytes = size * count;
    transfer->LastActivity = TSteady::now();
    // Written as a subtraction because Body never exceeds MaxBody, so this cannot wrap. Example:
    // cap 1048576, 1048000 held, 1000 arriving, 576 left: overflow.
    if (bytes > transfer->MaxBody - transfer->Body.size()) {
        transfer->Overflow = true;
        return 0; // anything short of `bytes` makes curl stop with a write error
    }
    transfer->Body.append(data, bytes);
    return bytes;
}

std::size_t OnHeader(char*, std::size_t size, std::size_t count, void* user) {
    // Header bytes count as activity too, so a reply still sending headers does not hit the read
    // limit.
    static_cast<TTransfer*>(user)->LastActivity = TSteady::now();
    return size * count;
}

TWebStatus StatusForCurlCode(CURLcode code, bool overflow) {
    switch (code) {
    case CURLE_OK:
        return wsOk;
    case CURLE_WRITE_ERROR:
        // A write error without the overflow flag did not come from the cap, so it counts as a
        // network fault.
        return overflow ? wsTooLarge : wsNetworkError;
    // Raised through CURLOPT_MAXFILESIZE_LARGE when the announced length exceeds the cap.
    case CURLE_FILESIZE_EXCEEDED:
        return wsTooLarge;
    case CURLE_OPERATION_TIMEDOUT:
        return wsTimeout;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return wsBadAddress;
    default:
        return wsNetworkError;
    }
}

} // namespace

struct TFastHTTP::TCurlMulti {
    CURLM* Handle = nullptr;
    // curl_multi_init may yield null; Request checks for that and reports wsNetworkError.
    TCurlMulti() : Handle(curl_multi_init()) {}
    ~TCurlMulti() {
        if (Handle != nullptr) curl_multi_cleanup(Handle);
    }
    TCurlMulti(const TCurlMulti&) = delete;
    TCurlMulti& operator=(const TCurlMulti&) = delete;
};

std::string_view WebStatusName(TWebStatus status) noexcept {
    static constexpr std::array<std::string_view, 11> names{
        "wsPending", "wsOk",          "wsHttpStatus",   "wsBadLength",  "wsWrongType", "wsTooLarge",
        "wsTimeout", "wsNeverEnding", "wsNetworkError", "wsBadAddress", "wsCancelled"};
    // Indexed by the enum value, so the table order must follow the enum numbering 0 to 10.
    return status < names.size() ? names[status] : std::string_view{};
}

std::string DefaultUserAgent() {
    char text[64];
    std::snprintf(text, sizeof text, "QbClient v%d.%d.%d.%d", UserAgentVersion[0], UserAgentVersion[1],
                  UserAgentVersion[2], UserAgentVersion[3]);
    return text;
}

TFastHTTP::TFastHTTP(THttpLimits limits, std::string userAgent)
    : FLimits(limits), FUserAgent(std::move(userAgent)), FMulti((GlobalInit(), std::make_unique<TCurlMulti>())) {}

TFastHTTP::~TFastHTTP() = default;

void TFastHTTP::Cancel() noexcept {
    // The release store pairs with the acquire load in Cancelled. The wakeup makes a blocked
    // curl_multi_poll return at once, so the loop sees the flag without waiting out the slice.
    FCancelled.store(true, std::memory_order_release);
    if (FMulti->Handle != nullptr) curl_multi_wakeup(FMulti->Handle);
}

THttpReply TFastHTTP::Request(THttpMethod method, const std::string& address) {
    THttpReply reply;
    // Nothing here clears the flag, so after Cancel every Request ends here.
    if (Cancelled()) {
        reply.Status = wsCancelled;
        return reply;
    }
    TEasyHandle easy(curl_easy_init());
    if (!easy || FMulti->Handle == nullptr) {
        reply.Status = wsNetworkError;
        reply.ErrorText = "curl could not be initialised";
        return reply;
    }
    TTransfer transfer;
    transfer.MaxBody = FLimits.MaxBodySize;
    // Zero-filled so an empty first byte later shows that curl left no message.
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, address.c_str());
    // Addresses come from servers and the network: nothing but plain web downloads.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // With redirects off, a 3xx reply ends as wsHttpStatus.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Stops curl from using signals, which a download thread must not receive. The read and
    // overall limits are not given to curl; the loop below enforces them.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, FUserAgent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FLimits.ConnectTimeoutMs));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer.data());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    if (method == THttpMethod::Head)
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    else // refuses an announced length beyond the cap before any of the body is read
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(FLimits.MaxBodySize));

    CURLM* multi = FMulti->Handle;
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
        reply.Status = wsNetworkError;
        reply.ErrorText = "curl_multi_add_handle failed";
        return reply;
    }
    const auto start = TSteady::now();
    // Silence is counted from the start, so the connect phase also counts against the read limit.
    transfer.LastActivity = start;
    const auto readLimit = std::chrono::milliseconds(FLimits.ReadTimeoutMs);
    const auto totalLimit = std::chrono::milliseconds(FLimits.TotalTimeoutMs);

    CURLcode result = CURLE_OK;
    TWebStatus ownEnd = wsPending; // set when this loop, not curl, ends the exchange
    for (;;) {
        int running = 0;
        if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
            ownEnd = wsNetworkError;
            reply.ErrorText = curl_multi_strerror(mc);
            break;
        }
        // curl is finished. The result stays CURLE_COULDNT_CONNECT unless a CURLMSG_DONE message
        // for this handle is found in the queue.
        if (running == 0) {
            int queued = 0;
            result = CURLE_COULDNT_CONNECT;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
            break;
        }
        if (Cancelled()) {
            ownEnd = wsCancelled;
            break;
        }
        const auto now = TSteady::now();
        // Example: read limit 30000 ms, last byte at 10 s, check at 40.05 s: wsTimeout.
        if (now - transfer.LastActivity > readLimit) {
            ownEnd = wsTimeout;
            reply.ErrorText = "Read timed out";
            break;
        }
        if (now - start > totalLimit) {
            ownEnd = wsNeverEnding;
            reply.ErrorText = "The reply did not end in time";
            break;
        }
        // Waits at most one slice and returns earlier on socket activity or a Cancel wakeup.
        curl_multi_poll(multi, nullptr, 0, PollSliceMs, nullptr);
    }
    // Every way out of the loop passes here, so the handle is never left in the multi handle.
    curl_multi_remove_handle(multi, e);

    long httpStatus = 0;
    // Stays 0 when no status line arrived.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &httpStatus);
    reply.HttpStatus = httpStatus;
    curl_off_t length = -1;
    // curl reports -1 when no length was announced.
    if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        reply.ContentLength = static_cast<std::int64_t>(length);
    const char* type = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) reply.ContentType = type;

    // An end chosen by the loop takes precedence over curl's result, and whatever body has arrived
    // is dropped.
    if (ownEnd != wsPending) {
        reply.Status = ownEnd;
        return reply;
    }
    reply.Status = StatusForCurlCode(result, transfer.Overflow);
    if (reply.Status != wsOk) {
        // curl's detailed message is preferred over the generic text for the code.
        reply.ErrorText = errorBuffer[0] != '\0' ? errorBuffer.data() : curl_easy_strerror(result);
        if (reply.Status == wsTooLarge)
            reply.ErrorText = "The reply is larger than " + std::to_string(transfer.MaxBody);
        return reply;
    }
    // Any status other than 200 fails, including 204 and HEAD replies with other codes.
    if (httpStatus != 200) {
        reply.Status = wsHttpStatus;
        reply.ErrorText = "HTTP/1.1 " + std::to_string(httpStatus);
        return reply;
    }
    // HEAD leaves Body empty because CURLOPT_NOBODY stops curl from fetching a body.
    reply.Body = std::move(transfer.Body);
    return reply;
}

} // namespace qb
