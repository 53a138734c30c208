/*
 * Reads TIFF images through libtiff into the program's images, either whole or as a stream of
 * rows. Every entry point opens the file through installHandlers, which keeps libtiff's last error
 * text in one buffer shared by every reader in the process. readLayout then turns the tags into a
 * PixelType, or marks the file for libtiff's RGBA decoding. readTiffHeader and readTiffPixels each
 * open the file on their own, so readTiffPixels checks the size and type again against the image
 * it fills. A row stream holds one open TIFF and a scan-line buffer and decodes lines only
 * forwards, from the first row to the last.
 */
#include "TiffReader.h"

#include "ExifExposure.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <tiffio.h>

namespace lumenforge {

namespace {

// libtiff's last error text; libtiff prints nothing itself while a reader
// works. Warnings are dropped: what matters fails with an error.
char lastError[512];

// Formats libtiff's message into lastError, prefixed with the module and ": " when libtiff names
// one. The message itself is cut at 399 characters, leaving room for the prefix within the 512.
extern "C" void keepTiffError(const char* module, const char* format, va_list args) {
    char text[400];
    std::vsnprintf(text, sizeof text, format, args);
    std::snprintf(lastError, sizeof lastError, "%s%s%s", module ? module : "", module ? ": " : "",
                  text);
}

// Warnings are swallowed so that libtiff prints nothing.
extern "C" void dropTiffWarning(const char*, const char*, va_list) {}

// Clearing lastError first means a later failure never shows a message left over from an earlier
// file, so this runs before each TIFFOpen.
void installHandlers() {
    lastError[0] = '\0';
    TIFFSetErrorHandler(keepTiffError);
    TIFFSetWarningHandler(dropTiffWarning);
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Larger tiles than this are no camera's; they could only waste memory.
constexpr uint64_t kMaxTileBytes = uint64_t{256} << 20;

// How the file's samples are laid out and how they are read.
struct Layout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samplesPerPixel = 1;
    uint16_t bitsPerSample = 1;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;
    bool viaRgba = false; // decoded by libtiff's RGBA interface into 8-bit RGB
    const PixelType* type = nullptr;
};

// Classifies by substrings of the last message, with the truncation words tried first. For example
// "Premature EOF in strip" becomes Truncated, "JPEG compression not configured" becomes
// Unsupported, and any other text, the empty one included, becomes Format.
ReadError classOfLastError() {
    static const char* const kTruncated[] = {"Read error", "Premature", "Seek error", "Cannot read",
                                             "EOF"};
    for (const char* word : kTruncated) {
        if (std::strstr(lastError, word))
            return ReadError::Truncated;
    }
    if (std::strstr(lastError, "not configured") || std::strstr(lastError, "not supported") ||
        std::strstr(lastError, "Sorry"))
        return ReadError::Unsupported;
    return ReadError::Format;
}

bool reportLastError(const std::string& path, const char* what) {
    // The ": " and libtiff's text are added only when a message was kept. The false return lets
    // callers write return reportLastError(...).
    reportReadErrorf(path, classOfLastError(), "%s%s%s", what, lastError[0] ? ": " : "", lastError);
    return false;
}

// Whether the header points at a first directory beyond the end of the file,
// as in a file whose tail was cut off (most writers put the directory last).
bool directoryBeyondEnd(const std::string& path, int64_t size) {
    // Only the first 16 bytes are read; a file shorter than 8 bytes has no offset to test and
    // yields false.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
    uint8_t h[16] = {};
    if (!file || std::fread(h, 1, sizeof h, file.get()) < 8)
        return false;
    // "II" marks little-endian and "MM" big-endian; any other start is not a TIFF header.
    const bool little = h[0] == 'I' && h[1] == 'I';
    if (!little && !(h[0] == 'M' && h[1] == 'M'))
        return false;
    // Reads n bytes starting at `at` as an unsigned number in the file's byte order; for example
    // big-endian 00 00 00 08 at offset 4 gives 8.
    auto get = [&](int at, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint64_t{h[at + (little ? i : n - 1 - i)]} << (8 * i);
        return v;
    };
    // Version 42 keeps a 4-byte offset at byte 4, and version 43 (BigTIFF) keeps an 8-byte offset
    // at byte 8. Any other version gives offset 0, which reports false. A negative size turns into
    // a huge unsigned value, so the test then fails.
    const uint64_t version = get(2, 2);
    const uint64_t offset = version == 43 ? get(8, 8) : version == 42 ? get(4, 4) : 0;
    return offset != 0 && offset >= static_cast<uint64_t>(size);
}

TiffPtr openTiff(const std::string& path) {
    installHandlers();
    // Probing with fopen first reports a missing or unreadable file as a Read error, instead of
    // leaving it to libtiff's less specific open failure.
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe) {
        reportReadError(path, ReadError::Read, "cannot open file");
        return nullptr;
    }
    std::fclose(probe);
    // "m": no memory mapping, so a file cut short under us fails a read
    // instead of faulting.
    TiffPtr tif(TIFFOpen(path.c_str(), "rm"));
    // On a failed open the cause is narrowed down: under 8 bytes or a directory past the end is
    // Truncated; anything else is Format, with libtiff's text when there is one.
    if (!tif) {
        const int64_t size = fileSize(path);
        if (size >= 0 && size < 8)
            reportReadError(path, ReadError::Truncated, "no TIFF header");
        else if (directoryBeyondEnd(path, size))
            reportReadError(path, ReadError::Truncated, "directory beyond the end of the file");
        else
            reportReadErrorf(path, ReadError::Format, "not a TIFF file%s%s",
                             lastError[0] ? ": " : "", lastError);
    }
    // Null after a report has been made, or else the open handle.
    return tif;
}

bool readLayout(const std::string& path, TIFF* tif, Layout& l) {
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height)) {
        reportReadError(path, ReadError::Format, "no image size");
        return false;
    }
    // The codec is checked before the other fields, so an unconfigured compression is reported as
    // Unsupported rather than as a decoding failure later.
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    if (!TIFFIsCODECConfigured(l.compression)) {
        reportReadErrorf(path, ReadError::Unsupported, "compression %u", l.compression);
        return false;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samplesPerPixel);
    // Without a photometric tag the interpretation is guessed from the sample count: 3 or more
    // means RGB, fewer means grey.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = l.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (l.photometric == PHOTOMETRIC_LOGLUV || l.photometric == PHOTOMETRIC_LOGL) {
        // Decoded by the codec into float CIE XYZ (or luminance).
        TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    }
    // The sample fields are read only after the SGILog data format has been chosen, because the
    // LOGLUV and LOGL cases below accept only 32-bit float samples.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    l.tiled = TIFFIsTiled(tif) != 0;

    if (l.samplesPerPixel > 16) {
        reportReadErrorf(path, ReadError::Unsupported, "%u samples per pixel", l.samplesPerPixel);
        return false;
    }
    // Floats count only at 32 bits, so 64-bit float samples end up with no type and are reported
    // as unsupported.
    const bool isUint = l.sampleFormat == SAMPLEFORMAT_UINT;
    const bool isFloat = l.sampleFormat == SAMPLEFORMAT_IEEEFP && l.bitsPerSample == 32;
    const int bits = l.bitsPerSample;
    // RGB accepts more than 3 samples per pixel; the readers below keep the first three and skip
    // the rest.
    switch (l.photometric) {
    case PHOTOMETRIC_RGB:
        if (l.samplesPerPixel >= 3) {
            if (isUint && bits == 8)
                l.type = &kPixelRGB24;
            else if (isUint && bits == 16)
                l.type = &kPixelRGB48;
            else if (isFloat)
                l.type = &kPixelRGBFloat;
        }
        break;
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        if (isUint && bits == 8)
            l.type = &kPixelGrey8;
        else if (isUint && bits == 16)
            l.type = &kPixelGrey16;
        else if (isFloat && l.photometric == PHOTOMETRIC_MINISBLACK)
            l.type = &kPixelGreyFloat;
        else if (isUint && bits < 8)
            l.viaRgba = true;
        break;
    case PHOTOMETRIC_LOGLUV:
        if (isFloat && l.samplesPerPixel == 3)
            l.type = &kPixelXYZFloat;
        break;
    case PHOTOMETRIC_LOGL:
        if (isFloat && l.samplesPerPixel == 1)
            l.type = &kPixelGreyFloat;
        break;
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_YCBCR:
        l.viaRgba = isUint && bits <= 8;
        break;
    default:
        break;
    }
    char why[1024] = "";
    if (l.viaRgba) {
        if (!TIFFRGBAImageOK(tif, why)) {
            reportReadErrorf(path, ReadError::Unsupported, "%s", why);
            return false;
        }
        l.type = &kPixelRGB24;
    }
    if (!l.type) {
        reportReadErrorf(path, ReadError::Unsupported,
                         "photometric %u with %u samples of %u bits (format %u)", l.photometric,
                         l.samplesPerPixel, l.bitsPerSample, l.sampleFormat);
        return false;
    }
    // The limit of 0x7FFFFFFF keeps the later casts of width and height to int positive.
    if (l.width == 0 || l.height == 0 || l.width > 0x7FFFFFFF || l.height > 0x7FFFFFFF) {
        reportReadErrorf(path, ReadError::Format, "image size %ux%u", l.width, l.height);
        return false;
    }
    // Rounds each row up to whole bytes. For example, 3 one-bit samples give (3 + 7) / 8 = 1 byte,
    // while 1000x1000 8-bit RGB needs 3,000,000 bytes. A smaller file is reported as Truncated
    // before any pixel buffer is allocated.
    if (l.compression == COMPRESSION_NONE) {
        const uint64_t rowBytes = (uint64_t{l.width} * l.samplesPerPixel * l.bitsPerSample + 7) / 8;
        const int64_t size = fileSize(path);
        if (size >= 0 && rowBytes * l.height > static_cast<uint64_t>(size)) {
            reportReadErrorf(path, ReadError::Truncated,
                             "%ux%u uncompressed image in a file of %lld bytes", l.width, l.height,
                             static_cast<long long>(size));
            return false;
        }
    }
    return true;
}

