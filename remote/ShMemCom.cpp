#include "remote/ShMemCom.h"

#include "base/LogFile.h"
#include "base/TextCodec.h"
#include "platform/ThreadPriority.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qb {

namespace {

constexpr mode_t ObjectMode = 0600;
constexpr std::size_t StateOffset = ShMemTextSize;
constexpr std::size_t HolderOffset = ShMemTextSize + 4;
constexpr std::size_t MappingSize = ShMemTextSize + 64;
constexpr std::chrono::milliseconds ServerSlice{100};
// Between the client marking a reply done and posting the event: only a few instructions.
constexpr std::chrono::milliseconds RacingReplyWait{1000};
constexpr std::string_view LogSource = "TShMemCom.Execute";

// Request state in the block's trailer. A requester that never touches the trailer leaves it idle.
enum TRequestState : std::uint32_t {
    rsIdle = 0,
    rsPending = 1,   // request written and signalled, its requester waiting
    rsAbandoned = 2, // its requester gave up: the client posts the start semaphore when it is done
    rsDone = 3,      // reply written and signalled
    rsWriting = 4,   // a requester is filling the block; an execute signal now is not for its request
    rsPlain = 5,     // the client answers a requester that does not use the trailer
};

std::atomic_ref<std::uint32_t> Word(unsigned char* block, std::size_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block + offset));
}
std::atomic_ref<std::uint32_t> State(unsigned char* block) {
    return Word(block, StateOffset);
}
std::atomic_ref<std::uint32_t> Holder(unsigned char* block) {
    return Word(block, HolderOffset);
}

timespec Deadline(std::chrono::milliseconds after) {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    auto ns = static_cast<long long>(ts.tv_nsec) + std::chrono::nanoseconds(after).count();
    ts.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return ts;
}

