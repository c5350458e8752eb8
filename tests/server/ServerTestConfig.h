#pragma once

#include "server/ServerConfig.h"

namespace qb::server::testing {

// The built-in configuration on an ephemeral loopback port, with its account's hash made once for the whole
// test program (hashing is slow by design).
inline TServerConfig TestConfig() {
    static const TServerConfig base = [] {
        TServerConfig c = DefaultServerConfig();
        c.ListenPort = 0;
        return c;
    }();
    return base;
}

} // namespace qb::server::testing
