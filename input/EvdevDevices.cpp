/*
 * Finds the keyboards and mice among the event nodes of a device directory, keeps each one open
 * with its own TEvdevEventReader, and follows the directory through an inotify watch. Open sets up
 * the watch and then calls Rescan, which closes the nodes that vanished and opens new ones through
 * the source's opener. PollOnce then waits on an optional wake fd, the watch and every device fd
 * in one poll call, hands each readable device to its reader and the watch to ReadWatch. Devices
 * are opened and closed only by node name through TryOpen and Close, which keep FDevices keyed by
 * that name.
 */
#include "input/EvdevDevices.h"

#include "base/LogFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace qb {

namespace {

// Turns an errno value into the system's message text for the exception messages below.
std::string ErrorText(int error) {
    return std::generic_category().message(error);
}

// The changes that can add or remove an openable node; ReadWatch turns each into TryOpen or Close.
constexpr std::uint32_t WatchMask = IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

} // namespace

// The two kinds are decided independently, so one device can be both, e.g. a keyboard with a
// built-in pointer that reports KEY_SPACE and BTN_LEFT.
TEvdevDeviceKinds ClassifyEvdevKeys(const std::function<bool(int code)>& hasKey) {
    // KEY_A..KEY_Z are not contiguous codes: they follow the rows of the keyboard.
    static constexpr int Letters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                      KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                      KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    TEvdevDeviceKinds kinds;
    // all_of stops at the first letter the device lacks; a device without a space bar still counts
    // as a keyboard when it has all 26 letters.
    kinds.Keyboard = hasKey(KEY_SPACE) || std::all_of(std::begin(Letters), std::end(Letters), hasKey);
    kinds.Mouse = hasKey(BTN_LEFT);
    return kinds;
}

