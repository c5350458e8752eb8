#pragma once

// Sets the process's peer code page for the lifetime of the object and restores the previous one after.

#include "base/TextCodec.h"

#include <cstdint>
#include <stdexcept>

namespace qb::testing {

class TCodePageScope {
public:
    explicit TCodePageScope(std::uint32_t number) : FPrevious(PeerCodec().Page()) {
        const TCodePageInfo* page = FindCodePage(number);
        if (page == nullptr) throw std::invalid_argument("no such code page");
        SetPeerCodePage(*page);
    }
    TCodePageScope(const TCodePageScope&) = delete;
    TCodePageScope& operator=(const TCodePageScope&) = delete;
    ~TCodePageScope() { SetPeerCodePage(FPrevious); }

private:
    const TCodePageInfo& FPrevious;
};

} // namespace qb::testing
