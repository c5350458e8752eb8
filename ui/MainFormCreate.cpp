// The main window's making: the factory, the environment's defaults, the devices, engines and channels it
// owns, and its layout, menus and tray icon.

#include "base/CodePageSection.h"
#include "base/LogFile.h"
#include "input/EvdevDevices.h"
#include "input/KeyErrors.h"
#include "input/SystemInterceptors.h"
#include "platform/Paths.h"
#include "portal/PortalKeyInterceptor.h"
#include "sound/SoundErrors.h"
#include "sound/SoundNotifications.h"
#include "sound/SoundSystem.h"
#include "ui/AboutBox.h"
#include "ui/ActionController.h"
#include "ui/ChannelTreeWidget.h"
#include "ui/CoreTexts.h"
#include "ui/HosterBanner.h"
#include "ui/MainForm.h"
#include "ui/MessageColors.h"
#include "ui/RichText.h"
#include "ui/StoredTexts.h"
#include "voice/VoiceEngine.h"
#include "web/ImageCache.h"
#include "web/WebGet.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <netdb.h>
#include <system_error>

namespace qb {

namespace {

// Source tag used in logs for everything done while the form is created.
constexpr char FormCreateSource[] = "TMainForm.FormCreate";
// Background colour that BuildLayout's paint helper gives the tree and both text panes.
const QColor ColorPanel(163, 163, 203);

// The maker's pages; the project's own site.
constexpr char WebsiteUrl[] = "https://quillback.example.org/";
constexpr char ForumUrl[] = "https://quillback.example.org/forum/";
constexpr char FaqUrl[] = "https://quillback.example.org/faq/";

} // namespace

// ---------------------------------------------------------------------------------------------
// Creation

TMainForm::TMainForm(TMainFormEnvironment environment, QWidget* parent)
    : QMainWindow(parent), FEnvironment(std::move(environment)) {
    // Each hook of the environment is filled with a default only when the caller left it unset, so
    // hooks passed in by the caller are kept.
    if (FEnvironment.ProgramDir.empty()) FEnvironment.ProgramDir = paths::ProgramDir();
    if (!FEnvironment.ErrorBox)
        FEnvironment.ErrorBox = [this](const QString& text) {
            // The box is parented to the form only once it is visible; before that it has no
            // parent.
            QMessageBox::critical(isVisible() ? this : nullptr, QString::fromUtf8(ProgramName), text);
        };
    if (!FEnvironment.OpenExternal)
        FEnvironment.OpenExternal = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!FEnvironment.SoundFactory)
        FEnvironment.SoundFactory = [](IVoicePath* client, TWaveSaver* recorder) -> std::unique_ptr<TSoundBase> {
            return std::make_unique<TLinuxSound>(client, recorder);
        };
    if (!FEnvironment.DirectInputAvailable) FEnvironment.DirectInputAvailable = [] { return EvdevAvailable(); };
    if (!FEnvironment.WaylandSession)
        FEnvironment.WaylandSession = [] {
            // getenv may return null for either variable. Both values are passed to
            // IsWaylandSession as they are.
            return IsWaylandSession(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"));
        };
    if (!FEnvironment.Interceptors) {
        TPortalInterceptorOptions portal;
        portal.Describe = [](const TPortalShortcut& shortcut) {
            return ShortcutDescription(shortcut.Description).toStdString();
        };
        // The fallback lambda runs when the factory asks for it, not here. It therefore reads
        // HotKeyChoice, and with it Options, as they are at that time.
        FEnvironment.Interceptors = PortalInterceptorFactory(
            SystemInterceptorFactory(), [this] { return InterceptorAfterPortal(HotKeyChoice()); }, std::move(portal));
    }
    if (!FEnvironment.Headsets) FEnvironment.Headsets = [](IUiDispatcher& d) { return SystemHeadsetFactory(d); };
}

// Calls both environment functions on each call, so the result follows the current Options and the
// current environment.
THotKeyChoice TMainForm::HotKeyChoice() const {
    return {Options.UseDesktopPortal, Options.DisableDirectInput, FEnvironment.WaylandSession(),
            FEnvironment.DirectInputAvailable()};
}

// Creation has two steps. The constructor only fills defaults, and FormCreate does the work that
// can throw. On failure, the form's unique_ptr is released when this returns, and the caller gets
// the error text instead of a form.
TCreated<TMainForm> TMainForm::Create(TMainFormEnvironment environment, QWidget* parent) {
    std::unique_ptr<TMainForm> form(new TMainForm(std::move(environment), parent));
    try {
        form->FormCreate();
    } catch (const std::exception& e) {
        // What did start is taken down by the destructor, before the caller gets to show the error.
        if (TClientLogFile* log = LogFile()) {
            // Forces the log to level 3 and starts it, so the exception below is written even if
            // logging had not been started before the failure.
            ApplyLogLevel(*log, 3);
            log->StartLogging();
        }
        LogException(FormCreateSource, e);
        return {nullptr, ExceptionText(e)};
    }
    return {std::move(form), {}};
}

// The order of steps matters. The actions exist before the layout and menus that use them. The
// synchronizer exists before the client, which gets its sink. The log is installed before the
// client starts. Sound, notifications and key handling are made after the client. The code page is
// set before LoadSettings reads other sections.
void TMainForm::FormCreate() {
    setWindowTitle(QString::fromUtf8(ProgramName));
    QApplication::setApplicationDisplayName(QString::fromUtf8(ProgramName));
    AllowCollapse = true;
    BuildActions();
    BuildLayout();
    BuildMenus();
    FDispatcher = std::make_unique<TGuiDispatcher>(this);
    // The first function runs wherever a record is posted and only queues OnCallbackPosted onto
    // the GUI thread. The second is the handler that gets each record, QBCallback.
    FCallbackSynchronizer = std::make_unique<TCallbackSynchronizer>(
        [this] { QMetaObject::invokeMethod(this, &TMainForm::OnCallbackPosted, Qt::QueuedConnection); },
        [this](const TCallbackRecord& record) { QBCallback(record); });

    // A log installed by someone else is kept. Only when none exists is a default one made, at the
    // default path with debug levels and all categories.
    if (LogFile() == nullptr) {
        auto log = std::make_unique<TClientLogFile>(DefaultLogPath().string(), DebugLogLevels, AllLogCategories);
        InstallLogFile(std::move(log));
    }
    LogFile()->LogStart();
    LogFmt(lvDebug, lcAll, "Startup", "Client version %1.%2.%3.%4",
           {ClientVersionParts[0], ClientVersionParts[1], ClientVersionParts[2], ClientVersionParts[3]});

    // An injected transport clock replaces the process-wide monotonic clock.
    const IClock& clock = FEnvironment.TransportClock ? *FEnvironment.TransportClock : TMonotonicClock::Instance();
    FClient = std::make_unique<TClient>(FCallbackSynchronizer->Sink(), AllClientOptions, clock, VoiceClientPlatform());

    reInfo->clear();
    reMessages->clear();
    reMessages->append(
        QStringLiteral("<p align=\"center\"><b><span style=\"color:%1\">%2</span></b></p>")
            .arg(ColorMaroon.name(), tr("Quillback 2 — 自由的 Linux 语音聊天客户端，感谢所有测试者").toHtmlEscaped()));
    FStatusPanel1->clear();
    // The form starts in the disconnected state before any device or settings exist.
    SetDisconnectedState();

    TWaveSaverOptions recorder = FEnvironment.Recorder;
    // The end notice is copied into a lambda queued onto the GUI thread, so RecordingEnded never
    // runs on the recorder's thread.
    recorder.OnEnded = [this](const TWaveSaverEnd& end) {
        QMetaObject::invokeMethod(
            this, [this, end] { RecordingEnded(end); }, Qt::QueuedConnection);
    };
    FWaveSaver = std::make_unique<TWaveSaver>(std::move(recorder));
    // The sound object gets both the client and the recorder, so both are created first. The
    // notifications below are built on this sound object.
    FSound = FEnvironment.SoundFactory(FClient.get(), FWaveSaver.get());
    const std::filesystem::path soundDir = paths::SoundDir(FEnvironment.ProgramDir);
    FSoundNotifications = std::make_unique<TSoundNotifications>(22050, FSound.get(), 16, soundDir.string());
    FKeyPress = std::make_unique<TLinuxKeyPress>(*FClient, *FDispatcher, FEnvironment.Interceptors,
                                                 FEnvironment.Headsets(*FDispatcher), this);
    // Device and hot-key failures reach the user from whatever thread notices them.
    SetSoundErrorReporter([this](const std::string& message) {
        // The quiet flag is read when the error is reported. It decides between a red line in the
        // message log and an error box.
        const bool quiet = FQuietSoundErrors.load();
        QMetaObject::invokeMethod(
            this,
            [this, message, quiet] {
                if (quiet)
                    WriteMessage(ColorRed, false, tr("声音设备无法打开：%1").arg(FromUtf8(message)));
                else
                    ShowError(QString::fromUtf8(message));
            },
            Qt::QueuedConnection);
    });
    // A lost device is said once in the message log, not in a box: the sound system opens it again by itself.
    FSound->SetDeviceHandler([this](const TSoundDeviceEvent& event) {
        QMetaObject::invokeMethod(
            this,
            [this, event] {
                // The same queued lambda reports both loss and recovery, for input and output.
                // Only a loss is written in red.
                const bool input = event.Direction == sdInput;
                if (event.Change == dcLost)
                    WriteMessage(ColorRed, false,
                                 (input ? tr("声音输入设备已断开：%1。设备恢复后将自动重新打开。")
                                        : tr("声音输出设备已断开：%1。设备恢复后将自动重新打开。"))
                                     .arg(FromUtf8(event.Message)));
                else
                    WriteMessage(ColorGreen, false, input ? tr("声音输入设备已恢复。") : tr("声音输出设备已恢复。"));
            },
            Qt::QueuedConnection);
    });
    SetKeyErrorReporter([this](const std::string& message) {
        QMetaObject::invokeMethod(
            this, [this, message] { ShowError(KeyErrorMessage(message)); }, Qt::QueuedConnection);
    });

    std::filesystem::path configDir = FEnvironment.ConfigDir;
    // An empty ConfigDir falls back to the platform's default. Creation errors are ignored. The
    // chosen directory is stored back in the environment for later use.
    if (configDir.empty()) configDir = paths::ConfigDir();
    std::error_code ignored;
    std::filesystem::create_directories(configDir, ignored);
    FEnvironment.ConfigDir = configDir;
    FConfig = std::make_unique<TConfigFile>(configDir / "Quillback.Conf");
    // Before any other section is read: their texts are in the chosen code page.
    if (const TCodePageInfo* page = LoadCodePageSetting(*FConfig))
        SetPeerCodePage(*page);
    else if (AdoptUnmarkedStoredTexts(*FConfig, FSoundNotifications->SoundDir()))
        Log(lvWarning, lcAll, FormCreateSource,
            "stored texts of an earlier version converted from UTF-8 to " + std::string(PeerCodec().Page().Name));

    // A first interceptor is set before LoadSettings. It is replaced after the options are known,
    // and DisableDirectInput is forced first when evdev is unavailable, so HotKeyChoice sees the
    // final values.
    FKeyPress->AssignInterceptor(InterceptorXInput);
    LoadSettings();
    if (!FEnvironment.DirectInputAvailable()) Options.DisableDirectInput = true;
    FKeyPress->AssignInterceptor(FirstInterceptor(HotKeyChoice()));
    FKeyPress->SetGameVoiceSupport(Options.GameVoiceSupport);

    FClient->SetLoopbackCodec(0);
    SetStayOnTop(this, Options.AlwaysOnTop);

    // A tray failure is shown and logged but does not end creation, and the same holds for remote
    // control below. Other exceptions in this method reach Create.
    if (Options.TrayIcon) {
        try {
            CreateTrayIcon();
        } catch (const std::exception& e) {
            ShowError(ExceptionText(e));
            LogException(FormCreateSource, e);
        }
    }
    // Only tried when the option asks for it. A refusal is logged and written in red; it is not
    // shown as an error box.
    if (Options.HighPriority && !SetProcessPriorityHigh(true)) {
        Log(lvWarning, lcAll, FormCreateSource, "process priority could not be raised");
        WriteMessage(ColorRed, false,
                     tr("无法提高程序的优先级：系统不允许（需要 CAP_SYS_NICE 权限或足够大的 RLIMIT_NICE）。"));
    }
    try {
        StartRemoteControl();
    } catch (const std::exception& e) {
        ShowError(ExceptionText(e));
        LogException(FormCreateSource, e);
    }
    StartWebData();
    FInterpreter.SetTarget(&Session(), this);
    // The command line is posted as a record instead of being acted on here, so HandleCommandLine
    // runs from QBCallback after creation has finished.
    if (!FEnvironment.Params.empty()) Session().PostRecord(MakeCallbackRecord(TCbCommandLine{}));
}

// The sizes assume the 568 by 622 window set here. The upper splitter gives the tree 241 and the
// right side 568-241-3 = 324, the 3 being the handle width. The main splitter gives 380 to the
// upper part and 622-380 = 242 to the message pane.
void TMainForm::BuildLayout() {
    resize(568, 622);
    QFont paneFont(QStringLiteral("Tahoma"));
    paneFont.setPointSize(8);
    // Gives a widget the panel colour for both its Base and Window roles, fills its background,
    // and sets the small pane font.
    auto paint = [&](QWidget* w) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::Base, ColorPanel);
        palette.setColor(QPalette::Window, ColorPanel);
        w->setPalette(palette);
        w->setAutoFillBackground(true);
        w->setFont(paneFont);
    };

    tvChannels = new TChannelTreeWidget(this);
    tvChannels->setObjectName(QStringLiteral("tvChannels"));
    tvChannels->setHeaderHidden(true);
    tvChannels->setRootIsDecorated(false);
    tvChannels->setIndentation(19);
    tvChannels->setMinimumWidth(40);
    tvChannels->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvChannels->setIconSize(QSize(16, 16));
    paint(tvChannels);
    ConnectTreeSignals();

    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    picHosterGFX = new THosterBanner(right);
    picHosterGFX->setObjectName(QStringLiteral("picHosterGFX"));
    connect(picHosterGFX, &THosterBanner::clicked, this, &TMainForm::OnHosterImageClicked);
    reInfo = new QTextBrowser(right);
    reInfo->setObjectName(QStringLiteral("reInfo"));
    // The browser does not follow links itself. anchorClicked hands each link to OnLinkClicked,
    // and the message pane below does the same.
    reInfo->setOpenLinks(false);
    reInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    paint(reInfo);
    connect(reInfo, &QTextBrowser::anchorClicked, this, &TMainForm::OnLinkClicked);
    rightLayout->addWidget(picHosterGFX);
    rightLayout->addWidget(reInfo, 1);

    FUpperSplitter = new QSplitter(Qt::Horizontal, this);
    FUpperSplitter->setHandleWidth(3);
    FUpperSplitter->setChildrenCollapsible(false);
    FUpperSplitter->addWidget(tvChannels);
    FUpperSplitter->addWidget(right);
    FUpperSplitter->setStretchFactor(1, 1);
    FUpperSplitter->setSizes({241, 568 - 241 - 3});
    FUpperSplitter->setMinimumHeight(40);

    auto* lower = new QWidget(this);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->setSpacing(0);
    reMessages = new QTextBrowser(lower);
    reMessages->setObjectName(QStringLiteral("reMessages"));
    reMessages->setOpenLinks(false);
    reMessages->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reMessages->setContextMenuPolicy(Qt::CustomContextMenu);
    paint(reMessages);
    connect(reMessages, &QTextBrowser::anchorClicked, this, &TMainForm::OnLinkClicked);
    // FMenus.GeneralPopup is created later, in BuildMenus. The lambda only reads it when a context
    // menu is requested. The menu opens at the click point mapped to global coordinates.
    connect(reMessages, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { FMenus.GeneralPopup->popup(reMessages->viewport()->mapToGlobal(at)); });
    lowerLayout->addWidget(reMessages, 1);
    lower->setMinimumHeight(40);

    FMainSplitter = new QSplitter(Qt::Vertical, this);
    FMainSplitter->setHandleWidth(3);
    FMainSplitter->setChildrenCollapsible(false);
    FMainSplitter->addWidget(FUpperSplitter);
    FMainSplitter->addWidget(lower);
    FMainSplitter->setStretchFactor(1, 1);
    FMainSplitter->setSizes({380, 622 - 380});
    setCentralWidget(FMainSplitter);

    FStatusPanel0 = new QLabel(this);
    FStatusPanel0->setMinimumWidth(250);
    FStatusPanel1 = new QLabel(this);
    FStatusPanel1->setMinimumWidth(100);
    statusBar()->addWidget(FStatusPanel0);
    statusBar()->addWidget(FStatusPanel1, 1);
    // The status bar's height is fixed at 19 plus its own top and bottom margins.
    statusBar()->setFixedHeight(19 + statusBar()->contentsMargins().top() + statusBar()->contentsMargins().bottom());
    statusBar()->setSizeGripEnabled(true);
}

