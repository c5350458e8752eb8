#pragma once

// The main window: owns every long-lived object of the desktop client (the protocol client, the callback
// synchronizer, the sound system, the event sounds, the recorder, the hot-key engine, the remote-control
// channel, the configuration file), connects, shows the server's channels and players and the message log, and
// shuts down in order.
//
// Threading: everything runs on the GUI thread. The client's threads reach the window only through the callback
// synchronizer, whose post hook queues one call per record; hot-key and remote-control threads through the GUI
// dispatcher.

#include "base/ConfigFile.h"
#include "directory/ConnectInfo.h"
#include "input/KeyActionTarget.h"
#include "input/LinuxKeyPress.h"
#include "input/PortalShortcuts.h"
#include "platform/Clock.h"
#include "present/EventSounds.h"
#include "protocol/CallbackSynchronizer.h"
#include "protocol/Client.h"
#include "remote/RemoteCommands.h"
#include "remote/SessionHost.h"
#include "remote/ShMemCom.h"
#include "settings/MainFormSettings.h"
#include "sound/WaveSaver.h"
#include "state/PermissionSet.h"
#include "state/Records.h"
#include "ui/ActionController.h"
#include "ui/Created.h"
#include "ui/GuiDispatcher.h"
#include "ui/TreeNodeList.h"

#include <QColor>
#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QSystemTrayIcon;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

namespace qb {

struct TInfoLine;
struct TPresentation;
struct TSessionView;
class TAboutBox;
class TActionController;
class TImageCache;
class TImageWebGet;
class TWebGet;
class TfrmConnect;
class TfrmQuickConnect;
class TfrmReconnect;
class TfrmSoundSettings;
class THosterBanner;
class TSoundBase;
class TSoundNotifications;
class IVoicePath;

// How a Yes/No question looks: a warning, a confirmation or an information.
enum class TQuestionKind { Warning, Confirmation, Information };

// What the channel dialog is opened for, with what it needs.
enum class TChannelDialogMode { Create, CreateSub, Edit };
struct TChannelDialogRequest {
    TChannelDialogMode Mode = TChannelDialogMode::Create;
    TChannelRecord Channel;     // Edit: the channel as known; CreateSub: ParentId is the parent's id
    std::string ParentName;     // CreateSub only
    TPermissionSet Permissions; // the own permissions that apply
};

// What the send-message and register dialogs hand back on OK.
struct TTextMessageInput {
    std::string Text;
    std::uint32_t Color = 0; // red in the low byte
};
struct TRegistrationInput {
    std::string LoginName;
    std::string Password;
    bool ServerAdmin = false;
};

// What the window takes from its surroundings; tests replace the parts that reach the desktop or the devices.
struct TMainFormEnvironment {
    std::filesystem::path ConfigDir;  // "Quillback.Conf" and "imagecache.ini"; empty: the user's folder
    std::filesystem::path ProgramDir; // sounds/ and manual/ (or ../share/quillback/); empty: the executable's
    std::vector<std::string> Params;  // the command line without the program name
    // Default: the Linux sound system.
    std::function<std::unique_ptr<TSoundBase>(IVoicePath* client, TWaveSaver* recorder)> SoundFactory;
    // Defaults: the desktop portal and the system's interceptors, the system's headset, evdev availability from
    // /dev/input, a Wayland session from the environment.
    TInterceptorFactory Interceptors;
    std::function<THeadsetFactory(IUiDispatcher&)> Headsets;
    std::function<bool()> DirectInputAvailable;
    std::function<bool()> WaylandSession;
    // The remote-control channel; nullopt: none (tests that need no channel).
    std::optional<TShMemNames> RemoteNames = TShMemNames::ForCurrentUser();
    // Shows an error box; default: a modal message box.
    std::function<void(const QString& text)> ErrorBox;
    // Whether an IPv4 address is on the blacklist; default: nothing is.
    std::function<bool(const std::string& ipv4)> IsBlacklisted;
    // Opens an address with the desktop; default: QDesktopServices.
    std::function<bool(const QUrl& url)> OpenExternal;
    // Asks for a line of text (title, prompt, masked); default: an input box. `ok` false when cancelled.
    std::function<QString(const QString& title, const QString& prompt, bool masked, bool& ok)> AskText;
    // A Yes/No question; true for Yes. Default: a message box with the given icon.
    std::function<bool(const QString& text, TQuestionKind kind)> Confirm;
    // Where to save a recording, asked starting in `folder`; nullopt when cancelled. Default: a file dialog.
    std::function<std::optional<std::filesystem::path>(const QString& folder)> AskRecordingFile;
    // The recorder's period and size limit (tests shorten them); the window installs its own end handler.
    TWaveSaverOptions Recorder;
    // The tray icon; tests switch it off to leave the desktop alone.
    bool AllowTrayIcon = true;
    // The command line forced debug logging: the stored log level is not applied.
    bool LogForcedDebug = false;
    // FormClose waits this long at most for the closing sound, timed by this clock (null: the monotonic one).
    int CloseSoundWaitMs = 5000;
    IClock* CloseSoundClock = nullptr;
    // Whether a due blacklist refresh is downloaded at start (tests leave the network alone).
    bool RefreshBlacklist = true;
    // The clock of the connection's timing (keep-alives, the silence limit); it must outlive the window.
    // Default: the monotonic clock.
    const IClock* TransportClock = nullptr;
};

// The menu bar's menus and the pop-up menus (the tree's three and the tray icon's).
struct TMainMenus {
    QMenu* Connection = nullptr;
    QMenu* Channels = nullptr;
    QMenu* Players = nullptr;
    QMenu* Self = nullptr;
    QMenu* Recording = nullptr;
    QMenu* Info = nullptr;
    QMenu* Settings = nullptr;
    QMenu* Help = nullptr;
    QMenu* GeneralPopup = nullptr;
    QMenu* ChannelPopup = nullptr;
    QMenu* PlayerPopup = nullptr;
    QMenu* TrayPopup = nullptr;
};

// The error of ConnectToServer for an address that cannot be used.
QB_DECLARE_EXCEPTION(EConnectAddress, Exception);

class TMainForm final : public QMainWindow, public IKeyActionTarget, public ISessionHost {
    Q_OBJECT

public:
    // Builds the window and runs FormCreate: the whole window, or none and the error, logged. The caller shows the
    // error; the program then ends with exit code 1.
    static TCreated<TMainForm> Create(TMainFormEnvironment environment, QWidget* parent = nullptr);
    // Runs FormDestroy, which copes with a window whose FormCreate stopped half-way.
    ~TMainForm() override;

