/*
 * Runs a private dbus-daemon for one test and, on a connection to it, answers the calls a client
 * makes to the desktop's global-shortcut portal. TPrivateBus starts the daemon, reads its address
 * from standard output, and hands out named connections that it drops on destruction. TFakePortal
 * takes the portal's name and object tree, answers from its public switches and counts what it
 * sees. Its answers to session and binding requests go through a Request path and a Response
 * signal. Tests drive the Activated, Deactivated and ShortcutsChanged signals by hand.
 */
#include "tests/portal/FakePortal.h"

#include "tests/support/OnPath.h"

#include <QDBusObjectPath>
#include <QDBusVariant>

namespace qb::testing {

using namespace portal;

TPrivateBus::TPrivateBus() {
    // The exact text of FWhy is what the test fixture compares to choose between skipping and
    // failing, so the two must change together.
    const std::filesystem::path daemon = FindOnPath("dbus-daemon");
    if (daemon.empty()) {
        FWhy = "dbus-daemon is not installed";
        return;
    }
    // --nofork keeps the daemon a child that TChildProcess owns, and --print-address=1 puts its
    // address on standard output for the wait below.
    FDaemon = std::make_unique<TChildProcess>(daemon.string(),
                                              std::vector<std::string>{"--session", "--nofork", "--print-address=1"});
    const auto line = FDaemon->WaitForLine({"unix:"});
    if (!line) {
        FWhy = "dbus-daemon did not start: " + FDaemon->Output();
        return;
    }
    FAddress = QString::fromStdString(*line).trimmed();
}

TPrivateBus::~TPrivateBus() {
    for (const QString& name : FConnections)
        QDBusConnection::disconnectFromBus(name);
}

// Each name is recorded so the destructor can disconnect it; Qt returns the existing connection
// for a name already in use, so callers pass distinct names.
QDBusConnection TPrivateBus::Connect(const QString& name) {
    FConnections.push_back(name);
    return QDBusConnection::connectToBus(FAddress, name);
}

TFakePortal::TFakePortal(QDBusConnection bus) : FBus(std::move(bus)) {
    RegisterTypes();
    // SubPath also routes calls on paths below ObjectPath to handleMessage; Registered() is true
    // only when both the object and the name were taken.
    FRegistered = FBus.registerVirtualObject(QLatin1String(ObjectPath), this, QDBusConnection::SubPath) &&
                  FBus.registerService(QLatin1String(Service));
}

TFakePortal::~TFakePortal() {
    FBus.unregisterObject(QLatin1String(ObjectPath), QDBusConnection::UnregisterTree);
    FBus.unregisterService(QLatin1String(Service));
}

// Only the name goes; the object stays registered, but clients watching the service see it leave.
void TFakePortal::Vanish() {
    FBus.unregisterService(QLatin1String(Service));
}

QString TFakePortal::introspect(const QString&) const {
    return {};
}

void TFakePortal::Respond(const QDBusMessage& call, const QString& token, unsigned code, const QVariantMap& results) {
    const QString path = RequestPath(call.service(), token);
    // The call is answered at once with the Request path built from the caller's name and the
    // token. The outcome follows as a Response signal sent to that caller alone; code 0 grants,
    // and only then carries results.
    FBus.send(call.createReply(QVariant::fromValue(QDBusObjectPath(path))));
    QDBusMessage response =
        QDBusMessage::createTargetedSignal(call.service(), path, QLatin1String(RequestInterface), "Response");
    response << code << results;
    FBus.send(response);
}

TShortcutList TFakePortal::WithTriggers(const TShortcutList& shortcuts) const {
    TShortcutList out;
    for (const TShortcutEntry& entry : shortcuts) {
        TShortcutEntry reported = entry;
        const auto trigger = Triggers.find(entry.Id);
        reported.Options[QStringLiteral("trigger_description")] =
            trigger == Triggers.end() ? QString() : trigger->second;
        out.push_back(reported);
    }
    return out;
}

bool TFakePortal::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    if (message.interface() == QLatin1String(RegistryInterface) && member == "Register" && HasRegistry) {
        AppIds.push_back(args.value(0).toString());
        FBus.send(message.createReply());
        return true;
    }
    // Register is checked first and never counted; every other message before the first app id
    // adds to the count, even one left unhandled. With HasRegistry off, Register falls through
    // unhandled.
    if (AppIds.empty()) ++CallsBeforeRegistering;
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == "Get") {
        if (!OffersShortcuts || args.value(0).toString() != QLatin1String(ShortcutsInterface)) {
            FBus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                                               QStringLiteral("No such interface")));
            return true;
        }
        // Any property of the shortcuts interface answers with Version, wrapped in a variant as
        // Properties.Get returns it.
        FBus.send(message.createReply(QVariant::fromValue(QDBusVariant(Version))));
        return true;
    }
    if (message.interface() == QLatin1String(SessionInterface) && member == "Close") {
        ++SessionsClosed;
        // Only a close of the current session clears Session, so a late close of an older one
        // keeps the newer handle.
        if (message.path() == Session) Session.clear();
        FBus.send(message.createReply());
        return true;
    }
    if (message.interface() != QLatin1String(ShortcutsInterface) || !OffersShortcuts) return false;
    if (member == "CreateSession") {
        const QVariantMap options = qdbus_cast<QVariantMap>(args.value(0));
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        ++SessionsCreated;
        QVariantMap results;
        if (CreateResponse == 0) {
            Session = HandlePath("session", message.service(),
                                 options.value(QStringLiteral("session_handle_token")).toString());
            results[QStringLiteral("session_handle")] = Session;
        }
        Respond(message, token, CreateResponse, results);
        return true;
    }
    if (member == "BindShortcuts") {
        // The list is the second argument and the options are the fourth; Bound is recorded even
        // when the binding is then refused.
        Bound = qdbus_cast<TShortcutList>(args.value(1));
        const QVariantMap options = qdbus_cast<QVariantMap>(args.value(3));
        QVariantMap results;
        if (BindResponse == 0) results[QStringLiteral("shortcuts")] = QVariant::fromValue(WithTriggers(Bound));
        Respond(message, options.value(QStringLiteral("handle_token")).toString(), BindResponse, results);
        return true;
    }
    if (member == "ConfigureShortcuts" && Version >= 2) {
        ++ConfigureCalls;
        FBus.send(message.createReply());
        return true;
    }
    return false;
}

void TFakePortal::Emit(const char* signal, const QString& id) {
    QDBusMessage message =
        QDBusMessage::createSignal(QLatin1String(ObjectPath), QLatin1String(ShortcutsInterface), signal);
    // Arguments: the current session handle, the id, a counter rising by one per signal from 1,
    // and empty options; the signal is broadcast, not targeted.
    message << QVariant::fromValue(QDBusObjectPath(Session)) << id << qulonglong(++FSerial) << QVariantMap();
    FBus.send(message);
}

void TFakePortal::ChangeTrigger(const QString& id, const QString& trigger) {
    Triggers[id] = trigger;
    QDBusMessage message =
        QDBusMessage::createSignal(QLatin1String(ObjectPath), QLatin1String(ShortcutsInterface), "ShortcutsChanged");
    message << QVariant::fromValue(QDBusObjectPath(Session)) << QVariant::fromValue(WithTriggers(Bound));
    FBus.send(message);
}

} // namespace qb::testing
