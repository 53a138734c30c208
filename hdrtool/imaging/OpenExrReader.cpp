/*
 * Loads OpenEXR images as float samples in two passes. The header pass checks the data window, the
 * channels and, for uncompressed files, the file length; it then maps standard attributes into the
 * tool's header and picks grey or RGB float. The pixel pass reopens the file, so it first checks
 * that the window still matches the image it was sized for. Files with R, G or B channels are read
 * straight into the image rows, while luminance-only files go through the RGBA interface one band
 * at a time. Both passes run the structure check before the library opens the file, and each
 * library exception becomes one read-error report.
 */
#include "OpenExrReader.h"

#include "OpenExrStructure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include <Iex.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>

namespace lumenforge {

namespace {

// The widest and tallest data window opened. The library sizes its tables
// by the window before any check of ours; no camera comes near this.
constexpr int kMaxSide = 1 << 17;

// Rows decoded per call into the half-float band buffer.
constexpr int kBandRows = 16;

// The library's exceptions end at this reader; each becomes one report.
bool reportException(const std::string& path, const std::exception& e) {
    // Checked in order: out of memory first, then the library's end-of-file wording, then its
    // size-limit wording (also memory), then an unimplemented feature. Anything else is a format
    // error.
    const char* text = e.what();
    ReadError error = ReadError::Format;
    if (dynamic_cast<const std::bad_alloc*>(&e)) {
        error = ReadError::Memory;
    } else if (std::strstr(text, "end of file") || std::strstr(text, "Early end") ||
               std::strstr(text, "Unexpected end")) {
        error = ReadError::Truncated;
    } else if (std::strstr(text, "exceeds the maximum")) {
        error = ReadError::Memory;
    } else if (dynamic_cast<const Iex::NoImplExc*>(&e)) {
        error = ReadError::Unsupported;
    }
    reportReadError(path, error, text);
    return false;
}

// The library's own limits, then the declared sizes against the file.
bool checkStructure(const std::string& path) {
    // The static initialiser runs once per process, so the library's global size limits are set
    // before the first header it parses.
    static const bool limited = [] {
        Imf::Header::setMaxImageSize(kMaxSide, kMaxSide);
        Imf::Header::setMaxTileSize(kMaxSide, kMaxSide);
        return true;
    }();
    (void)limited;
    return checkOpenExrStructure(path);
}

// The data window's size, false when it is empty or too large for an int.
bool windowSize(const Imath::Box2i& window, int& width, int& height) {
    // Computed in 64 bits: min.x = -2^31 with max.x = 2^31 - 1 gives 2^32, which is refused
    // instead of wrapping.
    const int64_t w = int64_t{window.max.x} - window.min.x + 1;
    const int64_t h = int64_t{window.max.y} - window.min.y + 1;
    if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// A file with a green channel and neither red, blue nor luminance holds grey.
bool isGreenOnly(const Imf::Header& header) {
    const Imf::ChannelList& channels = header.channels();
    return channels.findChannel("G") && !channels.findChannel("R") && !channels.findChannel("B") &&
           !channels.findChannel("Y");
}

void readAttributes(const Imf::Header& in, ImageHeader& h, PixelType& type) {
    int width = 0, height = 0;
    const Imath::Box2i& data = in.dataWindow();
    const Imath::Box2i& display = in.displayWindow();
    // Crop is kept only when the display window differs from the data window. It is stored
    // half-open, so a display window from x 10 to 109 gives Crop[0] = 10 and Crop[1] = 110.
    if (display != data && windowSize(display, width, height)) {
        h.Crop[0] = display.min.x;
        h.Crop[1] = display.max.x + 1;
        h.Crop[2] = display.min.y;
        h.Crop[3] = display.max.y + 1;
        h.flags |= kHdrCrop;
    }
    const float screenWidth = in.screenWindowWidth();
    if (screenWidth > 0 && std::fabs(screenWidth - 1.0f) > 1e-6f && std::isfinite(screenWidth)) {
        // A screen window width w becomes a full horizontal angle of 2·atan(w/2) in degrees, so w
        // = 2 gives 90. A width of 1 is skipped.
        h.XAngle = static_cast<float>(std::atan(screenWidth / 2.0) * 360.0 / std::numbers::pi);
        h.flags |= kHdrXAngle;
    }
    if (Imf::hasCapDate(in)) {
        setHeaderText(h.CapDate, Imf::capDate(in).c_str());
        h.flags |= kHdrCapDate;
    }
    if (Imf::hasUtcOffset(in)) {
        // The library's offset is in seconds and is stored in hours with the opposite sign, so
        // -3600 becomes 1.
        h.utcOffset = -Imf::utcOffset(in) / 3600.0f;
        h.flags |= kHdrUtcOffset;
    }
    if (Imf::hasLongitude(in)) {
        // Longitude is likewise stored with the opposite sign.
        h.longitude = -Imf::longitude(in);
        h.flags |= kHdrLongitude;
    }
    if (Imf::hasLatitude(in)) {
        h.latitude = Imf::latitude(in);
        h.flags |= kHdrLatitude;
    }
    if (Imf::hasWhiteLuminance(in)) {
        h.StoNits = Imf::whiteLuminance(in);
        h.flags |= kHdrStoNits;
    }
    if (Imf::hasXDensity(in)) {
        h.XDensity = Imf::xDensity(in);
        h.flags |= kHdrXDensity;
    }
    if (Imf::hasExpTime(in)) {
        h.ExpTime = Imf::expTime(in);
        h.flags |= kHdrExpTime;
    }
    if (Imf::hasAperture(in)) {
        h.Aperture = Imf::aperture(in);
        h.flags |= kHdrAperture;
    }
    if (Imf::hasIsoSpeed(in)) {
        h.ASA = Imf::isoSpeed(in);
        h.flags |= kHdrASA;
    }
    if (Imf::hasFocus(in)) {
        h.Focus = Imf::focus(in);
        h.flags |= kHdrFocus;
    }
    if (const auto* view = in.findTypedAttribute<Imf::StringAttribute>("view")) {
        setHeaderText(h.View, view->value().c_str());
        h.flags |= kHdrView;
    }
    if (Imf::hasOwner(in)) {
        setHeaderText(h.Owner, Imf::owner(in).c_str());
        h.flags |= kHdrOwner;
    }
    if (Imf::hasComments(in)) {
        setHeaderText(h.History, Imf::comments(in).c_str());
        h.flags |= kHdrHistory;
    }
    if (Imf::hasChromaticities(in)) {
        const Imf::Chromaticities& c = Imf::chromaticities(in);
        // Stored as x,y pairs of red, green, blue and white.
        const float p[8] = {c.red.x,  c.red.y,  c.green.x, c.green.y,
                            c.blue.x, c.blue.y, c.white.x, c.white.y};
        std::memcpy(type.primaries, p, sizeof p);
    }
}

bool hasColour(const Imf::Header& header) {
    const Imf::ChannelList& channels = header.channels();
    return channels.findChannel("R") || channels.findChannel("G") || channels.findChannel("B");
}

bool readHeaderOf(const std::string& path, const Imf::Header& header, ImageInfo& info) {
    if (!windowSize(header.dataWindow(), info.width, info.height)) {
        reportReadError(path, ReadError::Format, "bad data window");
        return false;
    }
    // A green-only file also passes the next check, because G counts as colour.
    const bool grey = isGreenOnly(header);
    if (!hasColour(header) && !header.channels().findChannel("Y")) {
        reportReadError(path, ReadError::Unsupported, "no colour or luminance channels");
        return false;
    }
    if (header.compression() == Imf::NO_COMPRESSION) {
        // Uncompressed half samples must all be in the file.
        const uint64_t samples = uint64_t(info.width) * uint64_t(info.height);
        const int64_t size = fileSize(path);
        if (size >= 0 && samples * 2 > static_cast<uint64_t>(size)) {
            reportReadErrorf(path, ReadError::Truncated, "%dx%d uncompressed image in %lld bytes",
                             info.width, info.height, static_cast<long long>(size));
            return false;
        }
    }
    PixelType type = grey ? kPixelGreyFloat : kPixelRGBFloat;
    // The header is reset so that attributes left in info from an earlier file do not carry over.
    info.header = ImageHeader();
    readAttributes(header, info.header, type);
    info.type = internPixelType(type);
    return true;
}

bool sameSize(const std::string& path, const Imath::Box2i& window, const Image& image) {
    int width = 0, height = 0;
    // The pixels come from a second open of the file, so a window that no longer matches the image
    // buffer is refused before any row is written.
    if (!windowSize(window, width, height) || width != image.width || height != image.height) {
        reportReadError(path, ReadError::Format, "file changed since it was opened");
        return false;
    }
    return true;
}

// Colour channels, half or float, straight into the image's float rows;
// a channel the file lacks reads as 0.
bool readColour(const std::string& path, Imf::InputFile& file, Image& image) {
    const Imath::Box2i& window = file.header().dataWindow();
    if (!sameSize(path, window, image))
        return false;
    const int channels = image.type->channels();
    const size_t xStride = sizeof(float) * static_cast<size_t>(channels);
    const size_t yStride = static_cast<size_t>(image.rowStride);
    // Slices are addressed by data-window coordinates.
    char* origin = reinterpret_cast<char*>(image.pixels.data()) -
                   intptr_t{window.min.x} * static_cast<intptr_t>(xStride) -
                   intptr_t{window.min.y} * static_cast<intptr_t>(yStride);
    static const char* const kRgb[] = {"R", "G", "B"};
    static const char* const kGrey[] = {"G"};
    // A grey image has one channel and reads only G.
    const char* const* names = channels == 1 ? kGrey : kRgb;
    Imf::FrameBuffer frame;
    for (int c = 0; c < channels; ++c)
        frame.insert(names[c], Imf::Slice(Imf::FLOAT, origin + c * sizeof(float), xStride, yStride,
                                          1, 1, 0.0));
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
    return true;
}

// Luminance (and chroma) files, through the library's conversion to RGB.
bool readLuminance(const std::string& path, Imf::RgbaInputFile& file, Image& image) {
    const Imath::Box2i& window = file.dataWindow();
    if (!sameSize(path, window, image))
        return false;
    const int width = image.width;
    // One band of kBandRows rows is reused for the whole image, so a height of 40 is read as 16,
    // 16 and 8 rows.
    std::vector<Imf::Rgba> band(static_cast<size_t>(width) * kBandRows);
    for (int y0 = 0; y0 < image.height; y0 += kBandRows) {
        const int rows = std::min(kBandRows, image.height - y0);
        // Shifted so that pixel (min.x, min.y + y0) is the band's first element, because this
        // interface also indexes by absolute coordinates.
        const intptr_t origin = -(intptr_t{window.min.x} + (intptr_t{window.min.y} + y0) * width);
        file.setFrameBuffer(band.data() + origin, 1, static_cast<size_t>(width));
        file.readPixels(window.min.y + y0, window.min.y + y0 + rows - 1);
        for (int r = 0; r < rows; ++r) {
            const Imf::Rgba* in = &band[static_cast<size_t>(r) * width];
            float* out = image.floatRow(y0 + r);
            // Only files with no R, G or B reach here, so the image is RGB float with three
            // samples per pixel, and alpha is dropped.
            for (int x = 0; x < width; ++x, ++in) {
                *out++ = in->r;
                *out++ = in->g;
                *out++ = in->b;
            }
        }
    }
    return true;
}

} // namespace

bool readOpenExrHeader(const std::string& path, ImageInfo& info) {
    if (!checkStructure(path))
        return false;
    try {
        Imf::InputFile file(path.c_str());
        return readHeaderOf(path, file.header(), info);
    } catch (const std::exception& e) {
        return reportException(path, e);
    }
}

// Only the image's own size and type are used; info is not read.
bool readOpenExrPixels(const std::string& path, const ImageInfo&, Image& image) {
    if (!checkStructure(path))
        return false;
    try {
        {
            Imf::InputFile file(path.c_str());
            if (hasColour(file.header()))
                return readColour(path, file, image);
        }
        Imf::RgbaInputFile file(path.c_str());
        return readLuminance(path, file, image);
    } catch (const std::exception& e) {
        return reportException(path, e);
    }
}

} // namespace lumenforge