// Connects each action's trigger to its handler. The menus built later reuse these same QAction
// objects.
void TMainForm::BuildActions() {
    FActions = new TActionController(this);

    connect(FActions->Action(TActionId::Connect), &QAction::triggered, this, &TMainForm::ConnectFromDialog);
    connect(FActions->Action(TActionId::QuickConnect), &QAction::triggered, this, &TMainForm::QuickConnectFromDialog);
    connect(FActions->Action(TActionId::Disconnect), &QAction::triggered, this, [this] { Session().Disconnect(); });
    connect(FActions->Action(TActionId::Quit), &QAction::triggered, this, &QWidget::close);
    connect(FActions->Action(TActionId::ServerInfo), &QAction::triggered, this,
            [this] { Session().RequestServerInfo(); });
    connect(FActions->Action(TActionId::ShowBans), &QAction::triggered, this, [this] { Session().RequestBanList(); });
    connect(FActions->Action(TActionId::PlayerConnectionInfo), &QAction::triggered, this, [this] {
        // Asks for connection info only when the selected node is a player node with a known id.
        // Otherwise the trigger does nothing.
        if (QTreeWidgetItem* node = tvChannels->currentItem(); IsPlayerNode(node))
            if (const std::int32_t id = FPlayerNodes.ID(node); id != NodeIdNotFound)
                Session().RequestPlayerConnectionInfo(static_cast<std::uint32_t>(id));
    });
    connect(FActions->Action(TActionId::Away), &QAction::triggered, this, [this] { ExecuteAction(qb::acpfAway); });
    connect(FActions->Action(TActionId::NoWhisper), &QAction::triggered, this,
            [this] { ExecuteAction(qb::acpfNoWhisper); });
    connect(FActions->Action(TActionId::InputMuted), &QAction::triggered, this,
            [this] { ExecuteAction(qb::acpfInputMuted); });
    connect(FActions->Action(TActionId::OutputMuted), &QAction::triggered, this,
            [this] { ExecuteAction(qb::acpfOutputMuted); });
    connect(FActions->Action(TActionId::ChannelCommander), &QAction::triggered, this,
            [this] { ExecuteAction(qb::acpfChannelCommander); });
    connect(FActions->Action(TActionId::SwitchChannel), &QAction::triggered, this, &TMainForm::SwitchToSelectedChannel);
    ConnectSelectionActions();
    connect(FActions->Action(TActionId::StartRecording), &QAction::triggered, this, &TMainForm::StartRecording);
    connect(FActions->Action(TActionId::StopRecording), &QAction::triggered, this, &TMainForm::StopRecording);
    connect(FActions->Action(TActionId::ReadManual), &QAction::triggered, this, &TMainForm::OpenManual);
    connect(FActions->Action(TActionId::About), &QAction::triggered, this, [this] {
        TAboutBox& box = AboutBox();
        CenterOnMainForm(&box);
        // The one about box is centred and reset before each modal show.
        box.Reset();
        box.exec();
    });
}

