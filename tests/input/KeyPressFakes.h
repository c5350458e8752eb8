#pragma once

// Stand-ins around the hot-key engine: a client with real channel and player lists whose calls are written to
// one event log, an action target writing to the same log, an interceptor the test drives by hand and an
// engine that makes those interceptors.

#include "input/ClientKeyPressBase.h"
#include "input/KeyErrors.h"
#include "input/KeyInterceptor.h"
#include "input/LinuxKeyPress.h"
#include "input/UiDispatcher.h"
#include "state/Flags.h"
#include "tests/support/FakeSession.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qb::testing {

using TWhisperCall = test::TFakeSession::TWhisperCall;

// Posted records are logged by type, a bookmark with its name.
inline std::string DescribeKeyRecord(const TCallbackRecord& record) {
    std::string entry = std::to_string(record.Type());
    if (auto bookmark = ReadCallbackRecord<TCbConnectBookmark>(record)) entry += ",\"" + bookmark->BookmarkName + "\"";
    return entry;
}

class TFakeActions final : public IKeyActionTarget {
public:
    explicit TFakeActions(std::vector<std::string>& log) : FLog(log) {}
    void ExecuteAction(TMainAction action) override { FLog.push_back("action " + std::to_string(action)); }
    void SetVolumeHotkey(int percent) override { FLog.push_back("volume " + std::to_string(percent)); }
    void VolumeUp() override { FLog.push_back("volume up"); }
    void VolumeDown() override { FLog.push_back("volume down"); }

private:
    std::vector<std::string>& FLog;
};

// Names keys "Key <code>" and mouse buttons "Mouse btn <n>"; counts its living instances. Held is what it
// claims to have found down at its start.
class TFakeInterceptor final : public TKeyInterceptorBase {
public:
    TFakeInterceptor(TClientKeyPressBase& engine, IUiDispatcher& dispatcher, int kind, int& living)
        : TKeyInterceptorBase(engine, dispatcher), FKind(kind), FLiving(living) {
        ++FLiving;
    }
    ~TFakeInterceptor() override { --FLiving; }
    std::string GetKeyName(TInputType inputType, std::uint8_t keyCode) override {
        if (inputType == itKeyboard) return "Key " + std::to_string(keyCode);
        if (inputType == itMouse) return "Mouse btn " + std::to_string(keyCode);
        return std::string(UnknownKeyName);
    }
    std::optional<THeldInput> HeldAtStart() const override { return Held; }
    bool ReportsEveryKey() const noexcept override { return EveryKey; }
    std::string DesktopTrigger(std::string_view shortcutId) const override {
        const auto found = Triggers.find(std::string(shortcutId));
        return found == Triggers.end() ? std::string() : found->second;
    }
    bool ConfigureDesktopTriggers() override {
        ++Configured;
        return true;
    }
    int Kind() const noexcept override { return FKind; }
    std::optional<THeldInput> Held;
    // As the desktop portal would be: it hears only what is bound, and the desktop names the triggers.
    bool EveryKey = true;
    std::map<std::string, std::string> Triggers;
    int Configured = 0;

private:
    const int FKind;
    int& FLiving;
};

// Collects what the engine reports; restores the previous reporter when it goes.
class TErrorBoxes {
public:
    TErrorBoxes() : FPrevious(SetKeyErrorReporter([this](const std::string& m) { Messages.push_back(m); })) {}
    ~TErrorBoxes() { SetKeyErrorReporter(std::move(FPrevious)); }
    TErrorBoxes(const TErrorBoxes&) = delete;
    TErrorBoxes& operator=(const TErrorBoxes&) = delete;
    std::vector<std::string> Messages;

private:
    TKeyErrorReporter FPrevious;
};

// The session the engine tests start from: connected, own player 100 in no channel yet.
struct TKeySession : test::TFakeSession {
    TKeySession() {
        FOwnPlayerId = 100;
        DescribeRecord = DescribeKeyRecord;
    }
};

// The engine over a fake client, with fake interceptors from its factory.
class TEngineHarness {
public:
    TEngineHarness()
        : Actions(Client.Calls),
          Engine(
              Client, Dispatcher,
              [this](int kind, TClientKeyPressBase& engine, IUiDispatcher& dispatcher) {
                  LivingAtCreation.push_back(Living);
                  auto made = std::make_unique<TFakeInterceptor>(engine, dispatcher, kind, Living);
                  made->Held = NextHeld;
                  Made.push_back(made.get());
                  return made;
              },
              {}, &Actions) {}

    // The engine's current interceptor, made by this harness.
    TFakeInterceptor& Interceptor() { return *static_cast<TFakeInterceptor*>(Engine.Interceptor()); }
    void Key(int code, bool pressed) { Interceptor().KeyChanged(code, pressed); }
    void Tap(int code) {
        Key(code, true);
        Key(code, false);
    }
    // Appends a combo of keyboard keys (0 for none).
    TKeyCombo& Bind(std::int32_t action, std::string_view params, int key1, int key2 = -1, int key3 = -1) {
        auto slot = [](int code) {
            return code < 0 ? NoKey(std::string(NoKeyName))
                            : TKeyDef{itKeyboard, static_cast<std::uint8_t>(code), "Key " + std::to_string(code)};
        };
        auto combo = std::make_unique<TKeyCombo>();
        combo->AssignCombo(slot(key1), slot(key2), slot(key3), params, action);
        TKeyCombo& result = *combo;
        Engine.AddCombo(std::move(combo));
        return result;
    }

    int Living = 0;
    std::optional<THeldInput> NextHeld;  // what the next interceptor finds down; empty: it cannot tell
    std::vector<int> LivingAtCreation;   // interceptors alive when the factory was called
    std::vector<TFakeInterceptor*> Made; // in order of making; only the last may still live
    TKeySession Client;
    TFakeActions Actions;
    TSerialDispatcher Dispatcher;
    TLinuxKeyPress Engine;
};

} // namespace qb::testing