// Copies count samples from src (every srcStep samples) to dst (every
// dstStep samples), all of bytes bytes; inverts 8- and 16-bit samples of
// white-is-zero grey.
void copySamples(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int count, int bytes,
                 bool invert) {
    // The steps are counted in samples and turned into byte advances here.
    const size_t srcAdvance = static_cast<size_t>(srcStep) * bytes;
    const size_t dstAdvance = static_cast<size_t>(dstStep) * bytes;
    for (int i = 0; i < count; ++i, src += srcAdvance, dst += dstAdvance) {
        std::memcpy(dst, src, static_cast<size_t>(bytes));
        if (!invert)
            continue;
        // A 16-bit sample is inverted as a native-order uint16, going through memcpy because the
        // bytes need not be aligned.
        if (bytes == 1) {
            dst[0] = static_cast<uint8_t>(255 - dst[0]);
        } else {
            uint16_t v;
            std::memcpy(&v, dst, 2);
            v = static_cast<uint16_t>(65535 - v);
            std::memcpy(dst, &v, 2);
        }
    }
}

bool readViaRgba(const std::string& path, TIFF* tif, Image& image) {
    // One packed 32-bit pixel per image pixel. TOPLEFT orientation puts the top row first, and the
    // final 0 makes libtiff go on past decoding errors instead of stopping.
    std::vector<uint32_t> raster(static_cast<size_t>(image.width) * image.height);
    if (!TIFFReadRGBAImageOriented(tif, static_cast<uint32_t>(image.width),
                                   static_cast<uint32_t>(image.height), raster.data(),
                                   ORIENTATION_TOPLEFT, 0))
        return reportLastError(path, "cannot decode image");
    const uint32_t* p = raster.data();
    // Each packed pixel is split into R, G and B bytes and its alpha is dropped, giving the 3-byte
    // pixels of kPixelRGB24.
    for (int y = 0; y < image.height; ++y) {
        uint8_t* out = image.row(y);
        for (int x = 0; x < image.width; ++x, ++p) {
            *out++ = static_cast<uint8_t>(TIFFGetR(*p));
            *out++ = static_cast<uint8_t>(TIFFGetG(*p));
            *out++ = static_cast<uint8_t>(TIFFGetB(*p));
        }
    }
    return true;
}