    // The parameters of the current or next connection.
    TConnectInfo ConnectInfo;
    bool ConnectPending = false;
    bool ReconnectPending = false;
    bool Initializing = false;
    bool IsReconnect = false;
    bool Closing = false;
    bool ShuttingDown = false;
    bool AllowCollapse = true;

    // The single way a connection is made. Raises EConnectAddress for an invalid port and ESocketError for a host
    // that cannot be resolved; false when the login failed (the reason is in the message log).
    bool ConnectToServer(bool isReconnect);
    void WriteMessage(const QColor& color, bool bold, const QString& text);
    void SetDisconnectedState();
    void SetConnectedMenus();
    void SyncOwnFlags();
    void LoadSettings();
    void SaveSettings();
    void ApplyStayOnTop();
    static void SetStayOnTop(QWidget* window, bool on);
    void KeepOnScreen();
    // Shows the tray icon (made on first use, where the desktop has a tray) or hides it.
    void ShowTrayIcon(bool show);
    // Called by every dialog just before it is shown.
    void CenterOnMainForm(QWidget* dialog);
    // The banner from an image file already at hand (the image cache hands in the file); nothing when not
    // connected or the address is empty.
    void ShowHosterImage(const std::string& url, bool allowDownload);
    // Where a hoster image is looked up; the web list issue fills it. Empty: nothing is cached.
    std::function<std::optional<std::filesystem::path>(const std::string& url)> LookupCachedImage;
    // Starts a download of a hoster image and calls `done` with the stored file on the GUI thread. Empty: none.
    std::function<void(const std::string& url, std::function<void(bool stored)> done)> DownloadHosterImage;
    // The reconnect dialog (shown for record 18), the bookmark lookup of the connect-to-bookmark hot key and the
    // sound settings dialog's speaking display; the dialogs fill them in.
    std::function<void()> ShowReconnect;
    std::function<bool(const std::string& label, TConnectInfo& out)> FindBookmark;
    std::function<void(bool speaking)> OwnSpeakingChanged;
    // The channel and player dialogs; an action whose dialog is missing does nothing. The channel dialog sends
    // its own requests; the others hand their input back and the action sends it.
    std::function<void(const TChannelDialogRequest& request)> ShowChannelDialog;
    std::function<std::optional<TTextMessageInput>(const QString& addressee)> AskTextMessage;
    std::function<std::optional<TRegistrationInput>(bool admin)> AskRegistration;
    std::function<void()> ShowLocalConnectionInfo;
    std::function<void()> ShowPermissions;
    // The information dialogs that open when the server's answer arrives.
    std::function<void(const TCbPlayerConnectionInfo& info)> ShowPlayerConnectionInfo;
    std::function<void(const TCbServerInfo& info)> ShowServerInfo;
    std::function<void(const TCbBanList& bans)> ShowBanList;
    // The dialogs made once after the window (connect, quick connect, reconnect). False when the connect dialog
    // could not be made; its error has been shown and logged and the program ends with exit code 1.
    bool CreateDialogs();
    TfrmConnect* ConnectDialog() const noexcept { return frmConnect; }
    TfrmQuickConnect* QuickConnectDialog() const noexcept { return frmQuickConnect; }
    TfrmReconnect* ReconnectDialog() const noexcept { return frmReconnect; }
    // "常用连接(&N)" and "快速连接(&Q)": the dialog, then a connection when the user chose one.
    void ConnectFromDialog();
    void QuickConnectFromDialog();
    // The application-wide error handler: logs and shows the error.
    void ApplicationException(const std::exception& e);
    void ApplicationException(const std::string& className, const std::string& message);

