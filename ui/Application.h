#pragma once

// The desktop client's application object: an error that escapes an event handler reaches the main window's
// application-wide error handler instead of ending the program.

#include <QApplication>
#include <functional>
#include <string>

namespace qb {

class TApplication final : public QApplication {
public:
    using TErrorHandler = std::function<void(const std::exception& e)>;

    TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    void SetErrorHandler(TErrorHandler handler) { FHandler = std::move(handler); }
    bool notify(QObject* receiver, QEvent* event) override;

private:
    TErrorHandler FHandler;
};

} // namespace qb
