#pragma once

// The part of the protocol client that the hot-key engine drives: push-to-talk and whisper state, the channel
// and player lists for name lookups, the channel switch and the records it posts to the main window's queue.
// TClientKeyPressLink passes everything to a real TClient; tests put their own lists and state behind it.
//
// Threading: the engine calls from its own thread; the client's operations lock what they touch.

#include "protocol/CallbackRecords.h"
#include "protocol/Client.h"
#include "state/Channels.h"
#include "state/Players.h"

#include <cstdint>
#include <string>
#include <utility>

namespace qb {

class IKeyPressClient {
public:
    virtual ~IKeyPressClient() = default;

    virtual TClientState State() const = 0;
    virtual std::uint32_t OwnPlayerId() const = 0;
    virtual std::int32_t OwnChannelId() const = 0;
    // -1 for a top-level own channel.
    virtual std::int32_t OwnChannelParent() const = 0;
    // The sender of the last whispered voice packet, -1 before anyone whispered.
    virtual std::int32_t LastWhisperer() const = 0;
    virtual TChannels& Channels() = 0;
    virtual TPlayers& Players() = 0;

    virtual void SetPushToTalkKey(bool down) = 0;
    // Takes the list; an empty list means none.
    virtual void SetWhisper(TWhisperTargets targets, bool active) = 0;
    virtual void SwitchChannel(std::uint32_t channelId, const std::string& password) = 0;
    // Queues a record for the main window, through the same sink as the client's own records.
    virtual void PostRecord(const TCallbackRecord& record) = 0;
};

// Drives a real client (not owned; it must outlive the link).
class TClientKeyPressLink final : public IKeyPressClient {
public:
    explicit TClientKeyPressLink(TClient& client) noexcept : FClient(client) {}

    TClientState State() const override { return FClient.State(); }
    std::uint32_t OwnPlayerId() const override { return FClient.OwnPlayerId(); }
    std::int32_t OwnChannelId() const override { return FClient.OwnChannelId(); }
    std::int32_t OwnChannelParent() const override { return FClient.OwnChannelParent(); }
    std::int32_t LastWhisperer() const override { return FClient.LastWhisperer(); }
    TChannels& Channels() override { return FClient.Channels(); }
    TPlayers& Players() override { return FClient.Players(); }

    void SetPushToTalkKey(bool down) override { FClient.SetPushToTalkKey(down); }
    void SetWhisper(TWhisperTargets targets, bool active) override { FClient.SetWhisper(std::move(targets), active); }
    void SwitchChannel(std::uint32_t channelId, const std::string& password) override {
        FClient.SwitchChannel(channelId, password);
    }
    void PostRecord(const TCallbackRecord& record) override { FClient.DoCallback(record); }

private:
    TClient& FClient;
};

} // namespace qb
