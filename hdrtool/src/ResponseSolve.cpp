#include "ResponseSolve.h"

#include "LinearSolve.h"
#include "Message.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace lumenforge {

namespace {

// S_k x F_k of sorted position k, in single precision.
float effectiveStoNits(const HDRBuilder& b, const ResponseSolution& sol, int k) {
    return b.slots[b.order[k]].stonits * sol.expCorr[k];
}

int channelValue(const PatchColor& c, int channel) {
    return channel == 0 ? c.r : channel == 1 ? c.g : c.b;
}

double patchX(const PatchColor& c, int channel) {
    return responseX(channelValue(c, channel));
}

bool joins(const PatchSet& ps, int p, int j, int k) {
    return ps.color[p][j].valid && ps.color[p][k].valid;
}

bool patchesCoverExposures(const HDRBuilder& b, const PatchSet& ps) {
    if (b.nipi == ps.nexp)
        return true;
    LF_REPORTF(kMsgAssert, "assertion failed ! (%s)", "nipi == ps->nexp");
    return false;
}

bool cancelled(const HDRBuilder& b, const char* label, int percent, const char* message) {
    if (b.progress && b.progress(label, percent) == 0) {
        LF_REPORT(kMsgTrace, message);
        return true;
    }
    return false;
}

constexpr unsigned kSolveSteps = HDR_RESPONSE | HDR_EXPOSURES | HDR_ALIGN;
// Patches two neighbouring exposures must share before their ratio is taken
// from the patches rather than from the recorded StoNits.
constexpr int kMinRatioPatches = 3;
// The value below which a patch's channel in the longer exposure of a pair
// says little about the pair's ratio: the fit matches absolute values, so
// the curve is least sure at the foot, and a pair of mostly clipped exposures
// linked only by their shadows would take a ratio off by the curve's error
// there rather than keep the recorded one.
constexpr int kRatioFloorValue = 64;
// Pixels a top link bin needs before it takes part in the fit.
constexpr long kMinTopLinkPixels = 20;
// The largest mismatch between neighbouring exposures of a usable solution.
constexpr double kMaxResponseError = 0.3;
// How much larger the mismatch of one curve shared by the channels may be than
// that of a curve per channel for the shared one to be taken. Measured on
// synthetic brackets: at most 1.11 for cameras with one tone curve, at least
// 2.1 for one whose channels follow gammas of 1.9, 2.2 and 2.5.
constexpr double kSharedCurveTolerance = 1.5;

// Refines the curve of one channel that the fit with f(1) = 1 gave, so that it
// matches the patches as well as possible relative to its own size. Pairs
// constrain only the ratios of f, so the fit with f(1) = 1 can shrink the
// mismatch by lowering the whole curve over the values the patches measure and
// climbing steeply to 1 above them, where few patches or none lie: each
// channel then sits low by its own amount below the top, a colour cast over
// most of the picture. The curve c that minimises the mismatch c'Ac over its
// size c'Mc (the sum of its squared values at the patches and links) is the same at every
// scale; it is found by inverse iteration from the fitted curve and then scaled
// to f(1) = 1. A is (n + 1) x (n + 1) over the coefficients, as is M. Leaves
// curve unchanged when a system is singular or the scaled curve is not finite.
void refineToScaleFreeFit(int n, const double* A, const double* M, ResponseCurve& curve) {
    constexpr int kRounds = 12;
    const int m = n + 1;
    double c[kMaxResponseDegree + 1];
    for (int i = 0; i < m; ++i)
        c[i] = curve.coef[i];
    for (int round = 0; round < kRounds; ++round) {
        double rhs[kMaxResponseDegree + 1] = {};
        for (int r = 0; r < m; ++r) {
            for (int i = 0; i < m; ++i)
                rhs[r] += M[r * m + i] * c[i];
        }
        double next[kMaxResponseDegree + 1];
        if (!GJsolveLinearEq(m, A, rhs, next))
            return;
        double top = 0;
        for (int i = 0; i < m; ++i)
            top += next[i];
        if (!std::isfinite(top) || top == 0)
            return;
        bool settled = true;
        for (int i = 0; i < m; ++i) {
            const double v = next[i] / top;
            if (!std::isfinite(v))
                return;
            settled = settled && std::fabs(v - c[i]) <= 1e-12 * (1 + std::fabs(v));
            c[i] = v;
        }
        if (settled)
            break;
    }
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        curve.coef[i] = c[i];
        sum += c[i];
    }
    curve.coef[n] = 1 - sum;
}

} // namespace

