/*
 * Implements the main window's settings load and save, its ordered shutdown, the message log,
 * connecting to a server, the own flags and mute toggles, stay-on-top and placement, the hoster
 * banner, recording and the hot-key and remote-control entry points. Settings go from the config
 * file into Options, the sound devices, the event sounds, the hot keys and the client's bandwidth.
 * Pane sizes wait in FPendingPanes until the window is shown. FormClose disconnects and waits for
 * the closing sound. FormDestroy then releases the owned objects in a fixed order, client before
 * synchronizer, and saves settings near the end.
 */
#include "ui/MainForm.h"

#include "base/LogFile.h"
#include "input/KeyErrors.h"
#include "platform/Paths.h"
#include "protocol/BandwidthSettings.h"
#include "sound/SoundErrors.h"
#include "sound/SoundNotifications.h"
#include "sound/SoundSystem.h"
#include "sound/WaveSaver.h"
#include "state/Flags.h"
#include "ui/AboutBox.h"
#include "ui/ActionController.h"
#include "ui/CoreTexts.h"
#include "ui/HosterBanner.h"
#include "ui/MessageColors.h"
#include "ui/RichText.h"
#include "ui/ScreenFit.h"
#include "ui/SoundSettingsDialog.h"
#include "web/ImageCache.h"
#include "web/WebGet.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTextBrowser>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <netdb.h>
#include <system_error>

