// Times the builder's stages on in-memory brackets of camera size: the solve
// (usability maps, sample patches, response and exposure fit; alignment off)
// and the merge, for 3, 5 and 7 exposures at 6 and 24 megapixels. Prints the
// median of several trials and the peak resident memory. Run by hand from an
// optimised build without sanitizers.

#include "HDRBuilder.h"
#include "HdrMerge.h"
#include "ResponseSolve.h"

#include "BenchSupport.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

using namespace lumenforge;

namespace {

using bench::median;

constexpr int kTrials = 3;
// Side in pixels of each constant-colour block of the synthetic scene.
constexpr int kBlock = 64;

// Exposures of a scene of constant-colour blocks with luminance from 3 to
// 2000, seen through a gamma 2.2 camera, one stop apart.
std::vector<std::shared_ptr<const Image>> makeBracket(int w, int h, int n) {
    // Block counts round up so partial edge blocks still get a colour: (2000 + 63) / 64 = 32 rows
    // of blocks.
    const int bw = (w + kBlock - 1) / kBlock;
    const int bh = (h + kBlock - 1) / kBlock;
    // Fixed seed: every run and every exposure count sees the same scene.
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<double> radiance(static_cast<size_t>(bw) * bh * 3);
    for (size_t b = 0; b < radiance.size() / 3; ++b) {
        // Log-uniform luminance between 3 (unit 0) and 2000 (unit 1); red and blue scatter 30
        // percent either side of it.
        const double L = 3 * std::pow(2000.0 / 3, unit(gen));
        radiance[3 * b] = L * (0.7 + 0.6 * unit(gen));
        radiance[3 * b + 1] = L;
        radiance[3 * b + 2] = L * (0.7 + 0.6 * unit(gen));
    }
    std::vector<std::shared_ptr<const Image>> shots;
    for (int k = 0; k < n; ++k) {
        // The last, darkest shot uses 2500, putting green 2000 at 0.8 of full scale; each earlier
        // shot halves it, one stop brighter.
        const double stonits = 2000 / 0.8 / std::pow(2.0, n - 1 - k);
        std::vector<uint8_t> values(radiance.size());
        for (size_t i = 0; i < radiance.size(); ++i) {
            // Clipped at 1, gamma-encoded and scaled by 256; the min with 255 catches r = 1, which
            // would give 256.
            const double r = std::min(1.0, radiance[i] / stonits);
            values[i] =
                static_cast<uint8_t>(std::min(255.0, std::floor(std::pow(r, 1 / 2.2) * 256)));
        }
        auto img = std::make_shared<Image>();
        img->allocate(w, h, kPixelRGB24);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = img->row(y);
            // Each pixel copies its block's three bytes, so the image is made of kBlock-wide
            // tiles.
            const uint8_t* blockRow = &values[static_cast<size_t>(y / kBlock) * bw * 3];
            for (int x = 0; x < w; ++x)
                std::copy_n(blockRow + (x / kBlock) * 3, 3, row + 3 * x);
        }
        shots.push_back(img);
    }
    return shots;
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

long peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss counts kilobytes on Linux, so this is the peak in megabytes.
    return usage.ru_maxrss / 1024;
}

} // namespace

// Each size and exposure count gets one bracket, solved and merged kTrials times; the medians are
// printed.
int main() {
    struct Size {
        const char* name;
        int w, h;
    };
    std::printf("%-6s %4s %10s %10s %12s\n", "size", "exp", "solve s", "merge s", "checksum");
    for (const Size& size : {Size{"6MP", 3008, 2000}, Size{"24MP", 6016, 4000}}) {
        for (int n : {3, 5, 7}) {
            const auto shots = makeBracket(size.w, size.h, n);
            std::vector<double> solveTimes, mergeTimes;
            double checksum = 0;
            for (int t = 0; t < kTrials; ++t) {
                // A fresh builder per trial, so no solution or slot carries over.
                HDRBuilder b;
                for (int k = 0; k < n; ++k) {
                    b.resetSolution(7);
                    MemoryExposure e;
                    e.width = size.w;
                    e.height = size.h;
                    e.type = &kPixelRGB24;
                    e.pixels = shots[static_cast<size_t>(k)];
                    // Each slot's stonits is the one its shot was rendered with in makeBracket.
                    e.record.setNumber(PhotoRecord::kStoNits,
                                       2000 / 0.8 / std::pow(2.0, n - 1 - k));
                    // nipi counts filled slots; the post-increment puts exposure k into slot k.
                    b.slots[b.nipi++].setMemoryExposure(std::move(e));
                }
                b.request &= ~HDR_ALIGN;
                // Reseeding std::rand each trial keeps any use of it in the solve repeatable.
                std::srand(1);
                const auto t0 = std::chrono::steady_clock::now();
                if (!solveHDR(b))
                    return 1;
                const auto t1 = std::chrono::steady_clock::now();
                Image out;
                out.width = size.w;
                out.height = size.h;
                out.type = &kPixelRGBFloat;
                if (!buildHDRImage(b, &out))
                    return 1;
                const auto t2 = std::chrono::steady_clock::now();
                solveTimes.push_back(seconds(t1 - t0));
                mergeTimes.push_back(seconds(t2 - t1));
                // The merged red value at the centre pixel of the last trial, printed so builds
                // that merge differently stand out.
                checksum = out.floatRow(size.h / 2)[3 * (size.w / 2)];
            }
            std::printf("%-6s %4d %10.3f %10.3f %12.6g\n", size.name, n, median(solveTimes),
                        median(mergeTimes), checksum);
        }
    }
    std::printf("peak resident memory: %ld MB (all exposures are held in memory here)\n",
                peakResidentMegabytes());
    return 0;
}
