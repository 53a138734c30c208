#pragma once
// Dense linear systems of the response fit (at most a few unknowns).

namespace lumenforge {

// Solves A x = b for x by Gauss-Jordan elimination with partial pivoting: each
// column's pivot is the entry of largest absolute value at or below the
// diagonal. A is n x n, row-major; A and b are left unchanged. Returns false,
// with x unspecified, when a pivot is exactly zero or n is not positive.
bool GJsolveLinearEq(int n, const double* A, const double* b, double* x);

} // namespace lumenforge
