#pragma once

// The players the client may see on its server.
//
// Threading: as TChannels: every operation locks the list for its whole duration and works on
// copies; use LockList() for several steps under one lock and do not call the list's own operations
// while holding its guard. Lock order: voice lock, Channels, Players; nothing here takes the
// Channels lock while the Players lock is held.
//
// Ownership: each entry owns its voice receive buffer (SoundData). Remove and Clear free it, Update
// keeps it, Get never copies it out. The buffer is reached only through a guard, and a pointer to
// it is valid only while that guard lives.

#include "state/Channels.h"
#include "state/PlayerSoundDataBase.h"
#include "state/Records.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// Nickname of the pseudo-player 0 that stands for the server itself.
inline constexpr std::string_view ServerPlayerNickname = "The Server";

// Whisper target list entries written by CollectCommanders: uint8 kind and uint32 id.
constexpr std::size_t WhisperTargetSize = 5;
constexpr std::uint8_t WhisperKindChannel = 0;
constexpr std::uint8_t WhisperKindPlayer = 1;

class TPlayers {
    struct TEntry {
        TPlayerRecord Record;
        std::unique_ptr<TPlayerSoundDataBase> SoundData;
    };

public:
    // Holds the list's lock until destroyed; its operations are those of the list without locking.
    class TLocked {
    public:
        TLocked(TLocked&&) noexcept = default;
        TLocked& operator=(TLocked&&) noexcept = default;

        void Add(const TPlayerRecord& record) { FOwner->DoAdd(record); }
        int IndexOf(std::uint32_t id) const { return FOwner->DoIndexOf(id); }
        bool Get(std::uint32_t id, TPlayerRecord& record) const { return FOwner->DoGet(id, record); }
        void Update(const TPlayerRecord& record) { FOwner->DoUpdate(record); }
        void Remove(std::uint32_t id) { FOwner->DoRemove(id); }
        std::string GetNickname(std::uint32_t id) const { return FOwner->DoGetNickname(id); }
        bool FindByName(std::string_view name, std::uint32_t& id) const { return FOwner->DoFindByName(name, id); }
        int CountInChannel(std::uint32_t channelId) const { return FOwner->DoCountInChannel(channelId); }
        void ListInChannel(std::uint32_t channelId, std::vector<std::uint32_t>& list) const {
            FOwner->DoListInChannel(channelId, list);
        }
        void ListIds(std::vector<std::uint32_t>& list) const { FOwner->DoListIds(list); }
        std::string NicknameList() const { return FOwner->DoNicknameList(); }
        // `channels`: the channel tree as copied beforehand (TChannels::Links), so that no
        // Channels lock is needed here.
        void CollectCommanders(int mode, std::span<const TChannelLink> channels, std::int32_t ownChannelParent,
                               std::int32_t ownChannelId, std::uint32_t ownPlayerId,
                               std::vector<std::uint8_t>& targetList) const {
            FOwner->DoCollectCommanders(mode, channels, ownChannelParent, ownChannelId, ownPlayerId, targetList);
        }
        int Count() const { return static_cast<int>(FOwner->FItems.size()); }
        void Clear() { FOwner->FItems.clear(); }

        // The player's receive buffer, or null when the player is unknown or has none.
        TPlayerSoundDataBase* SoundData(std::uint32_t id) const { return FOwner->DoSoundData(id); }
        // Gives the buffer to the player (freeing one it had). When the player is unknown the
        // buffer is freed and the result is null.
        TPlayerSoundDataBase* AttachSoundData(std::uint32_t id, std::unique_ptr<TPlayerSoundDataBase> data) {
            return FOwner->DoAttachSoundData(id, std::move(data));
        }
        // Calls visit(playerId, buffer) for every player with a buffer, from the last to the first.
        template <class Visit> void ForEachSoundData(Visit&& visit) const {
            for (auto it = FOwner->FItems.rbegin(); it != FOwner->FItems.rend(); ++it)
                if (it->SoundData) visit(it->Record.PlayerId, *it->SoundData);
        }

    private:
        friend class TPlayers;
        explicit TLocked(TPlayers& owner) : FOwner(&owner), FLock(owner.FMutex) {}
        TPlayers* FOwner;
        std::unique_lock<std::mutex> FLock;
    };

    TPlayers() = default;
    TPlayers(const TPlayers&) = delete;
    TPlayers& operator=(const TPlayers&) = delete;

    [[nodiscard]] TLocked LockList() { return TLocked(*this); }

    // The record Get answers for player 0.
    static TPlayerRecord ServerPlayer();

    // Appends a copy without a receive buffer (texts cut to 29 bytes).
    void Add(const TPlayerRecord& record);
    // Position of the player, searched from the last record to the first; -1 if absent.
    int IndexOf(std::uint32_t id) const;
    // A copy of the record; id 0 gives the server pseudo-player.
    bool Get(std::uint32_t id, TPlayerRecord& record) const;
    // Replaces the record with the same PlayerId, keeping its receive buffer.
    void Update(const TPlayerRecord& record);
    // Removes the record and frees its receive buffer.
    void Remove(std::uint32_t id);
    std::string GetNickname(std::uint32_t id) const;
    // First player in list order with that nickname, ignoring case; `id` is NoId when none.
    bool FindByName(std::string_view name, std::uint32_t& id) const;
    int CountInChannel(std::uint32_t channelId) const;
    void ListInChannel(std::uint32_t channelId, std::vector<std::uint32_t>& list) const;
    void ListIds(std::vector<std::uint32_t>& list) const;
    // Every nickname in list order, each followed by CR LF.
    std::string NicknameList() const;
    // Appends a player whisper target for each channel commander (other than the own player) that
    // `mode` selects, unless already in `targetList`. Modes are the whisper-to-commanders action
    // numbers: 10 all; 11 own channel, its parent, siblings and sub-channels; 12 the parent;
    // 13 siblings and sub-channels; 14 the own channel; others add nothing. Copies the channel
    // tree from `channels` before taking the Players lock.
    void CollectCommanders(int mode, const TChannels& channels, std::int32_t ownChannelParent,
                           std::int32_t ownChannelId, std::uint32_t ownPlayerId,
                           std::vector<std::uint8_t>& targetList) const;
    int Count() const;
    // Frees every record and receive buffer.
    void Clear();

private:
    void DoAdd(const TPlayerRecord& record);
    int DoIndexOf(std::uint32_t id) const;
    bool DoGet(std::uint32_t id, TPlayerRecord& record) const;
    void DoUpdate(const TPlayerRecord& record);
    void DoRemove(std::uint32_t id);
    std::string DoGetNickname(std::uint32_t id) const;
    bool DoFindByName(std::string_view name, std::uint32_t& id) const;
    int DoCountInChannel(std::uint32_t channelId) const;
    void DoListInChannel(std::uint32_t channelId, std::vector<std::uint32_t>& list) const;
    void DoListIds(std::vector<std::uint32_t>& list) const;
    std::string DoNicknameList() const;
    void DoCollectCommanders(int mode, std::span<const TChannelLink> channels, std::int32_t ownChannelParent,
                             std::int32_t ownChannelId, std::uint32_t ownPlayerId,
                             std::vector<std::uint8_t>& targetList) const;
    TPlayerSoundDataBase* DoSoundData(std::uint32_t id) const;
    TPlayerSoundDataBase* DoAttachSoundData(std::uint32_t id, std::unique_ptr<TPlayerSoundDataBase> data);

    mutable std::mutex FMutex;
    std::vector<TEntry> FItems; // guarded by FMutex
};

} // namespace qb