void gatherTopLinks(const HDRBuilder& b, int prev, int slot, int k, TopLinks& links) {
    const ExposureSlot& p = b.slots[prev];
    const ExposureSlot& s = b.slots[slot];
    if (!p.pixels || !s.pixels || k < 1 || k >= kMaxExposures)
        return;
    const Image& pi = *p.pixels;
    const Image& si = *s.pixels;
    // Pixel (x, y) of prev shows what pixel (x + dx, y + dy) of slot shows.
    const int dx = s.xoff - p.xoff;
    const int dy = s.yoff - p.yoff;
    for (int y = std::max(0, -dy); y < std::min(pi.height, si.height - dy); ++y) {
        const uint8_t* pr = pi.row(y);
        const uint8_t* sr = si.row(y + dy);
        for (int x = std::max(0, -dx); x < std::min(pi.width, si.width - dx); ++x) {
            for (int c = 0; c < 3; ++c) {
                const int v = pr[3 * x + c];
                const int w = sr[3 * (x + dx) + c];
                if (v < kTopLinkFrom || v > p.maxUsable[c] || w < s.minUsable[c] ||
                    w > s.maxUsable[c])
                    continue;
                TopLinks::Bin& bin = links.bins[k - 1][c][v - kTopLinkFrom];
                ++bin.count;
                bin.sum += w;
            }
        }
    }
}

bool fitResponse(const HDRBuilder& b, ResponseSolution& sol, int n, const PatchSet& ps,
                 const TopLinks* links, bool shared) {
    if (!patchesCoverExposures(b, ps))
        return false;
    for (ResponseCurve& curve : sol.response)
        curve.degree = n;
    constexpr int kFull = kMaxResponseDegree + 1;
    double A[kMaxResponseDegree * kMaxResponseDegree] = {};
    double rhs[kMaxResponseDegree] = {};
    double row[kMaxResponseDegree];
    // The same sums over all n + 1 coefficients, and the curve's size.
    double fullA[kFull * kFull] = {};
    double fullM[kFull * kFull] = {};
    for (int c = 2; c >= 0; --c) {
        // Separate curves take each channel's sums afresh.
        if (!shared) {
            std::fill(std::begin(A), std::end(A), 0.0);
            std::fill(std::begin(rhs), std::end(rhs), 0.0);
            std::fill(std::begin(fullA), std::end(fullA), 0.0);
            std::fill(std::begin(fullM), std::end(fullM), 0.0);
        }
        const int m = n + 1;
        // One pair equation f(xk) = R f(xj).
        auto addPair = [&](double xk, double xj, double R) {
            double powK[kFull];
            double powJ[kFull];
            double pk = 1;
            double pj = 1;
            for (int i = 0; i < m; ++i) {
                powK[i] = pk;
                powJ[i] = R * pj;
                if (i < n)
                    row[i] = pk - R * pj;
                pk *= xk;
                pj *= xj;
            }
            // Least squares of the pair residual, linear in the coefficients
            // with regressors row_i - E.
            const double E = powK[n] - powJ[n];
            for (int r = 0; r < n; ++r) {
                const double regressor = row[r] - E;
                for (int i = 0; i < n; ++i)
                    A[r * n + i] += regressor * (row[i] - E);
                rhs[r] -= E * regressor;
            }
            for (int r = 0; r < m; ++r) {
                for (int i = 0; i < m; ++i) {
                    fullA[r * m + i] += (powK[r] - powJ[r]) * (powK[i] - powJ[i]);
                    fullM[r * m + i] += powK[r] * powK[i] + powJ[r] * powJ[i];
                }
            }
        };
        for (int j = b.nipi - 1; j >= 1; --j) {
            for (int k = j - 1; k >= 0; --k) {
                const double R =
                    static_cast<double>(effectiveStoNits(b, sol, j) / effectiveStoNits(b, sol, k));
                for (int p = ps.npatches - 1; p >= 0; --p) {
                    if (joins(ps, p, j, k))
                        addPair(patchX(ps.color[p][k], c), patchX(ps.color[p][j], c), R);
                }
            }
        }
        for (int k = 0; links && k + 1 < b.nipi; ++k) {
            const double R =
                static_cast<double>(effectiveStoNits(b, sol, k + 1) / effectiveStoNits(b, sol, k));
            for (int v = kTopLinkFrom; v < 256; ++v) {
                const TopLinks::Bin& bin = links->bins[k][c][v - kTopLinkFrom];
                if (bin.count < kMinTopLinkPixels)
                    continue;
                addPair(responseX(v), (bin.sum / static_cast<double>(bin.count) + 0.5) / 256.0, R);
            }
        }
        if (shared && c > 0)
            continue;
        ResponseCurve& curve = sol.response[c];
        if (!GJsolveLinearEq(n, A, rhs, curve.coef))
            return false;
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += curve.coef[i];
        curve.coef[n] = 1 - sum;
        if (links)
            refineToScaleFreeFit(n, fullA, fullM, curve);
        if (shared)
            sol.response[1] = sol.response[2] = curve;
    }
    return true;
}

