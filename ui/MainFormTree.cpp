// The channel tree: nodes for the server, its channels and players, kept in step with the client's lists by the
// event records, sorted by the sibling rules, with collapse, double-click, context menu and drag rules.

#include "base/LogFile.h"
#include "present/TreeRules.h"
#include "state/Flags.h"
#include "state/Permissions.h"
#include "ui/ChannelTreeWidget.h"
#include "ui/MainForm.h"
#include "ui/RichText.h"
#include "ui/TreeTexts.h"

#include <QCollator>
#include <QInputDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QTextBrowser>
#include <algorithm>

namespace qb {

namespace {

// The node kind sits in column 0 under Qt::UserRole; an item with no kind set reads as 0, the same
// as KindRoot.
constexpr int KindRole = Qt::UserRole;
constexpr int KindRoot = 0;
constexpr int KindChannel = 1;
constexpr int KindPlayer = 2;

void SetKind(QTreeWidgetItem* node, int kind) {
    node->setData(0, KindRole, kind);
}

int Kind(const QTreeWidgetItem* node) {
    return node->data(0, KindRole).toInt();
}

// Node texts compared as the user's language sorts them, ignoring case and symbols. The symbols are taken out
// here: not every collation back end can ignore them.
int CompareTexts(const QString& a, const QString& b) {
    // Built once per thread with the default locale at first use, then reused for every
    // comparison.
    static thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    auto key = [](const QString& text) {
        QString out;
        out.reserve(text.size());
        for (const QChar c : text)
            if (c.isLetterOrNumber() || c.isSpace()) out += c;
        return out;
    };
    // Example: "-Zed" and "Adam" compare as "Zed" and "Adam", so Adam sorts first; only equal keys
    // fall back to the full texts, which gives symbols a fixed order.
    const int byKey = collator.compare(key(a), key(b));
    return byKey != 0 ? byKey : collator.compare(a, b);
}

// Expanded states of a subtree, so that re-inserting sorted children keeps them.
void SaveExpansion(QTreeWidgetItem* node, std::vector<std::pair<QTreeWidgetItem*, bool>>& states) {
    // Descendants at every depth are recorded, not only the direct children.
    for (int i = 0; i < node->childCount(); ++i) {
        states.emplace_back(node->child(i), node->child(i)->isExpanded());
        SaveExpansion(node->child(i), states);
    }
}

} // namespace

bool TMainForm::IsChannelNode(const QTreeWidgetItem* node) const {
    return node != nullptr && Kind(node) == KindChannel;
}

bool TMainForm::IsPlayerNode(const QTreeWidgetItem* node) const {
    return node != nullptr && Kind(node) == KindPlayer;
}

// Channels sort before players. Channels go by their Order field and players by rank, higher
// first: ranks 3 and 1 put the rank-3 player first. When records are missing or equal, the node
// texts decide, and the root and other nodes always sort by text.
int TMainForm::CompareTreeNodes(QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const bool aChannel = IsChannelNode(a);
    const bool bChannel = IsChannelNode(b);
    if (aChannel != bChannel) return aChannel ? -1 : 1;
    if (aChannel) {
        TChannelRecord ca, cb;
        if (Session().GetChannel(static_cast<std::uint32_t>(FChannelNodes.ID(a)), ca) &&
            Session().GetChannel(static_cast<std::uint32_t>(FChannelNodes.ID(b)), cb) && ca.Order != cb.Order)
            return ca.Order < cb.Order ? -1 : 1;
    } else if (IsPlayerNode(a)) {
        TPlayerRecord pa, pb;
        if (Session().GetPlayer(static_cast<std::uint32_t>(FPlayerNodes.ID(a)), pa) &&
            Session().GetPlayer(static_cast<std::uint32_t>(FPlayerNodes.ID(b)), pb)) {
            const int ra = PlayerRank(pa);
            const int rb = PlayerRank(pb);
            if (ra != rb) return ra > rb ? -1 : 1;
        }
    }
    return CompareTexts(a->text(0), b->text(0));
}

void TMainForm::SortChildren(QTreeWidgetItem* node) {
    // A null node, or one with fewer than two children, has nothing to reorder.
    if (node == nullptr || node->childCount() < 2) return;
    std::vector<std::pair<QTreeWidgetItem*, bool>> states;
    SaveExpansion(node, states);
    QTreeWidgetItem* current = tvChannels->currentItem();
    // Signals stay blocked while the children are taken out and put back, so the current-item
    // change this causes does not refresh the info panel. The previous blocking state is restored
    // afterwards.
    const bool blocked = tvChannels->blockSignals(true);
    QList<QTreeWidgetItem*> children = node->takeChildren();
    // stable_sort keeps nodes that compare equal in their previous order.
    std::stable_sort(children.begin(), children.end(),
                     [this](QTreeWidgetItem* a, QTreeWidgetItem* b) { return CompareTreeNodes(a, b) < 0; });
    node->addChildren(children);
    for (auto& [child, expanded] : states)
        child->setExpanded(expanded);
    // Taking the children out can clear the current item, so it is set again.
    if (current != nullptr) tvChannels->setCurrentItem(current);
    tvChannels->blockSignals(blocked);
}

void TMainForm::ExpandAll(QTreeWidgetItem* node) {
    if (node == nullptr) return;
    node->setExpanded(true);
    for (int i = 0; i < node->childCount(); ++i)
        ExpandAll(node->child(i));
}

void TMainForm::ClearTree() {
    // The maps are emptied before the items are freed, so no entry is left pointing at a deleted
    // node.
    FChannelNodes.Clear();
    FPlayerNodes.Clear();
    const bool blocked = tvChannels->blockSignals(true);
    tvChannels->clear();
    tvChannels->blockSignals(blocked);
    // With FRootNode null, AddChannelNode ignores channels until AddRootNode runs again.
    FRootNode = nullptr;
}

void TMainForm::AddRootNode() {
    ClearTree();
    FRootNode = new QTreeWidgetItem(tvChannels);
    FRootNode->setText(0, FromUtf8(Session().ServerInfo().ServerName));
    SetKind(FRootNode, KindRoot);
    SetNodeImage(FRootNode, imgServer);
}

void TMainForm::AddChannelNode(const TChannelRecord& channel) {
    if (FRootNode == nullptr) return;
    const auto id = static_cast<std::int32_t>(channel.ChannelId);
    if (channel.IsTopLevel()) {
        auto* node = new QTreeWidgetItem(FRootNode);
        node->setText(0, FromUtf8(ChannelNodeText(channel)));
        SetKind(node, KindChannel);
        FChannelNodes.Add(id, node, imgChannel);
        // While Initializing, top-level channels are not sorted on each insert; ExpandAfterInit
        // sorts the root once at the end.
        if (!Initializing) SortChildren(FRootNode);
        return;
    }
    // A subchannel's parent must already be in the map, so parents have to arrive first; otherwise
    // the channel is logged and dropped.
    QTreeWidgetItem* parent = FChannelNodes.Find(channel.ParentId);
    if (parent == nullptr) {
        LogFmt(lvError, lcAll, "cb_NewChannel", "New subchannel %1(%2) has invalid parent (%3)",
               {channel.Name, channel.ChannelId, channel.ParentId});
        return;
    }
    auto* node = new QTreeWidgetItem(parent);
    node->setText(0, FromUtf8(ChannelNodeText(channel)));
    SetKind(node, KindChannel);
    FChannelNodes.Add(id, node, imgChannel);
    SortChildren(parent);
    // Expands the parent and every node below it.
    ExpandAll(parent);
}

void TMainForm::RemoveChannelNode(std::uint32_t channelId) {
    const auto id = static_cast<std::int32_t>(channelId);
    if (QTreeWidgetItem* node = FChannelNodes.Find(id)) {
        // The map never keeps a pair whose node is freed here.
        FChannelNodes.RemoveSubtree(node);
        FPlayerNodes.RemoveSubtree(node);
        // Deleting the item also frees its child channels and players, which is why both maps drop
        // the whole subtree first.
        delete node;
    } else {
        Log(lvError, lcAll, "cb_DeleteChannel", "channelnode to delete not found");
    }
    // Runs in both branches, so the id is also dropped when no node was found.
    FChannelNodes.Remove(id);
}

void TMainForm::AddPlayerNode(const TPlayerRecord& player) {
    QTreeWidgetItem* channel = FChannelNodes.Find(static_cast<std::int32_t>(player.ChannelId));
    if (channel == nullptr) {
        Log(lvError, lcAll, "cb_NewPLayer", "Node for parent channel not found");
        return;
    }
    auto* node = new QTreeWidgetItem(channel);
    node->setText(0, FromUtf8(PlayerNodeText(player)));
    SetKind(node, KindPlayer);
    TPlayerRecord shown = player;
    // The icon is computed from a copy with MutedLocally cleared, so a new node never starts with
    // the local-mute image.
    shown.MutedLocally = 0;
    FPlayerNodes.Add(static_cast<std::int32_t>(player.PlayerId), node,
                     PlayerImageIndex(shown, Session().IsSpeaking(static_cast<std::int32_t>(player.PlayerId))));
    SortChildren(channel);
    channel->setExpanded(true);
}

void TMainForm::RemovePlayerNode(std::uint32_t playerId) {
    const auto id = static_cast<std::int32_t>(playerId);
    // Deleting null does nothing, so an unknown id only reaches Remove. Deleting the item also
    // takes it out of the tree.
    delete FPlayerNodes.Find(id);
    FPlayerNodes.Remove(id);
}

void TMainForm::MovePlayerNode(QTreeWidgetItem* node, QTreeWidgetItem* channel, std::uint32_t playerId) {
    // The move happens with signals blocked, and the current item is restored if it was the moved
    // node, so the selection does not visibly change.
    const bool blocked = tvChannels->blockSignals(true);
    QTreeWidgetItem* current = tvChannels->currentItem();
    if (QTreeWidgetItem* parent = node->parent()) parent->removeChild(node);
    channel->addChild(node);
    if (current == node) tvChannels->setCurrentItem(node);
    tvChannels->blockSignals(blocked);
    SortChildren(channel);
    TPlayerRecord player;
    // The node text is rebuilt from the session record after the move.
    if (Session().GetPlayer(playerId, player)) node->setText(0, FromUtf8(PlayerNodeText(player)));
}

void TMainForm::RefreshPlayerNode(std::uint32_t playerId, bool image, bool sortSiblings) {
    QTreeWidgetItem* node = FPlayerNodes.Find(static_cast<std::int32_t>(playerId));
    TPlayerRecord player;
    // An unknown node or missing record leaves the tree unchanged.
    if (node == nullptr || !Session().GetPlayer(playerId, player)) return;
    node->setText(0, FromUtf8(PlayerNodeText(player)));
    if (image) SetNodeImage(node, PlayerImageIndex(player, Session().IsSpeaking(static_cast<std::int32_t>(playerId))));
    if (sortSiblings) SortChildren(node->parent());
}

void TMainForm::UpdateSpeaking(std::uint32_t playerId, bool speaking) {
    if (QTreeWidgetItem* node = FPlayerNodes.Find(static_cast<std::int32_t>(playerId)))
        SetNodeImage(node, SpeakingImage(NodeImage(node), speaking));
}

QTreeWidgetItem* TMainForm::FindPlayerNode(std::uint32_t playerId) const {
    return FPlayerNodes.Find(static_cast<std::int32_t>(playerId));
}

QTreeWidgetItem* TMainForm::FindChannelNode(std::uint32_t channelId) const {
    return FChannelNodes.Find(static_cast<std::int32_t>(channelId));
}

std::int32_t TMainForm::NodeId(const QTreeWidgetItem* node) const {
    if (IsChannelNode(node)) return FChannelNodes.ID(node);
    if (IsPlayerNode(node)) return FPlayerNodes.ID(node);
    // Returned for the root, null and any other node.
    return NodeIdNotFound;
}

std::string TMainForm::ChannelNames() {
    std::string names;
    if (Session().State() != clsConnected || FRootNode == nullptr) return names;
    // Walks the whole tree in display order and puts "\r\n" after every name, including the last
    // one. The result is empty when not connected.
    for (QTreeWidgetItemIterator it(FRootNode); *it; ++it) {
        if (!IsChannelNode(*it)) continue;
        TChannelRecord channel;
        if (Session().GetChannel(static_cast<std::uint32_t>(FChannelNodes.ID(*it)), channel))
            names += channel.Name + "\r\n";
    }
    return names;
}

void TMainForm::ExpandAfterInit() {
    if (FRootNode == nullptr) return;
    // Makes up for the top-level sorts that AddChannelNode skipped during initialization.
    SortChildren(FRootNode);
    if (ExpandWholeTree(Session()))
        ExpandAll(FRootNode);
    else
        FRootNode->setExpanded(true);
    // The own channel is always fully expanded, whatever ExpandWholeTree decides.
    if (QTreeWidgetItem* own = FChannelNodes.Find(Session().OwnChannelId()))
        ExpandAll(own);
    else
        Log(lvError, lcAll, "TMainForm.QBCallback", "own channel node not found");
    tvChannels->setCurrentItem(FRootNode);
}

void TMainForm::ConnectTreeSignals() {
    auto* tree = static_cast<TChannelTreeWidget*>(tvChannels);
    // A collapse is allowed only when the press hit the expand button. The itemCollapsed handler
    // resets the flag, and a double-click clears it so that double-clicking a channel does not
    // fold it.
    tree->LeftPressed = [this](bool onButton) { AllowCollapse = onButton; };
    tree->CanDrag = [this](QTreeWidgetItem* node) { return IsPlayerNode(node) && MayDragPlayers(Session()); };
    tree->AcceptsDrop = [this](QTreeWidgetItem* node) { return IsChannelNode(node); };
    tree->Dropped = [this](QTreeWidgetItem* dragged, QTreeWidgetItem* target) {
        const std::int32_t playerId = FPlayerNodes.ID(dragged);
        const std::int32_t channelId = FChannelNodes.ID(target);
        TPlayerRecord player;
        if (playerId == NodeIdNotFound || channelId == NodeIdNotFound ||
            !Session().GetPlayer(static_cast<std::uint32_t>(playerId), player))
            return;
        if (player.ChannelId != static_cast<std::uint32_t>(channelId))
            Session().MovePlayer(static_cast<std::uint32_t>(playerId), static_cast<std::uint32_t>(channelId));
    };
    connect(tvChannels, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* node) {
        if (!CollapseAllowed(node)) {
            // The node is re-expanded with signals blocked, so the reversal does not emit further
            // tree signals.
            const bool blocked = tvChannels->blockSignals(true);
            node->setExpanded(true);
            tvChannels->blockSignals(blocked);
        }
        AllowCollapse = true;
    });
    connect(tvChannels, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* node) {
        AllowCollapse = false;
        if (IsChannelNode(node) && ChannelSwitchAllowed(node)) SwitchToSelectedChannel();
    });
    tvChannels->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tvChannels, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* node = tvChannels->itemAt(at);
        // A click on empty space leaves the current item as it is and opens the general popup.
        if (node != nullptr) tvChannels->setCurrentItem(node);
        QMenu* menu = IsChannelNode(node)  ? FMenus.ChannelPopup
                      : IsPlayerNode(node) ? FMenus.PlayerPopup
                                           : FMenus.GeneralPopup;
        menu->popup(tvChannels->viewport()->mapToGlobal(at));
    });
    connect(tvChannels, &QTreeWidget::currentItemChanged, this, [this] { SelectionChanged(); });
}

