#pragma once

// One global-shortcut session with the desktop portal: created and bound without waiting (every call is
// asynchronous, answered through the portal's Request objects), its shortcuts' activations reported, and its
// end told once, whether the portal is missing, refuses or goes away.
//
// Threading: one thread, the one the object lives on; its event loop delivers the portal's answers and the
// events are called there.

#include "portal/PortalTypes.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <functional>
#include <map>

class QDBusServiceWatcher;

namespace qb {

struct TPortalSessionEvents {
    std::function<void(const QString& id)> Activated;
    std::function<void(const QString& id)> Deactivated;
    // The triggers the desktop reports changed (after a binding, or when the user changed them there).
    std::function<void()> TriggersChanged;
    // Once; nothing is reported afterwards.
    std::function<void(const QString& why)> Failed;
};

class TPortalSession final : public QObject {
    Q_OBJECT
public:
    // `appId` (the desktop entry's name without ".desktop") is registered first where the portal lets a program
    // outside a sandbox name itself; empty: not registered.
    TPortalSession(const QDBusConnection& bus, TPortalSessionEvents events, QString appId = {},
                   QObject* parent = nullptr);
    // Closes the session, without waiting.
    ~TPortalSession() override;

    // Binds `shortcuts` in a new session, closing the old one; the desktop may show its dialog for them.
    void Bind(portal::TShortcutList shortcuts);
    // The desktop's own dialog for the triggers (ConfigureShortcuts from version 2 on, else a new binding).
    void Configure();
    // What the desktop reports as the trigger of `id`, "" while unknown.
    QString Trigger(const QString& id) const;
    bool HasFailed() const noexcept { return FFailed; }
    bool IsBound() const noexcept { return FStage == sgBound; }
    unsigned Version() const noexcept { return FVersion; }

private Q_SLOTS:
    void OnResponse(const QDBusMessage& message);
    void OnActivated(const QDBusMessage& message);
    void OnDeactivated(const QDBusMessage& message);
    void OnShortcutsChanged(const QDBusMessage& message);
    void OnPortalGone();

private:
    enum TStage { sgVersion, sgIdle, sgCreating, sgBinding, sgBound };

    void Fail(const QString& why);
    void Start();
    void AskVersion();
    void CreateSession();
    void BindShortcuts();
    void CloseSession();
    // A new session for the shortcuts, now or when the step under way is done.
    void Rebind();
    // Calls `method` of the portal, whose answer comes on the request of `token`; a call the portal rejects
    // ends the session with `failure`.
    void Request(TStage stage, const QString& method, const QString& token, const QList<QVariant>& arguments,
                 const char* failure);
    // The answer of the call made with `token` comes as a Response signal on its own request path.
    void Expect(const QString& path);
    void StopExpecting();
    QString NextToken();
    // The shortcut id of an Activated or Deactivated signal of this session, "" for another's.
    QString OwnShortcut(const QDBusMessage& message) const;
    void TakeTriggers(const portal::TShortcutList& shortcuts);

    QDBusConnection FBus;
    TPortalSessionEvents FEvents;
    QString FAppId;
    QDBusServiceWatcher* FWatcher = nullptr;
    TStage FStage = sgVersion;
    unsigned FVersion = 0;
    bool FFailed = false;
    // A binding asked for while another step was under way.
    bool FBindWanted = false;
    QString FRequestPath;
    QString FSessionPath;
    portal::TShortcutList FShortcuts;
    std::map<QString, QString> FTriggers;
    unsigned FTokens = 0;
};

} // namespace qb
