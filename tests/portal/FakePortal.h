#pragma once

// A stand-in for the desktop's global-shortcut portal on a private session bus: it records the sessions and
// the shortcuts bound, answers through Request objects as the real one does, and emits Activated and
// Deactivated when the test says so. Also the private bus itself (dbus-daemon --session).

#include "portal/PortalTypes.h"
#include "tests/support/ChildProcess.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <map>
#include <memory>
#include <vector>

namespace qb::testing {

// A private session bus for one test.
class TPrivateBus {
public:
    // Empty Address() when dbus-daemon did not start; Why() says why.
    TPrivateBus();
    ~TPrivateBus();
    const QString& Address() const noexcept { return FAddress; }
    const std::string& Why() const noexcept { return FWhy; }
    // A new connection of this process to the bus, under a name of its own.
    QDBusConnection Connect(const QString& name);

private:
    std::unique_ptr<TChildProcess> FDaemon;
    QString FAddress;
    std::string FWhy;
    std::vector<QString> FConnections;
};

class TFakePortal final : public QDBusVirtualObject {
public:
    // How it answers.
    bool OffersShortcuts = true; // the GlobalShortcuts interface exists (its version property answers)
    unsigned Version = 1;
    unsigned CreateResponse = 0; // 0 granted, 1 cancelled, 2 refused
    unsigned BindResponse = 0;
    std::map<QString, QString> Triggers; // id -> what the desktop reports as its trigger

    // What it saw.
    int SessionsCreated = 0;
    int SessionsClosed = 0;
    int ConfigureCalls = 0;
    // The app ids registered, and how many portal calls came before the first registration.
    std::vector<QString> AppIds;
    int CallsBeforeRegistering = 0;
    bool HasRegistry = true;
    portal::TShortcutList Bound; // of the last BindShortcuts
    QString Session;             // the last session handle

    // Takes the portal's name on `bus`.
    explicit TFakePortal(QDBusConnection bus);
    ~TFakePortal() override;
    bool Registered() const noexcept { return FRegistered; }

    void Activate(const QString& id) { Emit("Activated", id); }
    void Deactivate(const QString& id) { Emit("Deactivated", id); }
    // The user changed a trigger in the desktop's settings.
    void ChangeTrigger(const QString& id, const QString& trigger);
    // The portal leaves the bus.
    void Vanish();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void Emit(const char* signal, const QString& id);
    void Respond(const QDBusMessage& call, const QString& token, unsigned code, const QVariantMap& results);
    portal::TShortcutList WithTriggers(const portal::TShortcutList& shortcuts) const;

    QDBusConnection FBus;
    bool FRegistered = false;
    int FSerial = 0;
};

} // namespace qb::testing
