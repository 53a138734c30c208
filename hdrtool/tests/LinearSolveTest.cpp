/*
 * Runs GJsolveLinearEq over table-driven systems and checks that it reports whether each one is
 * solvable, leaves both inputs unchanged and, when solvable, matches the expected solution within
 * 1e-12.
 */
#include "LinearSolve.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lumenforge;

namespace {

// A holds n*n entries row by row, as "general" shows: row 0 gives 2*2+3+1=8; x is the expected
// answer, empty when the system has none.
struct SystemCase {
    const char* name;
    int n;
    std::vector<double> A;
    std::vector<double> b;
    bool solvable;
    std::vector<double> x;
};

class GJsolveTest : public ::testing::TestWithParam<SystemCase> {};

TEST_P(GJsolveTest, SolvesOrRefuses) {
    const SystemCase& c = GetParam();
    const std::vector<double> A = c.A;
    const std::vector<double> b = c.b;
    // Prefilled with -999 so that entries the solver never writes fail the comparison.
    std::vector<double> x(static_cast<size_t>(c.n), -999.0);
    ASSERT_EQ(GJsolveLinearEq(c.n, A.data(), b.data(), x.data()), c.solvable);
    // The solver gets pointers into local copies, so comparing those copies with the case shows
    // whether the solver wrote into its inputs.
    EXPECT_EQ(A, c.A) << "the matrix must be left unchanged";
    EXPECT_EQ(b, c.b) << "the right side must be left unchanged";
    if (!c.solvable)
        return;
    for (int i = 0; i < c.n; ++i)
        EXPECT_NEAR(x[i], c.x[i], 1e-12) << "x[" << i << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Systems, GJsolveTest,
    ::testing::Values(
        SystemCase{"oneByOne", 1, {4}, {2}, true, {0.5}},
        SystemCase{"diagonal", 3, {2, 0, 0, 0, 4, 0, 0, 0, 8}, {2, 2, 2}, true, {1, 0.5, 0.25}},
        // A zero on the diagonal: only a row exchange finds the pivot.
        SystemCase{"needsRowExchange", 3, {0, 1, 1, 1, 0, 1, 1, 1, 0}, {5, 4, 3}, true, {1, 2, 3}},
        // Without choosing the largest pivot, 1e-20 would be divided by and
        // the result lost to rounding.
        SystemCase{"tinyPivot", 2, {1e-20, 1, 1, 1}, {1, 2}, true, {1, 1}},
        SystemCase{"general", 3, {2, 1, -1, -3, -1, 2, -2, 1, 2}, {8, -11, -3}, true, {2, 3, -1}},
        SystemCase{"singularRows", 2, {1, 2, 2, 4}, {3, 6}, false, {}},
        SystemCase{"zeroColumn", 3, {1, 0, 2, 3, 0, 1, 4, 0, 5}, {1, 2, 3}, false, {}},
        SystemCase{"noUnknowns", 0, {}, {}, false, {}}),
    [](const auto& tc) { return std::string(tc.param.name); });

} // namespace