// One QAction can sit in several menus and popups, so its enabled and checked state is the same
// everywhere it appears. The quit items are separate QActions that forward to the Quit action's
// trigger, each with its own caption.
void TMainForm::BuildMenus() {
    QMenuBar* bar = menuBar();
    FMenus.Connection = bar->addMenu(tr("连接(&T)"));
    FMenus.Connection->addActions({FActions->Action(TActionId::Connect), FActions->Action(TActionId::QuickConnect),
                                   FActions->Action(TActionId::Disconnect)});
    FMenus.Connection->addSeparator();
    FMenus.Connection->addAction(FActions->Action(TActionId::ServerInfo));
    FMenus.Connection->addSeparator();
    QAction* quitItem = FMenus.Connection->addAction(tr("退出(&U)"));
    connect(quitItem, &QAction::triggered, FActions->Action(TActionId::Quit), &QAction::trigger);

    FMenus.Channels = bar->addMenu(tr("频道(&C)"));
    FMenus.Channels->addAction(FActions->Action(TActionId::SwitchChannel));
    FMenus.Channels->addSeparator();
    FMenus.Channels->addActions({FActions->Action(TActionId::CreateChannel),
                                 FActions->Action(TActionId::CreateSubChannel),
                                 FActions->Action(TActionId::EditChannel), FActions->Action(TActionId::DeleteChannel)});
    FMenus.Channels->addSeparator();
    FMenus.Channels->addActions(
        {FActions->Action(TActionId::SendTextToChannel), FActions->Action(TActionId::SendTextToAll)});

    FMenus.Players = bar->addMenu(tr("用户(&P)"));
    FMenus.Players->addActions({FActions->Action(TActionId::PlayerKick), FActions->Action(TActionId::PlayerKickReason),
                                FActions->Action(TActionId::PlayerKickFromChannel),
                                FActions->Action(TActionId::PlayerBan), FActions->Action(TActionId::PlayerMute)});
    FMenus.Players->addSeparator();
    FMenus.Players->addAction(FActions->Action(TActionId::PlayerConnectionInfo));
    FMenus.Players->addSeparator();
    FMenus.Players->addActions({FActions->Action(TActionId::ChannelAdmin), FActions->Action(TActionId::AutoOperator),
                                FActions->Action(TActionId::AutoVoice), FActions->Action(TActionId::Operator),
                                FActions->Action(TActionId::Voice)});
    FMenus.Players->addSeparator();
    FMenus.Players->addAction(FActions->Action(TActionId::SendTextToPlayer));
    FMenus.Players->addSeparator();
    FMenus.Players->addActions({FActions->Action(TActionId::ServerAdmin), FActions->Action(TActionId::CanRegister),
                                FActions->Action(TActionId::RegisteredRemove)});

    FMenus.Self = bar->addMenu(tr("本机(&S)"));
    FMenus.Self->addActions({FActions->Action(TActionId::Away), FActions->Action(TActionId::InputMuted),
                             FActions->Action(TActionId::OutputMuted), FActions->Action(TActionId::NoWhisper),
                             FActions->Action(TActionId::ChannelCommander)});
    FMenus.Self->addSeparator();
    FMenus.Self->addAction(FActions->Action(TActionId::WantVoice));
    FMenus.Self->addSeparator();
    FMenus.Self->addActions(
        {FActions->Action(TActionId::PlayerRegister), FActions->Action(TActionId::PlayerAdminRegister)});
    FMenus.Self->addSeparator();

    FMenus.Recording = bar->addMenu(tr("录音(&R)"));
    FMenus.Recording->addActions(
        {FActions->Action(TActionId::StartRecording), FActions->Action(TActionId::StopRecording)});

    FMenus.Info = bar->addMenu(tr("信息(&I)"));
    FMenus.Info->addActions({FActions->Action(TActionId::ServerInfo),
                             FActions->Action(TActionId::ShowLocalConnectionInfo),
                             FActions->Action(TActionId::ShowPermissions), FActions->Action(TActionId::ShowBans)});

    FMenus.Settings = bar->addMenu(tr("设置(&E)"));
    FMenus.Settings->addActions({FActions->Action(TActionId::SoundSettings), FActions->Action(TActionId::KeySettings),
                                 FActions->Action(TActionId::Options)});

    FMenus.Help = bar->addMenu(tr("帮助(&H)"));
    FMenus.Help->addAction(FActions->Action(TActionId::ReadManual));
    // Adds a Help item that opens a fixed page through the environment's OpenExternal hook. The
    // url points at a namespace-scope constant array, so keeping the pointer in the lambda stays
    // valid.
    auto web = [this](const QString& caption, const char* url) {
        QAction* item = FMenus.Help->addAction(caption);
        connect(item, &QAction::triggered, this,
                [this, url] { FEnvironment.OpenExternal(QUrl(QString::fromUtf8(url))); });
    };
    web(tr("访问我们的网站(&V)"), WebsiteUrl);
    web(tr("访问我们的论坛(&I)"), ForumUrl);
    web(tr("在线问题解答F.A.Q(&F)"), FaqUrl);
    FMenus.Help->addSeparator();
    FMenus.Help->addAction(FActions->Action(TActionId::About));

    FMenus.GeneralPopup = new QMenu(this);
    FMenus.GeneralPopup->addAction(FActions->Action(TActionId::CreateChannel));
    FMenus.GeneralPopup->addSeparator();
    FMenus.GeneralPopup->addActions({FActions->Action(TActionId::Connect), FActions->Action(TActionId::QuickConnect),
                                     FActions->Action(TActionId::Disconnect), FActions->Action(TActionId::Quit)});
    FMenus.GeneralPopup->addSeparator();
    FMenus.GeneralPopup->addActions({FActions->Action(TActionId::ServerInfo), FActions->Action(TActionId::ShowBans)});
    FMenus.GeneralPopup->addSeparator();
    FMenus.GeneralPopup->addActions(
        {FActions->Action(TActionId::PlayerRegister), FActions->Action(TActionId::PlayerAdminRegister)});
    FMenus.GeneralPopup->addSeparator();
    FMenus.GeneralPopup->addAction(FActions->Action(TActionId::SendTextToAll));

    FMenus.ChannelPopup = new QMenu(this);
    FMenus.ChannelPopup->addAction(FActions->Action(TActionId::SwitchChannel));
    FMenus.ChannelPopup->addSeparator();
    FMenus.ChannelPopup->addActions(
        {FActions->Action(TActionId::CreateChannel), FActions->Action(TActionId::CreateSubChannel),
         FActions->Action(TActionId::EditChannel), FActions->Action(TActionId::DeleteChannel)});
    FMenus.ChannelPopup->addSeparator();
    FMenus.ChannelPopup->addActions(
        {FActions->Action(TActionId::SendTextToChannel), FActions->Action(TActionId::SendTextToAll)});
    FMenus.ChannelPopup->addSeparator();
    FMenus.ChannelPopup->addActions({FActions->Action(TActionId::Connect), FActions->Action(TActionId::QuickConnect),
                                     FActions->Action(TActionId::Disconnect), FActions->Action(TActionId::Quit)});

    FMenus.PlayerPopup = new QMenu(this);
    // Copies the Players menu's action list, separators included, so the player popup shows the
    // same items in the same order.
    FMenus.PlayerPopup->addActions(FMenus.Players->actions());

    FMenus.TrayPopup = new QMenu(this);
    FMenus.TrayPopup->addActions({FActions->Action(TActionId::Connect), FActions->Action(TActionId::QuickConnect),
                                  FActions->Action(TActionId::Disconnect)});
    FMenus.TrayPopup->addSeparator();
    QAction* show = FMenus.TrayPopup->addAction(tr("显示窗口(&S)"));
    connect(show, &QAction::triggered, this, &TMainForm::BringToForeground);
    QAction* hide = FMenus.TrayPopup->addAction(tr("隐藏窗口(&H)"));
    connect(hide, &QAction::triggered, this, &QWidget::showMinimized);
    FMenus.TrayPopup->addSeparator();
    QAction* quit = FMenus.TrayPopup->addAction(tr("退出系统(&U)"));
    connect(quit, &QAction::triggered, FActions->Action(TActionId::Quit), &QAction::trigger);
}

