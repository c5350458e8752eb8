/*
 * Implements a fixed-width set of permission numbers packed one bit each into FBytes, where number
 * n is bit n % 8 of byte n / 8. It also reads and writes that set as raw bytes and keeps the
 * tables that name permissions for display. Numbers outside 0..PermissionCount-1 are ignored by
 * the single-bit and range operations. ReceiptMask gives the bits, per role, that MaskOnReceipt
 * strips from a set. PermissionListedForRole combines that mask with the label table.
 */
#include "state/PermissionSet.h"

#include <algorithm>

namespace qb {

namespace {

bool InRange(int permission) noexcept {
    return permission >= 0 && permission < TPermissionSet::PermissionCount;
}

// Must stay sorted by ascending Number because PermissionLabel binary-searches it. Numbers not
// present here get an empty label and are never listed by PermissionListedForRole.
constexpr TPermissionLabel Labels[] = {
    {8, "Webadmin 注册用户"},
    {9, "列出已注册用户"},
    {10, "更换自己的密码"},
    {11, "更换所有用户的密码"},
    {12, "设置权限"},
    {13, "列出所有服务器"},
    {14, "添加服务器"},
    {15, "删除服务器"},
    {16, "修改服务器端口"},
    {17, "修改webpost链接"},
    {18, "编辑服务器名"},
    {19, "编辑服务器最大用户数"},
    {20, "编辑欢迎信息"},
    {21, "编辑服务器密码"},
    {22, "编辑服务器类型"},
    {23, "编辑允许编码器"},
    {24, "黑名单 ip"},
    {25, "在频道中移动用户"},
    {26, "停止服务器"},
    {27, "开启服务器"},
    {33, "加入注册"},
    {34, "创建注册"},
    {35, "创建未注册"},
    {36, "创建注册"},
    {37, "创建子频道"},
    {38, "设立有限制的"},
    {39, "删除频道"},
    {40, "编辑名称"},
    {41, "编辑密码"},
    {42, "编辑主题"},
    {43, "编辑描述"},
    {44, "编辑排序"},
    {45, "编辑最大用户数"},
    {46, "编码设置"},
    {47, "加入无需密码"},
    {49, "授权 SA"},
    {50, "授权 CA"},
    {51, "授权 auto-OP"},
    {52, "授权 OP"},
    {53, "授权 auto-Voice"},
    {54, "授权 Voice"},
    {55, "授权允许注册"},
    {56, "解除 SA"},
    {57, "解除 CA"},
    {58, "解除 Auto-OP"},
    {59, "解除 OP"},
    {60, "解除 Auto-Voice"},
    {61, "解除 Voice"},
    {62, "解除允许注册"},
    {63, "注册用户"},
    {64, "删除注册用户"},
    {65, "允许自行注册"},
    {73, "发送文本信息给每一个人"},
    {74, "发送文本信息给本频道"},
    {75, "发送文本信息到所有频道"},
    {76, "发送文本信息到用户"},
    {77, "从服务器踢出用户"},
    {78, "从频道踢出用户"},
    {79, "允许频道主持"},
};

// Each entry's two numbers are the first and last labelled numbers of one contiguous run in
// Labels, so they must follow any change to Labels.
constexpr TPermissionGroup Groups[] = {
    {"<管理员>", 8, 27},
    {"<频道权限>", 33, 47},
    {"<用户权限>", 49, 65},
    {"<其他>", 73, 79},
};

TPermissionSet MakeSet(std::initializer_list<std::pair<int, int>> ranges) noexcept {
    TPermissionSet set;
    for (auto [first, last] : ranges)
        set.IncludeRange(first, last);
    return set;
}

} // namespace

bool TPermissionSet::Has(int permission) const noexcept {
    if (!InRange(permission)) return false;
    // Example: permission 13 reads byte 1, shifts it right by 5 and keeps the lowest bit.
    return (FBytes[static_cast<std::size_t>(permission / 8)] >> (permission % 8)) & 1u;
}

void TPermissionSet::Include(int permission) noexcept {
    if (!InRange(permission)) return;
    FBytes[static_cast<std::size_t>(permission / 8)] |= static_cast<std::uint8_t>(1u << (permission % 8));
}

void TPermissionSet::Exclude(int permission) noexcept {
    if (!InRange(permission)) return;
    FBytes[static_cast<std::size_t>(permission / 8)] &= static_cast<std::uint8_t>(~(1u << (permission % 8)));
}

// Both ends are clamped to the valid range and the range is inclusive; when first is greater than
// last, nothing is included.
void TPermissionSet::IncludeRange(int first, int last) noexcept {
    for (int n = std::max(first, 0); n <= std::min(last, PermissionCount - 1); ++n)
        Include(n);
}

void TPermissionSet::ExcludeRange(int first, int last) noexcept {
    for (int n = std::max(first, 0); n <= std::min(last, PermissionCount - 1); ++n)
        Exclude(n);
}

void TPermissionSet::Union(const TPermissionSet& other) noexcept {
    for (std::size_t i = 0; i < ByteCount; ++i)
        FBytes[i] |= other.FBytes[i];
}

void TPermissionSet::Subtract(const TPermissionSet& other) noexcept {
    for (std::size_t i = 0; i < ByteCount; ++i)
        FBytes[i] &= static_cast<std::uint8_t>(~other.FBytes[i]);
}

bool TPermissionSet::Empty() const noexcept {
    return std::all_of(FBytes.begin(), FBytes.end(), [](std::uint8_t b) { return b == 0; });
}

TPermissionSet TPermissionSet::Read(TByteReader& reader) noexcept {
    TPermissionSet set;
    ByteSpan bytes = reader.Bytes(ByteCount);
    // When the reader yields fewer than ByteCount bytes, the set comes back empty rather than
    // partly filled.
    if (bytes.size() == ByteCount) std::copy(bytes.begin(), bytes.end(), set.FBytes.begin());
    return set;
}

bool TPermissionSet::Write(TByteWriter& writer) const noexcept {
    return writer.Bytes(FBytes);
}

TPermissionSet ReceiptMask(int role) noexcept {
    // Unknown roles get an empty mask, so MaskOnReceipt leaves their sets unchanged. The three
    // channel roles share one mask.
    switch (role) {
    case prServerAdmin:
        return MakeSet({{13, 16}, {19, 19}});
    case prChannelAdmin:
    case prChannelOperator:
    case prVoiced:
        return MakeSet({{0, 2}, {8, 27}, {33, 36}, {47, 47}, {49, 49}, {55, 56}, {62, 65}, {75, 75}});
    case prAnonymous:
        return MakeSet({{0, 2}, {8, 24}, {26, 27}});
    default:
        return {};
    }
}

TPermissionSet MaskOnReceipt(int role, const TPermissionSet& received) noexcept {
    TPermissionSet result = received;
    result.Subtract(ReceiptMask(role));
    return result;
}

std::span<const TPermissionLabel> PermissionLabels() noexcept {
    return Labels;
}

std::string_view PermissionLabel(int permission) noexcept {
    auto it = std::lower_bound(std::begin(Labels), std::end(Labels), permission,
                               [](const TPermissionLabel& l, int n) { return l.Number < n; });
    return (it != std::end(Labels) && it->Number == permission) ? it->Label : std::string_view{};
}

std::span<const TPermissionGroup> PermissionGroups() noexcept {
    return Groups;
}

bool PermissionListedForRole(int role, int permission) noexcept {
    // Example: for prServerAdmin, 14 is labelled but falls inside the mask range 13 to 16, so
    // false; 17 is labelled and outside it, so true; 5 has no label, so false.
    return !PermissionLabel(permission).empty() && !ReceiptMask(role).Has(permission);
}

} // namespace qb