    // Options of the "MainForm" section.
    TMainFormOptions Options;
    // What decides the hot keys' interceptor now: the options and this session.
    THotKeyChoice HotKeyChoice() const;

    // Owned objects, for the dialogs and tests.
    TClient& Client() noexcept { return *FClient; }
    // The same object as the session the remote interpreter and the hot keys drive.
    ISession& Session() noexcept { return *FClient; }
    const ISession& Session() const noexcept { return *FClient; }
    TConfigFile& Config() noexcept { return *FConfig; }
    TSoundBase* Sound() noexcept { return FSound.get(); }
    TSoundNotifications* SoundNotifications() noexcept { return FSoundNotifications.get(); }
    TWaveSaver* WaveSaver() noexcept { return FWaveSaver.get(); }
    TLinuxKeyPress* KeyPress() noexcept { return FKeyPress.get(); }
    TCallbackSynchronizer& Synchronizer() noexcept { return *FCallbackSynchronizer; }
    TGuiDispatcher& Dispatcher() noexcept { return *FDispatcher; }
    QTreeWidget* ChannelTree() const noexcept { return tvChannels; }
    QTextBrowser* MessageLog() const noexcept { return reMessages; }
    QTextBrowser* InfoPanel() const noexcept { return reInfo; }
    THosterBanner* HosterBanner() const noexcept { return picHosterGFX; }
    QSplitter* UpperSplitter() const noexcept { return FUpperSplitter; }
    QSplitter* MainSplitter() const noexcept { return FMainSplitter; }
    QSystemTrayIcon* TrayIcon() const noexcept { return TrayBarIcon; }
    QString StatusText(int panel) const;
    QTreeWidgetItem* RootNode() const noexcept { return FRootNode; }
    const std::filesystem::path& ProgramDir() const noexcept { return FEnvironment.ProgramDir; }

    // The actions (captions as the menus show them) and the menus.
    TActionController& Actions() const noexcept { return *FActions; }
    const TMainMenus& Menus() const noexcept { return FMenus; }

    // The channel tree's maps and lookups.
    const TTreeNodeList& ChannelNodes() const noexcept { return FChannelNodes; }
    const TTreeNodeList& PlayerNodes() const noexcept { return FPlayerNodes; }
    QTreeWidgetItem* FindPlayerNode(std::uint32_t playerId) const;
    QTreeWidgetItem* FindChannelNode(std::uint32_t channelId) const;
    std::int32_t NodeId(const QTreeWidgetItem* node) const;
    bool IsChannelNode(const QTreeWidgetItem* node) const;
    bool IsPlayerNode(const QTreeWidgetItem* node) const;
    // Sibling order: channels before players, channels by sort order, players by rank, then the texts.
    int CompareTreeNodes(QTreeWidgetItem* a, QTreeWidgetItem* b);
    void SortChildren(QTreeWidgetItem* node);
    // Every known channel's name in tree order, each followed by CR LF; empty when not connected.
    std::string ChannelNames();
    // The double-click rule, and switching to the selected channel with the stored password or the prompt.
    bool ChannelSwitchAllowed(const QTreeWidgetItem* node);
    void SwitchToSelectedChannel();
    bool CollapseAllowed(const QTreeWidgetItem* node) const;

