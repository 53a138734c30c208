#pragma once
// The per-value tables of the merge and the sum of one exposure row into it,
// shared by the merge that holds each exposure whole and the one that streams
// them, so that both add the same floats in the same order.

#include "HDRBuilder.h"

#include <cstdint>

namespace lumenforge {

// A pixel's channel whose weights add up to no more than this is a hole, filled
// from its neighbours.
inline constexpr float kMinWeightSum = 1e-4f;

// Response (relative radiance) and slope of every 8-bit value per channel, and
// each sorted position's exposure scale to the middle exposure's units.
struct MergeTables {
    float T[3][256];
    float D[3][256];
    float e[kMaxExposures];
};

// One exposure's weight and radiance (in common units) of every 8-bit value
// per channel.
struct ExposureTables {
    float weight[3][256];
    float radiance[3][256];
};

// The tables of the exposure at sorted position k of n. Its usability limits,
// and those of its brighter neighbour k - 1, must be computed.
void exposureTables(const HDRBuilder& builder, const MergeTables& tables, int k,
                    ExposureTables& out);

// Adds one exposure row into an output row: the exposure's pixel x + xoff for
// output pixel x, for every x below width that lies inside the exposure
// (sourceWidth pixels). variance may be null.
void addExposureRow(const uint8_t* source, int sourceWidth, int xoff, int width,
                    const ExposureTables& tables, float* out, float* weightSum, float* variance);

} // namespace lumenforge
