#pragma once

// The keyboards and mice under an evdev device directory (normally /dev/input): the event* nodes that are
// keyboards or mice are opened read-only and non-blocking, never grabbed, so other programs keep getting
// their input. An inotify watch on the directory follows devices that are plugged in or removed.
//
// Threading: an object belongs to one thread (the reader thread); callbacks run there.

#include "base/Exception.h"
#include "input/EvdevEventReader.h"
#include "platform/UniqueFd.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qb {

QB_DECLARE_EXCEPTION(EEvdevError, Exception);

struct TEvdevDeviceKinds {
    bool Keyboard = false;
    bool Mouse = false;
};

// A keyboard has every letter key or a space bar; a mouse has a left button. `hasKey` tells whether the
// device reports an EV_KEY code.
TEvdevDeviceKinds ClassifyEvdevKeys(const std::function<bool(int code)>& hasKey);

struct TEvdevOpenResult {
    TUniqueFd Fd; // invalid when the node cannot be opened or is neither keyboard nor mouse
    TEvdevDeviceKinds Kinds;
};

// Opens and classifies one device node. Tests replace it to hand in pipes instead of devices.
using TEvdevOpener = std::function<TEvdevOpenResult(const std::filesystem::path& node)>;

// open() O_RDONLY | O_NONBLOCK, then classification through libevdev; a node that is no evdev device
// (a regular file, say) gives an invalid fd.
TEvdevOpenResult OpenEvdevDevice(const std::filesystem::path& node);

// Where devices come from. The defaults read the real devices.
struct TEvdevSource {
    std::filesystem::path Dir = "/dev/input";
    TEvdevOpener Opener = OpenEvdevDevice;
    TEvdevKeyStateQuery KeyState = QueryEvdevKeyState;
};

// Whether a directory entry names an event device node ("event0", "event12").
bool IsEvdevNodeName(const std::string& name);

// At least one event* node in `dir` can be opened for reading.
bool EvdevAvailable(const std::filesystem::path& dir = "/dev/input");

// Tells the user why global hot keys do not work when EvdevAvailable is false.
std::string EvdevUnavailableMessage();

class TEvdevDevices {
public:
    TEvdevDevices(TEvdevSource source, TEvdevKeyCallback onKey, TEvdevButtonCallback onButton);
    TEvdevDevices(const TEvdevDevices&) = delete;
    TEvdevDevices& operator=(const TEvdevDevices&) = delete;
    ~TEvdevDevices();

    // Watches the directory, then opens every keyboard and mouse already in it. EEvdevError when the
    // directory cannot be watched.
    void Open();

    // Waits up to `timeoutMs` (-1: without limit) for input from the devices, the directory watch or
    // `wakeFd` (-1: none) and handles what arrived. True when `wakeFd` became readable; it is not read.
    // EEvdevError when poll fails.
    bool PollOnce(int timeoutMs, int wakeFd = -1);

    // What the open devices hold down, together.
    THeldInput Held() const;

    // Names of the open devices ("event3"), sorted.
    std::vector<std::string> DeviceNames() const;
    // The kinds an open device was classified as; both false when it is not open.
    TEvdevDeviceKinds Kinds(const std::string& name) const;

private:
    struct TDevice {
        TUniqueFd Fd;
        TEvdevDeviceKinds Kinds;
        std::unique_ptr<TEvdevEventReader> Reader;
    };

    // Closes the devices whose node is gone and opens the nodes not yet open.
    void Rescan();
    void TryOpen(const std::string& name);
    // Removed devices report their held keys as released, so no hot key stays stuck.
    void Close(const std::string& name);
    void ReadWatch();

    TEvdevSource FSource;
    TEvdevKeyCallback FOnKey;
    TEvdevButtonCallback FOnButton;
    TUniqueFd FWatch; // inotify
    std::map<std::string, TDevice> FDevices;
};

} // namespace qb
