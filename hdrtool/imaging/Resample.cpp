/*
 * Resizes single-channel 8-bit images stored as rows of width bytes. resampleGaussian filters
 * separably: it sums source rows with vertical Gaussian weights into one fixed-point row, then
 * applies precomputed horizontal weights. resampleCubic and resampleDithered apply Catmull-Rom
 * weights vertically, then horizontally, but hand over to resampleGaussian whenever either
 * dimension shrinks. On null buffers, non-positive sizes or a failed allocation, each returns
 * before writing to dst.
 */
#include "Resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

namespace lumenforge {

namespace {

template <class T> std::unique_ptr<T[]> tryAllocate(size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

bool usable(const uint8_t* src, int srcWidth, int srcHeight, const uint8_t* dst, int dstWidth,
            int dstHeight) {
    return src && dst && srcWidth > 0 && srcHeight > 0 && dstWidth > 0 && dstHeight > 0;
}

// d is a distance in destination pixels, since scale is the destination-per-source ratio; the
// weight is 4096 at d = 0 and rounds to 0 beyond about d = 1.8.
int gaussianWeight(int s, double centre, double scale) {
    const double d = (s + 0.5 - centre) * scale;
    return static_cast<int>(4096.0 * std::exp(-2.7777777 * d * d) + 0.5);
}

// Catmull-Rom taps f-1 .. f+2 of one destination position, in fixed point
// with the given unit (the four weights sum to twice the unit).
struct CubicTaps {
    int f;
    int w[4];
};

// At t = 0 the weights are 0, 2*unit, 0 and 0, which reproduces source f exactly. For t in [0, 1)
// the outer weights are never positive, so subtracting 0.5 before truncation rounds them to
// nearest.
CubicTaps cubicTaps(int f, double t, double unit) {
    const double t2 = t * t;
    const double t3 = t2 * t;
    CubicTaps taps;
    taps.f = f;
    taps.w[0] = static_cast<int>((2 * t2 - t3 - t) * unit - 0.5);
    taps.w[1] = static_cast<int>((3 * t3 - 5 * t2 + 2) * unit + 0.5);
    taps.w[2] = static_cast<int>((t - 3 * t3 + 4 * t2) * unit + 0.5);
    taps.w[3] = static_cast<int>((t3 - t2) * unit - 0.5);
    return taps;
}

// Taps with pixel centres aligned: destination i sits at source position
// (i + 0.5) * srcN / dstN - 0.5.
CubicTaps centredTaps(int i, int srcN, int dstN) {
    // e.g. doubling 4 to 8: i = 0 gives p = -0.25, so f = -1 and t = 0.75; i = 3 gives p = 1.25, f
    // = 1 and t = 0.25. Unit 512 makes the two passes together scale by 1024 * 1024 = 2^20.
    const double p = (i + 0.5) * srcN / dstN - 0.5;
    const int f = p >= 0 ? static_cast<int>(p) : static_cast<int>(p - 0.999999);
    return cubicTaps(f, p - f, 512.0);
}

// Taps with corners aligned: destination i sits at i * srcN / dstN.
CubicTaps cornerTaps(int i, int srcN, int dstN) {
    // e.g. 4 to 8: i = 3 gives f = 1 and t = 0.5; unit 128 makes the two passes scale by 256 * 256
    // = 2^16.
    const int f = static_cast<int>(static_cast<long long>(i) * srcN / dstN);
    const double t = static_cast<double>(i) * srcN / dstN - f;
    return cubicTaps(f, t, 128.0);
}

int clampIndex(int i, int n) {
    return std::clamp(i, 0, n - 1);
}

} // namespace

void resampleGaussian(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth,
                      int dstHeight) {
    if (!usable(src, srcWidth, srcHeight, dst, dstWidth, dstHeight))
        return;
    const double ax = static_cast<double>(dstWidth) / srcWidth;
    const double ay = static_cast<double>(dstHeight) / srcHeight;
    // The radius is 1.5 destination pixels measured in source pixels: halving (ax = 0.5) gives rx
    // = 3 and 7 taps, while a 4x enlargement gives rx = 0 and one tap.
    const int rx = static_cast<int>(1.5 / ax + 0.5);
    const int ry = static_cast<int>(1.5 / ay + 0.5);
    const int taps = 2 * rx + 1;

    auto columnWeights = tryAllocate<int>(static_cast<size_t>(dstWidth) * taps);
    auto columnFirst = tryAllocate<int>(dstWidth);
    auto columnSum = tryAllocate<int64_t>(dstWidth);
    auto rowSum = tryAllocate<int64_t>(srcWidth);
    // The accumulator row, extended by rx copies of its end entries on both
    // sides so that every tap of every column falls inside it.
    auto accumulator = tryAllocate<int64_t>(static_cast<size_t>(srcWidth) + 2 * rx);
    if (!columnWeights || !columnFirst || !columnSum || !rowSum || !accumulator)
        return;

    for (int x = 0; x < dstWidth; ++x) {
        // This is the source-space centre of column x, e.g. 1.0 for column 0 when halving.
        const double cx = (x + 0.5) / ax;
        const int centre = std::min(static_cast<int>(cx), srcWidth - 1);
        int* w = &columnWeights[static_cast<size_t>(x) * taps];
        int64_t sum = 0;
        for (int i = 0; i < taps; ++i) {
            w[i] = gaussianWeight(centre - rx + i, cx, ax);
            sum += w[i];
        }
        // A strong enlargement in this direction can round every weight to
        // zero; the nearest column then stands alone.
        if (sum == 0) {
            w[rx] = 1;
            sum = 1;
        }
        columnFirst[x] = centre; // tap 0, source column centre - rx, in the extended row
        columnSum[x] = sum;
    }

    for (int y = 0; y < dstHeight; ++y) {
        const double cy = (y + 0.5) / ay;
        const int centre = std::min(static_cast<int>(cy), srcHeight - 1);
        std::fill(rowSum.get(), rowSum.get() + srcWidth, 0);
        int64_t weightSum = 0;
        // Rows beyond the image reuse the nearest edge row; zero weights are skipped and do not
        // count in weightSum.
        for (int s = centre - ry; s <= centre + ry; ++s) {
            const int w = gaussianWeight(s, cy, ay);
            if (w <= 0)
                continue;
            const uint8_t* row = src + static_cast<size_t>(clampIndex(s, srcHeight)) * srcWidth;
            for (int i = 0; i < srcWidth; ++i)
                rowSum[i] += static_cast<int64_t>(row[i]) * w;
            weightSum += w;
        }
        // When every vertical weight rounds to 0, as in a strong enlargement, the centre row is
        // copied unweighted.
        if (weightSum == 0) {
            const uint8_t* row = src + static_cast<size_t>(centre) * srcWidth;
            for (int i = 0; i < srcWidth; ++i)
                rowSum[i] = row[i];
            weightSum = 1;
        }
        for (int i = 0; i < srcWidth; ++i)
            accumulator[rx + i] = rowSum[i] * 256 / weightSum;
        for (int i = 0; i < rx; ++i) {
            accumulator[i] = accumulator[rx];
            accumulator[rx + srcWidth + i] = accumulator[rx + srcWidth - 1];
        }

        uint8_t* out = dst + static_cast<size_t>(y) * dstWidth;
        for (int x = 0; x < dstWidth; ++x) {
            const int* w = &columnWeights[static_cast<size_t>(x) * taps];
            const int64_t* a = &accumulator[columnFirst[x]];
            int64_t sum = 0;
            for (int i = 0; i < taps; ++i)
                sum += w[i] * a[i];
            // Normalising by this column's weight total leaves 8.8 fixed point. Values of 65280
            // (255 << 8) and above saturate; below that the fraction is dropped, so 25600 gives
            // 100.
            const int64_t v = sum / columnSum[x];
            out[x] = v >= 65280 ? 255 : static_cast<uint8_t>(v >> 8);
        }
    }
}

void resampleDithered(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth,
                      int dstHeight) {
    if (!usable(src, srcWidth, srcHeight, dst, dstWidth, dstHeight))
        return;
    // Any reduction goes to the Gaussian filter, so this cubic path only enlarges or keeps a size.
    if (dstWidth < srcWidth || dstHeight < srcHeight) {
        resampleGaussian(src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
        return;
    }
    auto columns = tryAllocate<CubicTaps>(dstWidth);
    auto sums = tryAllocate<int64_t>(srcWidth);
    if (!columns || !sums)
        return;
    // Reseeding makes every call start the same noise sequence, so equal inputs give equal output
    // as long as nothing else calls rand in the meantime.
    srand(1);
    for (int x = 0; x < dstWidth; ++x)
        columns[x] = centredTaps(x, srcWidth, dstWidth);

    // With both passes scaled by 2^20, 255 << 20 is full white; values at or above it saturate.
    const int64_t top = static_cast<int64_t>(255) << 20;
    for (int y = 0; y < dstHeight; ++y) {
        const CubicTaps v = centredTaps(y, srcHeight, dstHeight);
        // Rows above the first repeat it; rows below the last repeat it.
        int rows[4];
        rows[0] = v.f < 1 ? 0 : v.f - 1;
        rows[1] = v.f < 1 ? 0 : v.f;
        rows[2] = v.f < srcHeight - 1 ? std::min(rows[1] + 1, srcHeight - 1) : rows[1];
        rows[3] = v.f < srcHeight - 2 ? std::min(rows[2] + 1, srcHeight - 1) : rows[2];
        const uint8_t* r[4];
        for (int k = 0; k < 4; ++k)
            r[k] = src + static_cast<size_t>(rows[k]) * srcWidth;
        for (int i = 0; i < srcWidth; ++i)
            sums[i] =
                static_cast<int64_t>(v.w[0]) * r[0][i] + static_cast<int64_t>(v.w[1]) * r[1][i] +
                static_cast<int64_t>(v.w[2]) * r[2][i] + static_cast<int64_t>(v.w[3]) * r[3][i];

        uint8_t* out = dst + static_cast<size_t>(y) * dstWidth;
        for (int x = 0; x < dstWidth; ++x) {
            const CubicTaps& h = columns[x];
            int64_t value = 0;
            for (int k = 0; k < 4; ++k)
                value += h.w[k] * sums[clampIndex(h.f - 1 + k, srcWidth)];
            if (value < 1) {
                out[x] = 0;
            } else if (value >= top) {
                out[x] = 255;
            } else {
                // The non-negative offset from rand() lets a value between two output levels land
                // on either one instead of always truncating; the min caps the top.
                const int64_t dithered = (value + rand() / 2047) >> 20;
                out[x] = static_cast<uint8_t>(std::min<int64_t>(dithered, 255));
            }
        }
    }
}

void resampleCubic(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth,
                   int dstHeight) {
    if (!usable(src, srcWidth, srcHeight, dst, dstWidth, dstHeight))
        return;
    if (dstWidth < srcWidth || dstHeight < srcHeight) {
        resampleGaussian(src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
        return;
    }
    auto columns = tryAllocate<CubicTaps>(dstWidth);
    auto sums = tryAllocate<int64_t>(srcWidth);
    if (!columns || !sums)
        return;
    // Corners align here, so destination 0 sits exactly on source 0, unlike the centre alignment
    // of the dithered path.
    for (int x = 0; x < dstWidth; ++x)
        columns[x] = cornerTaps(x, srcWidth, dstWidth);

    for (int y = 0; y < dstHeight; ++y) {
        const CubicTaps v = cornerTaps(y, srcHeight, dstHeight);
        const uint8_t* r[4];
        for (int k = 0; k < 4; ++k)
            r[k] = src + static_cast<size_t>(clampIndex(v.f - 1 + k, srcHeight)) * srcWidth;
        for (int i = 0; i < srcWidth; ++i)
            sums[i] =
                static_cast<int64_t>(v.w[0]) * r[0][i] + static_cast<int64_t>(v.w[1]) * r[1][i] +
                static_cast<int64_t>(v.w[2]) * r[2][i] + static_cast<int64_t>(v.w[3]) * r[3][i];

        uint8_t* out = dst + static_cast<size_t>(y) * dstWidth;
        for (int x = 0; x < dstWidth; ++x) {
            const CubicTaps& h = columns[x];
            int64_t value = 0;
            for (int k = 0; k < 4; ++k)
                value += h.w[k] * sums[clampIndex(h.f - 1 + k, srcWidth)];
            // A flat 100 sums to 100 << 16 and shifts back to 100; the negative lobes can push
            // results outside 0 to 255, and those are clipped.
            if (value <= 0)
                out[x] = 0;
            else if (value > (int64_t{1} << 24) - 1)
                out[x] = 255;
            else
                out[x] = static_cast<uint8_t>(value >> 16);
        }
    }
}

} // namespace lumenforge
