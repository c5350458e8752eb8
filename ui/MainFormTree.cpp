// The channel tree as the main window first shows it: rebuilt from the client's lists whenever they change,
// with speaking players marked.

#include "state/Flags.h"
#include "ui/MainForm.h"
#include "ui/RichText.h"

#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>
#include <algorithm>
#include <map>
#include <set>

namespace qb {

namespace {

constexpr int KindRole = Qt::UserRole;
constexpr int IdRole = Qt::UserRole + 1;
constexpr int KindRoot = 0;
constexpr int KindChannel = 1;
constexpr int KindPlayer = 2;

QIcon Dot(const QColor& color) {
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(color);
    painter.setPen(color.darker());
    painter.drawEllipse(1, 1, 10, 10);
    return QIcon(pixmap);
}

const QIcon& SilentIcon() {
    static const QIcon icon = Dot(QColor(90, 90, 130));
    return icon;
}

const QIcon& SpeakingIcon() {
    static const QIcon icon = Dot(QColor(40, 200, 60));
    return icon;
}

} // namespace

QTreeWidgetItem* TMainForm::FindPlayerNode(std::uint32_t playerId) const {
    for (QTreeWidgetItemIterator it(tvChannels); *it; ++it)
        if ((*it)->data(0, KindRole).toInt() == KindPlayer && (*it)->data(0, IdRole).toUInt() == playerId) return *it;
    return nullptr;
}

QTreeWidgetItem* TMainForm::FindChannelNode(std::uint32_t channelId) const {
    for (QTreeWidgetItemIterator it(tvChannels); *it; ++it)
        if ((*it)->data(0, KindRole).toInt() == KindChannel && (*it)->data(0, IdRole).toUInt() == channelId) return *it;
    return nullptr;
}

void TMainForm::RebuildTree() {
    if (FRootNode == nullptr || FClient->State() == clsIdle) return;
    // Remember what the user looked at.
    int selectedKind = -1;
    std::uint32_t selectedId = 0;
    if (QTreeWidgetItem* current = tvChannels->currentItem()) {
        selectedKind = current->data(0, KindRole).toInt();
        selectedId = current->data(0, IdRole).toUInt();
    }
    std::set<std::uint32_t> collapsed;
    for (QTreeWidgetItemIterator it(tvChannels); *it; ++it)
        if ((*it)->data(0, KindRole).toInt() == KindChannel && !(*it)->isExpanded() && (*it)->childCount() > 0)
            collapsed.insert((*it)->data(0, IdRole).toUInt());

    qDeleteAll(FRootNode->takeChildren());
    FRootNode->setText(0, FromUtf8(FClient->ServerName()));
    FRootNode->setData(0, KindRole, KindRoot);

    std::vector<std::uint32_t> channelIds;
    FClient->Channels().ListIds(channelIds);
    std::vector<TChannelRecord> channels;
    for (std::uint32_t id : channelIds) {
        TChannelRecord record;
        if (FClient->GetChannel(id, record)) channels.push_back(std::move(record));
    }
    std::sort(channels.begin(), channels.end(), [](const TChannelRecord& a, const TChannelRecord& b) {
        if (a.Order != b.Order) return a.Order < b.Order;
        return QString::localeAwareCompare(FromUtf8(a.Name), FromUtf8(b.Name)) < 0;
    });
    std::map<std::uint32_t, QTreeWidgetItem*> channelNodes;
    // Top-level channels first, so that a subchannel always finds its parent.
    for (int pass = 0; pass < 2; ++pass) {
        for (const TChannelRecord& channel : channels) {
            if (channel.IsTopLevel() != (pass == 0)) continue;
            QTreeWidgetItem* parent = FRootNode;
            if (!channel.IsTopLevel()) {
                auto it = channelNodes.find(static_cast<std::uint32_t>(channel.ParentId));
                if (it != channelNodes.end()) parent = it->second;
            }
            auto* node = new QTreeWidgetItem(parent);
            node->setText(0, FromUtf8(channel.Name));
            node->setData(0, KindRole, KindChannel);
            node->setData(0, IdRole, channel.ChannelId);
            channelNodes[channel.ChannelId] = node;
        }
    }

    std::vector<std::uint32_t> playerIds;
    FClient->Players().ListIds(playerIds);
    std::vector<TPlayerRecord> players;
    for (std::uint32_t id : playerIds) {
        TPlayerRecord record;
        if (FClient->GetPlayer(id, record)) players.push_back(std::move(record));
    }
    std::sort(players.begin(), players.end(), [](const TPlayerRecord& a, const TPlayerRecord& b) {
        return QString::localeAwareCompare(FromUtf8(a.Nickname), FromUtf8(b.Nickname)) < 0;
    });
    for (const TPlayerRecord& player : players) {
        auto it = channelNodes.find(player.ChannelId);
        if (it == channelNodes.end()) continue;
        auto* node = new QTreeWidgetItem();
        node->setText(0, FromUtf8(player.Nickname));
        node->setData(0, KindRole, KindPlayer);
        node->setData(0, IdRole, player.PlayerId);
        node->setIcon(0,
                      FClient->IsSpeaking(static_cast<std::int32_t>(player.PlayerId)) ? SpeakingIcon() : SilentIcon());
        // Players above the subchannels of their channel.
        int at = 0;
        while (at < it->second->childCount() && it->second->child(at)->data(0, KindRole).toInt() == KindPlayer)
            ++at;
        it->second->insertChild(at, node);
    }

    FRootNode->setExpanded(true);
    for (auto& [id, node] : channelNodes)
        node->setExpanded(collapsed.count(id) == 0);
    QTreeWidgetItem* reselect = selectedKind == KindChannel  ? FindChannelNode(selectedId)
                                : selectedKind == KindPlayer ? FindPlayerNode(selectedId)
                                                             : FRootNode;
    if (reselect != nullptr) tvChannels->setCurrentItem(reselect);
}

void TMainForm::UpdateSpeaking(std::uint32_t playerId, bool speaking) {
    if (QTreeWidgetItem* node = FindPlayerNode(playerId)) node->setIcon(0, speaking ? SpeakingIcon() : SilentIcon());
}

} // namespace qb