void TMainForm::CreateTrayIcon() {
    // Used both at startup and by ShowTrayIcon later. When the environment forbids a tray icon,
    // TrayBarIcon stays null.
    if (!FEnvironment.AllowTrayIcon) return;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Not an error: many desktops have no tray. Minimizing then keeps the taskbar button.
        Log(lvDebug, lcAll, FormCreateSource, "no system tray on this desktop");
        return;
    }
    TrayBarIcon = new QSystemTrayIcon(windowIcon(), this);
    TrayBarIcon->setToolTip(tr("Quillback 2 中文版2007"));
    TrayBarIcon->setContextMenu(FMenus.TrayPopup);
    connect(TrayBarIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A single click or a double click brings the window to the front. Other activation
        // reasons, such as the context menu, are left to Qt.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) BringToForeground();
    });
    TrayBarIcon->show();
}

void TMainForm::ShowTrayIcon(bool show) {
    // The icon is created on first demand. If creation gives up, TrayBarIcon is still null and
    // nothing is shown.
    if (show && TrayBarIcon == nullptr) CreateTrayIcon();
    if (TrayBarIcon != nullptr) TrayBarIcon->setVisible(show);
}

void TMainForm::StartRemoteControl() {
    // Remote control starts only when the environment supplies names for it.
    if (!FEnvironment.RemoteNames) return;
    FRemoteControl = std::make_unique<TShMemCom>(*FEnvironment.RemoteNames, [this](const std::string& command) {
        std::string reply;
        // Each command runs through FDispatcher's RunSync. The reply is written through a
        // reference to this local string and returned after RunSync returns.
        FDispatcher->RunSync([&] { reply = FInterpreter.Execute(command); });
        return reply;
    });
    FRemoteControl->Start();
}

} // namespace qb
