#pragma once

// Runs the input threads' hand-overs (hot-key reports, remote commands) on the GUI thread. A reporting thread
// waits until its task has run, unless the dispatcher is dropping: then waiting tasks are abandoned unrun and new
// ones return at once. The GUI thread drops while it destroys or replaces an object whose thread may be waiting
// here, since joining that thread would otherwise wait for a task that only the blocked GUI thread could run.
//
// Threading: RunSync from any thread (run directly on the GUI thread); drops on the GUI thread.

#include "input/UiDispatcher.h"

#include <QObject>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace qb {

class TGuiDispatcher final : public IUiDispatcher {
public:
    // Tasks run in `context`'s thread, the GUI thread; the context must outlive the dispatcher's users.
    explicit TGuiDispatcher(QObject* context) : FContext(context) {}
    ~TGuiDispatcher() override;

    void RunSync(const std::function<void()>& task) override;
    void BeginDrop() override;
    void EndDrop() noexcept override;

private:
    struct TState {
        std::mutex Lock;
        std::condition_variable Changed;
        int DropDepth = 0;
        std::uint64_t Generation = 0; // advanced by every drop, so waits from before it end
    };

    QObject* FContext;
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};

} // namespace qb