    // The enable rules of a selection change (connected only), the own flags' marks and enabling.
    void ApplySelectionRules(QTreeWidgetItem* node);
    void UpdateSelfActions();
    // The information panel's views; RefreshInfo shows the one for the selected node.
    void RefreshInfo();
    void RefreshServerView();
    void RefreshChannelView(std::int32_t channelId);
    void RefreshPlayerView(std::uint32_t playerId);
    void ShowInfoLines(const std::vector<TInfoLine>& lines);

    // The about box, made on first use with %P, %V and %C replaced.
    TAboutBox& AboutBox();

    // Records handed to QBCallback (for tests: how many the window has dispatched).
    std::size_t DispatchedRecords() const noexcept { return FDispatchedRecords; }
    // The last event sounds requested, in order (diagnostics and tests).
    const std::vector<int>& PlayedSounds() const noexcept { return FPlayedSounds; }

    // IKeyActionTarget
    void ExecuteAction(TMainAction action) override;
    void SetVolumeHotkey(int percent) override;
    void VolumeUp() override;
    void VolumeDown() override;

    // ISessionHost
    bool DisconnectEnabled() const override;
    void Quit() override;
    void BringToForeground() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Only fills in the environment's defaults; Create runs the steps that can fail.
    TMainForm(TMainFormEnvironment environment, QWidget* parent);
    void FormCreate();
    void FormClose();
    void FormDestroy();
    void BuildLayout();
    void BuildActions();
    void BuildMenus();
    void CreateTrayIcon();
    void StartRemoteControl();
    void StartWebData();
    void StopWebData();
    void ShowError(const QString& text);
    void PlaySound(TEventSound sound);
    void ApplyGeometry(const TMainFormGeometry& geometry);
    void ApplyPaneSizes();
    TMainFormGeometry CurrentGeometry() const;
    void OpenSoundDevices();
    void OnCallbackPosted();
    void OnLinkClicked(const QUrl& url);
    void OnHosterImageClicked();
    void StartRecording();
    void StopRecording();
    // The menu, the status bar and the own pfRecording flag for a recording that runs or not.
    void ShowRecording(bool on);
    // A recording the recorder ended by itself (posted from its thread).
    void RecordingEnded(const TWaveSaverEnd& end);
    void OpenManual();
    void SetOwnFlag(std::uint16_t flag, bool on);
    void ToggleMute(bool input);
    void ToggleOwnFlag(std::uint16_t flag);

    // Event presentation (MainFormCallbacks.cpp): the tree here, the rest from the presenter.
    void QBCallback(const TCallbackRecord& record);
    // The session's state as the presenter reads it, at this moment.
    TSessionView SessionView();
    template <class Record> void PresentRecord(const Record& record);
    void ShowPresentation(const TPresentation& presentation);
    void HandleClose(const TCallbackRecord& record);
    void HandleConnecting(const TCallbackRecord& record);
    void HandleInitDone(const TCallbackRecord& record);
    void HandleCommandReply(const TCallbackRecord& record);
    void HandleTextMessage(const TCallbackRecord& record);
    void HandleSpeakStartStop(const TCallbackRecord& record);
    void HandleNewPlayer(const TCallbackRecord& record);
    void HandleDeletePlayer(const TCallbackRecord& record);
    void HandlePlayerSwitchChannel(const TCallbackRecord& record);
    void HandlePlayerMovedToChannel(const TCallbackRecord& record);
    // Moves the player's node under the channel's; the channel's node, or nullptr (logged) when one is missing.
    QTreeWidgetItem* MoveNodeOfRecord(std::uint32_t playerId, std::uint32_t toChannelId, const char* source,
                                      const char* channelMissing, const char* playerMissing);
    void AfterPlayerMoved(std::uint32_t playerId, std::uint32_t from, std::uint32_t to, const char* source,
                          const char* oldMissing);
    void HandleChannelChanged(const TCallbackRecord& record);
    void HandlePlayerFlagsChanged(const TCallbackRecord& record);
    void PlayerFlagsChanged(std::uint32_t playerId);
    void HandlePrivilegeChanged(const TCallbackRecord& record);
    void PlayerPrivilegesChanged(std::uint32_t playerId);
    void HandleChannelHotkey(bool next);
    void HandleConnectBookmark(const TCallbackRecord& record);
    bool SelectedIsChannel(std::uint32_t channelId) const;
    void HandleCommandLine();
    void HandleRemoteConnect(const TCallbackRecord& record);
    void RememberChannelForReconnect();

