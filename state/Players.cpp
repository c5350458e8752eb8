/*
 * Keeps the player list as a vector of entries, each pairing a record with an optional voice
 * receive buffer. Every public method takes FMutex and calls the matching Do method. TLocked calls
 * the Do methods directly under a lock it already holds, so a public method called while holding
 * it would block on the same non-recursive mutex. Id lookups go through DoIndexOf, which searches
 * from the end. CollectCommanders copies the channel links before locking, and from them builds
 * the 5-byte whisper entries with the helpers below.
 */
#include "state/Players.h"

#include "base/AsciiText.h"
#include "state/Flags.h"

#include <unordered_map>

namespace qb {

namespace {

bool HasPlayerTarget(const std::vector<std::uint8_t>& targetList, std::uint32_t playerId) {
    // The loop only visits whole 5-byte entries, so a trailing partial entry is ignored and
    // channel entries are skipped by their kind byte.
    for (std::size_t at = 0; at + WhisperTargetSize <= targetList.size(); at += WhisperTargetSize)
        if (targetList[at] == WhisperKindPlayer && LoadLE<std::uint32_t>(targetList, at + 1) == playerId) return true;
    return false;
}

void AppendPlayerTarget(std::vector<std::uint8_t>& targetList, std::uint32_t playerId) {
    std::size_t at = targetList.size();
    // The list grows by exactly one entry: the kind byte, then the id as little-endian uint32 at
    // offset 1.
    targetList.resize(at + WhisperTargetSize);
    targetList[at] = WhisperKindPlayer;
    StoreLE<std::uint32_t>(targetList, at + 1, playerId);
}

// Whether a commander in channel `x` (parent `q`, -1 when top-level or unknown) is a target of
// `mode`, with own channel `c` and its parent `p`. The tests run in this order and the first one
// that holds decides: a player in the own channel is no sibling-channel target even though his
// channel shares the own channel's parent.
bool CommanderSelected(int mode, std::int32_t x, std::int32_t q, std::int32_t c, std::int32_t p) {
    // Example with own channel c=5 and its parent p=2: a commander in 2 is chosen by 11 and 12,
    // one in 8 under parent 2 or in 9 under 5 by 11 and 13. When c or p is -1 its tests are
    // skipped, so mode 12 then selects nobody.
    if (mode == 10) return true;
    if (c != -1 && x == c) return mode == 11 || mode == 14;
    if (p != -1 && x == p) return mode == 11 || mode == 12;
    if (p != -1 && q == p) return mode == 11 || mode == 13;
    if (c != -1 && q == c) return mode == 11 || mode == 13;
    return false;
}

} // namespace

// This record is built fresh on each call and never stored, so it has no receive buffer.
TPlayerRecord TPlayers::ServerPlayer() {
    TPlayerRecord record;
    record.PlayerId = 0;
    record.ChannelId = NoId;
    record.PlayerPrivileges = ppServerAdmin;
    record.Nickname = std::string(ServerPlayerNickname);
    return record;
}

void TPlayers::Add(const TPlayerRecord& record) {
    std::lock_guard lock(FMutex);
    DoAdd(record);
}

int TPlayers::IndexOf(std::uint32_t id) const {
    std::lock_guard lock(FMutex);
    return DoIndexOf(id);
}

bool TPlayers::Get(std::uint32_t id, TPlayerRecord& record) const {
    std::lock_guard lock(FMutex);
    return DoGet(id, record);
}

void TPlayers::Update(const TPlayerRecord& record) {
    std::lock_guard lock(FMutex);
    DoUpdate(record);
}

void TPlayers::Remove(std::uint32_t id) {
    std::lock_guard lock(FMutex);
    DoRemove(id);
}

std::string TPlayers::GetNickname(std::uint32_t id) const {
    std::lock_guard lock(FMutex);
    return DoGetNickname(id);
}

bool TPlayers::FindByName(std::string_view name, std::uint32_t& id) const {
    std::lock_guard lock(FMutex);
    return DoFindByName(name, id);
}

int TPlayers::CountInChannel(std::uint32_t channelId) const {
    std::lock_guard lock(FMutex);
    return DoCountInChannel(channelId);
}

void TPlayers::ListInChannel(std::uint32_t channelId, std::vector<std::uint32_t>& list) const {
    std::lock_guard lock(FMutex);
    DoListInChannel(channelId, list);
}

void TPlayers::ListIds(std::vector<std::uint32_t>& list) const {
    std::lock_guard lock(FMutex);
    DoListIds(list);
}

std::string TPlayers::NicknameList() const {
    std::lock_guard lock(FMutex);
    return DoNicknameList();
}

void TPlayers::CollectCommanders(int mode, const TChannels& channels, std::int32_t ownChannelParent,
                                 std::int32_t ownChannelId, std::uint32_t ownPlayerId,
                                 std::vector<std::uint8_t>& targetList) const {
    // Copied before the Players lock: taking the Channels lock inside it would invert the lock order.
    const std::vector<TChannelLink> links = channels.Links();
    std::lock_guard lock(FMutex);
    DoCollectCommanders(mode, links, ownChannelParent, ownChannelId, ownPlayerId, targetList);
}

int TPlayers::Count() const {
    std::lock_guard lock(FMutex);
    return static_cast<int>(FItems.size());
}

void TPlayers::Clear() {
    std::lock_guard lock(FMutex);
    FItems.clear();
}

void TPlayers::DoAdd(const TPlayerRecord& record) {
    // The id is not checked for duplicates: a second record with the same PlayerId is appended,
    // and id lookups then find the newer one. Texts are cut on the stored copy, not on the
    // caller's record.
    FItems.push_back({record, nullptr});
    CutToCapacities(FItems.back().Record);
}

int TPlayers::DoIndexOf(std::uint32_t id) const {
    for (int i = static_cast<int>(FItems.size()) - 1; i >= 0; --i)
        if (FItems[static_cast<std::size_t>(i)].Record.PlayerId == id) return i;
    return -1;
}

bool TPlayers::DoGet(std::uint32_t id, TPlayerRecord& record) const {
    // Id 0 never consults the list, so a stored record with id 0 is unreachable through Get. Only
    // Record is copied out, never SoundData.
    if (id == 0) {
        record = ServerPlayer();
        return true;
    }
    int index = DoIndexOf(id);
    if (index < 0) return false;
    record = FItems[static_cast<std::size_t>(index)].Record;
    return true;
}

void TPlayers::DoUpdate(const TPlayerRecord& record) {
    int index = DoIndexOf(record.PlayerId);
    if (index < 0) return;
    TPlayerRecord& stored = FItems[static_cast<std::size_t>(index)].Record;
    // Only Record is assigned, so the entry's SoundData survives the update; an unknown id is
    // ignored.
    stored = record;
    CutToCapacities(stored);
}

void TPlayers::DoRemove(std::uint32_t id) {
    int index = DoIndexOf(id);
    // Erasing destroys the entry's unique_ptr and frees its buffer, and every later entry shifts
    // down one index.
    if (index >= 0) FItems.erase(FItems.begin() + index);
}

std::string TPlayers::DoGetNickname(std::uint32_t id) const {
    int index = DoIndexOf(id);
    // Unlike Get, id 0 gets no special case here, so it gives an empty name unless a record with
    // id 0 is stored.
    return index < 0 ? std::string() : FItems[static_cast<std::size_t>(index)].Record.Nickname;
}

bool TPlayers::DoFindByName(std::string_view name, std::uint32_t& id) const {
    // This searches from the first entry, unlike the id lookups, so among same-named players the
    // oldest wins.
    for (const TEntry& entry : FItems) {
        if (SameTextIgnoringCase(entry.Record.Nickname, name)) {
            id = entry.Record.PlayerId;
            return true;
        }
    }
    id = NoId;
    return false;
}

int TPlayers::DoCountInChannel(std::uint32_t channelId) const {
    int count = 0;
    for (const TEntry& entry : FItems)
        if (entry.Record.ChannelId == channelId) ++count;
    return count;
}

void TPlayers::DoListInChannel(std::uint32_t channelId, std::vector<std::uint32_t>& list) const {
    // Ids are appended to `list` without clearing it first.
    for (const TEntry& entry : FItems)
        if (entry.Record.ChannelId == channelId) list.push_back(entry.Record.PlayerId);
}

void TPlayers::DoListIds(std::vector<std::uint32_t>& list) const {
    for (const TEntry& entry : FItems)
        list.push_back(entry.Record.PlayerId);
}

std::string TPlayers::DoNicknameList() const {
    std::string text;
    for (const TEntry& entry : FItems) {
        text += entry.Record.Nickname;
        text += "\r\n";
    }
    return text;
}

void TPlayers::DoCollectCommanders(int mode, std::span<const TChannelLink> channels, std::int32_t ownChannelParent,
                                   std::int32_t ownChannelId, std::uint32_t ownPlayerId,
                                   std::vector<std::uint8_t>& targetList) const {
    // Any mode outside 10..14 leaves targetList untouched.
    if (mode < 10 || mode > 14) return;
    // Later records win, as lookups search from the end.
    std::unordered_map<std::uint32_t, std::int32_t> parentOf;
    for (const TChannelLink& link : channels)
        parentOf[link.ChannelId] = link.ParentId;
    for (const TEntry& entry : FItems) {
        const TPlayerRecord& player = entry.Record;
        if (player.PlayerId == ownPlayerId || !(player.PlayerFlags & pfChannelCommander)) continue;
        auto parent = parentOf.find(player.ChannelId);
        // A channel missing from the copied links counts as top-level, with parent -1.
        std::int32_t q = parent != parentOf.end() ? parent->second : -1;
        if (!CommanderSelected(mode, static_cast<std::int32_t>(player.ChannelId), q, ownChannelId, ownChannelParent))
            continue;
        // A linear scan per commander keeps each player id in the list at most once, including ids
        // that were there before the call.
        if (!HasPlayerTarget(targetList, player.PlayerId)) AppendPlayerTarget(targetList, player.PlayerId);
    }
}

TPlayerSoundDataBase* TPlayers::DoSoundData(std::uint32_t id) const {
    int index = DoIndexOf(id);
    // The raw pointer does not own the buffer and is valid only while the caller's guard lives.
    return index < 0 ? nullptr : FItems[static_cast<std::size_t>(index)].SoundData.get();
}

TPlayerSoundDataBase* TPlayers::DoAttachSoundData(std::uint32_t id, std::unique_ptr<TPlayerSoundDataBase> data) {
    int index = DoIndexOf(id);
    // For an unknown player, `data` is destroyed on return, so the buffer is freed.
    if (index < 0) return nullptr;
    auto& slot = FItems[static_cast<std::size_t>(index)].SoundData;
    slot = std::move(data);
    return slot.get();
}

} // namespace qb
