/*
 * Renders one synthetic high-dynamic-range scene, exposed by the shot's shutter, aperture and ISO,
 * into three kinds of file. These are JPEG through libjpeg with or without an EXIF block,
 * uncompressed 8-bit RGB TIFF, and a 12-bit RGGB mosaic tagged as DNG. sceneRadiance and
 * exposureScale feed every format: the 8-bit formats pass each row through toneMap, while the
 * mosaic clips and scales linearly. A small little-endian IFD writer lays out the TIFF, the DNG
 * and the EXIF block placed in the JPEG's APP1 segment.
 */
#include "SimImages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace simcamera {
namespace {

// ---- The scene ----------------------------------------------------------------------------

struct Radiance {
    double r, g, b;
};

// Scene radiance at normalised coordinates (0..1): a bright sky with a sun, a ground of
// coloured patches, a deep shadow and a horizontal ramp over six decades, so that no single
// exposure holds all of it.
Radiance sceneRadiance(double x, double y) {
    // The sun is a disc of radius 0.05 about (0.78, 0.16), since 0.0025 is that radius squared.
    // Elsewhere the sky brightens from 1500 at y 0.4 to 5000 at the top, tinted by the channel
    // factors.
    if (y < 0.4) {
        const double sunDx = x - 0.78, sunDy = y - 0.16;
        if (sunDx * sunDx + sunDy * sunDy < 0.0025)
            return {90000.0, 85000.0, 70000.0};
        const double sky = 1500.0 + 3500.0 * (0.4 - y) / 0.4;
        return {sky * 0.7, sky * 0.85, sky * 1.1};
    }
    if (y < 0.55) {
        // At x 0.5 the ramp is 10^2 = 100, the level of the grey patch.
        const double ramp = std::pow(10.0, -1.0 + 6.0 * x); // 0.1 .. 100000
        return {ramp, ramp, ramp};
    }
    if (x < 0.3 && y > 0.75)
        return {1.5, 1.8, 2.4}; // deep shadow
    static const std::array<Radiance, 6> patches = {{{180, 60, 50},
                                                     {60, 160, 70},
                                                     {50, 70, 190},
                                                     {200, 190, 60},
                                                     {100, 100, 100},
                                                     {25, 25, 25}}};
    // An x of 1 would give column 6, hence the clamp. The lower row is shifted by three patches,
    // so column 1 below y 0.75 shows patch 4, the grey 100, where it lies outside the shadow
    // corner.
    const int column = std::clamp(static_cast<int>(x * 6.0), 0, 5);
    const int row = y < 0.75 ? 0 : 1;
    return patches[static_cast<size_t>((column + row * 3) % 6)];
}

// Sensor signal for radiance 1: a mid-grey of 100 at 1/125 s, f/8, ISO 100 gives 0.18.
double exposureScale(const Exposure& e) {
    // A zero f-number is treated as 1 to avoid dividing by zero. The scale grows linearly with
    // time and ISO and falls with the square of the f-number: ISO 200 doubles it, and f/11 instead
    // of f/8 about halves it.
    const double n = e.fNumber.value() > 0.0 ? e.fNumber.value() : 1.0;
    return e.exposureTime.value() * (e.iso / 100.0) / (n * n) * 14.4;
}

// Tone curve of the 8-bit files: gamma 2.2 over the clipped linear signal.
uint8_t toneMap(double linear) {
    if (linear <= 0.0)
        return 0;
    if (linear >= 1.0)
        return 255;
    // A signal of 0.18 gives 255 × 0.18^(1/2.2), which rounds to 117.
    return static_cast<uint8_t>(std::lround(255.0 * std::pow(linear, 1.0 / 2.2)));
}

// Caches the scene of one row in an 8-bit RGB row of `width` pixels.
void renderRgbRow(uint32_t width, uint32_t height, uint32_t y, double scale, uint8_t* row) {
    // Samples at pixel centres, so row 0 of a 640-row image reads the scene at y = 0.5/640.
    const double ny = (y + 0.5) / height;
    for (uint32_t x = 0; x < width; ++x) {
        const Radiance l = sceneRadiance((x + 0.5) / width, ny);
        row[3 * x] = toneMap(l.r * scale);
        row[3 * x + 1] = toneMap(l.g * scale);
        row[3 * x + 2] = toneMap(l.b * scale);
    }
}

// ---- A little-endian TIFF structure writer (EXIF, TIFF and DNG) ---------------------------

enum TiffType : uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kUndefined = 7,
    kSRational = 10
};

