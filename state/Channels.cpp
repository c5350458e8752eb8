/*
 * Holds the channel records in a vector in arrival order and answers lookups by id, by name and by
 * place in the tree. Each public method takes FMutex and forwards to its Do counterpart, which
 * assumes the lock is already held. TLocked calls the same Do methods under the lock it owns, so a
 * Do method must never lock. Every lookup by id goes through DoIndexOf, so when an id occurs
 * twice, the later record is the one read, updated or removed.
 */
#include "state/Channels.h"

#include "base/AsciiText.h"
#include "base/WireText.h"
#include "state/Flags.h"

#include <optional>

namespace qb {

void TChannels::Add(const TChannelRecord& record) {
    std::lock_guard lock(FMutex);
    DoAdd(record);
}

int TChannels::IndexOf(std::uint32_t id) const {
    std::lock_guard lock(FMutex);
    return DoIndexOf(id);
}

bool TChannels::Get(std::uint32_t id, TChannelRecord& record) const {
    std::lock_guard lock(FMutex);
    return DoGet(id, record);
}

void TChannels::Update(const TChannelRecord& record) {
    std::lock_guard lock(FMutex);
    DoUpdate(record);
}

void TChannels::Remove(std::uint32_t id) {
    std::lock_guard lock(FMutex);
    DoRemove(id);
}

std::string TChannels::GetName(std::uint32_t id) const {
    std::lock_guard lock(FMutex);
    return DoGetName(id);
}

bool TChannels::SetStoredPassword(std::uint32_t id, std::string_view password) {
    std::lock_guard lock(FMutex);
    return DoSetStoredPassword(id, password);
}

void TChannels::ListIds(std::vector<std::uint32_t>& list) const {
    std::lock_guard lock(FMutex);
    DoListIds(list);
}

void TChannels::ListChildren(std::int32_t parentId, std::vector<std::uint32_t>& list) const {
    std::lock_guard lock(FMutex);
    DoListChildren(parentId, list);
}

bool TChannels::FindByName(std::string_view name, std::int32_t ownChannelParent, std::int32_t ownChannelId,
                           std::uint32_t& id) const {
    std::lock_guard lock(FMutex);
    return DoFindByName(name, ownChannelParent, ownChannelId, id);
}

bool TChannels::SameFamily(std::uint32_t a, std::uint32_t b) const {
    std::lock_guard lock(FMutex);
    return DoSameFamily(a, b);
}

bool TChannels::GetLink(std::uint32_t id, TChannelLink& link) const {
    std::lock_guard lock(FMutex);
    return DoGetLink(id, link);
}

std::vector<TChannelLink> TChannels::Links() const {
    std::lock_guard lock(FMutex);
    return DoLinks();
}

// Count and Clear work on FItems directly and have no Do counterpart.
int TChannels::Count() const {
    std::lock_guard lock(FMutex);
    return static_cast<int>(FItems.size());
}

void TChannels::Clear() {
    std::lock_guard lock(FMutex);
    FItems.clear();
}

// Duplicate ids are not checked: adding an id already present appends a second record, which then
// hides the first from every id lookup. The cut applies to the stored copy, not to the caller's
// record.
void TChannels::DoAdd(const TChannelRecord& record) {
    FItems.push_back(record);
    CutToCapacities(FItems.back());
}

// Searching backwards makes the most recently added record win among duplicates. The search is
// linear, and every id-based method pays that cost.
int TChannels::DoIndexOf(std::uint32_t id) const {
    for (int i = static_cast<int>(FItems.size()) - 1; i >= 0; --i)
        if (FItems[static_cast<std::size_t>(i)].ChannelId == id) return i;
    return -1;
}

bool TChannels::DoGet(std::uint32_t id, TChannelRecord& record) const {
    int index = DoIndexOf(id);
    if (index < 0) return false;
    record = FItems[static_cast<std::size_t>(index)];
    return true;
}

bool TChannels::DoGetLink(std::uint32_t id, TChannelLink& link) const {
    int index = DoIndexOf(id);
    if (index < 0) return false;
    const TChannelRecord& record = FItems[static_cast<std::size_t>(index)];
    link = {record.ChannelId, record.ParentId, record.ChannelFlags};
    return true;
}

// An unknown ChannelId is ignored rather than added. A known record is overwritten whole and its
// texts are cut again.
void TChannels::DoUpdate(const TChannelRecord& record) {
    int index = DoIndexOf(record.ChannelId);
    if (index < 0) return;
    TChannelRecord& stored = FItems[static_cast<std::size_t>(index)];
    stored = record;
    CutToCapacities(stored);
}

// Only one record is erased, so an older record with the same id becomes visible again.
void TChannels::DoRemove(std::uint32_t id) {
    int index = DoIndexOf(id);
    if (index >= 0) FItems.erase(FItems.begin() + index);
}

std::string TChannels::DoGetName(std::uint32_t id) const {
    int index = DoIndexOf(id);
    if (index < 0) return {};
    return std::string(CutToCapacity(FItems[static_cast<std::size_t>(index)].Name, StrNameCapacity));
}

bool TChannels::DoSetStoredPassword(std::uint32_t id, std::string_view password) {
    // Walk up to the top-level ancestor. A parent chain that loops (a damaged tree from the server)
    // must not hang the caller, so the walk takes at most as many steps as there are channels; a
    // chain that breaks at an unknown parent stores in the highest channel still known.
    int top = -1;
    std::uint32_t current = id;
    for (std::size_t steps = 0; steps < FItems.size(); ++steps) {
        int index = DoIndexOf(current);
        if (index < 0) break;
        top = index;
        const TChannelRecord& record = FItems[static_cast<std::size_t>(index)];
        if (record.IsTopLevel()) break;
        current = static_cast<std::uint32_t>(record.ParentId);
    }
    // Example: channel 5 has parent 2, and 2 is top-level. The first step finds 5 and moves on to
    // 2; the second finds 2 and stops, so the password lands on 2. When `id` itself is unknown,
    // top stays -1 and nothing is stored, yet true is still returned.
    if (top >= 0) FItems[static_cast<std::size_t>(top)].StoredPassword = CutToCapacity(password, StrNameCapacity);
    return true;
}

// Both listing methods append to `list` without clearing it, so a reused vector keeps its earlier
// entries.
void TChannels::DoListIds(std::vector<std::uint32_t>& list) const {
    for (const TChannelRecord& record : FItems)
        list.push_back(record.ChannelId);
}

void TChannels::DoListChildren(std::int32_t parentId, std::vector<std::uint32_t>& list) const {
    for (const TChannelRecord& record : FItems)
        if (record.ParentId == parentId) list.push_back(record.ChannelId);
}

// Among the channels named `name` (ignoring case), in list order, the first one in the own
// channel's tree wins at once: a sub-channel of the own channel, the own channel itself, or, when
// the own channel is a sub-channel, a sibling of it or its parent. Otherwise the last top-level
// match wins.
bool TChannels::DoFindByName(std::string_view name, std::int32_t ownChannelParent, std::int32_t ownChannelId,
                             std::uint32_t& id) const {
    // The -1 guard matters: without it, an unknown own channel or parent would make every record
    // whose ParentId is -1 count as a match in the own tree.
    auto isChannel = [](const TChannelRecord& record, std::int32_t other) {
        return other != -1 && record.ChannelId == static_cast<std::uint32_t>(other);
    };
    auto isChildOf = [](const TChannelRecord& record, std::int32_t other) {
        return other != -1 && record.ParentId == other;
    };
    std::optional<std::uint32_t> lastTopLevel;
    for (const TChannelRecord& record : FItems) {
        if (!SameTextIgnoringCase(record.Name, name)) continue;
        if (isChildOf(record, ownChannelId) || isChannel(record, ownChannelId) || isChildOf(record, ownChannelParent) ||
            isChannel(record, ownChannelParent)) {
            id = record.ChannelId;
            return true;
        }
        // Overwritten on each top-level match, so the last one in list order wins. A later match
        // in the own tree still returns ahead of it.
        if (record.IsTopLevel()) lastTopLevel = record.ChannelId;
    }
    // NoId is written even on failure, so `id` never keeps a stale value.
    id = lastTopLevel.value_or(NoId);
    return lastTopLevel.has_value();
}

bool TChannels::DoSameFamily(std::uint32_t a, std::uint32_t b) const {
    int indexA = DoIndexOf(a);
    int indexB = DoIndexOf(b);
    if (indexA < 0 || indexB < 0) return false;
    const TChannelRecord& channelA = FItems[static_cast<std::size_t>(indexA)];
    const TChannelRecord& channelB = FItems[static_cast<std::size_t>(indexB)];
    auto inNoFamily = [](const TChannelRecord& r) { return r.IsTopLevel() && !(r.ChannelFlags & cfHierarchical); };
    if (inNoFamily(channelA) || inNoFamily(channelB)) return false;
    // The root goes only one level up. Example: a=7 with parent 3, and b=3 top-level with
    // cfHierarchical. rootA is 3, equal to b's id, so the result is true. Swapped, rootA is 3 and
    // equals 7's ParentId, so also true. Two sub-channels under different parents give false.
    std::int32_t rootA = channelA.IsTopLevel() ? static_cast<std::int32_t>(channelA.ChannelId) : channelA.ParentId;
    return rootA == channelB.ParentId || rootA == static_cast<std::int32_t>(channelB.ChannelId);
}

std::vector<TChannelLink> TChannels::DoLinks() const {
    std::vector<TChannelLink> links;
    // Reserving first means one allocation, and the vector is built while the lock is held.
    links.reserve(FItems.size());
    for (const TChannelRecord& record : FItems)
        links.push_back({record.ChannelId, record.ParentId, record.ChannelFlags});
    return links;
}

} // namespace qb
