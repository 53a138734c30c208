/*
 * Writes one image as a TIFF file and returns the file's size, or 0 after reporting why. writeTIFF
 * checks the image, picks a TiffLayout from the pixel kind and the header's quality, and opens the
 * file with per-call libtiff handlers that store messages in a TiffMessages instead of printing
 * them. It then sets the shared tags, sets the tags of the layout, and writes the rows in order,
 * converting RGB rows to XYZ for the FromRGB layouts. Finally it flushes the file and measures its
 * length.
 */
#include "TiffWriter.h"

#include "ColourMatrix.h"
#include "Message.h"
#include "OutputFile.h"

#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace lumenforge {

namespace {

// Target size of one strip; rowsPerStrip divides it by the bytes in one row.
constexpr int kStripBytes = 8192;
constexpr float kDefaultResolution = 72.0f;

// libtiff's last error or warning for this file, kept instead of printed.
struct TiffMessages {
    // Each message overwrites the one before, so only the latest remains for failTiff.
    char last[512] = {};
};

// If snprintf fails or fills the whole buffer with the module prefix, used drops back to 0. The
// prefix is then overwritten and the message starts at the front.
int keepMessage(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    int used = 0;
    if (module && *module)
        used = std::snprintf(messages->last, sizeof messages->last, "%s: ", module);
    if (used < 0 || used >= static_cast<int>(sizeof messages->last))
        used = 0;
    std::vsnprintf(messages->last + used, sizeof messages->last - used, format, args);
    return 1; // handled: libtiff's global handler stays quiet
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Returns 0 so that callers can end writeTIFF with return fail(...) as its failure size.
size_t fail(const char* path, const char* why) {
    LF_REPORTF(kMsgWarning, "%s: %s", outputNameFor(path), why);
    return 0;
}

// A failure of libtiff on the file. One of the file itself (a full disk, no
// access: errno is cleared before each libtiff call that writes) is reported
// with the system's reason, for the user to hear; any other is kept with
// libtiff's own message.
size_t failTiff(const char* path, const char* what, const TiffMessages& messages) {
    if (errno != 0)
        LF_REPORTF(kMsgSystem, "%s: %s", outputNameFor(path), what);
    else
        LF_REPORTF(kMsgWarning, "%s: %s%s%s", outputNameFor(path), what,
                   messages.last[0] ? ": " : "", messages.last);
    return 0;
}

// For example, RGB24 at width 1000 gives 8192 / 3000 = 2 rows. At width 4000 the quotient is 0 and
// is raised to 1. A short image is capped at its height.
uint32_t rowsPerStrip(int bytesPerPixel, int width, int height) {
    int rows = kStripBytes / (bytesPerPixel * width);
    if (rows > height)
        rows = height;
    return static_cast<uint32_t>(rows < 1 ? 1 : rows);
}

// History lines joined by ';' without the final newline.
std::string describeHistory(const char* history) {
    std::string text;
    // A newline becomes ';' unless it is the last character, so "a\nb\n" gives "a;b". An empty
    // line leaves two semicolons in a row.
    for (const char* p = history; *p; ++p) {
        if (*p == '\n') {
            if (p[1])
                text += ';';
        } else {
            text += *p;
        }
    }
    return text;
}

void setCommonTags(TIFF* tif, const ImageRecord& image) {
    const ImageHeader& h = image.header;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                 rowsPerStrip(image.type->bytesPerPixel(), image.width, image.height));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Without a density the file claims 72 dpi. Y resolution is X times pixelAspect, so aspect 2
    // at 72 gives 144.
    const double xres = h.has(kHdrXDensity) ? h.XDensity : kDefaultResolution;
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, xres);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, xres * image.pixelAspect);
    if (h.has(kHdrCapDate))
        TIFFSetField(tif, TIFFTAG_DATETIME, h.CapDate);
    // Make, model and software tags are written together, all keyed on kHdrSource.
    if (h.has(kHdrSource)) {
        TIFFSetField(tif, TIFFTAG_MAKE, h.Make);
        TIFFSetField(tif, TIFFTAG_MODEL, h.Model);
        TIFFSetField(tif, TIFFTAG_SOFTWARE, h.Version);
    }
    if (h.has(kHdrStoNits))
        TIFFSetField(tif, TIFFTAG_STONITS, static_cast<double>(h.StoNits));
    if (h.has(kHdrOwner))
        TIFFSetField(tif, TIFFTAG_ARTIST, h.Owner);
    if (h.has(kHdrHistory))
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, describeHistory(h.History).c_str());
}

