/*
 * Drives a global-shortcut session as a chain of asynchronous D-Bus calls. Start registers the app
 * id when there is one. AskVersion reads the interface version and moves to sgIdle. CreateSession
 * and BindShortcuts each go through Request, and OnResponse advances from sgCreating through
 * sgBinding to sgBound. A bind asked for in the middle of a step only sets FBindWanted, and it is
 * taken up when that step ends. Every failure goes through Fail, which runs once and stops all
 * later reporting.
 */
#include "portal/PortalSession.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTimer>
#include <utility>

namespace qb {

using namespace portal;

namespace {

// Reads the results dictionary of a Response: a raw D-Bus argument is demarshalled only when its
// signature is a{sv}, and gives an empty map otherwise; any other variant goes through toMap.
QVariantMap VardictOf(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentSignature() != QLatin1String("a{sv}")) return {};
        return qdbus_cast<QVariantMap>(argument);
    }
    return value.toMap();
}

QString PathOf(const QVariant& value) {
    // Only a value that really holds an object path is unwrapped; strings and everything else go
    // through toString.
    if (value.canConvert<QDBusObjectPath>() && value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

TPortalSession::TPortalSession(const QDBusConnection& bus, TPortalSessionEvents events, QString appId, QObject* parent)
    : QObject(parent), FBus(bus), FEvents(std::move(events)), FAppId(std::move(appId)) {
    RegisterTypes();
    if (!FBus.isConnected()) {
        // Told from the event loop, like every other end: the owner is still being made.
        QTimer::singleShot(0, this, [this] { Fail(QStringLiteral("no D-Bus session bus")); });
        // No watcher or signal is set up in this case, so the session never leaves sgVersion.
        return;
    }
    // When the portal's service unregisters, OnPortalGone ends the session.
    FWatcher = new QDBusServiceWatcher(QLatin1String(Service), FBus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(FWatcher, &QDBusServiceWatcher::serviceUnregistered, this, &TPortalSession::OnPortalGone);
    // The three shortcut signals are subscribed once for all sessions; OwnShortcut and
    // OnShortcutsChanged pick out this session's.
    FBus.connect(QLatin1String(Service), QLatin1String(ObjectPath), QLatin1String(ShortcutsInterface),
                 QStringLiteral("Activated"), this, SLOT(OnActivated(QDBusMessage)));
    FBus.connect(QLatin1String(Service), QLatin1String(ObjectPath), QLatin1String(ShortcutsInterface),
                 QStringLiteral("Deactivated"), this, SLOT(OnDeactivated(QDBusMessage)));
    FBus.connect(QLatin1String(Service), QLatin1String(ObjectPath), QLatin1String(ShortcutsInterface),
                 QStringLiteral("ShortcutsChanged"), this, SLOT(OnShortcutsChanged(QDBusMessage)));
    Start();
}

TPortalSession::~TPortalSession() {
    CloseSession();
}

void TPortalSession::Start() {
    if (FAppId.isEmpty()) {
        AskVersion();
        return;
    }
    // Must come before any other call of this connection; a portal without the registry answers with an error,
    // and the desktop then names the program as it can.
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Service), QLatin1String(ObjectPath),
                                                       QLatin1String(RegistryInterface), QStringLiteral("Register"));
    call << FAppId << QVariantMap();
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // The Register reply is not checked: error or not, the version is asked next.
        if (!FFailed) AskVersion();
    });
}

void TPortalSession::AskVersion() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(Service), QLatin1String(ObjectPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QLatin1String(ShortcutsInterface) << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (FFailed) return;
        if (reply.isError()) {
            Fail(QStringLiteral("the desktop portal offers no global shortcuts (%1)").arg(reply.error().message()));
            return;
        }
        FVersion = reply.value().variant().toUInt();
        FStage = sgIdle;
        // A Bind made before the version was known only set FBindWanted, and it starts now.
        if (FBindWanted) CreateSession();
    });
}

