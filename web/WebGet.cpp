/*
 * Runs each download on its own thread. TWebThread owns the thread, the HTTP client, and a done
 * flag with its status, guarded by a mutex and a condition variable; TWebGet and TImageWebGet
 * supply the Execute pass. Each derived constructor ends with Start, and each destructor begins
 * with Stop, which cancels the transfer before joining. Execute fills a result, calls Finish to
 * publish the status and wake waiters, and calls the completion last, since the completion may
 * destroy the object.
 */
#include "web/WebGet.h"

#include "base/AsciiText.h"
#include "base/LogFile.h"

#include <algorithm>
#include <cctype>

namespace qb {

TWebThread::TWebThread(std::string address, THttpLimits limits) : FHttp(limits), FAddress(std::move(address)) {}

TWebThread::~TWebThread() {
    Stop();
}

void TWebThread::Start() {
    // An exception escaping a thread function would terminate the program; catching it here still
    // marks the download done, as wsNetworkError.
    FThread = std::thread([this] {
        try {
            Execute();
        } catch (const std::exception& e) {
            LogException("TWebThread.Execute", e);
            Finish(wsNetworkError);
        }
    });
}

void TWebThread::Stop() noexcept {
    // Cancelling before the join lets a running request end quickly instead of the join waiting
    // out the whole transfer.
    FHttp.Cancel();
    if (!FThread.joinable()) return;
    if (FThread.get_id() == std::this_thread::get_id())
        FThread.detach(); // destroyed from its own completion: the thread touches nothing after it
    else
        FThread.join();
}

void TWebThread::Finish(TWebStatus status) {
    std::lock_guard lock(FLock);
    // Status and flag change under one lock, so a reader never sees done with a stale wsPending
    // status.
    FStatus = status;
    FDone = true;
    FDoneSignal.notify_all();
}

bool TWebThread::Done() const {
    std::lock_guard lock(FLock);
    return FDone;
}

TWebStatus TWebThread::Status() const {
    std::lock_guard lock(FLock);
    return FStatus;
}

bool TWebThread::WaitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(FLock);
    // The predicate returns at once when Finish already ran before the wait, and it ignores
    // spurious wakeups.
    return FDoneSignal.wait_for(lock, timeout, [this] { return FDone; });
}

// ---- TWebGet ----

THttpLimits WebTextLimits() {
    return THttpLimits{};
}

TWebGet::TWebGet(std::string address, TCompletion completion, THttpLimits limits)
    : TWebThread(std::move(address), limits), FCompletion(std::move(completion)) {
    FResult.Address = Address();
    Start();
}

TWebGet::~TWebGet() {
    Stop();
}

bool TWebGet::Success() const {
    std::lock_guard lock(FResultLock);
    return FResult.Success;
}

std::string TWebGet::Text() const {
    std::lock_guard lock(FResultLock);
    return FResult.Text;
}

void TWebGet::Execute() {
    THttpReply reply = FHttp.Request(THttpMethod::Get, Address());
    TWebGetResult result;
    {
        std::lock_guard lock(FResultLock);
        FResult.Status = reply.Status;
        FResult.Success = reply.Status == wsOk;
        if (FResult.Success) FResult.Text = std::move(reply.Body);
        // The completion gets this copy, taken under the lock, so it runs without holding
        // FResultLock; a failed download leaves Text empty.
        result = FResult;
    }
    if (reply.Status != wsOk && reply.Status != wsCancelled)
        LogException("TWebGet.Execute", EWebGet(reply.Status, Address() + ": " + reply.ErrorText));
    // The completion is moved out first: it may destroy this object.
    TCompletion completion = reply.Status == wsCancelled ? TCompletion{} : std::move(FCompletion);
    Finish(reply.Status);
    if (completion) completion(result);
}

// ---- TImageWebGet ----

std::string ImageExtensionForContentType(std::string_view contentType) {
    // For example, "Image/JPEG; q=1" becomes "Image/JPEG", then trimmed and lowered to
    // "image/jpeg", giving ".jpg". Without a ";", find returns npos and the whole string is kept.
    const std::string type = LowerAscii(Trim(contentType.substr(0, contentType.find(';')), TBlanks::SpaceTab));
    if (type == "image/jpeg" || type == "image/jpg") return ".jpg";
    if (type == "image/png") return ".png";
    return {};
}

THttpLimits WebImageLimits() {
    THttpLimits limits;
    limits.MaxBodySize = static_cast<std::size_t>(MaxImageSize);
    return limits;
}

TImageWebGet::TImageWebGet(std::string address, TCompletion completion, THttpLimits limits)
    : TWebThread(std::move(address), limits), FCompletion(std::move(completion)) {
    Start();
}

TImageWebGet::~TImageWebGet() {
    Stop();
}

void TImageWebGet::Execute() {
    TImageWebGetResult result;
    try {
        THttpReply head = FHttp.Request(THttpMethod::Head, Address());
        if (head.Status != wsOk) throw EWebGet(head.Status, Address() + ": " + head.ErrorText);
        // Lengths below 1 or above 51200 end with wsBadLength before any GET is sent.
        if (head.ContentLength < 1 || head.ContentLength > MaxImageSize) return Finish(wsBadLength);
        result.Extension = ImageExtensionForContentType(head.ContentType);
        if (result.Extension.empty()) return Finish(wsWrongType);

        THttpReply get = FHttp.Request(THttpMethod::Get, Address());
        if (get.Status != wsOk) throw EWebGet(get.Status, Address() + ": " + get.ErrorText);
        result.Address = Address();
        result.Image.assign(get.Body.begin(), get.Body.end());
    } catch (const EWebGet& e) {
        if (e.Status() != wsCancelled) LogException("TImageWebGet.Execute", e);
        return Finish(e.Status());
    }
    // Moved out before Finish, because once Done() is true the owner may destroy this object.
    TCompletion completion = std::move(FCompletion);
    Finish(wsOk);
    if (completion) completion(result);
}

} // namespace qb