void setPlain(TIFF* tif, uint16_t photometric, uint16_t samples, uint16_t format, uint16_t bits) {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
}

void setChromaticities(TIFF* tif, const PixelType& type) {
    // The first six floats are the x, y pairs of the three primaries. The two that follow are the
    // white point.
    TIFFSetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, type.primaries);
    TIFFSetField(tif, TIFFTAG_WHITEPOINT, type.primaries + 6);
}

// LogLuv and LogL take float samples; the strip holds about 8 KB of encoded
// pixels of `encodedBytes` each.
void setLog(TIFF* tif, const ImageRecord& image, uint16_t photometric, uint16_t compression,
            uint16_t samples, int encodedBytes) {
    // Runs after setCommonTags, so the strip height set here replaces the one computed from the
    // unencoded pixel size. Float input matches SGILOGDATAFMT_FLOAT, which hands libtiff floats to
    // encode.
    setPlain(tif, photometric, samples, SAMPLEFORMAT_IEEEFP, 32);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip(encodedBytes, image.width, image.height));
}

} // namespace

// Integer kinds ignore quality. For float RGB, 100 gives plain float, 51 to 99 gives LogLuv32 and
// 50 or below gives LogLuv24, so the default of 90 gives LogLuv32FromRGB. Any float kind above
// 100, and any other colour space, gives None.
TiffLayout tiffLayoutFor(const PixelType& type, int quality) {
    switch (type.sampleFormat) {
    case kSample8:
        return type.colourSpace == kSpaceRGB    ? TiffLayout::RGB24
               : type.colourSpace == kSpaceGrey ? TiffLayout::Grey8
                                                : TiffLayout::None;
    case kSample16:
        return type.colourSpace == kSpaceRGB    ? TiffLayout::RGB48
               : type.colourSpace == kSpaceGrey ? TiffLayout::Grey16
                                                : TiffLayout::None;
    case kSampleFloat:
        if (quality > 100)
            return TiffLayout::None;
        if (type.colourSpace == kSpaceRGB)
            return quality == 100 ? TiffLayout::RGBFloat
                   : quality > 50 ? TiffLayout::LogLuv32FromRGB
                                  : TiffLayout::LogLuv24FromRGB;
        if (type.colourSpace == kSpaceXYZ)
            return quality > 50 ? TiffLayout::LogLuv32 : TiffLayout::LogLuv24;
        if (type.colourSpace == kSpaceGrey)
            return quality == 100 ? TiffLayout::GreyFloat : TiffLayout::LogL;
        return TiffLayout::None;
    default:
        return TiffLayout::None;
    }
}