bool readStrips(const std::string& path, TIFF* tif, const Layout& l, Image& image) {
    const int channels = image.type->channels();
    const int bytes = image.type->bytesPerSample();
    const bool invert = l.photometric == PHOTOMETRIC_MINISWHITE;
    const bool separate = l.planar == PLANARCONFIG_SEPARATE;
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize64(tif)));
    // Separate planes hold one sample per pixel in a line; contiguous ones hold every sample of
    // the pixel.
    const size_t needed =
        static_cast<size_t>(image.width) * bytes * (separate ? 1 : l.samplesPerPixel);
    if (line.size() < needed) {
        reportReadError(path, ReadError::Format, "scan line shorter than the image width");
        return false;
    }
    // Plane by plane: libtiff decodes compressed strips only forwards.
    const int planes = separate ? channels : 1;
    for (int plane = 0; plane < planes; ++plane) {
        for (int y = 0; y < image.height; ++y) {
            if (TIFFReadScanline(tif, line.data(), static_cast<uint32_t>(y),
                                 static_cast<uint16_t>(plane)) < 0)
                return reportLastError(path, "cannot read scan line");
            uint8_t* out = image.row(y);
            // With separate planes, each plane's samples go into every channels-th sample of the
            // output row, offset by the plane.
            if (separate) {
                copySamples(line.data(), 1, out + plane * bytes, channels, image.width, bytes,
                            invert);
            } else if (l.samplesPerPixel == channels && !invert) {
                std::memcpy(out, line.data(), static_cast<size_t>(image.rowStride));
            } else {
                // Otherwise the first `channels` samples of each pixel are picked out, which drops
                // extras such as alpha and inverts white-is-zero grey.
                for (int c = 0; c < channels; ++c)
                    copySamples(line.data() + c * bytes, l.samplesPerPixel, out + c * bytes,
                                channels, image.width, bytes, invert);
            }
        }
    }
    return true;
}

