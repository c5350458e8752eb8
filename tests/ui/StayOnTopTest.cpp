// "Always on top" with real windows on a private X server: the option reaches every open window when it is
// changed, and the dialogs that re-apply it when they are activated stay open and do their work.

#include "tests/input/KeyPressFakes.h"
#include "tests/ui/MainFormFixture.h"
#include "tests/ui/XvfbDisplay.h"
#include "ui/ChannelDialog.h"
#include "ui/KeyBindingsDialog.h"
#include "ui/KeyCaptureDialog.h"
#include "ui/MainForm.h"
#include "ui/OptionsDialog.h"
#include "ui/PermissionsDialog.h"
#include "ui/RegisterDialog.h"
#include "ui/SendMessageDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace qb {
namespace {

using testing::WaitUntil;

bool StaysOnTop(const QWidget* window) {
    // Both what the widget says and what its window on the display was given.
    return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) && window->windowHandle() != nullptr &&
           window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
}

// Outcome of one WhileActive run. Both flags stay false when the dialog never reached the point
// where the step runs.
struct TModalRun {
    bool Activated = false;   // the dialog became the active window
    bool EndedByStep = false; // its modal loop ran until the step closed it
};

// Calls `open`, which runs a dialog modally; once `dialog` has been the active window for a few rounds of the
// event loop (its activation hooks have run), `step` runs on it and is expected to close it.
TModalRun WhileActive(const std::function<void()>& open, const std::function<QWidget*()>& dialog,
                      const std::function<void(QWidget*)>& step) {
    TModalRun run;
    bool stepped = false;
    int activeRounds = 0;
    QElapsedTimer waited;
    // The timer keeps firing inside the nested modal loop that open() starts, so the dialog can be
    // inspected while open() has not returned.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* shown = dialog();
        // The dialog may not exist yet or may still be hidden. Such ticks count neither as active
        // rounds nor toward giving up, because the time limit below is only checked past this
        // line.
        if (shown == nullptr || !shown->isVisible()) return;
        if (shown->isActiveWindow()) ++activeRounds;
        // At 20 ms per tick, a dialog that is active from its first visible tick reaches the step
        // after five active ticks, about 100 ms. One that never becomes active is stepped anyway
        // once 5000 ms have passed since the start, and then Activated stays false.
        if (activeRounds < 5 && waited.elapsed() < 5000) return;
        // Stopping before the step means the step runs at most once, even if the dialog is still
        // visible on the next tick.
        poll.stop();
        run.Activated = activeRounds >= 5;
        stepped = true;
        step(shown);
    });
    waited.start();
    poll.start();
    // Blocks until the dialog's modal loop ends, either because the step closed it or on its own.
    open();
    poll.stop();
    // stepped is false when open() returned before the step ran, which means the modal loop ended
    // by itself.
    run.EndedByStep = stepped;
    // A loop that ended early leaves its dialog on the screen.
    if (QWidget* left = dialog(); left != nullptr && !stepped) left->hide();
    return run;
}

class StayOnTopTest : public testing::MainFormTest {
protected:
    // Skips the test when no Xvfb display can be had, but fails it when a display was found and
    // could not be started. The messages come from the same helpers that decide.
    void SetUp() override {
        if (!testing::XvfbDisplayMissing().empty()) GTEST_SKIP() << testing::XvfbDisplayMissing();
        ASSERT_TRUE(testing::XvfbDisplayFailure().empty()) << testing::XvfbDisplayFailure();
    }

    // Dialogs are created before the form is shown. Waiting for exposure gives the form a native
    // window handle, without which StaysOnTop is always false.
    std::unique_ptr<TMainForm> ShownForm() {
        auto form = MakeForm();
        EXPECT_TRUE(form->CreateDialogs());
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form;
    }

    // Shown and connected with the server's admin account.
    std::unique_ptr<TMainForm> ConnectedAdmin() {
        auto form = ShownForm();
        form->ConnectInfo.Address = ServerAddress();
        form->ConnectInfo.Nickname = "Pinned";
        form->ConnectInfo.Anonymous = false;
        // The chained assignment gives the login name and the password the same value.
        form->ConnectInfo.LoginName = form->ConnectInfo.Password = "admin";
        EXPECT_TRUE(form->ConnectToServer(false));
        // Allows up to 10 s for the connection to finish.
        EXPECT_TRUE(WaitUntil([&] { return Connected(*form); }, 10000));
        return form;
    }

