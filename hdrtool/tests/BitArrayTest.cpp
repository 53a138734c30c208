/*
 * Tests a BitArray that holds a width-by-height grid of bits, set to one initial value on
 * allocation and addressed either by (x, y) or by a flat index y * width + x. The tests check that
 * a single write leaves its neighbours alone and that coordinates outside the grid read false and
 * ignore writes. They also check that allSet over a run matches testing each pixel, and that
 * empty, reset and failed allocations read zero.
 */
#include "BitArray.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace lumenforge;

namespace {

TEST(BitArray, StartsWithTheInitialValueAndChangesOneBitAtATime) {
    for (const bool initial : {false, true}) {
        BitArray bits;
        // Row 1's pixels 64 and 65 sit at flat indices 134 and 135, so the writes below land near
        // the middle of the 210 bits.
        ASSERT_TRUE(bits.allocate(70, 3, initial)); // 210 bits: spans several words
        EXPECT_EQ(bits.size(), 210u);
        EXPECT_EQ(bits.width(), 70);
        EXPECT_EQ(bits.height(), 3);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 70; ++x)
                ASSERT_EQ(bits.test(x, y), initial) << x << "," << y;
        }
        // Clearing first and then setting the pixel beside it shows that set does not undo the
        // earlier clear.
        bits.clear(65, 1);
        bits.set(64, 1);
        EXPECT_FALSE(bits.test(65, 1));
        EXPECT_TRUE(bits.test(64, 1));
        // The size_t overload reads by flat index: 70 + 66 is pixel (66, 1), next to the cleared
        // one.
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
    // Every bit starts true, so a stray write from any outside coordinate shows up as a false bit
    // in the full scan below.
    ASSERT_TRUE(bits.allocate(10, 4, true));
    const OutsideCase& c = GetParam();
    EXPECT_FALSE(bits.test(c.x, c.y));
    bits.clear(c.x, c.y);
    bits.set(c.x, c.y);
    for (size_t i = 0; i < bits.size(); ++i)
        ASSERT_TRUE(bits.test(i));
}

// (10, 1) would be flat index 20, which is pixel (0, 2), if x were not checked against the width
// on its own.
INSTANTIATE_TEST_SUITE_P(Pixels, BitArrayOutside,
                         ::testing::Values(OutsideCase{"left", -1, 0}, OutsideCase{"above", 0, -1},
                                           OutsideCase{"right", 10, 0},
                                           OutsideCase{"rightWrapsIntoNextRow", 10, 1},
                                           OutsideCase{"below", 0, 4},
                                           OutsideCase{"farAway", 1000000, 1000000}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Runs of pixels across word boundaries and row ends, in arrays with one
// bit cleared here and there: allSet must say what testing each pixel says.
TEST(BitArray, AllSetAgreesWithTestingEachPixel) {
    struct Case {
        const char* name;
        int width;
        int height;
        std::vector<std::pair<int, int>> cleared;
    };
    const Case cases[] = {
        {"everySet", 130, 3, {}},
        {"clearedAtWordEdges", 130, 3, {{63, 0}, {64, 0}, {127, 1}, {0, 2}}},
        {"clearedAtRowEnds", 70, 4, {{69, 0}, {0, 1}, {69, 3}}},
        {"rowsOfOneWordExactly", 64, 3, {{31, 1}}},
    };
    for (const Case& c : cases) {
        BitArray bits;
        ASSERT_TRUE(bits.allocate(c.width, c.height, true)) << c.name;
        for (const auto& [x, y] : c.cleared)
            bits.clear(x, y);
        // The runs start as far out as x = -2 and y = -1, so they cover runs that begin outside
        // the grid. There test() is false and expected becomes false, except with count 0, where
        // expected stays true.
        for (int y = -1; y <= c.height; ++y) {
            for (int x = -2; x <= c.width + 1; ++x) {
                for (const int count : {0, 1, 12, 64, 65, 100}) {
                    bool expected = true;
                    for (int i = 0; i < count; ++i)
                        expected = expected && bits.test(x + i, y);
                    ASSERT_EQ(bits.allSet(x, y, count), expected)
                        << c.name << " x " << x << " y " << y << " count " << count;
                }
            }
        }
    }
}

TEST(BitArray, IndexPastTheSizeReadsZero) {
    BitArray bits;
    ASSERT_TRUE(bits.allocate(10, 4, true));
    // 10 x 4 gives a size of 40, so index 39 is the last bit and 40 is the first past it.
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
    // A negative width must fail and must leave the array empty.
    EXPECT_FALSE(bits.allocate(-1, 5, true));
    EXPECT_TRUE(bits.empty());
}

} // namespace
