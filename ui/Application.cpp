/*
 * Catches standard exceptions thrown during Qt event delivery, passing them to the set handler or
 * else to the log, and reports the event unhandled.
 */
#include "ui/Application.h"

#include "base/LogFile.h"

namespace qb {

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        if (FHandler)
            FHandler(e);
        else
            LogException("TMainForm.ApplicationEvents1Exception", e);
    }
    return false;
}

} // namespace qb