    // Reads the channel list of the in-process server directly, not what the client shows. It is
    // true if any channel has exactly this name.
    bool ServerHasChannel(const std::string& name) {
        const auto channels = FServer.FServer->Channels();
        return std::any_of(channels.begin(), channels.end(),
                           [&](const server::TServerChannel& c) { return c.Record.Name == name; });
    }

    // A substring search in the message log's plain text.
    static bool Logged(TMainForm& form, const QString& text) { return form.MessageLog()->toPlainText().contains(text); }
};

TEST_F(StayOnTopTest, DialogsOpenedWithTheOptionSetStayOpenOnTopAndSendTheirRequest) {
    auto form = ConnectedAdmin();
    // The option is only set in memory, not applied. Each dialog has to pick it up itself when it
    // is activated.
    form->Options.AlwaysOnTop = true;
    struct Case {
        const char* Name;
        std::function<QAction*(TMainForm&)> Action;
        std::function<QWidget*(TMainForm&)> Dialog;
        std::function<void(QWidget*)> Confirm;
        std::function<bool()> Sent; // empty: the dialog sends nothing
    };
    const Case cases[] = {
        {"channel", [](TMainForm& f) { return f.Actions().Action(TActionId::CreateChannel); },
         [](TMainForm& f) { return f.findChild<TfrmCreateChannel*>(); },
         [](QWidget* w) {
             auto* d = static_cast<TfrmCreateChannel*>(w);
             d->NameEdit()->setText(QStringLiteral("Pinned room"));
             d->OkButton()->click();
         },
         [&] { return ServerHasChannel("Pinned room"); }},
        {"register", [](TMainForm& f) { return f.Actions().Action(TActionId::PlayerAdminRegister); },
         [](TMainForm& f) { return f.findChild<TfrmRegisterPlayer*>(); },
         [](QWidget* w) {
             auto* d = static_cast<TfrmRegisterPlayer*>(w);
             d->NameEdit()->setText(QStringLiteral("pinneduser"));
             d->PasswordEdit()->setText(QStringLiteral("secret12"));
             d->ConfirmEdit()->setText(QStringLiteral("secret12"));
             d->RegisterButton()->click();
         },
         [&] { return Logged(*form, QStringLiteral("注册成功")); }},
        {"message", [](TMainForm& f) { return f.Actions().Action(TActionId::SendTextToAll); },
         [](TMainForm& f) { return f.findChild<TfrmSendMessage*>(); },
         [](QWidget* w) {
             auto* d = static_cast<TfrmSendMessage*>(w);
             d->TextEdit()->setPlainText(QStringLiteral("pinned hello"));
             d->OkButton()->click();
         },
         [&] { return Logged(*form, QStringLiteral("pinned hello")); }},
        {"key bindings",
         [](TMainForm& f) { return f.Actions().Action(TActionId::KeySettings); },
         [](TMainForm& f) { return f.findChild<TfrmKeybindings*>(); },
         [](QWidget* w) { static_cast<TfrmKeybindings*>(w)->btnClose->click(); },
         {}},
    };
    // The cases run one after another on the same connected form. Each needs its action to be
    // enabled, so the admin login matters here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QAction* action = c.Action(*form);
        ASSERT_TRUE(action->isEnabled());
        bool onTop = false;
        const TModalRun run = WhileActive([&] { action->trigger(); }, [&] { return c.Dialog(*form); },
                                          [&](QWidget* dialog) {
                                              // The check is taken inside the step, while the
                                              // dialog is still up, because Confirm closes it.
                                              onTop = StaysOnTop(dialog);
                                              c.Confirm(dialog);
                                          });
        EXPECT_TRUE(run.Activated);
        EXPECT_TRUE(run.EndedByStep) << "the dialog's modal loop ended when it was activated";
        EXPECT_TRUE(onTop);
        // The key bindings case has no Sent check, so there is nothing to wait for.
        if (c.Sent) {
            EXPECT_TRUE(WaitUntil(c.Sent, 5000));
        }
    }
}

