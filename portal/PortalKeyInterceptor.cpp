/*
 * Connects the engine to a portal session. The constructor routes the session's activation reports
 * through FHolder into key changes and binds at once. Later binding changes are merged into one
 * queued Bind. A failed session lets go of held keys and queues the owner's handler. Queued work
 * runs through Later, which checks FAlive, so none of it touches a destroyed interceptor.
 * PortalInterceptorFactory wraps another factory and builds this interceptor only for its own
 * kind.
 */
#include "portal/PortalKeyInterceptor.h"

#include "base/LogFile.h"
#include "input/ClientKeyPressBase.h"
#include "input/SystemInterceptors.h"
#include "portal/PortalSession.h"

#include <QCoreApplication>
#include <QTimer>
#include <utility>

namespace qb {

namespace {

constexpr char LogSource[] = "TPortalKeyInterceptor";

// Runs `task` from the event loop, unless `alive` has gone by then.
void Later(const std::shared_ptr<int>& alive, std::function<void()> task) {
    // The lambda holds only a weak_ptr, so once the owner's shared_ptr is gone, lock fails and the
    // task is skipped; QueuedConnection posts it to the application object's event loop instead of
    // running it now.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = std::weak_ptr<int>(alive), task = std::move(task)] {
            if (const auto keep = weak.lock()) task();
        },
        Qt::QueuedConnection);
}

} // namespace

TPortalKeyInterceptor::TPortalKeyInterceptor(TClientKeyPressBase& engine, IUiDispatcher& dispatcher,
                                             TPortalInterceptorOptions options, std::function<void()> failed)
    : TKeyInterceptorBase(engine, dispatcher), FOptions(std::move(options)), FFailed(std::move(failed)) {
    TPortalSessionEvents events;
    // FHolder gets the shortcut id together with a callback through which its key changes reach
    // Change.
    events.Activated = [this](const QString& id) {
        FHolder.Activated(id.toStdString(), [this](const TPortalKey& key, bool pressed) { Change(key, pressed); });
    };
    events.Deactivated = [this](const QString& id) {
        FHolder.Deactivated(id.toStdString(), [this](const TPortalKey& key, bool pressed) { Change(key, pressed); });
    };
    events.TriggersChanged = [this] { Engine().DesktopTriggersChanged(); };
    events.Failed = [this](const QString& why) { Failed(why); };
    FSession = std::make_unique<TPortalSession>(FOptions.Bus ? *FOptions.Bus : QDBusConnection::sessionBus(),
                                                std::move(events), FOptions.AppId);
    // Bind uses FSession, so it must come after the session is made.
    Bind();
}

TPortalKeyInterceptor::~TPortalKeyInterceptor() = default;

bool TPortalKeyInterceptor::HasFailed() const noexcept {
    return FSession->HasFailed();
}

bool TPortalKeyInterceptor::IsBound() const noexcept {
    return FSession->IsBound();
}

std::string TPortalKeyInterceptor::GetKeyName(TInputType inputType, std::uint8_t keyCode) {
    return LinuxInputKeyName(inputType, keyCode);
}

void TPortalKeyInterceptor::Change(const TPortalKey& key, bool pressed) {
    if (key.Type == itMouse)
        MouseButtonChanged(key.Code, pressed);
    else
        KeyChanged(key.Code, pressed);
}

void TPortalKeyInterceptor::Bind() {
    std::vector<TPortalShortcut> shortcuts = PortalShortcuts(Engine());
    portal::TShortcutList list;
    for (const TPortalShortcut& shortcut : shortcuts) {
        const std::string description = FOptions.Describe ? FOptions.Describe(shortcut) : shortcut.Description;
        list.push_back({QString::fromStdString(shortcut.Id),
                        {{QStringLiteral("description"), QString::fromStdString(description)}}});
    }
    // FHolder keeps the full shortcuts, while the session gets only their ids and descriptions.
    FHolder.SetShortcuts(std::move(shortcuts), [this](const TPortalKey& key, bool pressed) { Change(key, pressed); });
    FSession->Bind(std::move(list));
}

void TPortalKeyInterceptor::BindingsChanged() {
    // Loading a list changes it once per combo; the desktop is asked once, for the list as it ends up.
    if (FBindPending || FSession->HasFailed()) return;
    // The flag stays set until the queued task runs, so calls made in between add nothing, and
    // that single Bind reads the bindings as they stand at that point.
    FBindPending = true;
    Later(FAlive, [this] {
        FBindPending = false;
        Bind();
    });
}

std::string TPortalKeyInterceptor::DesktopTrigger(std::string_view shortcutId) const {
    return FSession->Trigger(QString::fromUtf8(shortcutId.data(), static_cast<qsizetype>(shortcutId.size())))
        .toStdString();
}

bool TPortalKeyInterceptor::ConfigureDesktopTriggers() {
    // After a failure, the caller gets false and no dialog is asked for.
    if (FSession->HasFailed()) return false;
    FSession->Configure();
    return true;
}

void TPortalKeyInterceptor::Failed(const QString& why) {
    Log(lvWarning, lcAll, LogSource, "global shortcuts through the desktop portal ended: " + why.toStdString());
    // Whatever the desktop held is let go: push-to-talk must not stay on with nobody to end it.
    FHolder.ReleaseAll([this](const TPortalKey& key, bool pressed) { Change(key, pressed); });
    // The handler made by PortalInterceptorFactory assigns the engine another interceptor, so it
    // runs from the event loop rather than inside the session's own callback.
    if (FFailed) Later(FAlive, FFailed);
}

TInterceptorFactory PortalInterceptorFactory(TInterceptorFactory others, std::function<int()> fallbackKind,
                                             TPortalInterceptorOptions options) {
    return [others = std::move(others), fallbackKind = std::move(fallbackKind),
            options = std::move(options)](int kind, TClientKeyPressBase& engine,
                                          IUiDispatcher& dispatcher) -> std::unique_ptr<TKeyInterceptorBase> {
        // Any other kind goes to `others`, or gives nullptr when there is none.
        if (kind != InterceptorPortal) return others ? others(kind, engine, dispatcher) : nullptr;
        // With no fallbackKind, the engine falls back to InterceptorXInput.
        return std::make_unique<TPortalKeyInterceptor>(engine, dispatcher, options, [&engine, fallbackKind] {
            engine.AssignInterceptor(fallbackKind ? fallbackKind() : InterceptorXInput);
        });
    };
}

} // namespace qb
