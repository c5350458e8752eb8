/*
 * Keeps the (id, node) pairs of the channel tree and stores each node's image index in the item's
 * own data, so it can be read back without the list. Every lookup scans from the end, so when an
 * id or node occurs more than once, the most recently added pair is the one found and the one
 * Remove drops. The list holds plain pointers and frees nothing; RemoveSubtree must run while the
 * nodes still exist.
 */
#include "ui/TreeNodeList.h"

#include "base/LogFile.h"
#include "ui/ImageList.h"

#include <QTreeWidgetItem>

#include <algorithm>

namespace qb {

namespace {

// The image index lives in column 0 under this role; a node never given one reads back as 0
// through toInt.
constexpr int ImageRole = Qt::UserRole + 2;

// The walk starts at the node itself, so a node counts as lying below itself.
bool IsBelow(const QTreeWidgetItem* node, const QTreeWidgetItem* ancestor) {
    for (const QTreeWidgetItem* at = node; at != nullptr; at = at->parent())
        if (at == ancestor) return true;
    return false;
}

} // namespace

int NodeImage(const QTreeWidgetItem* node) {
    return node->data(0, ImageRole).toInt();
}

void SetNodeImage(QTreeWidgetItem* node, int image) {
    node->setData(0, ImageRole, image);
    // Data and icon are set together so the stored index and the picture shown stay the same.
    node->setIcon(0, ImageListIcon(image));
}

void TTreeNodeList::Add(std::int32_t id, QTreeWidgetItem* node, int image) {
    FItems.emplace_back(id, node);
    SetNodeImage(node, image);
}

void TTreeNodeList::Remove(std::int32_t id) {
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
        if (it->first == id) {
            // std::next(it).base() turns the reverse iterator into a forward one on the same pair;
            // earlier pairs with the id remain and become the ones found.
            FItems.erase(std::next(it).base());
            return;
        }
}

std::int32_t TTreeNodeList::ID(const QTreeWidgetItem* node) const {
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
        if (it->second == node) return it->first;
    LogFmt(lvError, lcAll, "TTreeNodeList.ID", "node pointer %1 not found",
           {static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(node))});
    return NodeIdNotFound;
}

QTreeWidgetItem* TTreeNodeList::Find(std::int32_t id) const noexcept {
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
        if (it->first == id) return it->second;
    return nullptr;
}

QTreeWidgetItem* TTreeNodeList::Node(std::int32_t id) const {
    QTreeWidgetItem* node = Find(id);
    if (node == nullptr) LogFmt(lvError, lcAll, "TTreeNodeList.Node", "node id %1 not found", {id});
    return node;
}

bool TTreeNodeList::Contains(const QTreeWidgetItem* node) const noexcept {
    return std::any_of(FItems.rbegin(), FItems.rend(), [node](const auto& item) { return item.second == node; });
}

void TTreeNodeList::RemoveSubtree(const QTreeWidgetItem* node) {
    // Each pair's node is walked up through parent(), so every node in the list must still be
    // alive here.
    std::erase_if(FItems, [node](const auto& item) { return IsBelow(item.second, node); });
}

} // namespace qb