void TPortalSession::Bind(TShortcutList shortcuts) {
    if (FFailed) return;
    // The same shortcuts again (other keys behind the same actions): the desktop's triggers stand, and a new
    // session would only bring its dialog up again.
    const bool same = shortcuts == FShortcuts && (FStage == sgCreating || FStage == sgBinding || FStage == sgBound);
    FShortcuts = std::move(shortcuts);
    if (same && !FBindWanted) return;
    Rebind();
}

void TPortalSession::Rebind() {
    FBindWanted = true;
    // During sgVersion, sgCreating or sgBinding only the flag is set, and AskVersion or OnResponse
    // acts on it later.
    if (FStage == sgIdle || FStage == sgBound) CreateSession();
}

void TPortalSession::Configure() {
    if (FFailed) return;
    // ConfigureShortcuts exists only from version 2 on and needs a bound session; otherwise a new
    // binding brings up the desktop's dialog instead.
    if (FVersion >= 2 && FStage == sgBound) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QLatin1String(Service), QLatin1String(ObjectPath),
                                           QLatin1String(ShortcutsInterface), QStringLiteral("ConfigureShortcuts"));
        call << QVariant::fromValue(QDBusObjectPath(FSessionPath)) << QString() << QVariantMap();
        FBus.asyncCall(call);
        return;
    }
    Rebind();
}

QString TPortalSession::Trigger(const QString& id) const {
    const auto found = FTriggers.find(id);
    return found == FTriggers.end() ? QString() : found->second;
}

QString TPortalSession::NextToken() {
    // Tokens count up per object, so every request and session handle made in a run is distinct.
    return QStringLiteral("quillback%1").arg(++FTokens);
}

void TPortalSession::Expect(const QString& path) {
    // Only one request is awaited at a time, so subscribing to a new path drops the old one.
    StopExpecting();
    FRequestPath = path;
    FBus.connect(QLatin1String(Service), FRequestPath, QLatin1String(RequestInterface), QStringLiteral("Response"),
                 this, SLOT(OnResponse(QDBusMessage)));
}

void TPortalSession::StopExpecting() {
    if (FRequestPath.isEmpty()) return;
    FBus.disconnect(QLatin1String(Service), FRequestPath, QLatin1String(RequestInterface), QStringLiteral("Response"),
                    this, SLOT(OnResponse(QDBusMessage)));
    FRequestPath.clear();
}

void TPortalSession::CreateSession() {
    // The old session is closed and its triggers forgotten first; FBindWanted is cleared because
    // this session carries the current FShortcuts.
    CloseSession();
    FBindWanted = false;
    FTriggers.clear();
    const QString token = NextToken();
    // The first token names the request path whose Response carries the result; the second names
    // the session handle.
    Request(
        sgCreating, QStringLiteral("CreateSession"), token,
        {QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("session_handle_token"), NextToken()}}},
        "the desktop portal made no global-shortcut session");
}

void TPortalSession::BindShortcuts() {
    const QString token = NextToken();
    Request(sgBinding, QStringLiteral("BindShortcuts"), token,
            {QVariant::fromValue(QDBusObjectPath(FSessionPath)), QVariant::fromValue(FShortcuts), QString(),
             QVariantMap{{QStringLiteral("handle_token"), token}}},
            "the desktop portal did not bind the hot keys");
}

void TPortalSession::Request(TStage stage, const QString& method, const QString& token,
                             const QList<QVariant>& arguments, const char* failure) {
    // Listening before asking: the answer may come before the call returns.
    Expect(RequestPath(FBus.baseService(), token));
    // The stage is set before the call, so the reply handler can tell whether a newer step has
    // replaced this one.
    FStage = stage;
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Service), QLatin1String(ObjectPath),
                                                       QLatin1String(ShortcutsInterface), method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, stage, failure](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        // A reply that comes after a failure, or for a step already replaced, is dropped.
        if (FFailed || FStage != stage) return;
        if (reply.isError()) {
            Fail(QStringLiteral("%1 (%2)").arg(QLatin1String(failure), reply.error().message()));
            return;
        }
        // An older portal answers on a path of its own choosing.
        if (reply.value().path() != FRequestPath) Expect(reply.value().path());
    });
}

