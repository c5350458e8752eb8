#pragma once

// The 88-bit permission sets the server sends per role, the masks applied on receipt, and the
// labels and groups the permission dialog shows.

#include "base/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qb {

// Permission n is bit (n mod 8) of byte (n div 8). Numbers outside 0..87 are never members;
// including or excluding them does nothing.
class TPermissionSet {
public:
    static constexpr int PermissionCount = 88;
    static constexpr std::size_t ByteCount = 11;

    constexpr TPermissionSet() noexcept = default;

    bool Has(int permission) const noexcept;
    void Include(int permission) noexcept;
    void Exclude(int permission) noexcept;
    // Inclusive ranges; an empty or reversed range does nothing.
    void IncludeRange(int first, int last) noexcept;
    void ExcludeRange(int first, int last) noexcept;
    void Union(const TPermissionSet& other) noexcept;
    // Removes every member of `other`.
    void Subtract(const TPermissionSet& other) noexcept;
    bool Empty() const noexcept;
    void Clear() noexcept { FBytes = {}; }

    // The 11 wire bytes. Reading fails the reader (and leaves the set empty) when fewer remain.
    static TPermissionSet Read(TByteReader& reader) noexcept;
    bool Write(TByteWriter& writer) const noexcept;
    const std::array<std::uint8_t, ByteCount>& Bytes() const noexcept { return FBytes; }

    friend bool operator==(const TPermissionSet&, const TPermissionSet&) = default;

private:
    std::array<std::uint8_t, ByteCount> FBytes{};
};

// The six roles, in the order the server sends their sets.
constexpr int RoleCount = 6;
enum TPermissionRole : int {
    prServerAdmin = 0,
    prChannelAdmin = 1,
    prChannelOperator = 2,
    prVoiced = 3,
    prRegistered = 4,
    prAnonymous = 5,
};

// Permissions that do not apply to `role` and are removed from its set on receipt; empty for a
// role outside 0..5.
TPermissionSet ReceiptMask(int role) noexcept;
// The received set of `role` reduced by its mask.
TPermissionSet MaskOnReceipt(int role, const TPermissionSet& received) noexcept;

struct TPermissionLabel {
    int Number;
    std::string_view Label;
};
// Every labelled permission, ascending by number.
std::span<const TPermissionLabel> PermissionLabels() noexcept;
// The label of permission n, or empty when it has none.
std::string_view PermissionLabel(int permission) noexcept;

// The four lists of the permission dialog.
struct TPermissionGroup {
    std::string_view Caption;
    int First;
    int Last;
};
std::span<const TPermissionGroup> PermissionGroups() noexcept;
// Whether the dialog lists permission n for `role`: it has a label and the role's mask keeps it.
bool PermissionListedForRole(int role, int permission) noexcept;

} // namespace qb
