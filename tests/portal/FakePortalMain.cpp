// The stand-in portal on the session bus of the environment, for trying the client by hand:
// DBUS_SESSION_BUS_ADDRESS=... qb_fake_portal. Push-to-talk is reported triggered by Ctrl+Alt+T; typing
// "down ID" or "up ID" on standard input reports shortcut ID held or let go.

#include "tests/portal/FakePortal.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qb::testing::TFakePortal portal(QDBusConnection::sessionBus());
    if (!portal.Registered()) {
        std::fprintf(stderr, "qb_fake_portal: the portal's name is taken or there is no session bus\n");
        return 1;
    }
    portal.Version = 2;
    portal.Triggers["push-to-talk"] = "Ctrl+Alt+T";
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string verb, id;
        if (!(std::cin >> verb >> id)) {
            app.quit();
            return;
        }
        if (verb == "down") portal.Activate(QString::fromStdString(id));
        if (verb == "up") portal.Deactivate(QString::fromStdString(id));
        std::printf("bound %lld, sessions %d\n", static_cast<long long>(portal.Bound.size()), portal.SessionsCreated);
        std::fflush(stdout);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