void TPortalSession::CloseSession() {
    StopExpecting();
    // The path is cleared either way, so OwnShortcut ignores any later signals.
    if (FSessionPath.isEmpty() || !FBus.isConnected()) {
        FSessionPath.clear();
        return;
    }
    // Not waited for: the portal ends the session anyway when this connection goes.
    FBus.send(QDBusMessage::createMethodCall(QLatin1String(Service), FSessionPath, QLatin1String(SessionInterface),
                                             QStringLiteral("Close")));
    FSessionPath.clear();
}

void TPortalSession::OnResponse(const QDBusMessage& message) {
    if (FFailed || message.path() != FRequestPath) return;
    StopExpecting();
    const QList<QVariant> arguments = message.arguments();
    // A missing code counts as nonzero (2), so a malformed Response is treated as a refusal.
    const unsigned code = arguments.size() >= 1 ? arguments[0].toUInt() : 2;
    const QVariantMap results = arguments.size() >= 2 ? VardictOf(arguments[1]) : QVariantMap();
    if (FStage == sgCreating) {
        if (code != 0) {
            Fail(QStringLiteral("the desktop portal refused a global-shortcut session (response %1)").arg(code));
            return;
        }
        FSessionPath = PathOf(results.value(QStringLiteral("session_handle")));
        if (FSessionPath.isEmpty()) {
            Fail(QStringLiteral("the desktop portal named no global-shortcut session"));
            return;
        }
        // A Bind made during creation has already updated FShortcuts, so clearing the flag here
        // lets this binding carry that list.
        FBindWanted = false;
        BindShortcuts();
        return;
    }
    if (FStage != sgBinding) return;
    if (code != 0) {
        Fail(QStringLiteral("the desktop refused the hot keys (response %1)").arg(code));
        return;
    }
    FStage = sgBound;
    TakeTriggers(ShortcutsOf(results.value(QStringLiteral("shortcuts"))));
    // A Bind or Configure that arrived during binding starts a fresh session now.
    if (FBindWanted) CreateSession();
}

void TPortalSession::TakeTriggers(const TShortcutList& shortcuts) {
    FTriggers.clear();
    // A shortcut with no trigger_description gets an empty string, which is also what Trigger
    // returns for unknown ids.
    for (const TShortcutEntry& entry : shortcuts)
        FTriggers[entry.Id] = entry.Options.value(QStringLiteral("trigger_description")).toString();
    if (FEvents.TriggersChanged) FEvents.TriggersChanged();
}

QString TPortalSession::OwnShortcut(const QDBusMessage& message) const {
    const QList<QVariant> arguments = message.arguments();
    if (FFailed || FSessionPath.isEmpty() || arguments.size() < 2) return {};
    // Signals of other sessions on the same bus are dropped by comparing the session path.
    if (PathOf(arguments[0]) != FSessionPath) return {};
    return arguments[1].toString();
}

void TPortalSession::OnActivated(const QDBusMessage& message) {
    const QString id = OwnShortcut(message);
    if (!id.isEmpty() && FEvents.Activated) FEvents.Activated(id);
}

void TPortalSession::OnDeactivated(const QDBusMessage& message) {
    const QString id = OwnShortcut(message);
    if (!id.isEmpty() && FEvents.Deactivated) FEvents.Deactivated(id);
}

void TPortalSession::OnShortcutsChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (FFailed || FSessionPath.isEmpty() || arguments.size() < 2 || PathOf(arguments[0]) != FSessionPath) return;
    TakeTriggers(ShortcutsOf(arguments[1]));
}

void TPortalSession::OnPortalGone() {
    Fail(QStringLiteral("the desktop portal went away"));
}

void TPortalSession::Fail(const QString& why) {
    // Only the first failure is reported; later calls return at once.
    if (FFailed) return;
    FFailed = true;
    StopExpecting();
    // An empty path stops OwnShortcut and OnShortcutsChanged from passing anything on, and
    // CloseSession then sends no Close.
    FSessionPath.clear();
    if (FEvents.Failed) FEvents.Failed(why);
}

} // namespace qb
