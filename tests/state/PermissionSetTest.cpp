/*
 * Tests TPermissionSet as a bit set of permission numbers 0 to 87, stored eight per byte in eleven
 * bytes. It also covers reading and writing those bytes through TByteReader and TByteWriter, the
 * per-role receipt masks, and the label and dialog-group tables. The helpers turn a set into a
 * std::set<int> by probing each number with Has, so expectations can be written as plain number
 * sets. Full() supplies every number, and the mask tests start from it.
 */
#include "state/PermissionSet.h"

#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace qb {
namespace {

TPermissionSet Full() {
    TPermissionSet set;
    set.IncludeRange(0, 87);
    return set;
}

// Probes each number below PermissionCount, so the result depends on Has alone and not on the byte
// layout.
std::set<int> Members(const TPermissionSet& set) {
    std::set<int> out;
    for (int n = 0; n < TPermissionSet::PermissionCount; ++n)
        if (set.Has(n)) out.insert(n);
    return out;
}

std::set<int> Range(int first, int last) {
    std::set<int> out;
    for (int n = first; n <= last; ++n)
        out.insert(n);
    return out;
}

std::set<int> Join(std::initializer_list<std::set<int>> parts) {
    std::set<int> out;
    for (const auto& part : parts)
        out.insert(part.begin(), part.end());
    return out;
}

TEST(PermissionSet, permission_n_is_bit_n_mod_8_of_byte_n_div_8) {
    struct Case {
        int permission;
        std::size_t byte;
        std::uint8_t value;
    } cases[] = {{0, 0, 0x01}, {7, 0, 0x80}, {9, 1, 0x02}, {46, 5, 0x40}, {87, 10, 0x80}};
    for (const Case& c : cases) {
        TPermissionSet set;
        set.Include(c.permission);
        // Every other byte stays zero, so each case also checks that no other bit was set.
        std::array<std::uint8_t, 11> expected{};
        expected[c.byte] = c.value;
        EXPECT_EQ(set.Bytes(), expected) << c.permission;
        EXPECT_TRUE(set.Has(c.permission));
        set.Exclude(c.permission);
        EXPECT_TRUE(set.Empty()) << c.permission;
    }
}

TEST(PermissionSet, numbers_outside_the_set_are_ignored) {
    TPermissionSet set;
    set.Include(88);
    set.Include(-1);
    // The range is clipped to the valid numbers, so 86..200 adds only 86 and 87.
    set.IncludeRange(86, 200);
    EXPECT_EQ(Members(set), (std::set<int>{86, 87}));
    EXPECT_FALSE(set.Has(88));
    EXPECT_FALSE(set.Has(-8));
    set.IncludeRange(10, 5); // reversed: nothing
    EXPECT_EQ(Members(set).size(), 2u);
}

TEST(PermissionSet, union_subtract_and_ranges) {
    TPermissionSet a;
    a.IncludeRange(8, 12);
    TPermissionSet b;
    b.Include(12);
    b.Include(40);
    a.Union(b);
    EXPECT_EQ(Members(a), (std::set<int>{8, 9, 10, 11, 12, 40}));
    a.Subtract(b);
    EXPECT_EQ(Members(a), Range(8, 11));
    a.ExcludeRange(9, 10);
    EXPECT_EQ(Members(a), (std::set<int>{8, 11}));
}

TEST(PermissionSet, wire_bytes_round_trip) {
    // There are twelve bytes but only eleven are consumed; the trailing 0x77 checks that Read
    // stops there. 0xFF in byte 2 is 16–23, and 0x10 in byte 3 is bit 4, so 3 * 8 + 4 = 28.
    const std::vector<std::uint8_t> wire = {0x01, 0x00, 0xFF, 0x10, 0, 0, 0, 0, 0, 0, 0x80, 0x77};
    TByteReader r(wire);
    TPermissionSet set = TPermissionSet::Read(r);
    EXPECT_EQ(r.Position(), 11u);
    EXPECT_EQ(Members(set), Join({{0}, Range(16, 23), {28}, {87}}));

    std::vector<std::uint8_t> out(11);
    TByteWriter w(out);
    // Writing into exactly eleven bytes must succeed and reproduce the first eleven input bytes.
    ASSERT_TRUE(set.Write(w));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), wire.begin()));

    // With only ten bytes available the reader reports failure and the result is empty rather than
    // partly filled.
    TByteReader shortReader(ByteSpan(wire).first(10));
    EXPECT_TRUE(TPermissionSet::Read(shortReader).Empty());
    EXPECT_FALSE(shortReader.Ok());
}

