// Times the output writers on a merged image of real camera size
// (6000 x 4000 float RGB) against a plain write() of as many bytes, and
// measures each writer's peak memory above the image itself.
//
//   WritersBench [output folder] [trials]
//
// Peak memory is the growth of the process's resident high-water mark during
// one write, after the mark has been reset through /proc/self/clear_refs.

#include "ImageRecord.h"
#include "OpenExrWriter.h"
#include "RadianceWriter.h"
#include "TiffWriter.h"

#include "BenchSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace lumenforge;

namespace {

using bench::statusKilobytes;
using bench::resetPeak;

// Float RGB takes 12 bytes a pixel, so 6000 x 4000 is the 288.0 MB printed before generating.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A scene-like image: smooth light falling over ~14 stops, a few bright
// highlights, and 1 % sensor-like noise so that no coder gets it for free.
Image makeScene() {
    Image image;
    // On a failed allocation the empty image is returned, and main checks for it with empty().
    if (!image.allocate(kWidth, kHeight, kPixelRGBFloat))
        return image;
    // A fixed seed gives the same pixels on every run, so each writer always codes identical data.
    uint32_t seed = 1;
    for (int y = 0; y < kHeight; ++y) {
        float* row = image.floatRow(y);
        for (int x = 0; x < kWidth; ++x) {
            // Brightness runs from exp2(-6) at the left edge to just under exp2(8) at the right,
            // 14 stops; x = 3000 gives exp2(1) = 2. The y factor goes from 0.6 at the top to just
            // under 1.0 at the bottom.
            const double base = std::exp2(-6.0 + 14.0 * x / kWidth) * (0.6 + 0.4 * y / kHeight);
            // 300-pixel blocks whose column and row block numbers add up to a multiple of 7 are 40
            // times brighter; block (0, 0) is one, block (1, 0) is not.
            const bool highlight = ((x / 300) + (y / 300)) % 7 == 0;
            for (int c = 0; c < 3; ++c) {
                seed = seed * 1664525u + 1013904223u;
                // The top 24 bits of the seed, scaled to [0, 1) and centred, give a factor between
                // 0.995 and 1.005, the 1 % spread.
                const double noise = 1.0 + 0.01 * ((seed >> 8) / double(1 << 24) - 0.5);
                const double tint = c == 0 ? 1.0 : c == 1 ? 0.9 : 0.7;
                row[3 * x + c] = static_cast<float>(base * tint * noise * (highlight ? 40 : 1));
            }
        }
    }
    return image;
}

struct Result {
    double medianMs = 0;
    size_t size = 0;
    // -1 means no trial gave a usable peak; main then prints "n/a".
    long peakKb = -1;
};

Result measure(int trials, const std::function<size_t()>& run, const std::string& path) {
    std::vector<double> times;
    Result result;
    for (int t = 0; t < trials; ++t) {
        ::unlink(path.c_str());
        // The peak is VmHWM after the write minus VmRSS before it, and is valid only when the
        // reset worked.
        const bool peakReset = resetPeak();
        const long rssBefore = statusKilobytes("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        const size_t size = run();
        const auto end = std::chrono::steady_clock::now();
        const long hwm = statusKilobytes("VmHWM:");
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        // A writer signals failure by returning 0 bytes, and the whole benchmark then exits.
        if (size == 0) {
            std::fprintf(stderr, "write to %s failed\n", path.c_str());
            std::exit(1);
        }
        result.size = size;
        // The largest growth over all trials is kept, and only from trials whose reset and both
        // reads succeeded.
        if (peakReset && hwm >= 0 && rssBefore >= 0)
            result.peakKb = std::max(result.peakKb, hwm - rssBefore);
    }
    std::sort(times.begin(), times.end());
    // The middle of the sorted times; with an even count it is the upper of the two middle values.
    // trials is at least 1, so the vector is never empty.
    result.medianMs = times[times.size() / 2];
    ::unlink(path.c_str());
    return result;
}

size_t rawWrite(const char* path, const Image& image) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return 0;
    const uint8_t* p = image.pixels.data();
    size_t left = image.pixels.size();
    // write() may write fewer bytes than asked, so the loop goes on from where it stopped; an
    // error or a zero return gives 0, the failure value measure() checks for.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            ::close(fd);
            return 0;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
    return image.pixels.size();
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    // A non-numeric count reads as 0 through atoi and is raised to 1.
    const int trials = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    std::printf("generating %d x %d float RGB (%.1f MB)...\n", kWidth, kHeight,
                kWidth * double(kHeight) * 12 / 1e6);
    const Image image = makeScene();
    if (image.empty()) {
        std::fprintf(stderr, "cannot allocate the image\n");
        return 1;
    }

    // A negative quality leaves the record as recordOf gives it; otherwise the quality flag and
    // value are set in its header.
    const auto withQuality = [&](int quality) {
        ImageRecord record = recordOf(image);
        if (quality >= 0) {
            record.header.flags = kHdrQuality;
            record.header.Quality = quality;
        }
        return record;
    };
    struct Case {
        const char* name;
        const char* file;
        std::function<size_t(const char*)> write;
    };
    // q90 is built with -1, so those writers get the record without the quality flag.
    const ImageRecord q90 = withQuality(-1), q50 = withQuality(50), q100 = withQuality(100);
    // The raw write must come first: its median becomes rawMs, and every later "x raw" ratio
    // divides by it.
    const std::vector<Case> cases = {
        {"raw write()", "raw.bin", [&](const char* p) { return rawWrite(p, image); }},
        {"OpenEXR half PIZ", "out.exr", [&](const char* p) { return writeOpenEXR(p, q90); }},
        {"Radiance RLE", "out.hdr", [&](const char* p) { return writeRadiance(p, q90); }},
        {"Radiance flat (q100)", "flat.hdr", [&](const char* p) { return writeRadiance(p, q100); }},
        {"TIFF LogLuv 32 (q90)", "luv32.tif", [&](const char* p) { return writeTIFF(p, q90); }},
        {"TIFF LogLuv 24 (q50)", "luv24.tif", [&](const char* p) { return writeTIFF(p, q50); }},
        {"TIFF float (q100)", "float.tif", [&](const char* p) { return writeTIFF(p, q100); }},
    };

    std::printf("%d trials each, output in %s\n\n", trials, folder.c_str());
    std::printf("%-22s %10s %9s %10s %12s\n", "writer", "median ms", "x raw", "size MB",
                "peak +KB");
    double rawMs = 0;
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.file;
        const Result r = measure(
            trials, [&] { return c.write(path.c_str()); }, path);
        if (rawMs == 0)
            rawMs = r.medianMs;
        char peak[32] = "n/a";
        if (r.peakKb >= 0)
            std::snprintf(peak, sizeof peak, "%ld", r.peakKb);
        std::printf("%-22s %10.1f %9.2f %10.1f %12s\n", c.name, r.medianMs, r.medianMs / rawMs,
                    r.size / 1e6, peak);
        // Flushing after each row shows every result as soon as it is measured.
        std::fflush(stdout);
    }
    return 0;
}
