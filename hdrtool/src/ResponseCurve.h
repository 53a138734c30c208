#pragma once
// The camera response of one colour channel as a polynomial in the 8-bit
// value, and the unit the solver fits: three curves and the exposure
// corrections.

namespace lumenforge {

inline constexpr int kMaxResponseDegree = 5;
inline constexpr int kMaxExposures = 32;

struct ResponseCurve {
    int degree = 1; // 0 to kMaxResponseDegree
    // coef[i] multiplies x^i for i <= degree; entries above play no part.
    double coef[kMaxResponseDegree + 1] = {0, 1, 0, 0, 0, 0};

    // The relative radiance of x = (v + 0.5) / 256 for an 8-bit value v,
    // by Horner's rule from the top coefficient down.
    double operator()(double x) const {
        double f = 0;
        for (int i = degree; i >= 0; --i)
            f = f * x + coef[i];
        return f;
    }
    // The slope at x with respect to x.
    double slope(double x) const {
        double d = 0;
        for (int i = degree; i >= 1; --i)
            d = d * x + i * coef[i];
        return d;
    }

    void setIdentity() {
        degree = 1;
        for (double& c : coef)
            c = 0;
        coef[1] = 1;
    }
};

// x of the curve for an 8-bit value: the middle of the value's interval.
inline double responseX(int v) {
    return (v + 0.5) / 256.0;
}

struct ResponseSolution {
    ResponseCurve response[3]; // R, G, B
    // Correction of the exposure at sorted position k (the builder's
    // order[k]); its effective StoNits is its stonits x expCorr[k].
    float expCorr[kMaxExposures] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};

} // namespace lumenforge
