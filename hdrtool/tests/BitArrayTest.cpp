#include "BitArray.h"

#include <gtest/gtest.h>

using namespace lumenforge;

namespace {

TEST(BitArray, StartsWithTheInitialValueAndChangesOneBitAtATime) {
    for (const bool initial : {false, true}) {
        BitArray bits;
        ASSERT_TRUE(bits.allocate(70, 3, initial)); // 210 bits: spans several words
        EXPECT_EQ(bits.size(), 210u);
        EXPECT_EQ(bits.width(), 70);
        EXPECT_EQ(bits.height(), 3);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 70; ++x)
                ASSERT_EQ(bits.test(x, y), initial) << x << "," << y;
        }
        bits.clear(65, 1);
        bits.set(64, 1);
        EXPECT_FALSE(bits.test(65, 1));
        EXPECT_TRUE(bits.test(64, 1));
        EXPECT_EQ(bits.test(size_t{70 + 66}), initial) << "a neighbour must not change";
        EXPECT_FALSE(bits.test(size_t{1 * 70 + 65}));
        EXPECT_TRUE(bits.test(size_t{1 * 70 + 64}));
    }
}

struct OutsideCase {
    const char* name;
    int x;
    int y;
};

class BitArrayOutside : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(BitArrayOutside, ReadsAsNotUsableAndIgnoresWrites) {
    BitArray bits;
    ASSERT_TRUE(bits.allocate(10, 4, true));
    const OutsideCase& c = GetParam();
    EXPECT_FALSE(bits.test(c.x, c.y));
    bits.clear(c.x, c.y);
    bits.set(c.x, c.y);
    for (size_t i = 0; i < bits.size(); ++i)
        ASSERT_TRUE(bits.test(i));
}

INSTANTIATE_TEST_SUITE_P(Pixels, BitArrayOutside,
                         ::testing::Values(OutsideCase{"left", -1, 0}, OutsideCase{"above", 0, -1},
                                           OutsideCase{"right", 10, 0},
                                           OutsideCase{"rightWrapsIntoNextRow", 10, 1},
                                           OutsideCase{"below", 0, 4},
                                           OutsideCase{"farAway", 1000000, 1000000}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(BitArray, IndexPastTheSizeReadsZero) {
    BitArray bits;
    ASSERT_TRUE(bits.allocate(10, 4, true));
    EXPECT_TRUE(bits.test(size_t{39}));
    EXPECT_FALSE(bits.test(size_t{40}));
    EXPECT_FALSE(bits.test(size_t{63})); // inside the last word, outside the size
}

TEST(BitArray, EmptyAndResetArraysReadZero) {
    BitArray bits;
    EXPECT_TRUE(bits.empty());
    EXPECT_FALSE(bits.test(0, 0));
    ASSERT_TRUE(bits.allocate(5, 5, true));
    bits.reset();
    EXPECT_TRUE(bits.empty());
    EXPECT_EQ(bits.width(), 0);
    EXPECT_FALSE(bits.test(0, 0));
    EXPECT_FALSE(bits.allocate(-1, 5, true));
    EXPECT_TRUE(bits.empty());
}

} // namespace
