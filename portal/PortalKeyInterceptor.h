#pragma once

// The hot-key interceptor of Wayland sessions: the engine's bound actions become shortcuts of the desktop's
// global-shortcut portal, and the desktop's reports that one is held or let go become the key changes of its
// keys (PortalShortcuts.h). The desktop assigns the triggers, in its own dialog. When the portal is missing,
// refuses or goes away, the end is logged once, held keys are let go, and the owner's handler moves on to
// another interceptor from the event loop.
//
// Threading: the engine's thread, which must run a Qt event loop (the portal's answers arrive there).
// Ownership: owned by the engine, like every interceptor.

#include "input/KeyInterceptor.h"
#include "input/LinuxKeyPress.h"
#include "input/PortalShortcuts.h"

#include <QDBusConnection>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qb {

class TPortalSession;

struct TPortalInterceptorOptions {
    // The bus of the portal; the session bus when none is given.
    std::optional<QDBusConnection> Bus;
    // The text the desktop shows for a shortcut; its own description when unset.
    std::function<std::string(const TPortalShortcut&)> Describe;
    // How the desktop knows the program: the name of its desktop entry without ".desktop".
    QString AppId = QStringLiteral("quillback");
};

class TPortalKeyInterceptor final : public TKeyInterceptorBase {
public:
    // `failed` is called once, from the event loop and only while this interceptor lives, after the portal
    // ended.
    TPortalKeyInterceptor(TClientKeyPressBase& engine, IUiDispatcher& dispatcher, TPortalInterceptorOptions options,
                          std::function<void()> failed);
    ~TPortalKeyInterceptor() override;

    int Kind() const noexcept override { return InterceptorPortal; }
    bool ReportsEveryKey() const noexcept override { return false; }
    std::string GetKeyName(TInputType inputType, std::uint8_t keyCode) override;
    void BindingsChanged() override;
    std::string DesktopTrigger(std::string_view shortcutId) const override;
    bool ConfigureDesktopTriggers() override;

    bool HasFailed() const noexcept;
    bool IsBound() const noexcept;

private:
    void Bind();
    void Change(const TPortalKey& key, bool pressed);
    void Failed(const QString& why);

    TPortalInterceptorOptions FOptions;
    std::function<void()> FFailed;
    TPortalKeyHolder FHolder;
    std::unique_ptr<TPortalSession> FSession;
    bool FBindPending = false;
    // Queued calls run only while this lives.
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};

// Kind 3 makes the portal interceptor; when it ends, the engine is given `fallbackKind()` instead. Other kinds
// go to `others`.
TInterceptorFactory PortalInterceptorFactory(TInterceptorFactory others, std::function<int()> fallbackKind,
                                             TPortalInterceptorOptions options = {});

} // namespace qb
