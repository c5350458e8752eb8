#pragma once

// Background web downloads. Each object starts its own thread at construction and never blocks its
// creator; the completion is called on that download thread (the user interface posts it to its own
// thread). Destroying the object cancels the download and waits for the thread, which is quick: the
// transfer ends within one poll slice. A cancelled download calls no completion.
//
// Do not destroy an object from inside its own completion.

#include "base/Exception.h"
#include "web/FastHttp.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qb {

// A download that failed; the status says how.
class EWebGet : public Exception {
public:
    EWebGet(TWebStatus status, const std::string& message) : Exception(message), FStatus(status) {}
    std::string_view ClassName() const noexcept override { return "EWebGet"; }
    TWebStatus Status() const noexcept { return FStatus; }

private:
    TWebStatus FStatus;
};

// The thread of one download: an execute pass, then a status and the done flag.
class TWebThread {
public:
    virtual ~TWebThread();
    TWebThread(const TWebThread&) = delete;
    TWebThread& operator=(const TWebThread&) = delete;

    const std::string& Address() const noexcept { return FAddress; }
    bool Done() const;
    // wsPending until done.
    TWebStatus Status() const;
    // Waits until done; false when the time ran out first.
    bool WaitFor(std::chrono::milliseconds timeout) const;

protected:
    TWebThread(std::string address, THttpLimits limits);
    // Derived constructors call Start last and derived destructors call Stop first, so the thread never
    // sees a half-built or half-destroyed object.
    void Start();
    void Stop() noexcept;
    virtual void Execute() = 0;
    void Finish(TWebStatus status);

    TFastHTTP FHttp;

private:
    std::string FAddress;
    mutable std::mutex FLock;
    mutable std::condition_variable FDoneSignal;
    bool FDone = false;
    TWebStatus FStatus = wsPending;
    std::thread FThread;
};

struct TWebGetResult {
    std::string Address;
    bool Success = false;
    TWebStatus Status = wsPending;
    std::string Text; // the response body when Success
};

// Limits for text downloads: the blacklist is small; a megabyte is far beyond any real one.
THttpLimits WebTextLimits();

// GET of one address into text.
class TWebGet final : public TWebThread {
public:
    using TCompletion = std::function<void(const TWebGetResult&)>;

    TWebGet(std::string address, TCompletion completion, THttpLimits limits = WebTextLimits());
    ~TWebGet() override;

    // Valid once Done().
    bool Success() const;
    std::string Text() const;

protected:
    void Execute() override;

private:
    TCompletion FCompletion;
    mutable std::mutex FResultLock;
    TWebGetResult FResult;
};

// Largest banner image accepted, in bytes.
inline constexpr std::int64_t MaxImageSize = 51200;

// ".jpg" for "image/jpeg" and "image/jpg", ".png" for "image/png" (any letter case, parameters after ";"
// ignored); "" for any other type.
std::string ImageExtensionForContentType(std::string_view contentType);

struct TImageWebGetResult {
    std::string Address;
    std::vector<std::uint8_t> Image;
    std::string Extension; // ".jpg" or ".png"
};

THttpLimits WebImageLimits();

// HEAD, then GET of one banner image. The completion runs only for a complete image of an accepted type
// and size; every other end is the status (network and server faults are also logged).
class TImageWebGet final : public TWebThread {
public:
    using TCompletion = std::function<void(const TImageWebGetResult&)>;

    TImageWebGet(std::string address, TCompletion completion, THttpLimits limits = WebImageLimits());
    ~TImageWebGet() override;

protected:
    void Execute() override;

private:
    TCompletion FCompletion;
};

} // namespace qb
