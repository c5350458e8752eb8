#pragma once

// What a window's or dialog's factory hands back: the whole object, or no object and the reason it could not be
// made. A failed object is destroyed inside the factory; the caller shows the reason.

#include "base/LogFile.h"

#include <QString>
#include <exception>
#include <memory>
#include <utility>

namespace qb {

template <class T> struct TCreated {
    std::unique_ptr<T> Object; // null when creating failed
    QString Error;             // the failure's text; empty when Object is set

    explicit operator bool() const noexcept { return Object != nullptr; }
};

// Runs T's constructor, which raises when a step of creating fails; the failure is logged under `source`.
template <class T, class... Args> TCreated<T> CreateLogged(const char* source, Args&&... args) {
    try {
        return {std::make_unique<T>(std::forward<Args>(args)...), {}};
    } catch (const std::exception& e) {
        LogException(source, e);
        return {nullptr, QString::fromUtf8(e.what())};
    }
}

} // namespace qb