bool TMainForm::CollapseAllowed(const QTreeWidgetItem* node) const {
    if (!AllowCollapse) return false;
    const QTreeWidgetItem* own = FChannelNodes.Find(Session().OwnChannelId());
    // The own channel and its parent cannot be collapsed. When the own channel has no node, every
    // collapse is allowed as long as AllowCollapse is set.
    return own == nullptr || (node != own && node != own->parent());
}

bool TMainForm::ChannelSwitchAllowed(const QTreeWidgetItem* node) {
    const std::int32_t id = FChannelNodes.ID(node);
    return id != NodeIdNotFound && qb::ChannelSwitchAllowed(Session(), id);
}

void TMainForm::SwitchToSelectedChannel() {
    QTreeWidgetItem* node = tvChannels->currentItem();
    if (!IsChannelNode(node)) return;
    const std::int32_t id = FChannelNodes.ID(node);
    if (id == NodeIdNotFound) return;
    const std::optional<TJoinPassword> join = JoinPassword(Session(), id);
    // No join password result means the switch is not made.
    if (!join) return;
    std::string password = join->Password;
    // AskFor holds the channel name shown in the prompt; a cancelled or empty entry aborts the
    // switch.
    if (join->AskFor) {
        bool ok = false;
        const QString entered = AskText(tr("需要密码"), tr("进入 %1 密码").arg(FromUtf8(*join->AskFor)), true, ok);
        if (!ok || entered.isEmpty()) return;
        password = entered.toStdString();
    }
    // The password is cut to 255 bytes before it is sent.
    if (password.size() > 255) password.resize(255);
    Session().SwitchChannel(static_cast<std::uint32_t>(id), password);
}

QString TMainForm::AskText(const QString& title, const QString& prompt, bool masked, bool& ok) {
    // An injected FEnvironment.AskText replaces the dialog entirely and must set ok itself.
    if (FEnvironment.AskText) return FEnvironment.AskText(title, prompt, masked, ok);
    QInputDialog dialog(this);
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    CenterOnMainForm(&dialog);
    ok = dialog.exec() == QDialog::Accepted;
    // A cancelled dialog returns an empty string.
    return ok ? dialog.textValue() : QString();
}

void TMainForm::SelectionChanged() {
    QTreeWidgetItem* node = tvChannels->currentItem();
    reInfo->clear();
    // While not connected the panel stays empty and ApplySelectionRules is skipped.
    if (Session().State() != clsConnected) return;
    if (IsChannelNode(node))
        RefreshChannelView(FChannelNodes.ID(node));
    else if (IsPlayerNode(node))
        RefreshPlayerView(static_cast<std::uint32_t>(FPlayerNodes.ID(node)));
    else
        RefreshServerView();
    ApplySelectionRules(node);
}

} // namespace qb