double responseError(const HDRBuilder& b, const ResponseSolution& sol, const PatchSet& ps) {
    if (!patchesCoverExposures(b, ps))
        return std::nan("");
    static constexpr double kWeight[3] = {0.256, 0.678, 0.066};
    double sum = 0;
    long count = 0;
    for (int a = b.nipi - 2; a >= 0; --a) {
        const double sa1 = effectiveStoNits(b, sol, a + 1);
        const double sa = effectiveStoNits(b, sol, a);
        for (int p = ps.npatches - 1; p >= 0; --p) {
            if (!joins(ps, p, a, a + 1))
                continue;
            double A[3];
            double B[3];
            double denom = 0;
            for (int c = 0; c < 3; ++c) {
                A[c] = sol.response[c](patchX(ps.color[p][a + 1], c)) * sa1;
                B[c] = sol.response[c](patchX(ps.color[p][a], c)) * sa;
                denom += kWeight[c] * (A[c] + B[c]);
            }
            const double s = 2 / denom;
            for (int c = 0; c < 3; ++c) {
                const double d = (A[c] - B[c]) * s;
                sum += kWeight[c] * d * d;
            }
            ++count;
        }
    }
    return std::sqrt(sum / static_cast<double>(count));
}

double exposureTolerance(const HDRBuilder& b, int i, int j) {
    if (i == j)
        return 1.0;
    const PhotoRecord& ri = b.slots[i].record();
    const PhotoRecord& rj = b.slots[j].record();
    auto number = [](const PhotoRecord& r, int field, float& value) {
        if (!r.has(field) || !r.text(field).empty())
            return false;
        value = static_cast<float>(r.number(field));
        return true;
    };
    float ti = 0, tj = 0, ai = 0, aj = 0;
    if (!number(ri, PhotoRecord::kExpTime, ti) || !number(rj, PhotoRecord::kExpTime, tj) ||
        !number(ri, PhotoRecord::kAperture, ai) || !number(rj, PhotoRecord::kAperture, aj))
        return 1.12;
    double t = ti == tj ? 1.04 : 1.08;
    if (ai != aj)
        t += 0.25;
    return t;
}

