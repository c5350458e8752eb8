#pragma once

// The local command channel: a requester process hands a short text command to the running client through
// a named shared block and reads the reply from the same block.
//
// Objects (all mode 0600, names carry the user id so users never see each other's client):
//   shared memory  "<prefix>_File_Mapping<suffix>"        text block of ShMemTextSize bytes + control trailer
//   semaphore      "<prefix>_Operation_Start_Mutex<suffix>" one request at a time (count 1 when free)
//   semaphore      "<prefix>_Execute_Event<suffix>"        a request is in the block
//   semaphore      "<prefix>_Done_Event<suffix>"           the reply is in the block
//
// The trailer after the text holds the request state and the pid of the requester holding the start mutex.
// Pairing: a requester that gives up while the client still works, or before the client has taken its
// signal, leaves the start mutex to the client, which serves the request and releases the mutex once the
// reply is written, so the next requester can neither overwrite a block being answered nor take a late
// reply for its own. A requester that died holding the start mutex is replaced by the client as soon as
// nothing of it is left to answer. A requester that never touches the trailer is served too, without
// these guarantees for itself; one that gave up is waited out by the next requester that uses the trailer.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <semaphore.h>
#include <string>
#include <string_view>
#include <thread>

namespace qb {

// Size of the text part of the block: request or reply, zero-terminated.
inline constexpr std::size_t ShMemTextSize = 65536;
// The client interprets at most this many characters of a command.
inline constexpr std::size_t MaxCommandLength = 127;

struct TShMemNames {
    std::string Mapping;
    std::string StartMutex;
    std::string ExecEvent;
    std::string DoneEvent;

    // "<prefix>_File_Mapping<suffix>" and so on.
    static TShMemNames Make(std::string_view prefix, std::string_view suffix);
    // The client's names for the effective user: "/quillback_File_Mapping.<uid>" and so on.
    static TShMemNames ForCurrentUser();
};

struct TRemoteTimeouts {
    std::chrono::milliseconds StartMutexWait{3000};
    std::chrono::milliseconds DoneWait{500};
};

// The requester's sequence. nullopt when no client answered in time (none running, the channel busy
// for longer than StartMutexWait, or no reply within DoneWait). Commands are cut to fit the block.
// Blocking; callable from any thread.
std::optional<std::string> TrySendRemoteCommand(std::string_view text, const TShMemNames& names,
                                                const TRemoteTimeouts& timeouts = {});
// The reply, or "" when no client answered.
std::string SendRemoteCommand(std::string_view text, const TShMemNames& names, const TRemoteTimeouts& timeouts = {});
std::string SendRemoteCommand(std::string_view text);

// The client's server thread. Creates the objects (replacing any left by a crashed client) and answers
// each request by calling the handler on its own thread; the owner's handler passes the command to the
// user-interface thread and waits for the reply. Owns the objects and removes them on destruction.
class TShMemCom {
public:
    using THandler = std::function<std::string(const std::string& command)>;

    TShMemCom(TShMemNames names, THandler handler);
    // Tells the thread to stop and waits for it: at most one 100 ms slice plus a request in progress.
    ~TShMemCom();
    TShMemCom(const TShMemCom&) = delete;
    TShMemCom& operator=(const TShMemCom&) = delete;

    // Creates the objects and starts the thread. On failure logs the error, leaves nothing behind and
    // returns false: the client runs without remote control.
    bool Start();
    bool Running() const noexcept { return FThread.joinable(); }

private:
    void Execute(std::stop_token stop);
    // Answers the request whose execute signal was just taken, if the block holds one.
    void Serve();
    void RecoverFromDeadHolder();
    void CloseObjects() noexcept;

    TShMemNames FNames;
    THandler FHandler;
    unsigned char* FBlock = nullptr;
    sem_t* FStartMutex = SEM_FAILED;
    sem_t* FExecEvent = SEM_FAILED;
    sem_t* FDoneEvent = SEM_FAILED;
    std::jthread FThread;
};

} // namespace qb
