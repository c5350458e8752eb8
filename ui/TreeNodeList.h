#pragma once

// Ties tree nodes to channel or player ids: a list of (id, node) pairs searched from the end, as the tree
// operations expect (the last pair for an id wins).

#include <cstdint>
#include <utility>
#include <vector>

class QTreeWidgetItem;

namespace qb {

inline constexpr std::int32_t NodeIdNotFound = 2147483647;

class TTreeNodeList {
public:
    // Appends the pair and gives the node its image (and the same selected image).
    void Add(std::int32_t id, QTreeWidgetItem* node, int image);
    void Clear() noexcept { FItems.clear(); }
    // Drops the last pair with the id.
    void Remove(std::int32_t id);
    // The id of the last pair holding the node; NodeIdNotFound (logged) when none.
    std::int32_t ID(const QTreeWidgetItem* node) const;
    // The node of the last pair with the id; nullptr (logged) when none.
    QTreeWidgetItem* Node(std::int32_t id) const;
    // The same without the log line, for lookups whose failure is expected.
    QTreeWidgetItem* Find(std::int32_t id) const noexcept;
    bool Contains(const QTreeWidgetItem* node) const noexcept;
    std::size_t Count() const noexcept { return FItems.size(); }
    // Drops every pair whose node is `node` or lies below it (the nodes are about to be freed).
    void RemoveSubtree(const QTreeWidgetItem* node);

private:
    std::vector<std::pair<std::int32_t, QTreeWidgetItem*>> FItems;
};

// The image index a node carries (the tree draws the matching picture).
int NodeImage(const QTreeWidgetItem* node);
void SetNodeImage(QTreeWidgetItem* node, int image);

} // namespace qb
