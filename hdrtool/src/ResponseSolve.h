#pragma once
// The camera response and exposure solve over an HDRBuilder's exposures:
// usability, alignment and sample patches, then polynomial responses of
// degree 1 to 5 fitted alone or alternating with the exposure corrections,
// the best degree kept by the mismatch between neighbouring exposures.
// Everything reports through reportMessage and returns false (or -1.0) on
// failure.

#include "HDRBuilder.h"
#include "ResponseCurve.h"

#include <iosfwd>
#include <string>

namespace lumenforge {

// Sorts, analyses and solves whatever of response, exposures and alignment is
// pending, and marks it done; cheap when nothing is pending. True when the
// builder's solution may be used.
bool solveHDR(HDRBuilder& builder);

// Near the top of each channel, where patches are few (a patch needs all
// three channels usable and a uniform square): for each pair of neighbouring
// exposures (k, k + 1) and each value v of the longer one from kTopLinkFrom
// up, the pixels whose channel reads v there and is usable in both, with
// the sum of what the shorter exposure reads at the same scene point.
inline constexpr int kTopLinkFrom = 200;
struct TopLinks {
    struct Bin {
        long count = 0;
        double sum = 0; // of the shorter exposure's values
    };
    Bin bins[kMaxExposures - 1][3][256 - kTopLinkFrom];
};
// Measures the top links of the pair at sorted positions k - 1 (prev) and k
// (slot), both loaded and usability computed, slot aligned.
void gatherTopLinks(const HDRBuilder& builder, int prev, int slot, int k, TopLinks& links);

// Fits the three curves of degree n with the solution's corrections held.
// False when a linear system is singular or the patches do not cover every
// exposure. With links (the refined fit), each well filled bin counts as one
// more patch of its channel and each curve is refined to its scale-free best
// fit; without, the plain fit with f(1) = 1. Shared fits one curve to the
// pairs of all three channels and gives it to each.
bool fitResponse(const HDRBuilder& builder, ResponseSolution& solution, int n,
                 const PatchSet& patches, const TopLinks* links = nullptr, bool shared = false);
// The RMS relative mismatch between neighbouring exposures under solution;
// not a number when no patch joins any neighbouring pair.
double responseError(const HDRBuilder& builder, const ResponseSolution& solution,
                     const PatchSet& patches);
// The factor by which the solved exposure ratio of slots i and j may differ
// from the recorded one: tighter when times and apertures are known and equal.
double exposureTolerance(const HDRBuilder& builder, int i, int j);
// New corrections for sorted positions 1 .. nipi - 1 from the patches under
// the solution's curves; position 0 keeps its correction. With links, a
// channel that reads under 64 in the longer exposure of a pair takes no part
// (the refined curve is least sure at its foot) and each well filled bin
// counts as one more term of its pair. False only when the patches do not
// cover every exposure.
bool solveExposures(const HDRBuilder& builder, ResponseSolution& solution, const PatchSet& patches,
                    const TopLinks* links = nullptr);
// Alternates fitResponse and solveExposures from the identity until the
// curves settle (at most 51 rounds). False when a fit fails; settled, when
// given, tells whether the curves settled. The corrections keep no part that
// grows as a power of the recorded StoNits: raising the curves and the
// exposure ratios to one power fits the patches equally well, so only the
// recorded exposures can fix it, and they are kept on average.
bool fitResponseAndExposures(const HDRBuilder& builder, ResponseSolution& solution, int n,
                             const PatchSet& patches, bool* settled = nullptr,
                             const TopLinks* links = nullptr, bool shared = false);
// True when each curve is positive and strictly rising over every value from
// the lowest one the patches measured up to 255, and does not fall below that
// down to value 19 or to where it stops being positive.
bool responseRises(const ResponseSolution& solution, const PatchSet& patches);

// The camera response file: three lines (R, G, B), each the degree then the
// coefficients from the highest power down, in %g form.
std::istream& readPolynomial(std::istream& in, ResponseCurve& curve);
std::ostream& writePolynomial(std::ostream& out, const ResponseCurve& curve);
// Resets response and corrections and reads three curves. On success the
// response counts as solved and is no longer requested; on failure it stays
// requested (the curves may hold part of the file until the solve).
bool readResponse(HDRBuilder& builder, std::istream& in);
bool readResponse(HDRBuilder& builder, const std::string& path);
// Solves what is pending, then writes the three curves. False when the solve
// fails, the file cannot be created or the stream went bad. The file form
// opens (and truncates) the file only after a successful solve.
bool writeResponse(HDRBuilder& builder, std::ostream& out);
bool writeResponse(HDRBuilder& builder, const std::string& path);

// True when every curve's value is finite as a float at every 8-bit value and
// positive at 255: a response the merge can use.
bool responseUsable(const ResponseSolution& solution);

// StoNits of the merged image: the slot's stonits times its correction, the
// middle exposure (order[nipi / 2]) for slot -1. -1.0 when the solve fails.
float resultStoNits(HDRBuilder& builder, int slot);

} // namespace lumenforge
