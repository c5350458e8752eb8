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

// Request state in the block's trailer.
enum TRequestState : std::uint32_t { rsIdle = 0, rsPending = 1, rsAbandoned = 2, rsDone = 3 };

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

// True when the semaphore was taken before `after` passed.
bool WaitFor(sem_t* sem, std::chrono::milliseconds after) {
    timespec deadline = Deadline(after);
    for (;;) {
        if (::sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) == 0) return true;
        if (errno != EINTR) return false;
    }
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

// A requester that died holding the start mutex never releases it. Its successor takes it over, but only
// while the client is not answering a request, so the block is free.
bool TakeOverFromDeadHolder(unsigned char* block) {
    std::uint32_t holder = Holder(block).load();
    std::uint32_t state = State(block).load();
    if (!ProcessGone(holder) || (state != rsIdle && state != rsDone)) return false;
    return Holder(block).compare_exchange_strong(holder, static_cast<std::uint32_t>(::getpid()));
}

void ReleaseStartMutex(unsigned char* block, sem_t* mutex) {
    State(block).store(rsIdle);
    Holder(block).store(0);
    ::sem_post(mutex);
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

    if (WaitFor(objects.Mutex, timeouts.StartMutexWait))
        Holder(block).store(static_cast<std::uint32_t>(::getpid()));
    else if (!TakeOverFromDeadHolder(block))
        return std::nullopt;
    // A done signal now can only be left from a request whose requester died: not ours.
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
        if (!WaitFor(FExecEvent, ServerSlice)) continue;
        // A signal without a waiting request is left over from a requester that died before marking it.
        if (State(FBlock).load() != rsPending) continue;
        std::string reply;
        try {
            reply = FHandler(ReadText(FBlock, MaxCommandLength));
        } catch (const std::exception& e) {
            LogException(LogSource, e);
        }
        WriteText(FBlock, reply);
        std::uint32_t expected = rsPending;
        if (State(FBlock).compare_exchange_strong(expected, rsDone))
            ::sem_post(FDoneEvent);
        else
            ReleaseStartMutex(FBlock, FStartMutex); // the requester gave up and left the mutex to us
    }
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