bool solveExposures(const HDRBuilder& b, ResponseSolution& sol, const PatchSet& ps,
                    const TopLinks* links) {
    if (!patchesCoverExposures(b, ps))
        return false;
    float ratio[kMaxExposures] = {};
    for (int k = b.nipi - 1; k >= 1; --k) {
        double sum = 0;
        long count = 0;
        for (int p = ps.npatches - 1; p >= 0; --p) {
            if (!joins(ps, p, k, k - 1))
                continue;
            for (int c = 0; c < 3; ++c) {
                const PatchColor& longer = ps.color[p][k - 1];
                if (links && channelValue(longer, c) < kRatioFloorValue)
                    continue;
                sum +=
                    sol.response[c](patchX(ps.color[p][k], c)) / sol.response[c](patchX(longer, c));
                ++count;
            }
        }
        for (int c = 0; links && c < 3; ++c) {
            for (int v = kTopLinkFrom; v < 256; ++v) {
                const TopLinks::Bin& bin = links->bins[k - 1][c][v - kTopLinkFrom];
                if (bin.count < kMinTopLinkPixels)
                    continue;
                const double xj = (bin.sum / static_cast<double>(bin.count) + 0.5) / 256.0;
                sum += sol.response[c](xj) / sol.response[c](responseX(v));
                ++count;
            }
        }
        // One or two patches, each maybe a little off where the two
        // exposures do not quite line up, say less than the recorded ratio.
        if (count >= 3 * kMinRatioPatches)
            ratio[k] = static_cast<float>(sum / static_cast<double>(count));
        else
            ratio[k] = effectiveStoNits(b, sol, k - 1) / effectiveStoNits(b, sol, k);
    }
    for (int k = 1; k < b.nipi; ++k) {
        const double t = exposureTolerance(b, b.order[k], b.order[0]);
        float f = effectiveStoNits(b, sol, k - 1) / (ratio[k] * b.slots[b.order[k]].stonits);
        if (f > t)
            f = static_cast<float>(t);
        else if (f < 1 / t)
            f = static_cast<float>(1 / t);
        sol.expCorr[k] = f;
    }
    return true;
}

namespace {

// True when no channel's degree changed and no value of the new curves moved
// by more than half a percent (or 2.5e-5 near zero).
bool converged(const ResponseCurve (&before)[3], const ResponseCurve (&after)[3]) {
    for (int c = 0; c < 3; ++c) {
        if (before[c].degree != after[c].degree)
            return false;
        for (int v = 255; v >= 0; --v) {
            const double x = responseX(v);
            const double fNew = after[c](x);
            const double diff = std::fabs(before[c](x) - fNew);
            if (fNew > 0.005 ? diff > 0.005 * fNew : diff > 2.5e-5)
                return false;
        }
    }
    return true;
}

// Removes the part of the corrections that grows as a power of the recorded
// StoNits. Raising every curve to a power and the exposure ratios to the same
// power fits the patches as well, so the patches alone cannot fix it; the
// recorded exposures can, and are kept on average.
void removeExposureTrend(const HDRBuilder& b, ResponseSolution& sol) {
    const int n = b.nipi;
    if (n < 2)
        return;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int k = 0; k < n; ++k) {
        const double x = std::log(static_cast<double>(b.slots[b.order[k]].stonits));
        const double y = std::log(static_cast<double>(sol.expCorr[k]));
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double det = n * sxx - sx * sx;
    if (!(det > 0))
        return;
    const double slope = (n * sxy - sx * sy) / det;
    const double x0 = std::log(static_cast<double>(b.slots[b.order[0]].stonits));
    for (int k = 0; k < n; ++k) {
        const double x = std::log(static_cast<double>(b.slots[b.order[k]].stonits));
        const double t = exposureTolerance(b, b.order[k], b.order[0]);
        const double f = std::exp(std::log(static_cast<double>(sol.expCorr[k])) - slope * (x - x0));
        sol.expCorr[k] = static_cast<float>(std::clamp(f, 1 / t, t));
    }
}

} // namespace