bool readTiles(const std::string& path, TIFF* tif, const Layout& l, Image& image) {
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    const int channels = image.type->channels();
    const int bytes = image.type->bytesPerSample();
    const bool invert = l.photometric == PHOTOMETRIC_MINISWHITE;
    const bool separate = l.planar == PLANARCONFIG_SEPARATE;
    const int step = separate ? 1 : l.samplesPerPixel;
    const uint64_t tileRow = uint64_t{tileWidth} * step * bytes;
    const uint64_t tileBytes = TIFFTileSize64(tif);
    // For example, a 256x256 tile of three 8-bit samples needs a tileRow of 768 bytes and 196,608
    // bytes in all. A smaller size from libtiff, a zero dimension, or more than 256 MiB is
    // reported as a Format error.
    if (tileWidth == 0 || tileHeight == 0 || tileBytes < tileRow * tileHeight ||
        tileBytes > kMaxTileBytes) {
        reportReadErrorf(path, ReadError::Format, "tile size %ux%u", tileWidth, tileHeight);
        return false;
    }
    std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
    const int planes = separate ? channels : 1;
    for (int plane = 0; plane < planes; ++plane) {
        // Tiles are visited plane by plane, then row of tiles by row of tiles, left to right.
        for (uint32_t ty = 0; ty < static_cast<uint32_t>(image.height); ty += tileHeight) {
            for (uint32_t tx = 0; tx < static_cast<uint32_t>(image.width); tx += tileWidth) {
                if (TIFFReadTile(tif, tile.data(), tx, ty, 0, static_cast<uint16_t>(plane)) < 0)
                    return reportLastError(path, "cannot read tile");
                // Edge tiles are clipped to the image. For example, width 1000 with 256-wide tiles
                // leaves w = 1000 - 768 = 232 for the last column; the rest of that tile is
                // ignored.
                const int w = static_cast<int>(
                    std::min<uint32_t>(tileWidth, static_cast<uint32_t>(image.width) - tx));
                const int h = static_cast<int>(
                    std::min<uint32_t>(tileHeight, static_cast<uint32_t>(image.height) - ty));
                for (int y = 0; y < h; ++y) {
                    const uint8_t* in = tile.data() + y * tileRow;
                    // The output starts at column tx, and each pixel there takes channels * bytes
                    // bytes.
                    uint8_t* out = image.row(static_cast<int>(ty) + y) +
                                   static_cast<size_t>(tx) * channels * bytes;
                    if (separate) {
                        copySamples(in, 1, out + plane * bytes, channels, w, bytes, invert);
                    } else {
                        for (int c = 0; c < channels; ++c)
                            copySamples(in + c * bytes, step, out + c * bytes, channels, w, bytes,
                                        invert);
                    }
                }
            }
        }
    }
    return true;
}

} // namespace