TEST(PermissionSet, receipt_masks_remove_what_does_not_apply_to_the_role) {
    const std::set<int> channelRoles =
        Join({Range(0, 2), Range(8, 27), Range(33, 36), {47, 49, 55, 56}, Range(62, 65), {75}});
    struct Case {
        int role;
        std::set<int> removed;
    } cases[] = {
        {0, {13, 14, 15, 16, 19}},
        {1, channelRoles},
        {2, channelRoles},
        {3, channelRoles},
        {4, {}},
        {5, Join({Range(0, 2), Range(8, 24), {26, 27}})},
        {6, {}}, // no such role: nothing removed
    };
    // Since the input holds all 88 numbers, the expected result is everything outside the role's
    // removed set.
    const std::set<int> all = Range(0, 87);
    for (const Case& c : cases) {
        std::set<int> expected;
        for (int n : all)
            if (!c.removed.count(n)) expected.insert(n);
        EXPECT_EQ(Members(MaskOnReceipt(c.role, Full())), expected) << "role " << c.role;
        // ReceiptMask must return exactly the numbers MaskOnReceipt strips, so both are checked
        // against one table.
        EXPECT_EQ(Members(ReceiptMask(c.role)), c.removed) << "role " << c.role;
    }
    // Masking never adds.
    TPermissionSet one;
    one.Include(25);
    // 25 is outside role 5's removed set, so it survives; role 1's set includes 8–27, so the
    // result for role 1 is empty.
    EXPECT_EQ(Members(MaskOnReceipt(5, one)), (std::set<int>{25}));
    EXPECT_TRUE(MaskOnReceipt(1, one).Empty());
}

TEST(PermissionLabels, quoted_labels_and_gaps) {
    struct Case {
        int number;
        std::string_view label;
    } cases[] = {
        {8, "Webadmin 注册用户"},
        {17, "修改webpost链接"},
        {24, "黑名单 ip"},
        {27, "开启服务器"},
        {34, "创建注册"},
        {36, "创建注册"},
        {47, "加入无需密码"},
        {53, "授权 auto-Voice"},
        {58, "解除 Auto-OP"},
        {65, "允许自行注册"},
        {79, "允许频道主持"},
        {0, ""},
        {28, ""},
        {32, ""},
        {48, ""},
        {66, ""},
        {72, ""},
        {80, ""},
        {-1, ""},
        {88, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PermissionLabel(c.number), c.label) << c.number;

    // 20 + 15 + 17 + 7 labelled numbers, ascending.
    auto labels = PermissionLabels();
    EXPECT_EQ(labels.size(), 59u);
    // Strictly increasing, which also rules out any number appearing twice.
    for (std::size_t i = 1; i < labels.size(); ++i)
        EXPECT_LT(labels[i - 1].Number, labels[i].Number);
}

TEST(PermissionLabels, dialog_groups_and_listing_per_role) {
    auto groups = PermissionGroups();
    ASSERT_EQ(groups.size(), 4u);
    // The group sizes 20, 15, 17 and 7 add up to the 59 labels counted above, and every number in
    // a group must have a label, so every labelled number lies in some group.
    const int bounds[4][2] = {{8, 27}, {33, 47}, {49, 65}, {73, 79}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(groups[i].First, bounds[i][0]);
        EXPECT_EQ(groups[i].Last, bounds[i][1]);
        for (int n = groups[i].First; n <= groups[i].Last; ++n)
            EXPECT_FALSE(PermissionLabel(n).empty()) << n;
    }
    EXPECT_EQ(groups[0].Caption, "<管理员>");

    struct Case {
        int role, permission;
        bool listed;
    } cases[] = {{0, 13, false}, {0, 12, true},  {1, 8, false}, {1, 37, true}, {2, 75, false}, {3, 74, true},
                 {4, 13, true},  {5, 24, false}, {5, 25, true}, {5, 33, true}, {4, 30, false}, // no label
                 {5, 0, false}};
    // A number is listed only if it has a label and the role's receipt mask keeps it. Role 0 lists
    // 12 but not 13, which its mask removes. Role 4 masks nothing, yet 30 is unlisted because it
    // lies outside every labelled group.
    for (const Case& c : cases)
        EXPECT_EQ(PermissionListedForRole(c.role, c.permission), c.listed) << c.role << "/" << c.permission;
}

} // namespace
} // namespace qb