bool fitResponseAndExposures(const HDRBuilder& b, ResponseSolution& sol, int n, const PatchSet& ps,
                             bool* settled, const TopLinks* links, bool shared) {
    for (ResponseCurve& curve : sol.response)
        curve.setIdentity();
    for (float& f : sol.expCorr)
        f = 1.0f;
    constexpr int kMaxRounds = 51;
    for (int round = 1; round <= kMaxRounds; ++round) {
        ResponseCurve before[3] = {sol.response[0], sol.response[1], sol.response[2]};
        if (!fitResponse(b, sol, n, ps, links, shared))
            return false;
        solveExposures(b, sol, ps, links);
        removeExposureTrend(b, sol);
        if (round < kMaxRounds && converged(before, sol.response)) {
            if (settled)
                *settled = true;
            return true;
        }
    }
    LF_REPORTF(kMsgWarning, "Poor convergence for order %d fit", n);
    if (settled)
        *settled = false;
    return true;
}

bool responseRises(const ResponseSolution& sol, const PatchSet& ps) {
    for (int c = 0; c < 3; ++c) {
        // The lowest value of the channel that any patch measured.
        int lowest = 255;
        for (int p = 0; p < ps.npatches; ++p) {
            for (int k = 0; k < ps.nexp; ++k) {
                const PatchColor& pc = ps.color[p][k];
                if (pc.valid)
                    lowest = std::min(lowest, channelValue(pc, c));
            }
        }
        const ResponseCurve& f = sol.response[c];
        double above = f(responseX(255));
        if (!(above > 0))
            return false;
        // Rising from the lowest measured value up; below it, down to where
        // the merge's table ends the curve, it must not fall either.
        for (int v = 254; v >= 19; --v) {
            const double value = f(responseX(v));
            if (!(value > 0)) {
                if (v >= lowest)
                    return false;
                break;
            }
            if (!(value < above))
                return false;
            above = value;
        }
    }
    return true;
}

