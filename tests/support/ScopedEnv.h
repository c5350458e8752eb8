#pragma once

// An environment variable set (or unset) for a scope and put back as it was at its end.

#include <cstdlib>
#include <optional>
#include <string>

namespace qb::testing {

// Sets `name` for the lifetime of the object (unsets it for nullopt); restores the old value or absence.
class TScopedEnv {
public:
    TScopedEnv(const char* name, const std::optional<std::string>& value) : FName(name) {
        if (const char* old = std::getenv(name)) FOld = old;
        Apply(value);
    }
    ~TScopedEnv() { Apply(FOld); }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    void Apply(const std::optional<std::string>& value) {
        if (value)
            ::setenv(FName.c_str(), value->c_str(), 1);
        else
            ::unsetenv(FName.c_str());
    }
    std::string FName;
    std::optional<std::string> FOld;
};

} // namespace qb::testing
