/*
 * Reads BMP files as 8-bit RGB in two passes that each open the file anew. readBmpHeader reports
 * the size. readBmpPixels rereads and checks the header, seeks to the pixel data and decodes it
 * with readRows or readRle8. Every failure is reported through the read-error functions before
 * false is returned.
 */
#include "BmpReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace lumenforge {

namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

enum Compression : uint32_t { kRgb = 0, kRle8 = 1 };

struct Bitmap {
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bitsPerPixel = 0;
    uint32_t compression = kRgb;
    uint32_t dataOffset = 0;
    uint8_t palette[256][3] = {}; // R, G, B
    int colours = 0;
};

// The top byte is cast before shifting, so a byte of 128 or more cannot overflow a signed int.
uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
unsigned le16(const uint8_t* p) {
    return p[0] | p[1] << 8;
}

// Reports a short read as a read error or as the end of the data.
bool failedRead(const std::string& path, std::FILE* file, const char* what) {
    if (std::ferror(file))
        reportReadError(path, ReadError::Read, what);
    else
        reportReadError(path, ReadError::Truncated, what);
    return false;
}

bool readBitmapHeader(const std::string& path, std::FILE* file, Bitmap& bmp) {
    // The 14-byte file header plus the 4-byte size of the info header after it; that size picks
    // the layout below.
    uint8_t head[14 + 4];
    if (std::fread(head, 1, sizeof head, file) != sizeof head)
        return failedRead(path, file, "no bitmap header");
    if (head[0] != 'B' || head[1] != 'M') {
        reportReadError(path, ReadError::Format, "not a BMP file");
        return false;
    }
    bmp.dataOffset = le32(head + 10);
    const uint32_t infoSize = le32(head + 14);
    uint8_t info[36] = {};
    int bitsPerPixel = 0;
    int paletteEntryBytes = 4;
    int64_t width = 0, height = 0;
    // Core header: 16-bit width, and a 16-bit height read as signed so that a negative one still
    // means top-down; bits per pixel follow the plane count. Its palette entries are 3 bytes, and
    // it has no compression field.
    if (infoSize == 12) {
        if (std::fread(info, 1, 8, file) != 8)
            return failedRead(path, file, "bitmap header ends early");
        width = le16(info);
        height = static_cast<int16_t>(le16(info + 2));
        bitsPerPixel = static_cast<int>(le16(info + 6));
        paletteEntryBytes = 3;
    } else if (infoSize >= 40 && infoSize <= 1024) {
        if (std::fread(info, 1, 36, file) != 36)
            return failedRead(path, file, "bitmap header ends early");
        width = static_cast<int32_t>(le32(info));
        height = static_cast<int32_t>(le32(info + 4));
        bitsPerPixel = static_cast<int>(le16(info + 10));
        bmp.compression = le32(info + 12);
        bmp.colours = static_cast<int>(std::min<uint32_t>(le32(info + 28), 0x10000));
    } else {
        reportReadErrorf(path, ReadError::Unsupported, "bitmap header of %u bytes", infoSize);
        return false;
    }
    bmp.bitsPerPixel = bitsPerPixel;
    const bool supported =
        (bitsPerPixel == 24 && bmp.compression == kRgb) ||
        (bitsPerPixel == 8 && (bmp.compression == kRgb || bmp.compression == kRle8));
    if (!supported) {
        reportReadErrorf(path, ReadError::Unsupported, "%d bits per pixel with compression %u",
                         bitsPerPixel, bmp.compression);
        return false;
    }
    // A negative height marks top-down rows. Heights are int64, so negating the int32 minimum
    // gives 2147483648, which the test below refuses.
    bmp.topDown = height < 0;
    if (bmp.topDown)
        height = -height;
    if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        (bmp.topDown && bmp.compression == kRle8)) {
        reportReadErrorf(path, ReadError::Format, "image size %lldx%lld%s",
                         static_cast<long long>(width), static_cast<long long>(height),
                         bmp.topDown ? " top-down" : "");
        return false;
    }
    bmp.width = static_cast<int>(width);
    bmp.height = static_cast<int>(height);

    if (bitsPerPixel == 8) {
        // A colours count of 0, and every core header, mean the full 256-entry palette.
        if (bmp.colours == 0 || infoSize == 12)
            bmp.colours = 256;
        if (bmp.colours > 256) {
            reportReadErrorf(path, ReadError::Format, "palette of %d colours", bmp.colours);
            return false;
        }
        // The palette starts right after the info header, whatever its size, so this seek skips
        // the bytes of a header longer than 40.
        if (std::fseek(file, 14 + static_cast<long>(infoSize), SEEK_SET) != 0)
            return failedRead(path, file, "no palette");
        for (int i = 0; i < bmp.colours; ++i) {
            uint8_t entry[4];
            if (std::fread(entry, 1, static_cast<size_t>(paletteEntryBytes), file) !=
                static_cast<size_t>(paletteEntryBytes))
                return failedRead(path, file, "palette ends early");
            // The file stores each entry as B, G, R; it is kept as R, G, B.
            bmp.palette[i][0] = entry[2];
            bmp.palette[i][1] = entry[1];
            bmp.palette[i][2] = entry[0];
        }
    }

    // Rows are padded to 4 bytes: 3 pixels at 24 bits take 9 bytes, padded to 12. Run-length data
    // need only hold 2 bytes. The check is skipped when fileSize returns a negative value.
    const int64_t size = fileSize(path);
    const uint64_t rowBytes = (uint64_t(bmp.width) * uint64_t(bitsPerPixel / 8) + 3) & ~uint64_t{3};
    const uint64_t needed = bmp.compression == kRgb ? rowBytes * uint64_t(bmp.height) : 2;
    if (size >= 0 && uint64_t{bmp.dataOffset} + needed > static_cast<uint64_t>(size)) {
        reportReadErrorf(path, ReadError::Truncated, "%dx%d bitmap in a file of %lld bytes",
                         bmp.width, bmp.height, static_cast<long long>(size));
        return false;
    }
    return true;
}

