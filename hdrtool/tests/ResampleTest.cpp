#include "Resample.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace lumenforge;

namespace {

using Resampler = void (*)(const uint8_t*, int, int, uint8_t*, int, int);

struct SizeCase {
    const char* name;
    int sw, sh, dw, dh;
};

const SizeCase kSizes[] = {
    {"halve", 64, 48, 32, 24},    {"strongReduction", 300, 200, 7, 5},
    {"double", 16, 12, 32, 24},   {"oddEnlarge", 13, 7, 50, 29},
    {"same", 20, 20, 20, 20},     {"onePixel", 1, 1, 9, 5},
    {"oneRow", 17, 1, 40, 3},     {"twoRows", 5, 2, 11, 9},
    {"wideOnly", 4, 100, 64, 10}, {"tallOnly", 100, 3, 10, 48},
};

struct ResamplerCase {
    const char* name;
    Resampler fn;
    int tolerance; // the cubic's 1/128 weights do not sum exactly to one
};

const ResamplerCase kResamplers[] = {{"gaussian", resampleGaussian, 1},
                                     {"dithered", resampleDithered, 1},
                                     {"cubic", resampleCubic, 2}};

// Every resampler keeps a flat image flat, in any direction and at the
// smallest sizes, and writes every destination byte.
TEST(Resample, FlatImageStaysFlat) {
    for (const ResamplerCase& r : kResamplers) {
        for (const SizeCase& c : kSizes) {
            if (r.fn == resampleGaussian && (c.dw > c.sw && c.dh > c.sh))
                continue; // a pure enlargement is not its job
            for (uint8_t level :
                 {uint8_t(0), uint8_t(1), uint8_t(97), uint8_t(254), uint8_t(255)}) {
                std::vector<uint8_t> src(static_cast<size_t>(c.sw) * c.sh, level);
                std::vector<uint8_t> dst(static_cast<size_t>(c.dw) * c.dh, 0x5A);
                r.fn(src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh);
                for (uint8_t v : dst)
                    ASSERT_NEAR(v, level, r.tolerance)
                        << r.name << " " << c.name << " level " << int(level);
            }
        }
    }
}

TEST(Resample, GaussianAveragesFineDetail) {
    std::vector<uint8_t> src(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            src[y * 64 + x] = ((x + y) & 1) ? 200 : 0;
    std::vector<uint8_t> dst(16 * 16);
    resampleGaussian(src.data(), 64, 64, dst.data(), 16, 16);
    for (uint8_t v : dst)
        EXPECT_NEAR(v, 100, 3);
}

TEST(Resample, EnlargementInterpolatesARamp) {
    // A horizontal ramp of step 8: centre-aligned doubling puts destination x
    // at source position (x + 0.5) / 2 - 0.5.
    const int sw = 16;
    std::vector<uint8_t> src(sw * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < sw; ++x)
            src[y * sw + x] = static_cast<uint8_t>(40 + 8 * x);
    std::vector<uint8_t> dst(32 * 8);
    resampleDithered(src.data(), sw, 4, dst.data(), 32, 8);
    for (int x = 2; x < 30; ++x) {
        const double want = 40 + 8 * ((x + 0.5) / 2 - 0.5);
        EXPECT_NEAR(dst[3 * 32 + x], want, 1.01) << "x " << x;
    }
    // Corner-aligned: every second destination pixel is a source pixel exactly.
    std::vector<uint8_t> cubic(32 * 8);
    resampleCubic(src.data(), sw, 4, cubic.data(), 32, 8);
    for (int x = 0; x < 32; x += 2)
        EXPECT_EQ(cubic[5 * 32 + x], src[2 * sw + x / 2]) << "x " << x;
}

// A reader enlarging with the same function gets the encoder's bytes, however
// the pseudo-random sequence was used in between.
TEST(Resample, DitheredEnlargementIsRepeatable) {
    std::vector<uint8_t> src(9 * 7);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>((i * 37) % 251);
    std::vector<uint8_t> first(41 * 30), second(41 * 30);
    resampleDithered(src.data(), 9, 7, first.data(), 41, 30);
    for (int i = 0; i < 1000; ++i)
        (void)rand();
    resampleDithered(src.data(), 9, 7, second.data(), 41, 30);
    EXPECT_EQ(first, second);
}

TEST(Resample, BadSizesLeaveTheDestinationAlone) {
    std::vector<uint8_t> src(16, 9);
    std::vector<uint8_t> dst(16, 3);
    for (const ResamplerCase& r : kResamplers) {
        r.fn(src.data(), 0, 4, dst.data(), 4, 4);
        r.fn(src.data(), 4, 4, dst.data(), 4, -1);
        r.fn(nullptr, 4, 4, dst.data(), 4, 4);
        EXPECT_EQ(dst, std::vector<uint8_t>(16, 3)) << r.name;
    }
}

} // namespace
