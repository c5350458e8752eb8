#include "input/HidDevices.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <hidapi.h>
#include <libudev.h>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <thread>

namespace qb {

namespace {

// hid_init and hid_exit act on the whole process: every backend holds one use, and so does every device it
// opened, and the last one to go releases the library.
class THidApiLibrary {
public:
    // nullptr when the library cannot be initialised.
    static std::shared_ptr<THidApiLibrary> Acquire() {
        std::lock_guard lock(Lock());
        if (Users() == 0 && hid_init() != 0) return nullptr;
        ++Users();
        return std::shared_ptr<THidApiLibrary>(new THidApiLibrary());
    }
    ~THidApiLibrary() {
        std::lock_guard lock(Lock());
        if (--Users() == 0) hid_exit();
    }
    THidApiLibrary(const THidApiLibrary&) = delete;
    THidApiLibrary& operator=(const THidApiLibrary&) = delete;

private:
    THidApiLibrary() = default;
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static int& Users() {
        static int users = 0;
        return users;
    }
};

// A waiting read holds the device for at most this long, so that a feature report from another thread does not
// wait for a whole read time-out. hidapi keeps per-device error state that is not safe to touch from two threads
// at once, hence one call at a time.
constexpr int ReadSliceMs = 20;

class THidApiDevice final : public IHidDevice {
public:
    THidApiDevice(std::shared_ptr<THidApiLibrary> library, hid_device* device, std::string path)
        : FLibrary(std::move(library)), FDevice(device), FPath(std::move(path)) {}
    ~THidApiDevice() override { hid_close(FDevice); }
    THidApiDevice(const THidApiDevice&) = delete;
    THidApiDevice& operator=(const THidApiDevice&) = delete;

    const std::string& Path() const noexcept override { return FPath; }

    int ReadInputReport(MutableByteSpan report, int timeoutMs) override {
        if (report.size() < 2) return -1;
        // hidraw hands the reports of a device without numbered reports over without their id 0: put it back.
        // The headset's reports are of that kind.
        for (int waited = 0;; waited += ReadSliceMs) {
            int slice = std::clamp(timeoutMs - waited, 0, ReadSliceMs);
            int read;
            {
                std::lock_guard lock(FLock);
                read = hid_read_timeout(FDevice, report.data() + 1, report.size() - 1, slice);
            }
            if (read < 0) return -1;
            if (read > 0) {
                report[0] = 0;
                return read + 1;
            }
            if (waited + slice >= timeoutMs) return 0;
        }
    }

    bool GetFeatureReport(MutableByteSpan report) override {
        if (report.empty()) return false;
        std::lock_guard lock(FLock);
        int read = hid_get_feature_report(FDevice, report.data(), report.size());
        if (read <= 0) return false;
        std::fill(report.begin() + std::min<std::size_t>(static_cast<std::size_t>(read), report.size()), report.end(),
                  std::uint8_t{0});
        return true;
    }

    bool SendFeatureReport(ByteSpan report) override {
        if (report.empty()) return false;
        std::lock_guard lock(FLock);
        return hid_send_feature_report(FDevice, report.data(), report.size()) >= 0;
    }

private:
    std::shared_ptr<THidApiLibrary> FLibrary; // outlives the handle
    std::mutex FLock;
    hid_device* FDevice;
    std::string FPath;
};

class THidApiBackend final : public IHidBackend {
public:
    bool Initialise() override {
        if (!FLibrary) FLibrary = THidApiLibrary::Acquire();
        return FLibrary != nullptr;
    }

    std::unique_ptr<IHidDevice> Open(std::uint16_t vendorId, std::uint16_t productId) override {
        if (!FLibrary) return nullptr;
        std::unique_ptr<hid_device_info, decltype(&hid_free_enumeration)> found(hid_enumerate(vendorId, productId),
                                                                                &hid_free_enumeration);
        for (hid_device_info* info = found.get(); info != nullptr; info = info->next) {
            if (info->path == nullptr) continue;
            if (hid_device* device = hid_open_path(info->path))
                return std::make_unique<THidApiDevice>(FLibrary, device, info->path);
        }
        return nullptr;
    }

private:
    std::shared_ptr<THidApiLibrary> FLibrary;
};

struct TUdevUnref {
    void operator()(udev* p) const noexcept { udev_unref(p); }
    void operator()(udev_monitor* p) const noexcept { udev_monitor_unref(p); }
    void operator()(udev_device* p) const noexcept { udev_device_unref(p); }
};

class TUdevHidMonitor final : public IHidMonitor {
public:
    bool Initialise() override {
        FUdev.reset(udev_new());
        if (!FUdev) return false;
        FMonitor.reset(udev_monitor_new_from_netlink(FUdev.get(), "udev"));
        if (!FMonitor) return false;
        if (udev_monitor_filter_add_match_subsystem_devtype(FMonitor.get(), "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(FMonitor.get()) < 0) {
            FMonitor.reset();
            return false;
        }
        return true;
    }

    std::optional<THidPlugEvent> WaitEvent(int timeoutMs) override {
        if (!FMonitor) return std::nullopt;
        pollfd watch{udev_monitor_get_fd(FMonitor.get()), POLLIN, 0};
        int ready = poll(&watch, 1, std::max(timeoutMs, 0));
        if (ready < 0 && errno != EINTR) {
            // Keep the caller's pace instead of spinning on a socket that keeps failing.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max(timeoutMs, 0)));
            return std::nullopt;
        }
        if (ready <= 0) return std::nullopt;
        std::unique_ptr<udev_device, TUdevUnref> device(udev_monitor_receive_device(FMonitor.get()));
        if (!device) return std::nullopt;
        const char* action = udev_device_get_action(device.get());
        const char* node = udev_device_get_devnode(device.get());
        if (action == nullptr || node == nullptr) return std::nullopt;
        std::string_view what(action);
        if (what == "add") return THidPlugEvent{THidPlugEvent::pkArrival, node};
        if (what == "remove") return THidPlugEvent{THidPlugEvent::pkRemoval, node};
        return std::nullopt;
    }

private:
    std::unique_ptr<udev, TUdevUnref> FUdev;
    std::unique_ptr<udev_monitor, TUdevUnref> FMonitor; // declared after FUdev: released first
};

} // namespace

std::unique_ptr<IHidBackend> CreateHidApiBackend() {
    return std::make_unique<THidApiBackend>();
}

std::unique_ptr<IHidMonitor> CreateUdevHidMonitor() {
    return std::make_unique<TUdevHidMonitor>();
}

} // namespace qb
