/*
 * Tests removeLensFlare on a synthetic float scene whose glare-free pixels are known, so the error
 * left near bright sources can be measured. FlareScene builds `truth` and copies it into
 * `observed`, then adds to every channel of every pixel the glare summed from each source disc.
 * The tests share the globals g_flareProgress and cancelAt through recordFlareProgress, so each
 * test resets both before it calls removeLensFlare. They check the amount of glare removed, the
 * progress reports, refusal of non-float types, cancelling, and a flat image.
 */
#include "LensFlare.h"
#include "ImageRecord.h"
#include "Message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace lumenforge;

namespace {

// A disc of pixels within `radius` of (x, y), inclusive, set to `level` in all three channels.
struct Source {
    int x, y, radius;
    float level;
};

// A glare-free scene: dark background, a black shadow, a mid-grey wall and
// small bright sources; `observed` adds the glare of every source through a
// power-law spread function that scatters a few percent of its light.
struct FlareScene {
    int width, height;
    std::vector<Source> sources;
    Image truth;
    Image observed;

    FlareScene(int w, int h) : width(w), height(h) {
        // At 320x240 the centres fall at (80,80) r3, (213,120) r4 and (160,192) r3.
        sources = {{w / 4, h / 3, 3, 2000.0f},
                   {w * 2 / 3, h / 2, 4, 1500.0f},
                   {w / 2, h * 4 / 5, 3, 2500.0f}};
        truth.allocate(w, h, kPixelRGBFloat);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                float r = 0.01f, g = 0.01f, b = 0.012f;
                if (x < w / 8 && y > h / 2)
                    r = g = b = 0.0005f; // shadow
                if (x > w * 5 / 6 && y < h / 3) {
                    r = 0.35f; // wall
                    g = 0.3f;
                    b = 0.25f;
                }
                // Tested last, so a source overwrites shadow or wall where they overlap.
                if (const Source* s = sourceAt(x, y))
                    r = g = b = s->level;
                float* p = truth.floatRow(y) + 3 * x;
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
        }
        // Glare is added on top of the truth copy, the same amount to each of the three channels.
        observed = truth;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const float glare = glareAt(x, y);
                float* p = observed.floatRow(y) + 3 * x;
                for (int c = 0; c < 3; ++c)
                    p[c] += glare;
            }
        }
    }

    const Source* sourceAt(int x, int y) const {
        for (const Source& s : sources) {
            if ((x - s.x) * (x - s.x) + (y - s.y) * (y - s.y) <= s.radius * s.radius)
                return &s;
        }
        return nullptr;
    }

    // Each pixel of each source disc adds level*0.0014/(r+2)^2 at distance r; a level-2000 pixel
    // gives 0.7 right on itself and about 0.019 at r=10, so pixels next to a source take far more
    // glare than the 0.01 background.
    float glareAt(int x, int y) const {
        constexpr float kAmplitude = 0.0014f;
        constexpr float kCore = 2.0f;
        // Accumulated in double because hundreds of small terms are summed per pixel.
        double sum = 0;
        for (const Source& s : sources) {
            for (int dy = -s.radius; dy <= s.radius; ++dy) {
                for (int dx = -s.radius; dx <= s.radius; ++dx) {
                    if (dx * dx + dy * dy > s.radius * s.radius)
                        continue;
                    const float r = std::hypot(float(x - s.x - dx), float(y - s.y - dy));
                    sum += s.level * kAmplitude / ((r + kCore) * (r + kCore));
                }
            }
        }
        return static_cast<float>(sum);
    }

    // Pixels of plain background within `inner`..`outer` of a source.
    template <class F> void forDarkNearSources(int inner, int outer, F f) const {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Only plain background keeps green at exactly 0.01f, because shadow, wall and
                // sources all write other values; the exact compare works since the same literal
                // was stored.
                if (truth.floatRow(y)[3 * x + 1] != 0.01f)
                    continue;
                for (const Source& s : sources) {
                    const float d = std::hypot(float(x - s.x), float(y - s.y));
                    if (d >= inner && d <= outer) {
                        f(x, y);
                        // Stops after the first source in range, so a pixel near two sources is
                        // still counted only once.
                        break;
                    }
                }
            }
        }
    }

    double darkError(const Image& image) const {
        double sum = 0;
        // The 6..60 ring skips the source discs (radius at most 4) and the pixels touching them.
        forDarkNearSources(6, 60, [&](int x, int y) {
            for (int c = 0; c < 3; ++c)
                sum += std::fabs(image.floatRow(y)[3 * x + c] - truth.floatRow(y)[3 * x + c]);
        });
        return sum;
    }
};

