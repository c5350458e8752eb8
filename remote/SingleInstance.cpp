/*
 * Decides whether this process is the user's first client by taking a per-user lock once. If it is
 * not the first, it turns the start's parameters into a remote command and sends that command to
 * the running client. ForwardCommandLine's result tells the caller whether to go on starting.
 */
#include "remote/SingleInstance.h"

#include "base/LogFile.h"
#include "directory/ConnectUrl.h"
#include "platform/InstanceLock.h"

#include <memory>
#include <vector>

namespace qb {

bool IsFirstInstance() {
    // The lambda runs only on the first call; later calls return its stored result.
    static const bool first = [] {
        // Kept for the life of the process on purpose: releasing it would let a second client start.
        static std::unique_ptr<TInstanceLock> lock;
        try {
            lock = std::make_unique<TInstanceLock>(TInstanceLock::UserLockPath("quillback"));
            return true;
        } catch (const EAlreadyRunning&) {
            return false;
        } catch (const EInstanceLock& e) {
            LogException("IsFirstInstance", e);
            return false;
        }
    }();
    return first;
}

std::optional<std::string> ForwardedCommand(std::span<const std::string> params) {
    return ForwardedCommand(!params.empty(), CommandLineAddress(params));
}

std::optional<std::string> ForwardedCommand(bool anyParams, std::string_view address) {
    if (!anyParams) return std::string("FOREGROUND");
    // Parameters without an address, e.g. only options, forward nothing.
    if (address.empty()) return std::nullopt;
    return "CONNECT " + std::string(address);
}

bool ForwardCommandLine(std::span<const std::string> params, bool firstInstance, const TShMemNames& names,
                        const TRemoteTimeouts& timeouts) {
    if (firstInstance) return true;
    if (auto command = ForwardedCommand(params)) SendRemoteCommand(*command, names, timeouts);
    return false;
}

bool ForwardCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> params;
    for (int i = 1; i < argc; ++i)
        params.emplace_back(argv[i]);
    bool first = IsFirstInstance();
    return ForwardCommandLine(params, first, TShMemNames::ForCurrentUser());
}

} // namespace qb
