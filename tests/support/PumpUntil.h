#pragma once

// Waiting on a Qt thread: the event loop runs meanwhile, so that the timers and queued calls under test fire.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <functional>

namespace qb::testing {

// Runs the event loop until `done` holds (true) or `timeoutMs` passed (false).
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

} // namespace qb::testing