// Rows come bottom-up unless topDown, so file row i goes to image row height - 1 - i. A palette
// index at or past colours leaves that output pixel as it was.
bool readRows(const std::string& path, std::FILE* file, const Bitmap& bmp, Image& image) {
    const size_t rowBytes =
        (static_cast<size_t>(bmp.width) * (bmp.bitsPerPixel / 8) + 3) & ~size_t{3};
    std::vector<uint8_t> row(rowBytes);
    for (int i = 0; i < bmp.height; ++i) {
        if (std::fread(row.data(), 1, rowBytes, file) != rowBytes)
            return failedRead(path, file, "pixel data ends early");
        uint8_t* out = image.row(bmp.topDown ? i : bmp.height - 1 - i);
        const uint8_t* in = row.data();
        for (int x = 0; x < bmp.width; ++x, out += 3) {
            if (bmp.bitsPerPixel == 24) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                in += 3;
            } else {
                const int index = *in++;
                if (index < bmp.colours)
                    std::memcpy(out, bmp.palette[index], 3);
            }
        }
    }
    return true;
}

// Run-length 8-bit data, rows bottom to top. Pixels that the data skips stay
// black.
bool readRle8(const std::string& path, std::FILE* file, const Bitmap& bmp, Image& image) {
    // Data is byte pairs. A count above 0 repeats palette index value count times. A count of 0 is
    // an escape: value 0 ends a row, 1 ends the bitmap, 2 moves by the next two bytes, and 3 or
    // more starts a literal run of that many indices.
    int64_t x = 0, y = 0; // y counts rows from the bottom
    auto put = [&](int index) {
        // put checks no bounds itself; each caller first checks x + count against the width and y
        // against the height.
        uint8_t* out = image.row(bmp.height - 1 - static_cast<int>(y)) + x * 3;
        if (index < bmp.colours)
            std::memcpy(out, bmp.palette[index], 3);
        ++x;
    };
    for (;;) {
        const int count = std::getc(file);
        const int value = count < 0 ? -1 : std::getc(file);
        if (value < 0) {
            // The data may end without its end-of-bitmap escape only once y has passed the last
            // row.
            if (y >= bmp.height)
                return true; // every row was given; the end marker is missing
            return failedRead(path, file, "run-length data ends early");
        }
        if (count > 0) {
            if (y >= bmp.height || x + count > bmp.width) {
                reportReadErrorf(path, ReadError::Format, "run beyond row %lld",
                                 static_cast<long long>(y));
                return false;
            }
            for (int i = 0; i < count; ++i)
                put(value);
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            const int dx = std::getc(file);
            const int dy = dx < 0 ? -1 : std::getc(file);
            if (dy < 0)
                return failedRead(path, file, "run-length data ends early");
            x += dx;
            y += dy;
            // A move may land exactly on the width or the height; a run started there is then
            // refused by the checks above.
            if (x > bmp.width || y > bmp.height) {
                reportReadError(path, ReadError::Format, "move beyond the bitmap");
                return false;
            }
        } else {
            if (y >= bmp.height || x + value > bmp.width) {
                reportReadErrorf(path, ReadError::Format, "literal run beyond row %lld",
                                 static_cast<long long>(y));
                return false;
            }
            for (int i = 0; i < value; ++i) {
                const int index = std::getc(file);
                if (index < 0)
                    return failedRead(path, file, "run-length data ends early");
                put(index);
            }
            // Literal runs are padded to an even byte count, so a run of 3 indices is followed by
            // one skipped byte.
            if ((value & 1) && std::getc(file) < 0)
                return failedRead(path, file, "run-length data ends early");
        }
    }
}

FilePtr openBitmap(const std::string& path) {
    FilePtr file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        reportReadError(path, ReadError::Read, "cannot open file");
    return file;
}

} // namespace

bool readBmpHeader(const std::string& path, ImageInfo& info) {
    FilePtr file = openBitmap(path);
    if (!file)
        return false;
    auto bmp = std::make_unique<Bitmap>();
    if (!readBitmapHeader(path, file.get(), *bmp))
        return false;
    info.width = bmp->width;
    info.height = bmp->height;
    // The reported type is 24-bit RGB whatever the file's depth, since palette data is expanded
    // while reading.
    info.type = &kPixelRGB24;
    info.header = ImageHeader();
    return true;
}

bool readBmpPixels(const std::string& path, const ImageInfo&, Image& image) {
    FilePtr file = openBitmap(path);
    if (!file)
        return false;
    auto bmp = std::make_unique<Bitmap>();
    if (!readBitmapHeader(path, file.get(), *bmp))
        return false;
    // image must already have the size that readBmpHeader reported; a file whose header now gives
    // another size is refused.
    if (bmp->width != image.width || bmp->height != image.height) {
        reportReadError(path, ReadError::Format, "file changed since it was opened");
        return false;
    }
    if (std::fseek(file.get(), static_cast<long>(bmp->dataOffset), SEEK_SET) != 0)
        return failedRead(path, file.get(), "no pixel data");
    if (bmp->compression == kRle8)
        return readRle8(path, file.get(), *bmp, image);
    return readRows(path, file.get(), *bmp, image);
}

} // namespace lumenforge
