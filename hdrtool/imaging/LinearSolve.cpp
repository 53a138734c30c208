/*
 * Solves a small dense linear system by Gauss-Jordan elimination on a private copy of the
 * augmented matrix, so the caller's A and b stay unchanged. For each column it picks the
 * largest-magnitude pivot, scales that row to 1 and clears the column from every other row. The
 * solution is then left in the last column.
 */
#include "LinearSolve.h"

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace lumenforge {

bool GJsolveLinearEq(int n, const double* A, const double* b, double* x) {
    if (n <= 0)
        return false;
    const size_t cols = static_cast<size_t>(n) + 1;
    // Augmented matrix [A | b], eliminated in place.
    std::vector<double> m(static_cast<size_t>(n) * cols);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c)
            m[r * cols + c] = A[r * n + c];
        m[r * cols + n] = b[r];
    }
    // Once column col is done, every other row holds zero in that column and the pivot row holds
    // 1, so the left block ends as the identity.
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        double largest = std::fabs(m[col * cols + col]);
        for (int r = col + 1; r < n; ++r) {
            const double v = std::fabs(m[r * cols + col]);
            if (v > largest) {
                largest = v;
                pivot = r;
            }
        }
        // Only an exact zero stops the solve; a tiny pivot is still divided through. For A =
        // [[0,1],[1,0]] the first column picks row 1 and swaps it up.
        if (m[pivot * cols + col] == 0.0)
            return false;
        if (pivot != col) {
            for (size_t c = 0; c < cols; ++c)
                std::swap(m[pivot * cols + c], m[col * cols + c]);
        }
        const double p = m[col * cols + col];
        // Entries left of col are already zero in this row, so scaling starts at col.
        for (size_t c = col; c < cols; ++c)
            m[col * cols + c] /= p;
        for (int r = 0; r < n; ++r) {
            if (r == col)
                continue;
            const double f = m[r * cols + col];
            if (f == 0.0)
                continue;
            for (size_t c = col; c < cols; ++c)
                m[r * cols + c] -= f * m[col * cols + c];
        }
    }
    // The left block is now the identity, so column n holds x.
    for (int r = 0; r < n; ++r)
        x[r] = m[r * cols + n];
    return true;
}

} // namespace lumenforge
