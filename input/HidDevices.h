#pragma once

// The small HID layer under the headset reader: an open device, the library that finds and opens devices, and
// the watch on devices being plugged in and out. The real ones sit on hidapi (hidraw) and libudev; tests put
// fakes behind the same interfaces.
//
// Reports are handled as the device defines them: byte 0 is the report id (0 for a device without numbered
// reports), the report's data follows.

#include "base/Bytes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qb {

// An open HID device; closed when destroyed.
// Threading: one thread may read input reports while another gets and sends feature reports.
class IHidDevice {
public:
    virtual ~IHidDevice() = default;
    // The device node ("/dev/hidraw3"), as plug events name it.
    virtual const std::string& Path() const noexcept = 0;
    // Waits up to `timeoutMs` (>= 0) for the next input report and stores it in `report`, report id first.
    // Returns the bytes stored, 0 when the time ran out first, -1 when the device failed or is gone.
    virtual int ReadInputReport(MutableByteSpan report, int timeoutMs) = 0;
    // Fills `report` with the feature report whose id is in `report[0]`; false on failure.
    virtual bool GetFeatureReport(MutableByteSpan report) = 0;
    // Sends a feature report, report id first; false on failure.
    virtual bool SendFeatureReport(ByteSpan report) = 0;
};

// Finds and opens devices. Not thread-safe; the devices it opens are independent of it.
class IHidBackend {
public:
    virtual ~IHidBackend() = default;
    // Loads the system's HID support; false when it is missing. Called once, before Open.
    virtual bool Initialise() = 0;
    // Opens the first device with these ids that can be opened; nullptr when none can.
    virtual std::unique_ptr<IHidDevice> Open(std::uint16_t vendorId, std::uint16_t productId) = 0;
};

struct THidPlugEvent {
    enum TKind { pkArrival, pkRemoval };
    TKind Kind = pkArrival;
    // The device node that came or went.
    std::string Path;
};

// Watches HID devices coming and going. Events that happen after Initialise are kept until read, so nothing
// is lost between subscribing and the first WaitEvent.
// Threading: Initialise on any thread; then WaitEvent on one thread at a time.
class IHidMonitor {
public:
    virtual ~IHidMonitor() = default;
    // Subscribes; false when the system offers no device events.
    virtual bool Initialise() = 0;
    // Waits up to `timeoutMs` (>= 0) for the next event; nullopt when the time ran out first.
    virtual std::optional<THidPlugEvent> WaitEvent(int timeoutMs) = 0;
};

// hidapi on hidraw. hidraw nodes belong to root unless a udev rule hands them to the user
// (e.g. TAG+="uaccess" for the device's ids); a device that cannot be opened counts as absent.
std::unique_ptr<IHidBackend> CreateHidApiBackend();
// libudev: "add" and "remove" of devices of subsystem "hidraw".
std::unique_ptr<IHidMonitor> CreateUdevHidMonitor();

} // namespace qb