namespace qb {

namespace {

// Log source name shared by every step of FormDestroy.
constexpr char FormDestroySource[] = "TMainForm.FormDestroy";
// ApplyStayOnTop stops after this many visible top-level windows.
constexpr int MaxStayOnTopWindows = 64;
// Set on the windows the option put on top: turning it off leaves those on top by their own design.
constexpr char StayOnTopByOption[] = "qbStayOnTopByOption";

// Where the blacklist is explained.
constexpr char BlacklistInfoUrl[] = "https://quillback.example.org/blacklist/";

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void TMainForm::LoadSettings() {
    // Reset to defaults first, so when no stored section is found the defaults apply rather than
    // the options of an earlier load.
    Options = TMainFormOptions{};
    if (std::optional<TMainFormSettings> stored = LoadMainFormSettings(*FConfig)) {
        Options = stored->Options;
        ApplyGeometry(stored->Geometry);
    }
    if (TClientLogFile* log = LogFile(); log != nullptr && !FEnvironment.LogForcedDebug) {
        ApplyLogLevel(*log, Options.LogLevel);
    }
    // If loading the event sounds or hot keys throws, an error box is shown and the bandwidth
    // limits below are still applied.
    OpenSoundDevices();
    try {
        FSoundNotifications->LoadSettings(*FConfig);
        FKeyPress->LoadActions(*FConfig);
    } catch (const std::exception& e) {
        ShowError(ExceptionText(e));
    }
    const TBandwidthLimits limits = ReadBandwidthSection(*FConfig);
    // The bandwidth section's limits go to the client on every load, whether or not a MainForm
    // section was stored.
    FClient->SetBandwidth(limits.UploadKbit, limits.DownloadKbit);
}

void TMainForm::OpenSoundDevices() {
    TSoundDeviceSettings settings = LoadSoundDeviceSettings(*FConfig);
    // A choice counts as stored when either the current device section or the older beta one
    // exists.
    const bool stored = FConfig->GetSection(sections::SoundDevices, false) != nullptr ||
                        FConfig->GetSection(sections::SoundDevicesBeta1, false) != nullptr;
    // A device the user never chose that does not open is said in the message log, not in a box at every start
    // (a machine without sound hardware still runs the client).
    FQuietSoundErrors = !stored;
    // Sets FQuietSoundErrors back to false whenever this method returns, so the quiet mode lasts
    // only while the devices open here, including the catch below.
    struct TLoud {
        std::atomic<bool>& Quiet;
        ~TLoud() { Quiet = false; }
    } loud{FQuietSoundErrors};
    // Without a stored choice a desktop without a sound server still gets its ALSA devices.
    if (!stored) {
        // Only the Linux sound system is checked. Without PulseAudio, both directions use ALSA
        // when it exists and otherwise none, e.g. a machine with neither opens no device and
        // raises no error.
        if (auto* linux = dynamic_cast<TLinuxSound*>(FSound.get()); linux && !linux->PulseAvailable()) {
            const std::int32_t kind = linux->AlsaAvailable() ? SoundKindAlsa : SoundKindNone;
            settings.InputKind = settings.OutputKind = kind;
        }
    }
    // DSBlockSize takes the stored block size before any device opens.
    DSBlockSize = settings.BlockSize;
    FSound->SetVoiceProcessing(LoadVoiceProcessing(*FConfig)); // nothing is open yet
    try {
        // Output opens before input; if OpenOutput throws, input is not tried.
        if (settings.OutputKind != SoundKindNone) FSound->OpenOutput(settings.OutputKind, settings.OutputId);
        if (settings.InputKind != SoundKindNone)
            FSound->OpenInput(settings.InputKind, settings.InputId, settings.Force8Bit);
    } catch (const std::exception& e) {
        if (stored)
            ShowError(ExceptionText(e));
        else
            WriteMessage(ColorRed, false, tr("声音设备无法打开：%1").arg(ExceptionText(e)));
    }
}

void TMainForm::ApplyGeometry(const TMainFormGeometry& g) {
    // With a width or height of zero or less, the current geometry stays.
    if (g.Maximized) {
        setWindowState(windowState() | Qt::WindowMaximized);
    } else if (g.Width > 0 && g.Height > 0) {
        setGeometry(g.Left, g.Top, g.Width, g.Height);
    }
    // Pane sizes always wait in FPendingPanes. If the window is already visible they apply now;
    // otherwise showEvent applies them.
    FPendingPanes = {g.UpperPaneHeight, g.TreeWidth};
    if (isVisible()) ApplyPaneSizes();
}

void TMainForm::ApplyPaneSizes() {
    if (!FPendingPanes) return;
    // A splitter spreads sizes over its laid-out extent, so they can only be set once the window is shown.
    const auto [upper, tree] = *FPendingPanes;
    // Cleared before applying, so only the first show after ApplyGeometry sets the panes. Later
    // shows keep what the user dragged.
    FPendingPanes.reset();
    const int total = FMainSplitter->height();
    // Each pane gets at least 40 pixels. For example, a total of 600, an upper height of 200 and a
    // 5-pixel handle give {200, 395}, and an upper height of 580 gives {580, 40}.
    FMainSplitter->setSizes({std::max(upper, 40), std::max(total - upper - FMainSplitter->handleWidth(), 40)});
    const int width = FUpperSplitter->width();
    FUpperSplitter->setSizes({std::max(tree, 40), std::max(width - tree - FUpperSplitter->handleWidth(), 40)});
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    ApplyPaneSizes();
}

TMainFormGeometry TMainForm::CurrentGeometry() const {
    TMainFormGeometry g;
    // As the window is, even when maximized.
    const QRect r = geometry();
    g.Top = r.y();
    g.Left = r.x();
    g.Height = r.height();
    g.Width = r.width();
    const QList<int> upper = FMainSplitter->sizes();
    // An empty size list stores 0, which ApplyPaneSizes later raises to 40.
    g.UpperPaneHeight = upper.isEmpty() ? 0 : upper[0];
    const QList<int> tree = FUpperSplitter->sizes();
    g.TreeWidth = tree.isEmpty() ? 0 : tree[0];
    // Maximized is stored along with the maximized rectangle, so ApplyGeometry maximizes instead
    // of using that rectangle.
    g.Maximized = (windowState() & Qt::WindowMaximized) != 0;
    return g;
}

void TMainForm::SaveSettings() {
    // Nothing is stored once FConfig is null, e.g. when FormCreate never made it.
    if (!FConfig) return;
    StoreMainFormSettings(*FConfig, TMainFormSettings{Options, CurrentGeometry()});
}

// ---------------------------------------------------------------------------------------------
// Shutdown

void TMainForm::closeEvent(QCloseEvent* event) {
    // FormClose sets ShuttingDown, so it runs only once; the close is accepted either way.
    if (!ShuttingDown) FormClose();
    event->accept();
}

void TMainForm::FormClose() {
    SetProcessPriorityHigh(false);
    // The disconnect and the sound wait happen only while the Disconnect action is enabled and a
    // client exists.
    if (FActions->Action(TActionId::Disconnect)->isEnabled() && FClient) {
        // Hot keys end here, but the engine stays until the window goes: the key dialogs refer to it, and a
        // remote QUIT may close the window from inside one of their modal loops.
        if (FKeyPress) FKeyPress->Shutdown();
        Closing = true;
        Session().Disconnect();
        // The menu-bar menus are disabled because the wait below processes events, which would
        // otherwise let their actions run.
        for (QMenu* menu : {FMenus.Connection, FMenus.Settings, FMenus.Help, FMenus.Recording, FMenus.Info})
            menu->menuAction()->setEnabled(false);
        PlaySound(TEventSound::Disconnected);
        Log(lvDebug, lcAll, "TMainForm.FormClose", "waiting for sound to stop");
        IClock& clock =
            FEnvironment.CloseSoundClock != nullptr ? *FEnvironment.CloseSoundClock : TMonotonicClock::Instance();
        const std::int64_t start = clock.NowMs();
        // Waits until no event sound is pending or CloseSoundWaitMs has passed, 5000 ms by
        // default. Each pass processes events for up to 20 ms, so the disconnect sound still
        // plays, then sleeps 10 ms.
        while (FSound && FSound->SoundsPending() && clock.NowMs() - start < FEnvironment.CloseSoundWaitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        Log(lvDebug, lcAll, "TMainForm.FormClose", "sound stop");
    }
    ShuttingDown = true;
}

TMainForm::~TMainForm() {
    FormDestroy();
}

void TMainForm::FormDestroy() {
    try {
        // Teardown order: web downloads, process priority and tray icon first, then the hot-key
        // engine and remote channel, then the audio chain, then the client, the synchronizer and
        // the config.
        StopWebData();
        SetProcessPriorityHigh(false);
        if (TrayBarIcon != nullptr) {
            TrayBarIcon->hide();
            delete TrayBarIcon;
            TrayBarIcon = nullptr;
        }
        if (FDispatcher) {
            // Hot-key readers and the remote channel may be waiting for this thread.
            TGuiDispatcher::TDropScope drop(*FDispatcher);
            // Both are reset while the scope is alive, before the sound system and the client go.
            FKeyPress.reset();
            FRemoteControl.reset();
        }
        // The interpreter's targets and the key and sound error reporters are cleared before the
        // sound system is destroyed.
        FInterpreter.SetTarget(nullptr, nullptr);
        SetKeyErrorReporter({});
        SetSoundErrorReporter({});
        if (FCallbackSynchronizer) {
            // Only emptied here; the synchronizer object itself is destroyed after the client.
            FCallbackSynchronizer->Clear();
            Log(lvDebug, lcAll, FormDestroySource, "FCallbackSynchronizer.Free done");
        }
        FSound.reset();
        Log(lvDebug, lcAll, FormDestroySource, "FSound.Free; done");
        FSoundNotifications.reset();
        Log(lvDebug, lcAll, FormDestroySource, "FSoundNotifications.Free done");
        FWaveSaver.reset();
        Log(lvDebug, lcAll, FormDestroySource, "FWaveSaver.Free done");
        // The client's threads post through the synchronizer: the client goes first.
        FClient.reset();
        FCallbackSynchronizer.reset();
        // Settings are saved after the client is gone but while the splitters still exist, since
        // CurrentGeometry reads them. The file is then written and released.
        SaveSettings();
        if (FConfig) FConfig->Save();
        FConfig.reset();
        // ClearTree runs only when the tree exists, because FormDestroy also runs for a window
        // whose FormCreate stopped early.
        if (tvChannels) ClearTree();
    } catch (const std::exception& e) {
        // A std::exception is logged and not rethrown; the steps after the failing one are
        // skipped.
        LogException(FormDestroySource, e);
    }
}

// ---------------------------------------------------------------------------------------------
// Messages and state

QString TMainForm::StatusText(int panel) const {
    // Any panel number other than 0 reads the second label.
    return panel == 0 ? FStatusPanel0->text() : FStatusPanel1->text();
}

void TMainForm::WriteMessage(const QColor& color, bool bold, const QString& text) {
    // Each line starts with the local time, e.g. "[14:03:07] text".
    const QString line = QStringLiteral("[%1] %2").arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")), text);
    // The colour goes in as QColor's #rrggbb name.
    QString html = QStringLiteral("<span style=\"color:%1\">%2</span>").arg(color.name(), PlainToLinkedHtml(line));
    if (bold) html = QStringLiteral("<b>") + html + QStringLiteral("</b>");
    reMessages->append(QStringLiteral("<p align=\"left\" style=\"margin:0\">") + html + QStringLiteral("</p>"));
    // Scrolls to the end so the newest line stays in view.
    reMessages->verticalScrollBar()->setValue(reMessages->verticalScrollBar()->maximum());
}

void TMainForm::SetDisconnectedState() {
    FStatusPanel0->setText(tr("已断开"));
    ClearTree();
    FActions->Apply(ConnectionActionStates(TConnectionStep::Closed));
    for (QMenu* menu : {FMenus.Players, FMenus.Self, FMenus.Channels})
        menu->menuAction()->setEnabled(false);
    picHosterGFX->Drop();
    FHosterLink.clear();
    // Clearing the banner address makes a download still running for the old server show nothing,
    // because ShowHosterImage's callback compares against it.
    FHosterGfxUrl.clear();
    reInfo->clear();
}

void TMainForm::SetConnectedMenus() {
    for (QMenu* menu : {FMenus.Players, FMenus.Channels, FMenus.Self})
        menu->menuAction()->setEnabled(true);
    FActions->Apply(ConnectionActionStates(TConnectionStep::Announced));
}

bool TMainForm::ConnectToServer(bool isReconnect) {
    // An empty nickname falls back to the default guest name and stays in ConnectInfo for later
    // connections.
    if (ConnectInfo.Nickname.empty()) ConnectInfo.Nickname = Options.DefaultGuestName;
    std::string host;
    std::uint16_t port = DefaultServerPort;
    std::string error;
    // A bad address throws before anything on screen changes.
    if (!SplitConnectAddress(ConnectInfo.Address, host, port, error)) throw EConnectAddress(error);

    reInfo->clear();
    reMessages->clear();
    WriteMessage(Qt::black, false, tr("连接到 %1").arg(FromUtf8(ConnectInfo.Address)));
    // repaint paints at once, so the connecting line is visible before the name lookup, which can
    // block.
    reMessages->repaint();

    int gaiError = 0;
    const std::optional<TNetAddress> address = ResolveUdp(host, port, gaiError);
    if (!address) throw ESocketError(std::string("host not found: ") + ::gai_strerror(gaiError), gaiError);

    std::int32_t result = 0;
    std::string serverText;
    // The resolved host is checked, not the typed name, so a listed server is refused under any
    // name that leads to it.
    if (FEnvironment.IsBlacklisted && FEnvironment.IsBlacklisted(address->Host())) {
        ShowError(tr("此服务器已被列入官方黑名单，这是因为此服务器并没有经过官方许可进行乐非授权活动。\n"
                     "客户端不能连接这个服务器了，请更换接入官方认可的服务器，或者请您自行清理缓存文件。\n"
                     "关于黑名单的说明请见 %1\n"
                     "如有疑问，请查阅本机的用户手册（帮助菜单中的“阅读手册”）。")
                      .arg(QString::fromUtf8(BlacklistInfoUrl)));
        // A blacklisted server takes the same failure path as a failed Open, with result -2000.
        result = -2000;
    } else {
        TOpenRequest request;
        request.Host = host;
        request.Port = port;
        request.Nickname = ConnectInfo.Nickname;
        request.LoginName = ConnectInfo.LoginName;
        request.Password = ConnectInfo.Password;
        request.Anonymous = ConnectInfo.Anonymous;
        request.AllowServerSideNick = ConnectInfo.ServerMayAssignNickname;
        request.Channel = ConnectInfo.Channel;
        request.SubChannel = ConnectInfo.SubChannel;
        request.ChannelPassword = ConnectInfo.ChannelPassword;
        result = Session().Open(request, serverText);
    }
    // On failure, ConnectPending is cleared and no root node is added. The error sound plays only
    // for a first attempt, not a reconnect.
    if (result != 0) {
        ConnectPending = false;
        QString message = ResultMessage(result);
        if (!serverText.empty()) message += QStringLiteral("\n") + FromUtf8(serverText);
        WriteMessage(ColorRed, true, message);
        if (!isReconnect) PlaySound(TEventSound::Error);
        return false;
    }
    // Success enables the Opened step's actions, marks Initializing and adds the tree's root node.
    FActions->Apply(ConnectionActionStates(TConnectionStep::Opened));
    Initializing = true;
    AddRootNode();
    IsReconnect = isReconnect;
    return true;
}

void TMainForm::SyncOwnFlags() {
    // Mute state follows the open devices. With output open, input is muted only when no input is
    // open. With input alone, output is muted. With neither, everything is muted.
    if (FSound && FSound->HasOutput()) {
        FClient->SetInputMuted(!FSound->HasInput());
    } else if (FSound && FSound->HasInput()) {
        FClient->SetOutputMuted(true);
        FClient->SetInputMuted(false);
    } else {
        FClient->MuteAll();
    }
    const std::uint16_t current = Session().OwnFlags();
    // Flags are only added here, never cleared, and sent only when that changes them, e.g. 0 with
    // whispers blocked by default becomes pfNoWhisper.
    std::uint16_t flags = current;
    if (Options.BlockWhispersDefault) flags |= pfNoWhisper;
    if (FWaveSaver && FWaveSaver->IsRecording() != 0) flags |= pfRecording;
    if (flags != current) Session().ChangePlayerFlags(flags);
}

// ---------------------------------------------------------------------------------------------
// Windows on the desktop

void TMainForm::SetStayOnTop(QWidget* window, bool on) {
    // A null window, or one already in the wanted state, is left alone.
    if (window == nullptr || window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on) return;
    if (!on && !window->property(StayOnTopByOption).toBool()) return;
    window->setProperty(StayOnTopByOption, on);
    QWindow* handle = window->windowHandle();
    if (handle == nullptr) {
        // A window without a native handle just takes the flag, which applies when it is created.
        window->setWindowFlag(Qt::WindowStaysOnTopHint, on);
        return;
    }
    // setWindowFlag re-creates a window by hiding it, and hiding ends a dialog's modal loop: the existing window
    // takes the hint instead, keeping its place, size and focus.
    window->overrideWindowFlags(window->windowFlags().setFlag(Qt::WindowStaysOnTopHint, on));
    // The widget's flags are overridden without re-creating it, and the native window gets the
    // hint directly.
    handle->setFlag(Qt::WindowStaysOnTopHint, on);
}

void TMainForm::ApplyStayOnTop() {
    int count = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        // At most 64 visible windows are handled; the 65th and later keep their state.
        if (++count > MaxStayOnTopWindows) break;
        SetStayOnTop(window, Options.AlwaysOnTop);
    }
}

void TMainForm::KeepOnScreen() {
    QScreen* screen = this->screen();
    if (screen == nullptr) return;
    const QRect moved = KeepOnScreenRect(frameGeometry(), screen->virtualGeometry());
    // Only moves, never resizes, and only when the corrected corner differs.
    if (moved.topLeft() != frameGeometry().topLeft()) move(moved.topLeft());
}

void TMainForm::CenterOnMainForm(QWidget* dialog) {
    if (dialog == nullptr) return;
    // adjustSize first, so the frame size used below is the dialog's laid-out size.
    dialog->adjustSize();
    // The first pass centres over the main window inside a rectangle from -2^20 to 2^20 pixels, so
    // only the main window's position counts.
    const QRect centred = CenterOverRect(QRect(QPoint(0, 0), dialog->frameGeometry().size()), frameGeometry(),
                                         QRect(-(1 << 20), -(1 << 20), 1 << 21, 1 << 21));
    // Then fully onto the monitor the dialog now mostly lies on.
    QScreen* screen = QGuiApplication::screenAt(centred.center());
    // Falls back to the main window's screen, then the primary one. With no screen at all, the
    // dialog keeps the first pass's position.
    if (screen == nullptr) screen = this->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    const QRect placed = screen != nullptr ? CenterOverRect(centred, centred, screen->availableGeometry()) : centred;
    dialog->move(placed.topLeft());
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The tray counts only when the option is on and an icon exists and is visible.
    const bool trayShown = Options.TrayIcon && TrayBarIcon != nullptr && TrayBarIcon->isVisible();
    if (event->type() == QEvent::WindowStateChange) {
        // Only with a tray icon to come back through may the window leave the taskbar.
        if ((windowState() & Qt::WindowMinimized) && trayShown)
            QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
        else if (!(windowState() & Qt::WindowMinimized))
            ApplyStayOnTop();
    } else if (event->type() == QEvent::ActivationChange) {
        // Gaining activation keeps the window on screen; losing it re-applies stay-on-top to the
        // visible windows.
        if (isActiveWindow()) {
            KeepOnScreen();
        } else {
            ApplyStayOnTop();
        }
    }
}

bool TMainForm::event(QEvent* event) {
    // On resize the message log's viewport is repainted.
    if (event->type() == QEvent::Resize) reMessages->viewport()->update();
    return QMainWindow::event(event);
}

void TMainForm::BringToForeground() {
    // A minimized or hidden window, e.g. one hidden into the tray, is restored before it is
    // raised.
    if (isMinimized() || !isVisible()) showNormal();
    raise();
    activateWindow();
}

// ---------------------------------------------------------------------------------------------
// Errors, links, banner

void TMainForm::ShowError(const QString& text) {
    FEnvironment.ErrorBox(text);
}

void TMainForm::ApplicationException(const std::exception& e) {
    const auto* own = dynamic_cast<const Exception*>(&e);
    // Logs the exception's own class name when it derives from Exception, otherwise "Exception".
    ApplicationException(own != nullptr ? std::string(own->ClassName()) : std::string("Exception"), e.what());
}

void TMainForm::ApplicationException(const std::string& className, const std::string& message) {
    Log(lvError, lcAll, "TMainForm.ApplicationEvents1Exception", className + ": " + message);
    ShowError(FromUtf8(message));
}

void TMainForm::OnLinkClicked(const QUrl& url) {
    // The anchor was made from the visible text: trim it again as the user saw it.
    const QUrl target = LinkTarget(url.toString());
    // Only a scheme IsSafeLinkScheme accepts is opened; any other click does nothing.
    if (IsSafeLinkScheme(target)) FEnvironment.OpenExternal(target);
}

void TMainForm::OnHosterImageClicked() {
    // A click does nothing when not connected or when the server gave no link.
    if (Session().State() != clsConnected || FHosterLink.empty()) return;
    const QUrl target(FromUtf8(FHosterLink));
    if (IsSafeLinkScheme(target)) FEnvironment.OpenExternal(target);
}

void TMainForm::ShowHosterImage(const std::string& url, bool allowDownload) {
    if (Session().State() != clsConnected || url.empty()) return;
    std::optional<std::filesystem::path> file;
    if (LookupCachedImage) file = LookupCachedImage(url);
    // A cached file is shown at once and never starts a download, even when it cannot be read.
    if (file) {
        QImageReader reader(QString::fromStdString(file->string()));
        // A few kilobytes of PNG can claim a picture of gigabytes; a banner is shown at most 80 pixels high.
        constexpr qint64 MaxBannerPixels = 2048 * 1024;
        const QSize claimed = reader.size();
        // The header's claimed size is checked before decoding, at 2048 × 1024 = 2,097,152 pixels
        // at most. For example, a 4000 × 600 claim (2,400,000) is refused, and so is a size the
        // reader cannot tell.
        if (!claimed.isValid() || qint64{claimed.width()} * claimed.height() > MaxBannerPixels) return;
        // Qt's allocation limit is in megabytes, so decoding also stops above 16 MB.
        reader.setAllocationLimit(16);
        const QImage image = reader.read();
        if (!image.isNull()) picHosterGFX->SetPicture(image, !FHosterLink.empty());
        return;
    }
    if (allowDownload && DownloadHosterImage) {
        // The QPointer becomes null if the window is destroyed, so a late download then does
        // nothing.
        QPointer<TMainForm> self(this);
        DownloadHosterImage(url, [self, url](bool stored) {
            // Shown only when the file was stored and its banner is still the wanted one.
            // allowDownload is false, so a file that is missing again cannot start another
            // download.
            if (self && stored && self->FHosterGfxUrl == url) self->ShowHosterImage(url, false);
        });
    }
}

TAboutBox& TMainForm::AboutBox() {
    // QPointer resets FAboutBox to null if the box is destroyed, so it is made again on the next
    // call.
    if (!FAboutBox) FAboutBox = new TAboutBox(this);
    return *FAboutBox;
}

void TMainForm::OpenManual() {
    const std::filesystem::path manual =
        paths::DataPath(FEnvironment.ProgramDir, std::filesystem::path("manual") / "index.htm");
    FEnvironment.OpenExternal(QUrl::fromLocalFile(QString::fromStdString(manual.string())));
}

// ---------------------------------------------------------------------------------------------
// Recording

void TMainForm::StartRecording() {
    // A second start while recording does nothing.
    if (FWaveSaver->IsRecording() != 0) return;
    const QString folder = QString::fromStdString(LoadRecordingDir(*FConfig, DefaultRecordingDir()).string());
    std::optional<std::filesystem::path> chosen;
    if (FEnvironment.AskRecordingFile) {
        chosen = FEnvironment.AskRecordingFile(folder);
    } else {
        QFileDialog dialog(this, tr("保存录音到"), folder, QStringLiteral("wave files (*.wav)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("wav"));
        CenterOnMainForm(&dialog);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().front().toStdString();
    }
    // Cancelling starts nothing and keeps the stored folder.
    if (!chosen) return;
    const std::filesystem::path file = *chosen;
    try {
        // If this throws, the error is shown and neither the file nor its folder is remembered.
        FWaveSaver->Start(TWaveFileStream::Create(file));
    } catch (const std::exception& e) {
        ShowError(ExceptionText(e));
        return;
    }
    // FRecordingFile names the file in RecordingEnded's messages; the folder becomes the next
    // dialog's start.
    FRecordingFile = file;
    StoreRecordingDir(*FConfig, file.parent_path());
    ShowRecording(true);
}

void TMainForm::StopRecording() {
    FWaveSaver->Stop();
    ShowRecording(false);
}

void TMainForm::ShowRecording(bool on) {
    FActions->Apply(RecordingActionStates(on));
    if (on)
        FStatusPanel1->setText(tr("正在录音..."));
    else
        FStatusPanel1->clear();
    // The pfRecording flag changes only while connected.
    if (Session().State() == clsConnected) SetOwnFlag(pfRecording, on);
}

void TMainForm::RecordingEnded(const TWaveSaverEnd& end) {
    const QString file = QString::fromStdString(FRecordingFile.string());
    if (end.Reason == weLengthExceeded) {
        WriteMessage(ColorRed, false, tr("录音已停止：录音文件 %1 已达到 WAV 文件的最大长度。").arg(file));
    } else {
        // An error code of 0 gives the unknown-error text instead of the system message.
        const QString why =
            end.Error != 0 ? QString::fromLocal8Bit(std::generic_category().message(end.Error)) : tr("未知错误");
        WriteMessage(ColorRed, false, tr("录音已停止：无法写入录音文件 %1：%2").arg(file, why));
    }
    // The user may have stopped it and started the next one before this arrived; that one goes on.
    if (FWaveSaver->IsRecording() == 0) ShowRecording(false);
}

// ---------------------------------------------------------------------------------------------
// Own flags and sounds

void TMainForm::PlaySound(TEventSound sound) {
    const int event = static_cast<int>(sound);
    // Each request is recorded, even when no event sounds exist.
    FPlayedSounds.push_back(event);
    if (FSoundNotifications) FSoundNotifications->Play(event);
}

void TMainForm::SetOwnFlag(std::uint16_t flag, bool on) {
    const std::uint16_t flags = Session().OwnFlags();
    // E.g. flags 0x0005, flag 0x0004 and on false give 0x0001, which differs, so it is sent.
    const auto wanted = static_cast<std::uint16_t>(on ? flags | flag : flags & ~flag);
    if (wanted != flags) Session().ChangePlayerFlags(wanted);
}

void TMainForm::ToggleOwnFlag(std::uint16_t flag) {
    // XOR flips just this bit and always sends, whatever the current state.
    Session().ChangePlayerFlags(static_cast<std::uint16_t>(Session().OwnFlags() ^ flag));
}

void TMainForm::ToggleMute(bool input) {
    const std::uint16_t flag = input ? pfInputMuted : pfOutputMuted;
    const bool deviceOpen = FSound && (input ? FSound->HasInput() : FSound->HasOutput());
    // Unmutes only when the flag is set and the device is open; a set flag with no device mutes
    // again instead. The sound plays only when the client's call returns true.
    if ((Session().OwnFlags() & flag) != 0 && deviceOpen) {
        if (input ? FClient->SetInputMuted(false) : FClient->SetOutputMuted(false))
            PlaySound(input ? TEventSound::MicrophoneActive : TEventSound::SoundActive);
    } else {
        if (input ? FClient->SetInputMuted(true) : FClient->SetOutputMuted(true))
            PlaySound(input ? TEventSound::MicrophoneMuted : TEventSound::SoundMuted);
    }
}

void TMainForm::ExecuteAction(TMainAction action) {
    // Hot-key actions are ignored unless connected; values not listed fall through the switch.
    if (Session().State() != clsConnected) return;
    switch (action) {
    case qb::acpfAway:
        ToggleOwnFlag(pfAway);
        break;
    case qb::acpfNoWhisper:
        ToggleOwnFlag(pfNoWhisper);
        break;
    case qb::acpfInputMuted:
        ToggleMute(true);
        break;
    case qb::acpfOutputMuted:
        ToggleMute(false);
        break;
    case qb::acpfChannelCommander:
        ToggleOwnFlag(pfChannelCommander);
        break;
    }
}

// The volume hot keys move the sound settings dialog's slider, so both always agree; without the dialog (tests
// that make no dialogs) they set the level directly.
void TMainForm::SetVolumeHotkey(int percent) {
    if (frmSoundSettings) {
        frmSoundSettings->SetVolumeHotkey(percent);
        return;
    }
    // The percentage is cut to steps of 10 and clamped to 0–20, e.g. 135 gives position 13 and
    // volume 1.3, and 250 gives 20 and 2.0.
    FVolumePosition = std::clamp(percent / 10, 0, 20);
    FClient->SetOutputVolume(static_cast<float>(FVolumePosition) / 10.0F);
}
void TMainForm::VolumeUp() {
    if (frmSoundSettings) {
        frmSoundSettings->VolumeUp();
        return;
    }
    // From position 10, this passes 110, giving position 11; at 20 nothing happens, and VolumeDown
    // likewise stops at 0.
    if (FVolumePosition < 20) SetVolumeHotkey((FVolumePosition + 1) * 10);
}
void TMainForm::VolumeDown() {
    if (frmSoundSettings) {
        frmSoundSettings->VolumeDown();
        return;
    }
    if (FVolumePosition > 0) SetVolumeHotkey((FVolumePosition - 1) * 10);
}

// ---------------------------------------------------------------------------------------------
// Remote control

bool TMainForm::DisconnectEnabled() const {
    return FActions->Action(TActionId::Disconnect)->isEnabled();
}
void TMainForm::Quit() {
    // The close is queued, so the caller returns before closeEvent and FormClose run.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

} // namespace qb
