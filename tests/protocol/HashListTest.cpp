/*
 * Checks THashList, an int-keyed table whose size must be a positive power of two, through the
 * text of each EHashList it throws and through its lookups. Find returns a pointer that is null
 * when the key is absent, so a test dereferences it only after a check or when the key is known to
 * be present.
 */
#include "protocol/HashList.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(HashList, size_must_be_a_positive_power_of_two) {
    struct Case {
        std::int32_t size;
        const char* message;
    } cases[] = {{1000, "1000 is not a power of 2"}, {0, "0 is not a positive number"},
                 {-4, "-4 is not a positive number"}, {1024, ""}, {1, ""}};
    // 1 is accepted as 2 to the power 0, while zero and negative sizes fail with their own
    // message.
    for (const auto& c : cases) {
        std::string got;
        try {
            THashList<int> list(c.size);
        } catch (const EHashList& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.message) << c.size;
    }
}

TEST(HashList, colliding_keys_live_side_by_side_and_remove_cleanly) {
    THashList<int> list(4); // 1, 5, 9 and -3 share bucket 1
    for (int key : {1, 5, 9, -3}) list.Add(key, key * 10);
    for (int key : {1, 5, 9, -3}) {
        ASSERT_NE(list.Find(key), nullptr);
        EXPECT_EQ(*list.Find(key), key * 10);
    }
    // Removing from the middle, the head and then the tail of one chain must relink it each time,
    // leaving 9 reachable.
    list.Remove(5); // middle of the chain
    list.Remove(-3); // head of the chain
    EXPECT_EQ(list.Find(5), nullptr);
    EXPECT_EQ(list.Find(-3), nullptr);
    EXPECT_EQ(*list.Find(1), 10);
    EXPECT_EQ(*list.Find(9), 90);
    list.Remove(1); // tail
    EXPECT_EQ(*list.Find(9), 90);
    EXPECT_EQ(list.Count(), 1);
}

TEST(HashList, duplicate_add_and_missing_remove_raise) {
    THashList<int> list(8);
    list.Add(3, 1);
    EXPECT_THROW(list.Add(3, 2), EHashList);
    // The rejected Add leaves the first value, 1, in place.
    EXPECT_EQ(*list.Find(3), 1);
    try {
        list.Remove(4);
        FAIL();
    } catch (const EHashList& e) {
        EXPECT_STREQ(e.what(), "Item nr 4 does not exist");
    }
    // With no FAIL here, this block only checks the text if Add throws; the throw itself is
    // checked above.
    try {
        list.Add(3, 5);
    } catch (const EHashList& e) {
        EXPECT_STREQ(e.what(), "Item nr 3 already exists");
    }
}

TEST(HashList, owns_move_only_values) {
    THashList<std::unique_ptr<int>> list(16);
    list.Add(7, std::make_unique<int>(70));
    EXPECT_EQ(**list.Find(7), 70);
    // Clear drops the owned values; Find on a cleared key gives null.
    list.Clear();
    EXPECT_EQ(list.Find(7), nullptr);
}

} // namespace
} // namespace qb
