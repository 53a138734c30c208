/*
 * Builds a whole little-endian TIFF-structured DNG in memory and writes it in one call. The layout
 * is an 8-byte header, the raw 16-bit pixels from offset 8, the EXIF directory with its
 * out-of-line values, and then IFD0 with its values. IFD0's offset is patched into the header
 * last. The entry helpers encode values into little-endian bytes, and writeDirectory lays out a
 * directory and computes where the values that do not fit inline go.
 */
#include "DngWriter.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tonalith::fixtures {

namespace {

enum Type : uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kSRational = 10
};

// One directory entry before layout: count is in units of type, and value holds the already
// encoded bytes.
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> value; // little-endian
};

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

Entry shorts(uint16_t tag, std::vector<uint16_t> values) {
    Entry e{tag, kShort, uint32_t(values.size()), {}};
    for (uint16_t v : values)
        put16(e.value, v);
    return e;
}

Entry longs(uint16_t tag, std::vector<uint32_t> values) {
    Entry e{tag, kLong, uint32_t(values.size()), {}};
    for (uint32_t v : values)
        put32(e.value, v);
    return e;
}

Entry rationals(uint16_t tag, uint16_t type, std::vector<std::pair<int32_t, int32_t>> values) {
    Entry e{tag, type, uint32_t(values.size()), {}};
    for (auto [num, den] : values) {
        // Signed parts keep their two's-complement bits through the unsigned cast, so the same
        // helper serves both rational types.
        put32(e.value, uint32_t(num));
        put32(e.value, uint32_t(den));
    }
    return e;
}

Entry bytes(uint16_t tag, std::vector<uint8_t> values) {
    return Entry{tag, kByte, uint32_t(values.size()), std::move(values)};
}

Entry ascii(uint16_t tag, const std::string& text) {
    // The count includes the terminating NUL, so "abc" has count 4 and fits inline.
    Entry e{tag, kAscii, uint32_t(text.size() + 1), {}};
    e.value.assign(text.begin(), text.end());
    e.value.push_back(0);
    return e;
}

// Writes a directory at out.size() and its long values after it. Returns the
// offset at which the directory was written.
uint32_t writeDirectory(std::vector<uint8_t>& out, std::vector<Entry> entries) {
    // TIFF requires entries in ascending tag order, so callers may list them in any order.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    const uint32_t start = uint32_t(out.size());
    // Out-of-line values start right after this directory: 2 bytes for the count, 12 per entry and
    // 4 for the next-directory offset. With 3 entries at start 100, that is 100+2+36+4 = 142.
    uint32_t extra = start + 2 + uint32_t(entries.size()) * 12 + 4;
    std::vector<uint8_t> tail;
    put16(out, uint16_t(entries.size()));
    for (const Entry& e : entries) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        // Values of up to 4 bytes sit left-justified in the offset field and are zero-padded, e.g.
        // a single SHORT 16 becomes 10 00 00 00.
        if (e.value.size() <= 4) {
            std::vector<uint8_t> field = e.value;
            field.resize(4, 0);
            out.insert(out.end(), field.begin(), field.end());
        } else {
            put32(out, extra + uint32_t(tail.size()));
            tail.insert(tail.end(), e.value.begin(), e.value.end());
            // Each out-of-line value is padded to an even length so that the next value, and the
            // next directory, start on a word boundary.
            if (tail.size() % 2)
                tail.push_back(0);
        }
    }
    put32(out, 0); // no next directory
    out.insert(out.end(), tail.begin(), tail.end());
    return start;
}

} // namespace

bool writeDng(const QString& path, int width, int height, double level,
              const DngExposure& exposure) {
    constexpr uint32_t kWhite = 4095;
    std::vector<uint8_t> out{'I', 'I', 42, 0};
    put32(out, 0); // IFD0 offset, patched below

    // Pixels begin at offset 8, right after the header, as one strip of width*height two-byte
    // samples.
    const uint32_t pixelOffset = uint32_t(out.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // x / 2 * 2 gives columns 0 and 1 one value and columns 2 and 3 the next. With width 4
            // and level 0.5, columns 0-1 get lround(0.125*4095)=512 and columns 2-3 get
            // lround(0.375*4095)=1536.
            const double ramp = 0.25 + 0.75 * double(x / 2 * 2) / double(std::max(1, width - 1));
            const double v = std::clamp(level * ramp, 0.0, 1.0) * kWhite;
            put16(out, uint16_t(std::lround(v)));
        }
    }
    const uint32_t pixelBytes = uint32_t(out.size()) - pixelOffset;

    // The EXIF directory is written before IFD0 because IFD0 must hold its offset.
    const uint32_t exifOffset = writeDirectory(
        out, {
                 rationals(33434, kRational,
                           {{int32_t(exposure.exposureNum), int32_t(exposure.exposureDen)}}),
                 rationals(33437, kRational,
                           {{int32_t(exposure.fNumberNum), int32_t(exposure.fNumberDen)}}),
                 shorts(34855, {exposure.iso}),
             });

    const uint32_t ifd0 =
        writeDirectory(out, {
                                longs(254, {0}),
                                longs(256, {uint32_t(width)}),
                                longs(257, {uint32_t(height)}),
                                shorts(258, {16}),
                                shorts(259, {1}),
                                shorts(262, {32803}),
                                ascii(271, exposure.make),
                                ascii(272, exposure.model),
                                longs(273, {pixelOffset}),
                                shorts(274, {1}),
                                shorts(277, {1}),
                                longs(278, {uint32_t(height)}),
                                longs(279, {pixelBytes}),
                                shorts(284, {1}),
                                shorts(33421, {2, 2}),
                                bytes(33422, {0, 1, 1, 2}),
                                longs(34665, {exifOffset}),
                                bytes(50706, {1, 4, 0, 0}),
                                ascii(50708, std::string(exposure.make) + " " + exposure.model),
                                longs(50717, {kWhite}),
                                rationals(50721, kSRational,
                                          {{10000, 10000},
                                           {0, 10000},
                                           {0, 10000},
                                           {0, 10000},
                                           {10000, 10000},
                                           {0, 10000},
                                           {0, 10000},
                                           {0, 10000},
                                           {10000, 10000}}),
                                rationals(50728, kRational, {{1, 1}, {1, 1}, {1, 1}}),
                                shorts(50778, {21}),
                            });
    // Patches IFD0's offset into header bytes 4-7, little-endian, now that it is known.
    out[4] = uint8_t(ifd0);
    out[5] = uint8_t(ifd0 >> 8);
    out[6] = uint8_t(ifd0 >> 16);
    out[7] = uint8_t(ifd0 >> 24);

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Returns false if the file cannot be opened or if fewer bytes than the buffer holds were
    // written.
    return file.write(reinterpret_cast<const char*>(out.data()), qint64(out.size())) ==
           qint64(out.size());
}

} // namespace tonalith::fixtures