// One directory entry. count is in elements of type, not bytes, and value already holds the
// little-endian bytes. Values of four bytes or fewer are stored inside the entry; longer ones go
// after the directory.
struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> value;
};

// Writes at an absolute index, low byte first; out must already be large enough.
void put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> le16s(std::initializer_list<uint16_t> values) {
    std::vector<uint8_t> bytes;
    for (uint16_t v : values) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    return bytes;
}

std::vector<uint8_t> le32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    return bytes;
}

TiffEntry shortEntry(uint16_t tag, std::initializer_list<uint16_t> values) {
    return {tag, kShort, uint32_t(values.size()), le16s(values)};
}

TiffEntry longEntry(uint16_t tag, std::initializer_list<uint32_t> values) {
    return {tag, kLong, uint32_t(values.size()), le32s(values)};
}

// The terminating NUL is counted, as TIFF ASCII requires, so "D200" gives count 5.
TiffEntry asciiEntry(uint16_t tag, const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return {tag, kAscii, uint32_t(bytes.size()), bytes};
}

TiffEntry rationalEntry(uint16_t tag, Rational r) {
    return {tag, kRational, 1, le32s({r.numerator, r.denominator})};
}

// pairs alternates numerator and denominator, and count is the number of pairs, so 18 values give
// 9 rationals.
TiffEntry srationalsEntry(uint16_t tag, const std::vector<int32_t>& pairs) {
    std::vector<uint8_t> bytes;
    for (int32_t v : pairs)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return {tag, kSRational, uint32_t(pairs.size() / 2), bytes};
}

// Rounds up to even, keeping TIFF offsets word-aligned: 5 becomes 6 and 6 stays 6.
size_t padded(size_t n) {
    return (n + 1) & ~size_t(1);
}

// Two bytes for the count, 12 per entry and 4 for the next-IFD offset, plus each out-of-line value
// rounded to even. Three entries, one of them an 8-byte rational, take 2 + 36 + 4 + 8 = 50.
size_t ifdSize(const std::vector<TiffEntry>& entries) {
    size_t size = 2 + 12 * entries.size() + 4;
    for (const TiffEntry& e : entries)
        if (e.value.size() > 4)
            size += padded(e.value.size());
    return size;
}

