// JPEG-HDR write time at camera size beside plain libjpeg compression of the
// same pixels, and lens-flare removal time. Run by hand; prints the median of
// several trials.

#include "ImageRecord.h"
#include "JpegHdrWriter.h"
#include "LensFlare.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace lumenforge;

namespace {

// 6000 x 4000 is 24 MP, the camera size of both the HDR and the plain image.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kTrials = 3;

// Runs work kTrials times, sorts the durations and returns the middle one: with 3 trials, the
// second fastest.
double medianSeconds(const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < kTrials; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A scene of camera size: a gradient over five decades, texture, and a few
// small bright sources.
void fillScene(Image& image) {
    // Luminance rises from 0.01 at x = 0 toward 1000 at the right edge, five decades. A product of
    // sines adds up to ±30% texture, and a disc of radius 20 (400 = 20²) at 30% across and 40%
    // down is set to 5000. Channels are scaled 1.1, 1 and 0.9, three floats per pixel.
    for (int y = 0; y < image.height; ++y) {
        float* row = image.floatRow(y);
        for (int x = 0; x < image.width; ++x) {
            float lum = 0.01f * std::pow(10.0f, 5.0f * x / image.width);
            lum *= 1.0f + 0.3f * std::sin(x * 0.05f) * std::sin(y * 0.07f);
            const float dx = x - image.width * 0.3f, dy = y - image.height * 0.4f;
            if (dx * dx + dy * dy < 400.0f)
                lum = 5000.0f;
            row[3 * x] = lum * 1.1f;
            row[3 * x + 1] = lum;
            row[3 * x + 2] = lum * 0.9f;
        }
    }
}

} // namespace

int main() {
    const std::string path =
        (std::filesystem::temp_directory_path() / "jpeghdr-bench.jpg").string();
    Image hdr;
    if (!hdr.allocate(kWidth, kHeight, kPixelRGBFloat)) {
        std::fprintf(stderr, "cannot allocate the test image\n");
        return 1;
    }
    fillScene(hdr);
    std::printf("image %d x %d (%.1f MP), median of %d trials\n", kWidth, kHeight,
                kWidth * kHeight / 1e6, kTrials);

    // A fresh record is made for each quality; every write goes to the same path, and size is the
    // byte count of the last trial.
    for (int quality : {75, 90, 95}) {
        ImageRecord record = recordOf(hdr);
        record.header.Quality = quality;
        record.header.flags |= kHdrQuality;
        size_t size = 0;
        const double t = medianSeconds([&] { size = writeJPEGFile(path.c_str(), record); });
        std::printf("JPEG-HDR q%-3d     %7.3f s  %9zu bytes\n", quality, t, size);
    }

    Image plain;
    plain.allocate(kWidth, kHeight, kPixelRGB24);
    // Maps each float to 8 bits by the square root of value/1000, clamped at 1: 250 gives
    // sqrt(0.25) = 0.5, and 127.5 truncates to 127; 1000 or more gives 255.
    for (int y = 0; y < kHeight; ++y) {
        const float* in = hdr.floatRow(y);
        uint8_t* out = plain.row(y);
        for (int x = 0; x < 3 * kWidth; ++x)
            out[x] = static_cast<uint8_t>(255.0f * std::min(1.0f, std::sqrt(in[x] / 1000.0f)));
    }
    ImageRecord plainRecord = recordOf(plain);
    plainRecord.header.Quality = 90;
    plainRecord.header.flags |= kHdrQuality;
    size_t plainSize = 0;
    const double tPlain =
        medianSeconds([&] { plainSize = writeJPEGFile(path.c_str(), plainRecord); });
    std::printf("plain JPEG q90   %7.3f s  %9zu bytes\n", tPlain, plainSize);
    // Replaces the 8-bit copy with an empty Image before the flare trials.
    plain = Image();

    Image work;
    bool removed = false;
    std::vector<double> flareTimes;
    for (int i = 0; i < kTrials; ++i) {
        // Each trial starts from the untouched scene, and the copy is made before the clock
        // starts, so it is not timed.
        work = hdr;
        const auto start = std::chrono::steady_clock::now();
        removed = removeLensFlare(work, nullptr);
        flareTimes.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(flareTimes.begin(), flareTimes.end());
    // Prints the middle of the three sorted times and the green value at the centre pixel, before
    // and after the last removal.
    std::printf("lens-flare removal %5.3f s  (%s, centre pixel %g -> %g)\n",
                flareTimes[kTrials / 2], removed ? "removed" : "none found",
                hdr.floatRow(kHeight / 2)[3 * (kWidth / 2) + 1],
                work.floatRow(kHeight / 2)[3 * (kWidth / 2) + 1]);
    // Deletes the temporary JPEG that every write trial overwrote.
    std::filesystem::remove(path);
    return 0;
}
