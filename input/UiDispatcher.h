#pragma once

// The hand-over from input threads to the thread that owns the hot-key engine. Interceptors and the headset
// reader never touch the engine themselves: every change is passed by a synchronous call and the reporting
// thread waits until it has been handled, so the engine needs no lock.
//
// The desktop client implements it on its GUI thread; headless programs and tests use TSerialDispatcher.

#include <functional>
#include <mutex>

namespace qb {

class IUiDispatcher {
public:
    virtual ~IUiDispatcher();
    // Runs `task` on the engine's thread and returns when it has run. Must not be called from that thread
    // while it waits for the caller (the caller would wait for itself).
    virtual void RunSync(const std::function<void()>& task) = 0;

    // While a drop is held, tasks are dropped: callers waiting in RunSync return without their task having run
    // and new calls return at once. The engine's thread holds one while it destroys an object whose thread may
    // be waiting in RunSync, since joining that thread would wait for a task only the joining thread could run.
    // Drops nest. A dispatcher that runs tasks on the caller's thread has nothing to drop.
    virtual void BeginDrop() {}
    virtual void EndDrop() noexcept {}

    class TDropScope {
    public:
        explicit TDropScope(IUiDispatcher& dispatcher) : FDispatcher(dispatcher) { FDispatcher.BeginDrop(); }
        ~TDropScope() { FDispatcher.EndDrop(); }
        TDropScope(const TDropScope&) = delete;
        TDropScope& operator=(const TDropScope&) = delete;

    private:
        IUiDispatcher& FDispatcher;
    };
};

// Runs each task at once on the calling thread, one at a time: the engine then lives on whichever input
// thread reports, serialised by a lock.
class TSerialDispatcher final : public IUiDispatcher {
public:
    void RunSync(const std::function<void()>& task) override {
        std::lock_guard lock(FLock);
        task();
    }

private:
    std::recursive_mutex FLock;
};

} // namespace qb
