#pragma once

// The client's copy of the server's channel tree.
//
// Threading: every operation locks the list for its whole duration and works on copies, so no
// reference to a stored record escapes. For several steps under one lock (for example "add a
// channel and raise its callback"), take LockList() and use the guard's operations; do not call
// the list's own operations while holding its guard (the lock is not recursive). Lock order where
// several locks are held: the client's voice lock, then Channels, then Players (see ListLocks.h).

#include "state/Records.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// A channel's place in the tree without its texts; enough for the family and commander rules.
struct TChannelLink {
    std::uint32_t ChannelId = 0;
    std::int32_t ParentId = -1;
    std::uint16_t ChannelFlags = 0;
};

class TChannels {
public:
    // Holds the list's lock until destroyed; its operations are those of the list without locking.
    class TLocked {
    public:
        TLocked(TLocked&&) noexcept = default;
        TLocked& operator=(TLocked&&) noexcept = default;

        void Add(const TChannelRecord& record) { FOwner->DoAdd(record); }
        int IndexOf(std::uint32_t id) const { return FOwner->DoIndexOf(id); }
        bool Get(std::uint32_t id, TChannelRecord& record) const { return FOwner->DoGet(id, record); }
        bool GetLink(std::uint32_t id, TChannelLink& link) const { return FOwner->DoGetLink(id, link); }
        void Update(const TChannelRecord& record) { FOwner->DoUpdate(record); }
        void Remove(std::uint32_t id) { FOwner->DoRemove(id); }
        std::string GetName(std::uint32_t id) const { return FOwner->DoGetName(id); }
        bool SetStoredPassword(std::uint32_t id, std::string_view password) {
            return FOwner->DoSetStoredPassword(id, password);
        }
        void ListIds(std::vector<std::uint32_t>& list) const { FOwner->DoListIds(list); }
        void ListChildren(std::int32_t parentId, std::vector<std::uint32_t>& list) const {
            FOwner->DoListChildren(parentId, list);
        }
        bool FindByName(std::string_view name, std::int32_t ownChannelParent, std::int32_t ownChannelId,
                        std::uint32_t& id) const {
            return FOwner->DoFindByName(name, ownChannelParent, ownChannelId, id);
        }
        bool SameFamily(std::uint32_t a, std::uint32_t b) const { return FOwner->DoSameFamily(a, b); }
        std::vector<TChannelLink> Links() const { return FOwner->DoLinks(); }
        int Count() const { return static_cast<int>(FOwner->FItems.size()); }
        void Clear() { FOwner->FItems.clear(); }

    private:
        friend class TChannels;
        explicit TLocked(TChannels& owner) : FOwner(&owner), FLock(owner.FMutex) {}
        TChannels* FOwner;
        std::unique_lock<std::mutex> FLock;
    };

    TChannels() = default;
    TChannels(const TChannels&) = delete;
    TChannels& operator=(const TChannels&) = delete;

    [[nodiscard]] TLocked LockList() { return TLocked(*this); }

    // Appends a copy (texts cut to the record's capacities).
    void Add(const TChannelRecord& record);
    // Position of the channel, searched from the last record to the first; -1 if absent.
    int IndexOf(std::uint32_t id) const;
    bool Get(std::uint32_t id, TChannelRecord& record) const;
    // The channel's place and flags without copying its texts (no allocation: voice paths use it).
    bool GetLink(std::uint32_t id, TChannelLink& link) const;
    // Replaces the whole record with the same ChannelId, if present.
    void Update(const TChannelRecord& record);
    void Remove(std::uint32_t id);
    // The Name cut to 29 bytes; empty if absent.
    std::string GetName(std::uint32_t id) const;
    // Stores the password in the channel's top-level ancestor (one password per channel tree).
    // Always true.
    bool SetStoredPassword(std::uint32_t id, std::string_view password);
    // Append to `list`, in list order.
    void ListIds(std::vector<std::uint32_t>& list) const;
    void ListChildren(std::int32_t parentId, std::vector<std::uint32_t>& list) const;
    // Among the channels named `name` (ignoring case), in list order, the first that is in the own
    // channel's tree wins: a sub-channel of the own channel, the own channel, or - when the own
    // channel is a sub-channel - a sibling of it or its parent. Otherwise the last top-level match
    // wins. `id` is NoId when nothing is found. Pass -1 for an unknown own channel or parent.
    bool FindByName(std::string_view name, std::int32_t ownChannelParent, std::int32_t ownChannelId,
                    std::uint32_t& id) const;
    // False if either channel is unknown or is a top-level channel without cfHierarchical (such a
    // channel is in no family, not even with itself); otherwise true when a's root (its parent, or
    // a itself when top-level) is b or b's parent.
    bool SameFamily(std::uint32_t a, std::uint32_t b) const;
    // Id, parent and flags of every channel, in list order.
    std::vector<TChannelLink> Links() const;
    int Count() const;
    void Clear();

private:
    void DoAdd(const TChannelRecord& record);
    int DoIndexOf(std::uint32_t id) const;
    bool DoGet(std::uint32_t id, TChannelRecord& record) const;
    bool DoGetLink(std::uint32_t id, TChannelLink& link) const;
    void DoUpdate(const TChannelRecord& record);
    void DoRemove(std::uint32_t id);
    std::string DoGetName(std::uint32_t id) const;
    bool DoSetStoredPassword(std::uint32_t id, std::string_view password);
    void DoListIds(std::vector<std::uint32_t>& list) const;
    void DoListChildren(std::int32_t parentId, std::vector<std::uint32_t>& list) const;
    bool DoFindByName(std::string_view name, std::int32_t ownChannelParent, std::int32_t ownChannelId,
                      std::uint32_t& id) const;
    bool DoSameFamily(std::uint32_t a, std::uint32_t b) const;
    std::vector<TChannelLink> DoLinks() const;

    mutable std::mutex FMutex;
    std::vector<TChannelRecord> FItems; // guarded by FMutex
};

} // namespace qb
