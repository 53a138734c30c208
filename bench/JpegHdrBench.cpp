// JPEG-HDR write time at camera size beside plain libjpeg compression of the
// same pixels, lens-flare removal time, and the time ghost removal adds to a
// merge. Run by hand; prints the median of several trials.

#include "HDRBuilder.h"
#include "HdrMerge.h"
#include "ImageRecord.h"
#include "JpegHdrWriter.h"
#include "LensFlare.h"
#include "ResponseSolve.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace lumenforge;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kTrials = 3;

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

// Three exposures, one stop apart, of a textured scene in which a square
// moves between shots, recorded with the response 0.5 x^2 + 0.5 x^3.
std::shared_ptr<Image> exposure(int shot, double stonits) {
    auto img = std::make_shared<Image>();
    img->allocate(kWidth, kHeight, kPixelRGB24);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = img->row(y);
        for (int x = 0; x < kWidth; ++x) {
            double lum = 40.0 * std::pow(10.0, 1.2 * x / kWidth) *
                         (1.0 + 0.3 * std::sin(x * 0.01) * std::sin(y * 0.013));
            const int left = 1000 + 1500 * shot;
            if (x >= left && x < left + 400 && y >= 1500 && y < 1900)
                lum = 300.0;
            // Roughly the response's inverse: close enough for a timing input.
            const double r = std::min(1.0, lum / stonits);
            const uint8_t v = static_cast<uint8_t>(std::min(255.0, 256.0 * std::pow(r, 0.45)));
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
        }
    }
    return img;
}

double mergeSeconds(bool ghosts) {
    HDRBuilder b;
    const double stonits[3] = {500.0, 1000.0, 2000.0};
    for (int k = 0; k < 3; ++k) {
        MemoryExposure e;
        e.width = kWidth;
        e.height = kHeight;
        e.type = &kPixelRGB24;
        e.pixels = exposure(k, stonits[k]);
        e.record.setNumber(PhotoRecord::kStoNits, stonits[k]);
        b.resetSolution(HDR_RESPONSE | HDR_EXPOSURES | HDR_ALIGN);
        b.slots[b.nipi++].setMemoryExposure(std::move(e));
    }
    std::istringstream response("3 0.5 0.5 0 0\n3 0.5 0.5 0 0\n3 0.5 0.5 0 0\n");
    readResponse(b, response);
    b.request &= ~(HDR_ALIGN | HDR_EXPOSURES);
    if (ghosts)
        b.request |= HDR_GHOSTS;
    Image out;
    out.width = kWidth;
    out.height = kHeight;
    out.type = &kPixelRGBFloat;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = buildHDRImage(b, &out);
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? t : -1.0;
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
    plain = Image();

    Image work;
    bool removed = false;
    std::vector<double> flareTimes;
    for (int i = 0; i < kTrials; ++i) {
        work = hdr;
        const auto start = std::chrono::steady_clock::now();
        removed = removeLensFlare(work, nullptr);
        flareTimes.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(flareTimes.begin(), flareTimes.end());
    std::printf("lens-flare removal %5.3f s  (%s, centre pixel %g -> %g)\n",
                flareTimes[kTrials / 2], removed ? "removed" : "none found",
                hdr.floatRow(kHeight / 2)[3 * (kWidth / 2) + 1],
                work.floatRow(kHeight / 2)[3 * (kWidth / 2) + 1]);
    std::filesystem::remove(path);
    hdr = Image();
    work = Image();

    std::vector<double> plainMerge, ghostMerge;
    for (int i = 0; i < kTrials; ++i) {
        plainMerge.push_back(mergeSeconds(false));
        ghostMerge.push_back(mergeSeconds(true));
    }
    std::sort(plainMerge.begin(), plainMerge.end());
    std::sort(ghostMerge.begin(), ghostMerge.end());
    std::printf("merge of 3 exposures %6.3f s, with ghost removal %6.3f s (ghosts %+.3f s)\n",
                plainMerge[kTrials / 2], ghostMerge[kTrials / 2],
                ghostMerge[kTrials / 2] - plainMerge[kTrials / 2]);
    return 0;
}