namespace {

// The highest value of the channel that the fit's data link to another
// exposure: a patch joined with some other exposure, or a well filled top link
// bin.
int highestLinkedValue(const HDRBuilder& b, const PatchSet& ps, const TopLinks& links,
                       int channel) {
    int highest = -1;
    for (int k = 0; k + 1 < b.nipi; ++k) {
        for (int v = 255; v > highest && v >= kTopLinkFrom; --v) {
            if (links.bins[k][channel][v - kTopLinkFrom].count >= kMinTopLinkPixels)
                highest = v;
        }
    }
    for (int j = b.nipi - 1; j >= 1; --j) {
        for (int k = j - 1; k >= 0; --k) {
            for (int p = ps.npatches - 1; p >= 0; --p) {
                if (joins(ps, p, j, k))
                    highest = std::max({highest, channelValue(ps.color[p][k], channel),
                                        channelValue(ps.color[p][j], channel)});
            }
        }
    }
    return highest;
}

// Replaces the curve of the channel by the reference channel's curve raised
// to the power that best matches the channel's own patch pairs in log ratio.
// The power of a polynomial is no polynomial of its degree: the new curve is
// the one of degree kMaxResponseDegree with f(1) = 1 nearest to it in relative
// terms from the channel's lowest measured value up. False, leaving the solution
// unchanged, when no pair or no value can be used.
bool borrowCurveShape(const HDRBuilder& b, ResponseSolution& sol, const PatchSet& ps, int channel,
                      int reference) {
    const ResponseCurve& g = sol.response[reference];
    double sab = 0;
    double saa = 0;
    int lowest = 255;
    for (int j = b.nipi - 1; j >= 1; --j) {
        for (int k = j - 1; k >= 0; --k) {
            const double logR = std::log(
                static_cast<double>(effectiveStoNits(b, sol, j) / effectiveStoNits(b, sol, k)));
            for (int p = ps.npatches - 1; p >= 0; --p) {
                if (!joins(ps, p, j, k))
                    continue;
                const double gk = g(patchX(ps.color[p][k], channel));
                const double gj = g(patchX(ps.color[p][j], channel));
                if (!(gk > 0) || !(gj > 0))
                    continue;
                const double a = std::log(gk) - std::log(gj);
                sab += a * logR;
                saa += a * a;
                lowest = std::min({lowest, channelValue(ps.color[p][k], channel),
                                   channelValue(ps.color[p][j], channel)});
            }
        }
    }
    if (!(saa > 0))
        return false;
    const double power = sab / saa;
    if (!std::isfinite(power))
        return false;
    constexpr int n = kMaxResponseDegree;
    double A[kMaxResponseDegree * kMaxResponseDegree] = {};
    double rhs[kMaxResponseDegree] = {};
    int used = 0;
    for (int v = lowest; v < 256; ++v) {
        const double x = responseX(v);
        const double gv = g(x);
        if (!(gv > 0))
            continue;
        const double t = std::pow(gv, power);
        const double w = 1 / (t * t);
        const double xn = std::pow(x, n);
        double row[kMaxResponseDegree];
        double pw = 1;
        for (int i = 0; i < n; ++i) {
            row[i] = pw - xn;
            pw *= x;
        }
        for (int r = 0; r < n; ++r) {
            for (int i = 0; i < n; ++i)
                A[r * n + i] += w * row[r] * row[i];
            rhs[r] += w * row[r] * (t - xn);
        }
        ++used;
    }
    ResponseCurve curve;
    curve.degree = n;
    if (used <= n || !GJsolveLinearEq(n, A, rhs, curve.coef))
        return false;
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += curve.coef[i];
    curve.coef[n] = 1 - sum;
    sol.response[channel] = curve;
    return true;
}

// A channel whose data never reach its top (blue under foliage in a short
// bracket: a few patches in its low codes and no top link) fixes its own
// curve's shape only where the data lie; the curve then climbs to f(1) = 1
// over values nothing measured, and the channel's level, all of it set by
// that climb, can come out stops off. Such a channel takes the shape of the
// channel whose data reach highest, raised to the power its own pairs ask
// for: a camera's channel curves differ mostly by a gamma. True when some
// channel took it.
bool borrowShapesAboveData(const HDRBuilder& b, ResponseSolution& sol, const PatchSet& ps,
                           const TopLinks& links) {
    int reach[3];
    int reference = 0;
    for (int c = 0; c < 3; ++c) {
        reach[c] = highestLinkedValue(b, ps, links, c);
        if (reach[c] > reach[reference])
            reference = c;
    }
    if (reach[reference] < kTopLinkFrom)
        return false;
    bool changed = false;
    for (int c = 0; c < 3; ++c) {
        if (reach[c] < kTopLinkFrom)
            changed = borrowCurveShape(b, sol, ps, c, reference) || changed;
    }
    return changed;
}

} // namespace