bool readTiffHeader(const std::string& path, ImageInfo& info) {
    TiffPtr tif = openTiff(path);
    if (!tif)
        return false;
    Layout layout;
    if (!readLayout(path, tif.get(), layout))
        return false;
    info.width = static_cast<int>(layout.width);
    info.height = static_cast<int>(layout.height);
    info.type = layout.type;
    // Resetting the header keeps calibration from an earlier file from surviving;
    // readTiffCalibration reads the file by its path after the TIFF handle has been closed.
    info.header = ImageHeader();
    tif.reset();
    readTiffCalibration(info.header, path.c_str());
    return true;
}

bool readTiffPixels(const std::string& path, const ImageInfo&, Image& image) {
    TiffPtr tif = openTiff(path);
    if (!tif)
        return false;
    Layout l;
    if (!readLayout(path, tif.get(), l))
        return false;
    // The file is read again from scratch, so a size or type that differs from the image being
    // filled is reported rather than decoded into the wrong buffer.
    if (static_cast<int>(l.width) != image.width || static_cast<int>(l.height) != image.height ||
        l.type != image.type) {
        reportReadError(path, ReadError::Format, "file changed since it was opened");
        return false;
    }
    // RGBA decoding comes first because those layouts may also be tiled or planar; libtiff's RGBA
    // reader handles both.
    if (l.viaRgba)
        return readViaRgba(path, tif.get(), image);
    if (l.tiled)
        return readTiles(path, tif.get(), l, image);
    return readStrips(path, tif.get(), l, image);
}

// ---- Streamed rows ----------------------------------------------------------

struct TiffRowStream {
    // Kept so that errors raised while streaming can name the file.
    std::string path;
    TiffPtr tif;
    Layout layout;
    int width = 0;
    int height = 0;
    // The row libtiff decodes next; it only grows, because compressed strips decode only forwards.
    int nextRow = 0;
    // One scan line, sized by libtiff and at least width * samplesPerPixel bytes.
    std::vector<uint8_t> line;
};

// Defined here, where TiffRowStream is a complete type.
void TiffRowStreamDeleter::operator()(TiffRowStream* stream) const {
    delete stream;
}