size_t writeTIFF(const char* path, const ImageRecord& image) {
    // A null or empty path is reported under the name "(none)".
    if (!path || !*path)
        return fail("(none)", "no output path");

    TiffMessages messages;
    // The options carry the handlers, so libtiff's messages for this file land in this call's
    // messages.
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options)
        return fail(path, "out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepMessage, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), keepMessage, &messages);
    // Cleared so that failTiff can tell a file-system error from one raised by libtiff itself.
    errno = 0;
    TiffFile tif(TIFFOpenExt(path, "w", options.get()));
    if (!tif)
        return failTiff(path, "cannot create", messages);

    // Pixels may come directly or from a source that nextRow reads.
    if ((!image.pixels && !image.source) || !image.type || image.width <= 0 || image.height <= 0)
        return fail(path, "no pixels to write");
    const PixelType& type = *image.type;
    if (!image.hasRows())
        return fail(path, "row stride shorter than a row");

    const int quality = image.header.has(kHdrQuality) ? image.header.Quality : 90;
    TiffLayout layout = tiffLayoutFor(type, quality);
    if (layout == TiffLayout::None)
        return fail(path, "pixel kind cannot be written as TIFF at this quality");

    // Rows converted from RGB go through one row of XYZ.
    std::unique_ptr<float[]> xyzRow;
    ColourMatrix toXyz{};
    if (layout == TiffLayout::LogLuv24FromRGB || layout == TiffLayout::LogLuv32FromRGB) {
        if (!rgbToXyzAdaptedMatrix(type.primaries, toXyz))
            return fail(path, "primaries give no colour conversion");
        // If the XYZ row cannot be allocated for LogLuv24, the layout switches to LogLuv32 and the
        // allocation is tried once more. Every other case fails at once.
        xyzRow.reset(new (std::nothrow) float[static_cast<size_t>(image.width) * 3]);
        if (!xyzRow && layout == TiffLayout::LogLuv24FromRGB) {
            layout = TiffLayout::LogLuv32FromRGB;
            xyzRow.reset(new (std::nothrow) float[static_cast<size_t>(image.width) * 3]);
        }
        if (!xyzRow)
            return fail(path, "out of memory for a row");
    }

    TIFF* t = tif.get();
    setCommonTags(t, image);
    // None cannot arrive here, because the function returned earlier for it.
    switch (layout) {
    case TiffLayout::RGB24:
        setPlain(t, PHOTOMETRIC_RGB, 3, SAMPLEFORMAT_UINT, 8);
        setChromaticities(t, type);
        break;
    case TiffLayout::RGB48:
        setPlain(t, PHOTOMETRIC_RGB, 3, SAMPLEFORMAT_UINT, 16);
        setChromaticities(t, type);
        break;
    case TiffLayout::Grey8:
        setPlain(t, PHOTOMETRIC_MINISBLACK, 1, SAMPLEFORMAT_UINT, 8);
        break;
    case TiffLayout::Grey16:
        setPlain(t, PHOTOMETRIC_MINISBLACK, 1, SAMPLEFORMAT_UINT, 16);
        break;
    case TiffLayout::RGBFloat:
        setPlain(t, PHOTOMETRIC_RGB, 3, SAMPLEFORMAT_IEEEFP, 32);
        setChromaticities(t, type);
        break;
    case TiffLayout::GreyFloat:
        setPlain(t, PHOTOMETRIC_MINISBLACK, 1, SAMPLEFORMAT_IEEEFP, 32);
        break;
    case TiffLayout::LogLuv32FromRGB:
    case TiffLayout::LogLuv32:
        setLog(t, image, PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, 3, 4);
        break;
    case TiffLayout::LogLuv24FromRGB:
    case TiffLayout::LogLuv24:
        setLog(t, image, PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG24, 3, 3);
        break;
    case TiffLayout::LogL:
        setLog(t, image, PHOTOMETRIC_LOGL, COMPRESSION_SGILOG, 1, 2);
        break;
    case TiffLayout::None:
        break;
    }

    // Rows go out strictly in order from 0, as TIFFWriteScanline needs for strip-based files.
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* pixels = image.nextRow(y);
        if (!pixels)
            return 0; // the source has reported why
        void* row;
        if (xyzRow) {
            const auto* rgb = reinterpret_cast<const float*>(pixels);
            float* xyz = xyzRow.get();
            for (int x = 0; x < image.width; ++x)
                toXyz.apply(rgb + 3 * x, xyz + 3 * x);
            row = xyz;
        } else {
            // libtiff reads the row without changing it: the file is written
            // in the machine's byte order, so nothing is swapped in place.
            row = const_cast<uint8_t*>(pixels);
        }
        errno = 0;
        // Sample 0 is used because the planar configuration is contiguous, with all samples of a
        // pixel together.
        if (TIFFWriteScanline(t, row, static_cast<uint32_t>(y), 0) < 0)
            return failTiff(path, "cannot write a row", messages);
    }
    errno = 0;
    // Flushing writes the last strip and the directory, so the length measured next is the whole
    // file.
    if (!TIFFFlush(t))
        return failTiff(path, "cannot finish the file", messages);
    // The end offset of libtiff's own descriptor is the file's length. An error (-1) or an empty
    // file counts as failure, and TiffFile closes the file on every return.
    const off_t size = lseek(TIFFFileno(t), 0, SEEK_END);
    if (size <= 0)
        return fail(path, "cannot measure the written file");
    return static_cast<size_t>(size);
}

} // namespace lumenforge