TEvdevOpenResult OpenEvdevDevice(const std::filesystem::path& node) {
    TEvdevOpenResult result;
    TUniqueFd fd(::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // On failure the result keeps its default invalid fd and both kinds false.
    if (!fd.Valid()) return result;
    libevdev* device = nullptr;
    // Fails for a node that is not an evdev device; the fd is then not handed out.
    if (libevdev_new_from_fd(fd.Get(), &device) < 0) return result;
    // The libevdev context serves only the classification and is freed on every return; only the
    // fd is kept.
    const std::unique_ptr<libevdev, void (*)(libevdev*)> owner(device, libevdev_free);
    result.Kinds = ClassifyEvdevKeys(
        [device](int code) { return libevdev_has_event_code(device, EV_KEY, static_cast<unsigned>(code)) != 0; });
    // A node that is neither keyboard nor mouse returns an invalid fd, so TryOpen skips it.
    if (result.Kinds.Keyboard || result.Kinds.Mouse) result.Fd = std::move(fd);
    return result;
}

bool IsEvdevNodeName(const std::string& name) {
    constexpr std::string_view Prefix = "event";
    // At least one character must follow the prefix, so "event" alone is rejected, as is
    // "event1a"; "event12" passes.
    if (name.size() <= Prefix.size() || !name.starts_with(Prefix)) return false;
    return std::all_of(name.begin() + Prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only opens, without classifying, so any readable event node counts; any listing error gives
// false.
bool EvdevAvailable(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::directory_iterator it(dir, error);
    if (error) return false;
    // increment(error) rather than ++, so a listing error ends the search instead of throwing.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return false;
        if (!IsEvdevNodeName(it->path().filename().string())) continue;
        const TUniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (fd.Valid()) return true;
    }
    return false;
}

std::string EvdevUnavailableMessage() {
    return "Global hot keys read the keyboard and the mouse from /dev/input, which needs membership of the "
           "\"input\" group. Run \"sudo usermod -aG input $USER\", then log out and log in again.";
}

TEvdevDevices::TEvdevDevices(TEvdevSource source, TEvdevKeyCallback onKey, TEvdevButtonCallback onButton)
    : FSource(std::move(source)), FOnKey(std::move(onKey)), FOnButton(std::move(onButton)) {}

TEvdevDevices::~TEvdevDevices() = default;

void TEvdevDevices::Open() {
    FWatch.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!FWatch.Valid()) throw EEvdevError("Cannot watch for input devices: " + ErrorText(errno));
    // Watch before listing, so that a device appearing in between is not missed.
    if (::inotify_add_watch(FWatch.Get(), FSource.Dir.c_str(), WatchMask) < 0) {
        // errno is saved before Reset, since closing the inotify fd can change it.
        const int error = errno;
        // FWatch is left invalid, so PollOnce will not include it.
        FWatch.Reset();
        throw EEvdevError("Cannot watch " + FSource.Dir.string() + ": " + ErrorText(error));
    }
    Rescan();
}

void TEvdevDevices::Rescan() {
    // DeviceNames returns a copy, so Close may erase from FDevices during this loop; an error from
    // exists counts as the node being gone.
    for (const std::string& name : DeviceNames()) {
        std::error_code error;
        if (!std::filesystem::exists(FSource.Dir / name, error)) Close(name);
    }
    std::error_code error;
    std::vector<std::string> names;
    // A listing error ends the loop and keeps the names gathered so far; nothing is thrown.
    for (std::filesystem::directory_iterator it(FSource.Dir, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    // Opening in sorted name order; TryOpen skips names already open, so repeating a rescan
    // changes nothing for them.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (IsEvdevNodeName(name)) TryOpen(name);
}

// The poll set is laid out as wake fd, watch, then devices in map order, with names parallel from
// firstDevice; e.g. with a wake fd, the watch and two devices the indices are 0, 1, 2 and 3, and
// firstDevice is 2.
bool TEvdevDevices::PollOnce(int timeoutMs, int wakeFd) {
    std::vector<pollfd> fds;
    std::vector<std::string> names;
    if (wakeFd >= 0) fds.push_back({wakeFd, POLLIN, 0});
    const std::size_t watchIndex = fds.size();
    if (FWatch.Valid()) fds.push_back({FWatch.Get(), POLLIN, 0});
    const std::size_t firstDevice = fds.size();
    for (const auto& [name, device] : FDevices) {
        fds.push_back({device.Fd.Get(), POLLIN, 0});
        names.push_back(name);
    }
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0) {
        // An interrupted poll is treated like a timeout: nothing is handled.
        if (errno == EINTR) return false;
        throw EEvdevError("poll: " + ErrorText(errno));
    }
    if (ready == 0) return false;
    // Devices are handled before the watch, so input read in this round comes out before a removal
    // event closes the device.
    for (std::size_t i = firstDevice; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const std::string& name = names[i - firstDevice];
        const auto it = FDevices.find(name);
        // The name is looked up again and its fd compared, so an entry that is no longer open, or
        // is open on another fd, is skipped.
        if (it == FDevices.end() || it->second.Fd.Get() != fds[i].fd) continue;
        // POLLNVAL means the fd is not open; ReadFrom returning false means end of file or a read
        // error. Both close the device, which reports its held keys released.
        if ((fds[i].revents & POLLNVAL) != 0 || !it->second.Reader->ReadFrom(fds[i].fd)) Close(name);
    }
    if (FWatch.Valid() && fds[watchIndex].revents != 0) ReadWatch();
    // The wake fd is left unread; the caller drains it.
    return wakeFd >= 0 && fds[0].revents != 0;
}

std::vector<std::string> TEvdevDevices::DeviceNames() const {
    std::vector<std::string> names;
    for (const auto& entry : FDevices)
        names.push_back(entry.first);
    return names;
}

THeldInput TEvdevDevices::Held() const {
    THeldInput held;
    // The union of all devices: a key held on two keyboards is set once.
    for (const auto& entry : FDevices)
        AddHeldInput(entry.second.Reader->Down(), held);
    return held;
}

TEvdevDeviceKinds TEvdevDevices::Kinds(const std::string& name) const {
    const auto it = FDevices.find(name);
    return it == FDevices.end() ? TEvdevDeviceKinds{} : it->second.Kinds;
}

void TEvdevDevices::TryOpen(const std::string& name) {
    // A name already open is left alone, so repeated IN_ATTRIB events do not replace its reader
    // and lose its key state. A failed open is silent; a later event retries.
    if (FDevices.contains(name)) return;
    TEvdevOpenResult opened = FSource.Opener(FSource.Dir / name);
    if (!opened.Fd.Valid()) return;
    TDevice device;
    device.Kinds = opened.Kinds;
    device.Reader = std::make_unique<TEvdevEventReader>(FOnKey, FOnButton, FSource.KeyState);
    // Primed before the reader is stored, so keys already down at open are recorded without being
    // reported; their later release is reported.
    device.Reader->Prime(opened.Fd.Get());
    device.Fd = std::move(opened.Fd);
    FDevices.emplace(name, std::move(device));
}

void TEvdevDevices::Close(const std::string& name) {
    const auto it = FDevices.find(name);
    if (it == FDevices.end()) return;
    // The device leaves the map and its fd closes before ReleaseAll, so the release callbacks run
    // while it is no longer listed or readable.
    TDevice device = std::move(it->second);
    FDevices.erase(it);
    device.Fd.Reset();
    device.Reader->ReleaseAll();
}

void TEvdevDevices::ReadWatch() {
    alignas(inotify_event) unsigned char buffer[4096];
    // The watch is non-blocking; reading repeats until EAGAIN so each poll drains every queued
    // event.
    for (;;) {
        const ssize_t got = ::read(FWatch.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            throw EEvdevError("Reading the device watch: " + ErrorText(errno));
        }
        if (got == 0) return;
        const auto size = static_cast<std::size_t>(got);
        // Each record is a header followed by `len` bytes of NUL-padded name; strnlen is bounded
        // by the bytes actually read, so a short last record cannot read past `got`.
        for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
            inotify_event header;
            std::memcpy(&header, buffer + at, sizeof header);
            const char* text = reinterpret_cast<const char*>(buffer + at + sizeof header);
            const std::size_t room = std::min<std::size_t>(header.len, size - at - sizeof header);
            const std::string name(text, ::strnlen(text, room));
            at += sizeof header + header.len;
            if ((header.mask & IN_Q_OVERFLOW) != 0) {
                Rescan(); // events were lost: take the directory as it is now
                continue;
            }
            // The watch was removed (e.g. the directory went away): no further events come, but
            // the open devices stay open.
            if ((header.mask & IN_IGNORED) != 0) {
                Log(lvWarning, lcAll, "TEvdevDevices.ReadWatch", "The input device folder is no longer watched");
                continue;
            }
            // Other entries of the directory are ignored.
            if (!IsEvdevNodeName(name)) continue;
            // When a mask carries both removal and creation bits, removal wins.
            if ((header.mask & (IN_DELETE | IN_MOVED_FROM)) != 0)
                Close(name);
            else if ((header.mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB)) != 0)
                TryOpen(name); // udev sets the permissions after creating the node: IN_ATTRIB retries
        }
    }
}

} // namespace qb