namespace {

// The layouts that the stream decodes: 8-bit RGB in contiguous strips, read by
// scan line as readStrips reads them.
bool streamable(const Layout& l) {
    // Streaming copies the first three bytes of each pixel, so only 8-bit RGB in contiguous strips
    // qualifies.
    return l.type == &kPixelRGB24 && !l.viaRgba && !l.tiled && l.planar == PLANARCONFIG_CONTIG &&
           l.photometric == PHOTOMETRIC_RGB;
}

// Decodes the next scan line into the stream's line buffer.
bool nextLine(TiffRowStream& s) {
    // Asking past the last row is a failure too; lastError may then be empty, leaving only "cannot
    // read scan line".
    if (s.nextRow >= s.height ||
        TIFFReadScanline(s.tif.get(), s.line.data(), static_cast<uint32_t>(s.nextRow), 0) < 0)
        return reportLastError(s.path, "cannot read scan line");
    ++s.nextRow;
    return true;
}

} // namespace

bool isStreamableTiff(const std::string& path, int width, int height) {
    installHandlers();
    // Unlike openTiff, this opens without reporting anything, so a file that fails simply counts
    // as not streamable.
    TiffPtr tif(TIFFOpen(path.c_str(), "rm"));
    if (!tif)
        return false;
    uint32_t w = 0, h = 0;
    uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    uint16_t photometric = 0;
    // Here a photometric tag must be present; readLayout would instead guess one from the sample
    // count.
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) ||
        !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h) ||
        !TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric))
        return false;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    return w == static_cast<uint32_t>(width) && h == static_cast<uint32_t>(height) &&
           photometric == PHOTOMETRIC_RGB && samples >= 3 && samples <= 16 && bits == 8 &&
           format == SAMPLEFORMAT_UINT && planar == PLANARCONFIG_CONTIG &&
           !TIFFIsTiled(tif.get()) && TIFFIsCODECConfigured(compression);
}

TiffRowStreamPtr openTiffRowStream(const std::string& path, int width, int height) {
    TiffRowStreamPtr s(new TiffRowStream);
    s->path = path;
    s->width = width;
    s->height = height;
    s->tif = openTiff(path);
    // Failures inside openTiff and readLayout are reported there. A layout that is not streamable,
    // or a size that does not match, returns null without a report.
    if (!s->tif || !readLayout(path, s->tif.get(), s->layout))
        return nullptr;
    if (!streamable(s->layout) || s->layout.width != static_cast<uint32_t>(width) ||
        s->layout.height != static_cast<uint32_t>(height))
        return nullptr;
    s->line.resize(static_cast<size_t>(TIFFScanlineSize64(s->tif.get())));
    // Each of the width pixels needs all its samples from the one line.
    if (s->line.size() < static_cast<size_t>(width) * s->layout.samplesPerPixel) {
        reportReadError(path, ReadError::Format, "scan line shorter than the image width");
        return nullptr;
    }
    return s;
}

bool readTiffRows(TiffRowStream& s, int first, uint8_t* const* rows, int count) {
    // Rows before first are decoded and thrown away. The stream never goes back, so a first at or
    // below nextRow just continues from nextRow.
    while (s.nextRow < first) {
        if (!nextLine(s))
            return false;
    }
    const int samples = s.layout.samplesPerPixel;
    for (int r = 0; r < count; ++r) {
        if (!nextLine(s))
            return false;
        // With exactly three samples a row is copied straight. Otherwise the first three samples
        // of each pixel are taken; with RGBA, for example, bytes 0 to 2 of every 4.
        if (samples == 3) {
            std::memcpy(rows[r], s.line.data(), static_cast<size_t>(s.width) * 3);
        } else {
            for (int c = 0; c < 3; ++c)
                copySamples(s.line.data() + c, samples, rows[r] + c, 3, s.width, 1, false);
        }
    }
    return true;
}

bool finishTiffRowStream(TiffRowStream& s) {
    // Decodes every remaining row, so a damaged or cut-off tail counts as a failure even when the
    // caller needed fewer rows.
    while (s.nextRow < s.height) {
        if (!nextLine(s))
            return false;
    }
    return true;
}

} // namespace lumenforge
