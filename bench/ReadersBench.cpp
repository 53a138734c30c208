// Times opening and decoding inputs of real camera size (6000 x 4000) through
// the image cache, per format, and measures the peak memory of each load
// above the decoded image itself.
//
//   ReadersBench [folder for the inputs] [trials]
//
// Peak memory is the growth of the process's resident high-water mark during
// one load, after the mark has been reset through /proc/self/clear_refs.

#include "ImageCache.h"
#include "ImageRecord.h"
#include "RadianceWriter.h"
#include "TiffWriter.h"

#include "BenchSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

using namespace lumenforge;

namespace {

using bench::statusKilobytes;
using bench::resetPeak;

// Camera-sized inputs of 24,000,000 pixels, which the throughput column divides by the median load
// time: 0.12 s gives 200 Mpixel/s.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A scene-like exposure: smooth gradients with texture, so that no coder
// gets it for free.
Image makeExposure(const PixelType& type) {
    // An image that fails to allocate is returned empty.
    Image image;
    if (!image.allocate(kWidth, kHeight, type))
        return image;
    uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // A linear congruential step; the top four bits give grain from -8 to 7.
            noise = noise * 1664525u + 1013904223u;
            const int grain = static_cast<int>(noise >> 28) - 8;
            for (int c = 0; c < 3; ++c) {
                // A horizontal ramp (0 to 254), a vertical ramp (0 to 127) and 20 per channel,
                // halved, plus grain and 30 on every other 40 x 40 square, clamped to 0..255; at x
                // = 0, y = 0 the red sample is just the grain, clamped to 0 if negative.
                const int v = std::clamp((x * 255 / kWidth + y * 128 / kHeight + c * 20) / 2 +
                                             grain + ((x / 40 + y / 40) % 2) * 30,
                                         0, 255);
                // Float images store v squared over 650, so 255 becomes about 100.04 and values go
                // well above 1.
                if (type.sampleFormat == kSampleFloat)
                    image.floatRow(y)[x * 3 + c] = static_cast<float>(v * v) / 650.0f;
                else
                    image.row(y)[x * 3 + c] = static_cast<uint8_t>(v);
            }
        }
    }
    return image;
}

bool writeJpeg(const std::string& path, const Image& image) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         std::fclose);
    if (!file)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file.get());
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < image.height; ++y) {
        // libjpeg takes non-const rows though it only reads them.
        JSAMPROW row = const_cast<JSAMPROW>(image.row(y));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

bool writeBmp(const std::string& path, const Image& image) {
    // BMP rows are padded to a multiple of 4 bytes; 6000 pixels give 18,000 bytes, which needs no
    // padding.
    const uint32_t rowBytes = (static_cast<uint32_t>(image.width) * 3 + 3) & ~3u;
    const uint32_t dataBytes = rowBytes * static_cast<uint32_t>(image.height);
    // A 14-byte file header followed by a 40-byte info header, all values little-endian as put32
    // writes them.
    std::vector<uint8_t> head(54, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            head[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    head[0] = 'B';
    head[1] = 'M';
    put32(2, 54 + dataBytes);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(image.width));
    put32(22, static_cast<uint32_t>(image.height));
    head[26] = 1;
    head[28] = 24;
    put32(34, dataBytes);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), 54);
    std::vector<uint8_t> row(rowBytes, 0);
    // A positive height in the header means rows are stored bottom-up, and each pixel goes out as
    // blue, green, red.
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.row(y) + x * 3;
            row[x * 3] = p[2];
            row[x * 3 + 1] = p[1];
            row[x * 3 + 2] = p[0];
        }
        out.write(reinterpret_cast<const char*>(row.data()), rowBytes);
    }
    // Reports failure if opening or any write left the stream in a failed state.
    return static_cast<bool>(out);
}

struct Result {
    double medianSeconds;
    long peakKilobytes; // above the decoded image; -1 when not measurable
    unsigned checksum;
};

