#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace qb {

// Root of the component exception classes. ClassName() feeds the "Exception %1: %2" log convention.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    virtual std::string_view ClassName() const noexcept { return "Exception"; }
};

} // namespace qb

// Declares a message-only exception class of a component.
#define QB_DECLARE_EXCEPTION(Name, Base)                                                                              \
    class Name : public Base {                                                                                         \
    public:                                                                                                            \
        using Base::Base;                                                                                              \
        std::string_view ClassName() const noexcept override { return #Name; }                                         \
    }

namespace qb {
// Raised by streams when memory cannot be had or an operation is out of range.
QB_DECLARE_EXCEPTION(EStreamError, Exception);
} // namespace qb