// Writes one IFD at `at` (relative to `base`, the start of the TIFF header), its long
// values right behind it.
void writeIfd(std::vector<uint8_t>& out, size_t base, size_t at, std::vector<TiffEntry> entries,
              uint32_t nextIfd) {
    // TIFF readers expect ascending tag order. entries is taken by value, so the caller's order is
    // untouched.
    std::sort(entries.begin(), entries.end(),
              [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    if (out.size() < base + at + ifdSize(entries))
        out.resize(base + at + ifdSize(entries));
    size_t p = base + at;
    // Offsets are stored relative to base, because TIFF offsets count from the header, while the
    // bytes themselves are written at base + data.
    size_t data = at + 2 + 12 * entries.size() + 4;
    put16(out, p, uint16_t(entries.size()));
    p += 2;
    for (const TiffEntry& e : entries) {
        put16(out, p, e.tag);
        put16(out, p + 2, e.type);
        put32(out, p + 4, e.count);
        if (e.value.size() <= 4) {
            // A short value sits left-aligned in the 4-byte field; the bytes it does not fill keep
            // what out held, which is zero in a freshly sized buffer.
            std::memcpy(&out[p + 8], e.value.data(), e.value.size());
        } else {
            put32(out, p + 8, uint32_t(data));
            std::memcpy(&out[base + data], e.value.data(), e.value.size());
            data += padded(e.value.size());
        }
        p += 12;
    }
    put32(out, p, nextIfd);
}

void writeTiffHeader(std::vector<uint8_t>& out, size_t base, uint32_t firstIfd) {
    if (out.size() < base + 8)
        out.resize(base + 8);
    // "II" marks little-endian order and 42 identifies TIFF, followed by the first IFD's offset
    // from base.
    out[base] = 'I';
    out[base + 1] = 'I';
    put16(out, base + 2, 42);
    put32(out, base + 4, firstIfd);
}

constexpr uint16_t kTagExifIfd = 34665;

std::vector<TiffEntry> exifEntries(const Exposure& e) {
    // ISO is clamped to fit a SHORT, and focal length is written in tenths, so 50.0 becomes
    // 500/10. ExifVersion's four bytes fit inline.
    return {rationalEntry(33434, e.exposureTime),                            // ExposureTime
            rationalEntry(33437, e.fNumber),                                 // FNumber
            shortEntry(34855, {uint16_t(std::min<uint32_t>(e.iso, 65535))}), // ISOSpeedRatings
            {36864, kUndefined, 4, {'0', '2', '3', '0'}},                    // ExifVersion
            rationalEntry(37386, {uint32_t(std::lround(e.focalLength * 10)), 10})};
}

std::vector<TiffEntry> identityEntries(const Exposure& e) {
    return {asciiEntry(271, kCameraMake), asciiEntry(272, e.model)};
}

// A complete TIFF structure: IFD0 (with `imageEntries` and the identity), the EXIF IFD and
// then `pixels`, pointed at by StripOffsets/StripByteCounts.
std::vector<uint8_t> buildTiffFile(std::vector<TiffEntry> imageEntries, const Exposure& e,
                                   const std::vector<uint8_t>& pixels) {
    // StripOffsets and the EXIF pointer start as 0 placeholders and get their real offsets once
    // the layout is sized. The patched values are still 4 bytes, so the sizes already computed
    // stay correct.
    for (TiffEntry& id : identityEntries(e))
        imageEntries.push_back(std::move(id));
    imageEntries.push_back(longEntry(273, {0}));                       // StripOffsets
    imageEntries.push_back(longEntry(279, {uint32_t(pixels.size())})); // StripByteCounts
    imageEntries.push_back(longEntry(kTagExifIfd, {0}));
    const std::vector<TiffEntry> exif = exifEntries(e);
    const size_t ifd0 = 8;
    const size_t exifAt = ifd0 + ifdSize(imageEntries);
    // Pixels start at the even offset after the EXIF IFD. Both IFDs end with next offset 0, so the
    // EXIF IFD is reached only through tag 34665.
    const size_t pixelsAt = padded(exifAt + ifdSize(exif));
    for (TiffEntry& entry : imageEntries) {
        if (entry.tag == 273)
            entry.value = le32s({uint32_t(pixelsAt)});
        else if (entry.tag == kTagExifIfd)
            entry.value = le32s({uint32_t(exifAt)});
    }
    std::vector<uint8_t> out(pixelsAt + pixels.size());
    writeTiffHeader(out, 0, uint32_t(ifd0));
    writeIfd(out, 0, ifd0, imageEntries, 0);
    writeIfd(out, 0, exifAt, exif, 0);
    std::memcpy(&out[pixelsAt], pixels.data(), pixels.size());
    return out;
}

// The APP1 payload: "Exif\0\0" and a TIFF structure with IFD0 and the EXIF IFD.
std::vector<uint8_t> exifApp1(const Exposure& e) {
    // The EXIF pointer is pushed last, so back() finds it for patching even though writeIfd later
    // sorts its own copy.
    std::vector<TiffEntry> ifd0Entries = identityEntries(e);
    ifd0Entries.push_back(longEntry(kTagExifIfd, {0}));
    const std::vector<TiffEntry> exif = exifEntries(e);
    // base 6 skips "Exif\0\0", and every TIFF offset inside counts from the byte after it, so IFD0
    // at 8 lies at byte 14 of the payload.
    const size_t base = 6;
    const size_t ifd0 = 8;
    const size_t exifAt = ifd0 + ifdSize(ifd0Entries);
    ifd0Entries.back().value = le32s({uint32_t(exifAt)});
    std::vector<uint8_t> out(base + exifAt + ifdSize(exif));
    std::memcpy(out.data(), "Exif\0\0", 6);
    writeTiffHeader(out, base, uint32_t(ifd0));
    writeIfd(out, base, ifd0, ifd0Entries, 0);
    writeIfd(out, base, exifAt, exif, 0);
    return out;
}

// ---- JPEG ---------------------------------------------------------------------------------

struct JpegErrorManager {
    // base must stay the first member, because jpegErrorExit casts libjpeg's error pointer back to
    // the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo) {
    // Replaces libjpeg's default error exit, which ends the process, with a jump back to
    // compressJpeg's setjmp.
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

using RowProc = void (*)(void* context, uint32_t y, uint8_t* row);

// The libjpeg part of an encode; holds nothing with a destructor, so the error exit's jump
// out of libjpeg skips nothing. Returns the malloc'ed file through *output.
bool compressJpeg(uint32_t width, uint32_t height, int quality, const uint8_t* app1,
                  unsigned app1Length, RowProc rows, void* context, uint8_t* rowBuffer,
                  unsigned char** output, unsigned long* outputLength) {
    jpeg_compress_struct cinfo;
    JpegErrorManager error;
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = jpegErrorExit;
    // setjmp returns nonzero only when jpegErrorExit jumps back. The compressor is then destroyed
    // and false returned, and any buffer jpeg_mem_dest already allocated is left in *output for
    // the caller to free.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, output, outputLength);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // When EXIF is supplied the JFIF APP0 is suppressed, so the EXIF APP1 directly follows the
    // start-of-image marker.
    cinfo.write_JFIF_header = app1 ? FALSE : TRUE;
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg accepts markers only after jpeg_start_compress and before the first scanline.
    if (app1)
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1, app1Length);
    JSAMPROW row = rowBuffer;
    // Each row is rendered into the single shared buffer just before it is written, so memory use
    // stays at one row whatever the height.
    for (uint32_t y = 0; y < height; ++y) {
        rows(context, y, rowBuffer);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

struct SceneRows {
    uint32_t width;
    uint32_t height;
    double scale;
};

// Adapts renderRgbRow to the RowProc callback, with the scene parameters passed through the void
// context.
void sceneRow(void* context, uint32_t y, uint8_t* row) {
    const auto* scene = static_cast<const SceneRows*>(context);
    renderRgbRow(scene->width, scene->height, y, scene->scale, row);
}

std::vector<uint8_t> encodeScene(uint32_t width, uint32_t height, const Exposure& exposure,
                                 int quality, bool withExif) {
    // Zero width or height gives an empty vector, as does a libjpeg failure, so callers see an
    // empty file rather than an error.
    if (width == 0 || height == 0)
        return {};
    SceneRows scene{width, height, exposureScale(exposure)};
    std::vector<uint8_t> rowBuffer(size_t(width) * 3);
    const std::vector<uint8_t> app1 = withExif ? exifApp1(exposure) : std::vector<uint8_t>();
    unsigned char* output = nullptr;
    unsigned long outputLength = 0;
    const bool ok = compressJpeg(width, height, quality, app1.empty() ? nullptr : app1.data(),
                                 unsigned(app1.size()), sceneRow, &scene, rowBuffer.data(), &output,
                                 &outputLength);
    std::vector<uint8_t> file;
    if (ok && output)
        file.assign(output, output + outputLength);
    // output was allocated by libjpeg with malloc, so it is released with free after copying, also
    // on failure.
    std::free(output);
    return file;
}

} // namespace

double exposureIndicator(const Exposure& exposure) {
    const double midTone = 100.0 * exposureScale(exposure);
    // At 1/125 s, f/8 and ISO 100 this is 0, and each extra stop of exposure adds 1. A zero scale,
    // as for Bulb, whose time parses as 0/1, gives -99.
    return midTone > 0.0 ? std::log2(midTone / 0.18) : -99.0;
}

std::vector<uint8_t> renderJpeg(uint32_t width, uint32_t height, const Exposure& exposure,
                                int quality) {
    return encodeScene(width, height, exposure, quality, true);
}

std::vector<uint8_t> renderLiveViewJpeg(uint32_t width, uint32_t height, const Exposure& exposure) {
    // Live view uses a fixed quality of 70 and no EXIF, so its frames carry a JFIF header instead.
    return encodeScene(width, height, exposure, 70, false);
}

std::vector<uint8_t> renderTiff(uint32_t width, uint32_t height, const Exposure& exposure) {
    if (width == 0 || height == 0)
        return {};
    const double scale = exposureScale(exposure);
    // One strip at 3 bytes per pixel: 960x640 needs 1,843,200 bytes.
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        renderRgbRow(width, height, y, scale, &pixels[size_t(y) * width * 3]);
    std::vector<TiffEntry> entries = {longEntry(254, {0}),                  // NewSubfileType
                                      longEntry(256, {width}),              // ImageWidth
                                      longEntry(257, {height}),             // ImageLength
                                      shortEntry(258, {8, 8, 8}),           // BitsPerSample
                                      shortEntry(259, {1}),                 // Compression: none
                                      shortEntry(262, {2}),                 // Photometric: RGB
                                      shortEntry(274, {1}),                 // Orientation
                                      shortEntry(277, {3}),                 // SamplesPerPixel
                                      longEntry(278, {height}),             // RowsPerStrip
                                      shortEntry(284, {1}),                 // PlanarConfiguration
                                      {282, kRational, 1, le32s({300, 1})}, // XResolution
                                      {283, kRational, 1, le32s({300, 1})}, // YResolution
                                      shortEntry(296, {2})};                // ResolutionUnit: inch
    return buildTiffFile(std::move(entries), exposure, pixels);
}

std::vector<uint8_t> renderRaw(uint32_t width, uint32_t height, const Exposure& exposure) {
    // The mosaic needs whole 2x2 cells.
    width &= ~1u;
    // Odd sizes lose their last column or row, so 961x641 becomes 960x640.
    height &= ~1u;
    if (width == 0 || height == 0)
        return {};
    constexpr uint32_t kWhite = 4095;
    const double scale = exposureScale(exposure);
    std::vector<uint8_t> pixels(size_t(width) * height * 2);
    for (uint32_t y = 0; y < height; ++y) {
        const double ny = (y + 0.5) / height;
        for (uint32_t x = 0; x < width; ++x) {
            const Radiance l = sceneRadiance((x + 0.5) / width, ny);
            // RGGB
            const double channel =
                (y & 1) == 0 ? ((x & 1) == 0 ? l.r : l.g) : ((x & 1) == 0 ? l.g : l.b);
            // Values are linear 12-bit and clipped at white: a signal of 0.18 becomes 737, and
            // anything at or above 1 becomes 4095. Each is stored as a 16-bit little-endian word.
            const double signal = std::clamp(channel * scale, 0.0, 1.0);
            const auto value = static_cast<uint16_t>(std::lround(signal * kWhite));
            const size_t at = (size_t(y) * width + x) * 2;
            pixels[at] = uint8_t(value);
            pixels[at + 1] = uint8_t(value >> 8);
        }
    }
    // XYZ (D65) to camera: the camera is taken to see linear sRGB primaries.
    const std::vector<int32_t> colorMatrix = {32406, 10000, -15372, 10000, -4986, 10000,
                                              -9689, 10000, 18758,  10000, 415,   10000,
                                              557,   10000, -2040,  10000, 10570, 10000};
    // Same layout as the TIFF, but with one 16-bit sample per pixel, plus the DNG tags that
    // describe the mosaic, the black and white levels and the colour.
    std::vector<TiffEntry> entries = {
        longEntry(254, {0}),
        longEntry(256, {width}),
        longEntry(257, {height}),
        shortEntry(258, {16}),
        shortEntry(259, {1}),
        shortEntry(262, {32803}), // Photometric: colour filter array
        shortEntry(274, {1}),
        shortEntry(277, {1}),
        longEntry(278, {height}),
        shortEntry(284, {1}),
        shortEntry(33421, {2, 2}),                                 // CFARepeatPatternDim
        {33422, kByte, 4, {0, 1, 1, 2}},                           // CFAPattern: RGGB
        {50706, kByte, 4, {1, 4, 0, 0}},                           // DNGVersion
        {50707, kByte, 4, {1, 1, 0, 0}},                           // DNGBackwardVersion
        asciiEntry(50708, std::string("Nikon ") + exposure.model), // UniqueCameraModel
        longEntry(50714, {0}),                                     // BlackLevel
        longEntry(50717, {kWhite}),                                // WhiteLevel
        srationalsEntry(50721, colorMatrix),                       // ColorMatrix1
        {50728, kRational, 3, le32s({1, 1, 1, 1, 1, 1})},          // AsShotNeutral
        shortEntry(50778, {21})};                                  // CalibrationIlluminant1: D65
    return buildTiffFile(std::move(entries), exposure, pixels);
}

} // namespace simcamera