TEST_F(StayOnTopTest, TheOptionsDialogTurnsItOnAndOffForEveryOpenWindowAtOnce) {
    auto form = ShownForm();
    ASSERT_FALSE(form->Options.AlwaysOnTop);
    ASSERT_FALSE(StaysOnTop(form.get()));
    struct Seen {
        bool FormOn = false, DialogOn = false, OpenAfterOn = false;
        // The "off" results start as true, so if the step never runs the EXPECT_FALSE checks below
        // fail instead of passing.
        bool FormOff = true, DialogOff = true;
    } seen;
    const TModalRun run = WhileActive([&] { form->Actions().Action(TActionId::Options)->trigger(); },
                                      [&] { return form->findChild<TfrmSettings*>(); },
                                      [&](QWidget* w) {
                                          auto* d = static_cast<TfrmSettings*>(w);
                                          // Apply is used rather than OK, so the dialog stays
                                          // open. The flags are read right after the click, so the
                                          // change has to take effect on every open window before
                                          // click() returns.
                                          d->cbAlwaysOnTop->setChecked(true);
                                          d->btnApply->click();
                                          seen.FormOn = StaysOnTop(form.get());
                                          seen.DialogOn = StaysOnTop(d);
                                          seen.OpenAfterOn = d->isVisible();
                                          d->cbAlwaysOnTop->setChecked(false);
                                          d->btnApply->click();
                                          seen.FormOff = StaysOnTop(form.get());
                                          seen.DialogOff = StaysOnTop(d);
                                          // OK closes the dialog with the option unchecked, which
                                          // the last check confirms was stored.
                                          d->btnOK->click();
                                      });
    EXPECT_TRUE(run.Activated);
    EXPECT_TRUE(run.EndedByStep);
    EXPECT_TRUE(seen.FormOn);
    EXPECT_TRUE(seen.DialogOn);
    EXPECT_TRUE(seen.OpenAfterOn);
    EXPECT_FALSE(seen.FormOff);
    EXPECT_FALSE(seen.DialogOff);
    EXPECT_FALSE(form->Options.AlwaysOnTop);
}

TEST_F(StayOnTopTest, AnInformationDialogPutsEveryOpenWindowOnTopAndStaysOpen) {
    auto form = ConnectedAdmin();
    // Set but not applied, so the form is not on top yet. Its on-top flag can only come from the
    // permissions dialog being activated.
    form->Options.AlwaysOnTop = true;
    ASSERT_FALSE(StaysOnTop(form.get()));
    bool dialogOnTop = false, formOnTop = false;
    const TModalRun run = WhileActive([&] { form->Actions().Action(TActionId::ShowPermissions)->trigger(); },
                                      [&] { return form->findChild<TfrmShowPermissions*>(); },
                                      [&](QWidget* w) {
                                          dialogOnTop = StaysOnTop(w);
                                          formOnTop = StaysOnTop(form.get());
                                          static_cast<TfrmShowPermissions*>(w)->OkButton()->click();
                                      });
    EXPECT_TRUE(run.Activated);
    EXPECT_TRUE(run.EndedByStep);
    EXPECT_TRUE(dialogOnTop);
    EXPECT_TRUE(formOnTop);
}

TEST_F(StayOnTopTest, TheKeyCaptureStaysOpenOnTopWithTheOptionOff) {
    int interceptors = 0;
    // Replaces the key interceptors with fakes that count into interceptors, so opening the key
    // capture needs no real keyboard hook.
    Environment = [&](TMainFormEnvironment& env) {
        env.Interceptors = [&](int kind, TClientKeyPressBase& engine, IUiDispatcher& dispatcher) {
            return std::make_unique<testing::TFakeInterceptor>(engine, dispatcher, kind, interceptors);
        };
    };
    auto form = ShownForm();
    ASSERT_FALSE(form->Options.AlwaysOnTop);
    // The key capture dialog belongs to the key bindings dialog that CreateDialogs made.
    TfrmChooseKey* capture = form->findChild<TfrmKeybindings*>()->KeyCapture();
    bool onTop = false;
    // ChooseKey runs the capture dialog modally, and the dialog is the capture object itself.
    const TModalRun run = WhileActive([&] { capture->ChooseKey(); }, [&] { return capture; },
                                      [&](QWidget*) {
                                          onTop = StaysOnTop(capture);
                                          capture->reject();
                                      });
    EXPECT_TRUE(run.Activated);
    EXPECT_TRUE(run.EndedByStep);
    // The capture dialog is on top even though AlwaysOnTop was checked to be off.
    EXPECT_TRUE(onTop);
}

} // namespace
} // namespace qb