    // The channel tree (MainFormTree.cpp).
    void ConnectTreeSignals();
    void ClearTree();
    void AddRootNode();
    void AddChannelNode(const TChannelRecord& channel);
    void RemoveChannelNode(std::uint32_t channelId);
    void AddPlayerNode(const TPlayerRecord& player);
    void RemovePlayerNode(std::uint32_t playerId);
    void MovePlayerNode(QTreeWidgetItem* node, QTreeWidgetItem* channel, std::uint32_t playerId);
    void RefreshPlayerNode(std::uint32_t playerId, bool image, bool sortSiblings);
    void UpdateSpeaking(std::uint32_t playerId, bool speaking);
    void ExpandAll(QTreeWidgetItem* node);
    void ExpandAfterInit();
    void SelectionChanged();
    QString AskText(const QString& title, const QString& prompt, bool masked, bool& ok);
    bool Confirm(const QString& text, TQuestionKind kind);

    // Actions on the selection (MainFormActions.cpp).
    void ConnectSelectionActions();
    bool SelectedChannel(TChannelRecord& channel);
    bool SelectedPlayer(TPlayerRecord& player);
    void CreateChannel(bool sub);
    void EditChannel();
    void DeleteChannel();
    void SendTextToChannel();
    void SendTextToAll();
    void SendTextToPlayer();
    void KickPlayer(bool withReason);
    void KickPlayerFromChannelAsked();
    void BanPlayer();
    void MuteSelectedPlayer();
    void ToggleChannelPrivilege(std::uint16_t privilege, std::uint8_t number);
    void ToggleServerAdmin();
    void ToggleCanRegister();
    void RemoveRegistration();
    void WantVoice();
    void RegisterSelf(bool admin);

    TMainFormEnvironment FEnvironment;
    std::size_t FDispatchedRecords = 0;
    std::vector<int> FPlayedSounds;
    std::string FHosterLink;
    // The banner the current connection's server named; a download for another shows nothing.
    std::string FHosterGfxUrl;
    int FVolumePosition = 10; // 0 % to 200 % in steps of 10
    std::atomic<bool> FQuietSoundErrors{false};
    std::optional<std::pair<int, int>> FPendingPanes; // upper pane height, tree width; set when shown
    std::filesystem::path FRecordingFile;             // the file of the recording last started

    std::unique_ptr<TGuiDispatcher> FDispatcher;
    std::unique_ptr<TCallbackSynchronizer> FCallbackSynchronizer;
    std::unique_ptr<TClient> FClient;
    std::unique_ptr<TWaveSaver> FWaveSaver;
    std::unique_ptr<TSoundBase> FSound;
    std::unique_ptr<TSoundNotifications> FSoundNotifications;
    // From FormCreate to FormDestroy: the key dialogs hold it; FormClose only ends its hot keys.
    std::unique_ptr<TLinuxKeyPress> FKeyPress;
    std::unique_ptr<TConfigFile> FConfig;
    TRemoteCommandInterpreter FInterpreter;
    std::unique_ptr<TShMemCom> FRemoteControl;
    QPointer<TAboutBox> FAboutBox;
    std::unique_ptr<TImageCache> FImageCache;
    std::unique_ptr<TWebGet> FBlacklistDownload;
    std::unique_ptr<TImageWebGet> FHosterDownload;
    TActionController* FActions = nullptr; // children of the window
    TMainMenus FMenus;
    TfrmConnect* frmConnect = nullptr;
    TfrmQuickConnect* frmQuickConnect = nullptr;
    TfrmReconnect* frmReconnect = nullptr;
    TfrmSoundSettings* frmSoundSettings = nullptr;

    QTreeWidget* tvChannels = nullptr;
    QTextBrowser* reInfo = nullptr;
    QTextBrowser* reMessages = nullptr;
    THosterBanner* picHosterGFX = nullptr;
    QSplitter* FUpperSplitter = nullptr;
    QSplitter* FMainSplitter = nullptr;
    QLabel* FStatusPanel0 = nullptr;
    QLabel* FStatusPanel1 = nullptr;
    QSystemTrayIcon* TrayBarIcon = nullptr;
    QTreeWidgetItem* FRootNode = nullptr;
    TTreeNodeList FChannelNodes;
    TTreeNodeList FPlayerNodes;
};

} // namespace qb