// Loads the file trials times through a fresh CachedImage, opening and decoding inside the timed
// span, and returns the sorted middle time: with 5 trials the third fastest, with 4 the upper of
// the two middle ones.
Result timeLoads(const std::string& path, int trials) {
    std::vector<double> seconds;
    long peak = -1;
    unsigned checksum = 0;
    for (int t = 0; t < trials; ++t) {
        // The peak is counted only when the high-water mark could be reset and read; otherwise
        // peak stays -1.
        const bool measured = resetPeak();
        const long before = statusKilobytes("VmHWM:");
        const auto start = std::chrono::steady_clock::now();
        CachedImage image;
        std::shared_ptr<const Image> pixels;
        if (image.open(path))
            pixels = image.loadPixels();
        const auto end = std::chrono::steady_clock::now();
        if (!pixels) {
            std::fprintf(stderr, "cannot load %s\n", path.c_str());
            std::exit(1);
        }
        seconds.push_back(std::chrono::duration<double>(end - start).count());
        if (measured && before >= 0) {
            // Growth of VmHWM minus the decoded pixel buffer: a mark rising from 500,000 to
            // 600,000 kB over a buffer of 72,000,000 entries gives 100,000 - 70,312 = 29,688 kB.
            // The largest growth over all trials is kept.
            const long grown = statusKilobytes("VmHWM:") - before -
                               static_cast<long>(pixels->pixels.size() / 1024);
            peak = std::max(peak, grown);
        }
        // Reads one sample every 97 rows into a checksum that is printed with the results.
        for (int y = 0; y < pixels->height; y += 97)
            checksum += pixels->row(y)[y % pixels->rowStride];
    }
    std::sort(seconds.begin(), seconds.end());
    return {seconds[seconds.size() / 2], peak, checksum};
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    // Trials default to 5; a non-numeric or non-positive argument becomes 1 through atoi and max.
    const int trials = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // Every load decodes afresh: nothing is kept between trials.
    setCacheBudget(0);

    const Image rgb = makeExposure(kPixelRGB24);
    const Image hdr = makeExposure(kPixelRGBFloat);
    struct Input {
        const char* name;
        std::string path;
        bool written;
    };
    // The process id in the name keeps parallel runs from sharing files.
    const std::string base = folder + "/readers-bench-" + std::to_string(::getpid());
    ImageRecord rgbRecord = recordOf(rgb);
    ImageRecord hdrRecord = recordOf(hdr);
    ImageRecord flatRecord = recordOf(hdr);
    flatRecord.header.Quality = 100;
    flatRecord.header.flags |= kHdrQuality;
    ImageRecord floatTiff = recordOf(hdr);
    floatTiff.header.Quality = 100;
    floatTiff.header.flags |= kHdrQuality;
    // Each file is written while the table is built; a failed write stops the run only when its
    // turn to be timed comes.
    Input inputs[] = {
        {"JPEG q95 8-bit RGB", base + ".jpg", writeJpeg(base + ".jpg", rgb)},
        {"TIFF 8-bit RGB", base + ".tif", writeTIFF((base + ".tif").c_str(), rgbRecord) > 0},
        {"TIFF float RGB", base + "-f.tif", writeTIFF((base + "-f.tif").c_str(), floatTiff) > 0},
        {"BMP 24-bit", base + ".bmp", writeBmp(base + ".bmp", rgb)},
        {"Radiance RLE RGBE", base + ".hdr", writeRadiance((base + ".hdr").c_str(), hdrRecord) > 0},
        {"Radiance flat RGBE", base + "-flat.hdr",
         writeRadiance((base + "-flat.hdr").c_str(), flatRecord) > 0},
    };
    std::printf("%d x %d, median of %d loads (open + decode), peak memory above the image\n",
                kWidth, kHeight, trials);
    std::printf("%-20s %10s %12s %14s\n", "input", "ms", "Mpixel/s", "extra peak MB");
    for (const Input& input : inputs) {
        if (!input.written) {
            std::fprintf(stderr, "cannot write %s\n", input.path.c_str());
            return 1;
        }
        const Result r = timeLoads(input.path, trials);
        std::printf("%-20s %10.1f %12.1f %14.1f   (checksum %u)\n", input.name,
                    r.medianSeconds * 1000, kWidth * double(kHeight) / r.medianSeconds / 1e6,
                    r.peakKilobytes / 1024.0, r.checksum);
        // Each input is deleted once it has been timed.
        std::remove(input.path.c_str());
    }
    return 0;
}
