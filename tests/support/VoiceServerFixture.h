#pragma once

// A running voice server with one channel per codec family under test, and helpers to connect real
// clients to it. For the voice tests.

#include "protocol/Client.h"
#include "server/VoiceServer.h"
#include "state/Flags.h"
#include "tests/support/CallbackRecorder.h"
#include "tests/support/WaitUntil.h"
#include "voice/VoiceEngine.h"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace qb::testing {

// A connected client with its own callback record.
struct TVoiceClient {
    TCallbackRecorder Recorder;
    std::unique_ptr<TClient> Client;
};

class TVoiceServerFixture {
public:
    // Channels named after their codecs: "Speex" (10), "GSM" (3), "CELP" (1), "ACM" (4), plus the default
    // ones (Lobby uses codec 5, Stage is moderated).
    TVoiceServerFixture() {
        server::TServerConfig config = server::DefaultServerConfig();
        config.ListenPort = 0;
        const std::pair<const char*, std::uint16_t> extra[] = {{"Speex", 10}, {"GSM", 3}, {"CELP", 1}, {"ACM", 4}};
        for (const auto& [name, codec] : extra) {
            server::TChannelConfig channel;
            channel.Name = name;
            channel.Codec = codec;
            channel.Topic = name;
            // Long enough that copying a channel record would allocate: the voice path must not copy one.
            channel.Description = std::string(300, 'd');
            config.Channels.push_back(channel);
        }
        FServer = std::make_unique<server::TVoiceServer>(config, server::TServerState{}, TMonotonicClock::Instance(),
                                                         nullptr);
        FServer->Start();
        for (const auto& c : FServer->Channels())
            Channel[c.Record.Name] = c.Record.ChannelId;
    }
    ~TVoiceServerFixture() { FServer->Stop(100); }

    TNetAddress Address() const { return FServer->LocalAddress(); }

    // Connects a client to `address` (the server's unless given) into `channel`; empty on failure.
    std::unique_ptr<TVoiceClient> Connect(const std::string& nickname, const std::string& channel,
                                          const TNetAddress* address = nullptr, const std::string& login = "") {
        auto voice = std::make_unique<TVoiceClient>();
        voice->Client = std::make_unique<TClient>(voice->Recorder.Sink(), AllClientOptions, TMonotonicClock::Instance(),
                                                  VoiceClientPlatform());
        TNetAddress target = address ? *address : Address();
        TOpenRequest request;
        request.Host = target.Host();
        request.Port = target.Port();
        request.Nickname = nickname;
        request.Channel = channel;
        if (!login.empty()) {
            request.Anonymous = false;
            request.LoginName = login;
            request.Password = login;
        }
        std::string error;
        if (voice->Client->Open(request, error) != 0) return nullptr;
        if (!voice->Recorder.WaitFor(cb_initDone, 10000)) return nullptr;
        if (!Hears(voice->Client->OwnPlayerId())) return nullptr;
        return voice;
    }

    // Waits until the server relays voice to the player: its acknowledgement of LoginStep6 has arrived,
    // a moment after the client delivered LoginStep6.
    bool Hears(std::uint32_t playerId, int timeoutMs = 10000) {
        return WaitUntil([&] { return FServer->Buffer().ConnectionState(playerId) == csConnected; },
                         std::chrono::milliseconds(timeoutMs));
    }

    std::unique_ptr<server::TVoiceServer> FServer;
    std::map<std::string, std::uint32_t> Channel;
};

} // namespace qb::testing