// True when the semaphore was taken before the deadline.
bool WaitUntil(sem_t* sem, const timespec& deadline) {
    for (;;) {
        if (::sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool WaitFor(sem_t* sem, std::chrono::milliseconds after) {
    return WaitUntil(sem, Deadline(after));
}

void Drain(sem_t* sem) {
    while (::sem_trywait(sem) == 0) {
    }
}

// Text at the start of the block, at most `limit` bytes, never past the text part. The channel speaks
// UTF-8, and a cut keeps whole characters.
std::string ReadText(const unsigned char* block, std::size_t limit) {
    const char* text = reinterpret_cast<const char*>(block);
    const std::string_view whole(text, ::strnlen(text, ShMemTextSize - 1));
    return std::string(CutUtf8(whole, limit));
}

void WriteText(unsigned char* block, std::string_view text) {
    text = CutUtf8(text, ShMemTextSize - 1);
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = 0;
}

// The requester's handles; closed in reverse on every path.
class TRequesterObjects {
public:
    ~TRequesterObjects() {
        if (Block != nullptr) ::munmap(Block, MappingSize);
        for (sem_t* sem : {Done, Exec, Mutex})
            if (sem != SEM_FAILED) ::sem_close(sem);
    }
    sem_t* Mutex = SEM_FAILED;
    sem_t* Exec = SEM_FAILED;
    sem_t* Done = SEM_FAILED;
    unsigned char* Block = nullptr;
};

bool MapBlock(const std::string& name, TRequesterObjects& objects) {
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st {};
    // A block of another user could only be a trap: never send it anything.
    bool usable =
        ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && static_cast<std::size_t>(st.st_size) >= MappingSize;
    void* p = usable ? ::mmap(nullptr, MappingSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (p == MAP_FAILED) return false;
    objects.Block = static_cast<unsigned char*>(p);
    return true;
}

bool ProcessGone(std::uint32_t pid) {
    return pid != 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Hands the start semaphore on. The trailer is cleared first: the next holder writes its own.
void ReleaseStartMutex(unsigned char* block, sem_t* mutex) {
    State(block).store(rsIdle);
    Holder(block).store(0);
    ::sem_post(mutex);
}

// With the start semaphore held: makes the block ours. While the client still answers a requester without
// trailer that gave up, its reply would overwrite our command; we wait for that reply's signal.
bool ClaimBlock(unsigned char* block, sem_t* done, const timespec& deadline) {
    for (;;) {
        std::uint32_t state = State(block).load();
        if (state == rsPlain) {
            if (!WaitUntil(done, deadline)) return false;
            continue;
        }
        if (State(block).compare_exchange_strong(state, rsWriting)) return true;
    }
}

} // namespace

TShMemNames TShMemNames::Make(std::string_view prefix, std::string_view suffix) {
    auto name = [&](std::string_view middle) {
        return std::string(prefix) + std::string(middle) + std::string(suffix);
    };
    return {name("_File_Mapping"), name("_Operation_Start_Mutex"), name("_Execute_Event"), name("_Done_Event")};
}

TShMemNames TShMemNames::ForCurrentUser() {
    return Make("/quillback", "." + std::to_string(::geteuid()));
}

std::optional<std::string> TrySendRemoteCommand(std::string_view text, const TShMemNames& names,
                                                const TRemoteTimeouts& timeouts) {
    TRequesterObjects objects;
    objects.Mutex = ::sem_open(names.StartMutex.c_str(), 0);
    if (objects.Mutex == SEM_FAILED) return std::nullopt; // no client running
    objects.Exec = ::sem_open(names.ExecEvent.c_str(), 0);
    objects.Done = ::sem_open(names.DoneEvent.c_str(), 0);
    if (objects.Exec == SEM_FAILED || objects.Done == SEM_FAILED) return std::nullopt;
    if (!MapBlock(names.Mapping, objects)) return std::nullopt;
    unsigned char* block = objects.Block;

    const timespec deadline = Deadline(timeouts.StartMutexWait);
    if (!WaitUntil(objects.Mutex, deadline)) return std::nullopt;
    Holder(block).store(static_cast<std::uint32_t>(::getpid()));
    if (!ClaimBlock(block, objects.Done, deadline)) {
        Holder(block).store(0);
        ::sem_post(objects.Mutex);
        return std::nullopt;
    }
    // A done signal now belongs to no waiting request: not ours.
    Drain(objects.Done);

    WriteText(block, text);
    State(block).store(rsPending);
    ::sem_post(objects.Exec);

    if (!WaitFor(objects.Done, timeouts.DoneWait)) {
        std::uint32_t expected = rsPending;
        if (State(block).compare_exchange_strong(expected, rsAbandoned))
            return std::nullopt; // the client releases the start mutex when it has written the reply
        // The reply was finished as we gave up: its signal is on the way.
        if (!WaitFor(objects.Done, RacingReplyWait)) {
            ReleaseStartMutex(block, objects.Mutex);
            return std::nullopt;
        }
    }
    std::string reply = ReadText(block, ShMemTextSize - 1);
    ReleaseStartMutex(block, objects.Mutex);
    return reply;
}

std::string SendRemoteCommand(std::string_view text, const TShMemNames& names, const TRemoteTimeouts& timeouts) {
    return TrySendRemoteCommand(text, names, timeouts).value_or(std::string());
}

std::string SendRemoteCommand(std::string_view text) {
    return SendRemoteCommand(text, TShMemNames::ForCurrentUser());
}

TShMemCom::TShMemCom(TShMemNames names, THandler handler) : FNames(std::move(names)), FHandler(std::move(handler)) {}

TShMemCom::~TShMemCom() {
    if (FThread.joinable()) {
        FThread.request_stop();
        FThread.join();
    }
    CloseObjects();
}

bool TShMemCom::Start() {
    if (FThread.joinable()) return true;
    auto fail = [this](std::string_view message) {
        Log(lvError, lcAll, LogSource, message);
        CloseObjects();
        return false;
    };
    // Whatever a crashed client left behind is replaced, never reused: its counts and contents are stale.
    for (const std::string* name : {&FNames.StartMutex, &FNames.ExecEvent, &FNames.DoneEvent})
        ::sem_unlink(name->c_str());
    ::shm_unlink(FNames.Mapping.c_str());

    FStartMutex = ::sem_open(FNames.StartMutex.c_str(), O_CREAT | O_EXCL, ObjectMode, 1u);
    if (FStartMutex == SEM_FAILED) return fail("unable to create GlobalMutex");
    FExecEvent = ::sem_open(FNames.ExecEvent.c_str(), O_CREAT | O_EXCL, ObjectMode, 0u);
    if (FExecEvent == SEM_FAILED) return fail("unable to create ExecEvent");
    FDoneEvent = ::sem_open(FNames.DoneEvent.c_str(), O_CREAT | O_EXCL, ObjectMode, 0u);
    if (FDoneEvent == SEM_FAILED) return fail("unable to create DoneEvent");
    int fd = ::shm_open(FNames.Mapping.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, ObjectMode);
    if (fd < 0) return fail("unable to create FileMapping");
    // The umask could have widened nothing but narrowed the owner's bits; state them exactly.
    if (::fchmod(fd, ObjectMode) != 0 || ::ftruncate(fd, static_cast<off_t>(MappingSize)) != 0) {
        ::close(fd);
        ::shm_unlink(FNames.Mapping.c_str());
        return fail("unable to create FileMapping");
    }
    void* p = ::mmap(nullptr, MappingSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        ::shm_unlink(FNames.Mapping.c_str());
        return fail("unable to create view of filemapping");
    }
    FBlock = static_cast<unsigned char*>(p);
    try {
        FThread = std::jthread([this](std::stop_token stop) { Execute(std::move(stop)); });
    } catch (const std::exception& e) {
        LogException(LogSource, e);
        CloseObjects();
        return false;
    }
    return true;
}

void TShMemCom::Execute(std::stop_token stop) {
    RaiseToRealtimePriority();
    while (!stop.stop_requested()) {
        if (WaitFor(FExecEvent, ServerSlice))
            Serve();
        else
            RecoverFromDeadHolder();
    }
}

void TShMemCom::Serve() {
    std::uint32_t state = State(FBlock).load();
    const bool plain = state == rsIdle && State(FBlock).compare_exchange_strong(state, rsPlain);
    // A requester still writing, or a reply not yet read: the signal belongs to no request in the block.
    if (!plain && state != rsPending && state != rsAbandoned) return;
    // Served even when its requester has given up: a second start's CONNECT still happens, only late.
    std::string reply;
    try {
        reply = FHandler(ReadText(FBlock, MaxCommandLength));
    } catch (const std::exception& e) {
        LogException(LogSource, e);
    }
    WriteText(FBlock, reply);
    // The start semaphore is still held for this request, so no other request can have been signalled.
    Drain(FExecEvent);
    if (plain) {
        State(FBlock).store(rsIdle);
        ::sem_post(FDoneEvent);
        return;
    }
    std::uint32_t expected = rsPending;
    if (State(FBlock).compare_exchange_strong(expected, rsDone))
        ::sem_post(FDoneEvent);
    else
        ReleaseStartMutex(FBlock, FStartMutex); // the requester gave up and left the semaphore to us
}

void TShMemCom::RecoverFromDeadHolder() {
    std::uint32_t holder = Holder(FBlock).load();
    if (!ProcessGone(holder)) return;
    // What it signalled before it died is answered first; its reply goes nowhere.
    if (::sem_trywait(FExecEvent) == 0) {
        Serve();
        return;
    }
    // Nobody else holds the semaphore, so nothing can be signalled from here on.
    if (!Holder(FBlock).compare_exchange_strong(holder, 0)) return;
    Drain(FDoneEvent);
    ReleaseStartMutex(FBlock, FStartMutex);
}

void TShMemCom::CloseObjects() noexcept {
    if (FBlock != nullptr) {
        ::munmap(FBlock, MappingSize);
        ::shm_unlink(FNames.Mapping.c_str());
        FBlock = nullptr;
    }
    struct TEntry {
        sem_t*& Sem;
        const std::string& Name;
    };
    for (TEntry e : {TEntry{FDoneEvent, FNames.DoneEvent}, TEntry{FExecEvent, FNames.ExecEvent},
                     TEntry{FStartMutex, FNames.StartMutex}}) {
        if (e.Sem == SEM_FAILED) continue;
        ::sem_close(e.Sem);
        ::sem_unlink(e.Name.c_str());
        e.Sem = SEM_FAILED;
    }
}

} // namespace qb