std::vector<std::pair<std::string, int>> g_flareProgress;
int cancelAt = -1;

int recordFlareProgress(const char* label, int percent) {
    g_flareProgress.emplace_back(label, percent);
    // Returning 0 when the reported percent equals cancelAt asks the removal to stop; -1 matches
    // none of the percents the tests expect.
    return percent == cancelAt ? 0 : 1;
}

// Each parameter is a (width, height) scene size.
class LensFlareSizes : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(LensFlareSizes, RemovesMostGlareNearSources) {
    FlareScene scene(GetParam().first, GetParam().second);
    Image image = scene.observed;
    g_flareProgress.clear();
    cancelAt = -1;
    ASSERT_TRUE(removeLensFlare(image, recordFlareProgress));

    const double before = scene.darkError(scene.observed);
    const double after = scene.darkError(image);
    // At least 60% of the glare error near the sources must be gone.
    EXPECT_LT(after, 0.4 * before) << "before " << before << " after " << after;

    for (int y = 0; y < image.height; ++y) {
        // Rows hold 3 floats per pixel; every value must be finite and strictly positive.
        for (int x = 0; x < 3 * image.width; ++x) {
            const float v = image.floatRow(y)[x];
            ASSERT_TRUE(std::isfinite(v) && v > 0) << x << "," << y;
        }
    }
    // The wall far from the sources keeps its value.
    const int wx = scene.width - 5, wy = 5;
    EXPECT_NEAR(image.floatRow(wy)[3 * wx + 1], scene.truth.floatRow(wy)[3 * wx + 1], 0.03f);
    // The sources keep nearly all their light.
    const Source& s = scene.sources[0];
    // For source 0 at level 2000, red at its centre must stay above 1800.
    EXPECT_GT(image.floatRow(s.y)[3 * s.x], 0.9f * s.level);

    const std::vector<std::pair<std::string, int>> expected = {{"Finding flare sources", 0},
                                                               {"Finding flare sources", 20},
                                                               {"Computing flare spread", 30},
                                                               {"Removing lens flare", 60},
                                                               {"Flare removed", 100}};
    EXPECT_EQ(g_flareProgress, expected);

    // A second run with no callback must give identical bytes, so the callback does not change the
    // result.
    Image again = scene.observed;
    ASSERT_TRUE(removeLensFlare(again, nullptr));
    EXPECT_EQ(again.pixels, image.pixels);
}

INSTANTIATE_TEST_SUITE_P(Scenes, LensFlareSizes,
                         ::testing::Values(std::make_pair(320, 240), std::make_pair(900, 620)));

TEST(LensFlare, RefusesNonFloatImages) {
    for (const PixelType* type : {&kPixelRGB24, &kPixelGrey8, &kPixelRGB48}) {
        Image image;
        ASSERT_TRUE(image.allocate(32, 32, *type));
        for (size_t i = 0; i < image.pixels.size(); ++i)
            image.pixels[i] = static_cast<uint8_t>(i);
        const std::vector<uint8_t> before = image.pixels;
        g_flareProgress.clear();
        cancelAt = -1;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(removeLensFlare(image, recordFlareProgress));
        const std::string err = ::testing::internal::GetCapturedStderr();
        // The refusal is reported on stderr as a parameter message.
        EXPECT_NE(err.find(">parameter: "), std::string::npos) << err;
        EXPECT_EQ(image.pixels, before);
        ASSERT_FALSE(g_flareProgress.empty());
        // Even a refused image ends its progress with the failure label at 100.
        EXPECT_EQ(g_flareProgress.back(), std::make_pair(std::string("Flare removal failed"), 100));
    }
}

TEST(LensFlare, CancelLeavesTheImageAlone) {
    FlareScene scene(200, 150);
    Image image = scene.observed;
    g_flareProgress.clear();
    // 60 is the percent of the "Removing lens flare" report, so cancelling there must leave no
    // partial change behind.
    cancelAt = 60;
    EXPECT_FALSE(removeLensFlare(image, recordFlareProgress));
    cancelAt = -1;
    EXPECT_EQ(image.pixels, scene.observed.pixels);
}

// 360 floats are the 3 channels of 120 pixels per row; every value must stay at or above 0.465.
TEST(LensFlare, FlatImageLosesAtMostALensScatter) {
    Image image;
    ASSERT_TRUE(image.allocate(120, 80, kPixelRGBFloat));
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 360; ++x)
            image.floatRow(y)[x] = 0.5f;
    removeLensFlare(image, nullptr);
    // At most the largest scatter a lens shows is taken away.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 360; ++x)
            ASSERT_GE(image.floatRow(y)[x], 0.5f * 0.93f);
}

} // namespace
