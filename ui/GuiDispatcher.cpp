/*
 * Carries a task from any thread to the context's thread and blocks until it has run. RunSync
 * queues a lambda and waits on the shared state's condition variable. The wait ends when the
 * lambda marks the call done, or when a drop advances Generation. The state is held by shared
 * pointer, so a lambda still queued after the dispatcher is destroyed can lock it. BeginDrop and
 * EndDrop nest through DropDepth; the destructor raises it for good.
 */
#include "ui/GuiDispatcher.h"

#include <QMetaObject>
#include <QThread>

namespace qb {

TGuiDispatcher::~TGuiDispatcher() {
    // Nobody may wait on a dispatcher that is gone.
    std::lock_guard lock(FState->Lock);
    ++FState->DropDepth;
    ++FState->Generation;
    FState->Changed.notify_all();
}

void TGuiDispatcher::RunSync(const std::function<void()>& task) {
    if (QThread::currentThread() == FContext->thread()) {
        task();
        return;
    }
    struct TCall {
        std::function<void()> Task;
        bool Done = false;
        bool Abandoned = false;
    };
    auto call = std::make_shared<TCall>();
    call->Task = task;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(FState->Lock);
        // While a drop is in progress the task is not queued at all, so the caller returns at once
        // without it having run.
        if (FState->DropDepth > 0) return;
        generation = FState->Generation;
    }
    std::shared_ptr<TState> state = FState;
    QMetaObject::invokeMethod(
        FContext,
        [state, call] {
            {
                std::lock_guard lock(state->Lock);
                // Checked under the lock that the waiter sets Abandoned under, so a task whose
                // waiter has already left is never started.
                if (call->Abandoned) return;
            }
            call->Task();
            std::lock_guard lock(state->Lock);
            call->Done = true;
            state->Changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(state->Lock);
    // Example: the waiter records generation 3 and BeginDrop makes it 4, so the predicate holds
    // with Done still false.
    state->Changed.wait(lock, [&] { return call->Done || state->Generation != generation; });
    // Set before the lock is released, so a lambda that runs later finds it and skips the task.
    if (!call->Done) call->Abandoned = true;
}

void TGuiDispatcher::BeginDrop() {
    std::lock_guard lock(FState->Lock);
    ++FState->DropDepth;
    ++FState->Generation;
    FState->Changed.notify_all();
}

void TGuiDispatcher::EndDrop() noexcept {
    std::lock_guard lock(FState->Lock);
    --FState->DropDepth;
}

} // namespace qb