bool solveHDR(HDRBuilder& b) {
    if (!b.sortExposures())
        return false;
    if ((b.pending() & kSolveSteps) == 0)
        return true;
    if (b.nipi < 2) {
        if (b.pending() & HDR_RESPONSE) {
            LF_REPORT(kMsgParameter, "Too few exposures to compute HDR image");
            return false;
        }
        b.done |= b.request;
        return true;
    }

    LF_REPORT(kMsgTrace, "Begin HDR solver...");
    if ((b.request & HDR_GHOSTS) && (b.request & (HDR_RESPONSE | HDR_EXPOSURES)))
        LF_REPORT(kMsgWarning, "Finding exposure with movement is problematic");

    PatchSet patches;
    auto links = std::make_unique<TopLinks>();
    b.slots[b.order[0]].xoff = 0;
    b.slots[b.order[0]].yoff = 0;

    // Each exposure is decoded once: its pixels stay loaded through its own
    // usability, alignment and patches, and until the next exposure has been
    // aligned against it and has measured its patches in it. A failed load is left to the steps,
    // which report it as before.
    int held = -1;
    AlignPyramid pyramid; // of the exposure aligned last
    auto release = [&b](int& slot) {
        if (slot >= 0)
            b.slots[slot].unloadPixels();
        slot = -1;
    };
    for (int i = 0; i < b.nipi; ++i) {
        const int s = b.order[i];
        if (cancelled(b, "Analyzing Images", 100 * i / b.nipi, "User cancelled HDR solver")) {
            release(held);
            return false;
        }
        int previous = held;
        held = -1;
        const PixelType* type = b.slots[s].pixelType();
        if (type && type->sampleFormat == kPixelRGB24.sampleFormat &&
            type->colourSpace == kPixelRGB24.colourSpace) {
            if (!b.slots[s].loadPixels()) {
                release(previous);
                return false;
            }
            held = s;
        }
        LF_REPORTF(kMsgTrace, "Computing usability map for image %d...", i);
        bool ok = b.computeUsability(s);
        // Patches are measured across neighbouring exposures, so their sizes
        // must agree also when the alignment (which checks them) is off.
        if (ok && i > 0 &&
            (b.slots[s].width() != b.slots[b.order[i - 1]].width() ||
             b.slots[s].height() != b.slots[b.order[i - 1]].height())) {
            LF_REPORT(kMsgData, "Exposure resolution mismatch");
            ok = false;
        }
        if (ok && i > 0 && (b.pending() & HDR_ALIGN)) {
            LF_REPORT(kMsgTrace, "Computing offset for image...");
            ok = b.alignExposure(s, b.order[i - 1], &pyramid);
        }
        if (!ok) {
            release(previous);
            release(held);
            return false;
        }
        if (i > 0 && previous >= 0 && held >= 0 && (b.pending() & (HDR_RESPONSE | HDR_EXPOSURES)))
            gatherTopLinks(b, previous, s, i, *links);
        if (b.pending() & (HDR_RESPONSE | HDR_EXPOSURES)) {
            LF_REPORT(kMsgTrace, "Finding patches in image...");
            b.gatherPatches(s, patches, i > 0 ? b.order[i - 1] : -1);
            LF_REPORTF(kMsgTrace, "%d patches total", patches.npatches);
        }
        release(previous);
    }
    release(held);
    pyramid = AlignPyramid();
    if (cancelled(b, "Analyzing Images", 100, "User cancelled HDR solver"))
        return false;

    if (b.pending() & HDR_ALIGN) {
        int sumX = 0;
        int sumY = 0;
        for (int i = 0; i < b.nipi; ++i) {
            sumX += b.slots[i].xoff;
            sumY += b.slots[i].yoff;
        }
        const int meanX = sumX / b.nipi;
        const int meanY = sumY / b.nipi;
        for (int i = 0; i < b.nipi; ++i) {
            b.slots[i].xoff -= meanX;
            b.slots[i].yoff -= meanY;
        }
        b.done |= HDR_ALIGN;
        if ((b.pending() & kSolveSteps) == 0)
            return true;
    }

    if ((b.pending() & kSolveSteps) == HDR_EXPOSURES) {
        if (!solveExposures(b, b.solution, patches, links.get()))
            return false;
        b.done |= HDR_EXPOSURES;
        return true;
    }

    for (ResponseCurve& curve : b.solution.response)
        curve.degree = 0;
    const ResponseSolution start = b.solution;
    const bool responseOnly = (b.pending() & kSolveSteps) == HDR_RESPONSE;
    // The best degree of one kind of fit, by the mismatch between neighbouring
    // exposures; an error above kMaxResponseError when no degree gives a usable
    // response.
    struct Fit {
        double error = 1.0;
        ResponseSolution solution;
    };
    auto fitBestDegree = [&](const TopLinks* withLinks, bool shared) {
        Fit best{1.0, start};
        for (int n = 1; n <= kMaxResponseDegree; ++n) {
            LF_REPORTF(kMsgTrace, "Finding polynomials of degree %d...", n);
            ResponseSolution work = start;
            bool settled = true;
            const bool ok =
                responseOnly
                    ? fitResponse(b, work, n, patches, withLinks, shared)
                    : fitResponseAndExposures(b, work, n, patches, &settled, withLinks, shared);
            if (!ok) {
                LF_REPORTF(kMsgWarning, "No solution of degree %d", n);
                continue;
            }
            // A fit that never settled, or a curve that falls somewhere the
            // patches reach, is no camera response, however well it happens
            // to match the patches.
            if (!settled || !responseRises(work, patches)) {
                LF_REPORTF(kMsgWarning, "Degree %d gives no rising response", n);
                continue;
            }
            const double e = responseError(b, work, patches);
            LF_REPORTF(kMsgTrace, "RMS error is %f", e);
            if (e < best.error) {
                best.solution = work;
                best.error = e;
            }
        }
        return best;
    };
    auto usable = [](const Fit& fit) { return fit.error <= kMaxResponseError; };
    // A camera applies one tone curve to all three channels after its white
    // balance, so one curve shared by the channels is fitted first, refined
    // with the top links. Only the channels' common top then sets their
    // levels: a channel whose pixels lie mostly in its low or high codes (blue
    // under foliage, red in a night street) cannot take a level of its own
    // from its few data at the top, which cast a colour over the whole
    // picture, and a neutral grey stays neutral. A camera whose channels
    // truly follow different curves is told by the mismatch: separate curves
    // then match the pairs several times better than the shared one, where on
    // a camera with one curve the two come within a few tens of percent.
    Fit shared = fitBestDegree(links.get(), true);
    LF_REPORT(kMsgTrace, "Trying a curve of each channel's own...");
    Fit separate = fitBestDegree(links.get(), false);
    Fit* chosen = &separate;
    if (usable(shared) && (!usable(separate) || shared.error <= kSharedCurveTolerance * separate.error))
        chosen = &shared;
    // Where the top of a channel has too few data for the refined fit, every
    // degree can fall or never settle; the bracket is then solved by the
    // plain fit with f(1) = 1, which needs no data at the top, rather than
    // refused.
    Fit plain;
    if (!usable(*chosen)) {
        LF_REPORT(kMsgTrace, "Trying the plain fit...");
        plain = fitBestDegree(nullptr, false);
        chosen = &plain;
    }
    if (!usable(*chosen)) {
        LF_REPORT(kMsgData, "Cannot solve for response function");
        return false;
    }
    // The separate curves of a short bracket can leave a channel's level to
    // codes that nothing measured.
    if (chosen == &separate) {
        ResponseSolution borrowed = separate.solution;
        if (borrowShapesAboveData(b, borrowed, patches, *links) &&
            responseRises(borrowed, patches) &&
            responseError(b, borrowed, patches) <= kMaxResponseError)
            separate.solution = borrowed;
    }
    b.solution = chosen->solution;
    b.done |= b.pending() & kSolveSteps;
    return true;
}

float resultStoNits(HDRBuilder& b, int slot) {
    if (!solveHDR(b))
        return -1.0f;
    if (slot < 0 && b.nipi > 0)
        slot = b.order[b.nipi / 2];
    if (slot < 0 || slot >= b.nipi) {
        LF_REPORTF(kMsgParameter, "No exposure %d to take StoNits from", slot);
        return -1.0f;
    }
    return b.slots[slot].stonits * b.solution.expCorr[b.rank[slot]];
}

} // namespace lumenforge
