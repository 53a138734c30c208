#include "OpenExrReader.h"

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

// What the structure check reads of one part's header.
struct PartLayout {
    int64_t width = 0;
    int64_t height = 0;
    int compression = 0;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    int64_t chunkCount = -1;
};

// Scan lines per chunk of each compression method, by its number.
int linesPerChunk(int compression) {
    switch (compression) {
    case 3: // ZIP
    case 5: // PXR24
        return 16;
    case 4: // PIZ
    case 6: // B44
    case 7: // B44A
    case 8: // DWAA
        return 32;
    case 9: // DWAB
        return 256;
    default:
        return 1;
    }
}

// The chunks a part's offset table lists (at least those of its first level).
int64_t chunksOf(const PartLayout& part) {
    if (part.chunkCount >= 0)
        return part.chunkCount;
    if (part.width <= 0 || part.height <= 0)
        return 0;
    if (part.tileWidth && part.tileHeight)
        return ((part.width + part.tileWidth - 1) / part.tileWidth) *
               ((part.height + part.tileHeight - 1) / part.tileHeight);
    const int lines = linesPerChunk(part.compression);
    return (part.height + lines - 1) / lines;
}

// Bytes the library reads for a value of a fixed-size type; -1 for the others,
// whose declared size counts.
int fixedSize(const char* type) {
    static const struct {
        const char* name;
        int size;
    } kTypes[] = {{"box2i", 16},      {"box2f", 16},   {"chromaticities", 32},
                  {"compression", 1}, {"double", 8},   {"envmap", 1},
                  {"float", 4},       {"int", 4},      {"keycode", 28},
                  {"lineOrder", 1},   {"m33f", 36},    {"m33d", 72},
                  {"m44f", 64},       {"m44d", 128},   {"rational", 8},
                  {"tiledesc", 9},    {"timecode", 8}, {"v2i", 8},
                  {"v2f", 8},         {"v2d", 16},     {"v3i", 12},
                  {"v3f", 12},        {"v3d", 24},     {"deepImageState", 1}};
    for (const auto& t : kTypes) {
        if (std::strcmp(type, t.name) == 0)
            return t.size;
    }
    return -1;
}

int32_t le32s(const uint8_t* p) {
    return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Walks the headers' attributes without the library, which allocates what an
// attribute or offset table claims before it finds that the file is shorter.
// Reports and returns false when a declared size cannot fit in the file.
bool checkStructure(const std::string& path) {
    static const bool limited = [] {
        Imf::Header::setMaxImageSize(kMaxSide, kMaxSide);
        Imf::Header::setMaxTileSize(kMaxSide, kMaxSide);
        return true;
    }();
    (void)limited;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
    const int64_t size = fileSize(path);
    if (!file || size < 0) {
        reportReadError(path, ReadError::Read, "cannot open file");
        return false;
    }
    auto truncated = [&](const char* what) {
        reportReadError(path, std::ferror(file.get()) ? ReadError::Read : ReadError::Truncated,
                        what);
        return false;
    };
    uint8_t head[8];
    if (std::fread(head, 1, 8, file.get()) != 8)
        return truncated("no OpenEXR header");
    // Not an OpenEXR file at all: the library says so in its own words.
    if (le32s(head) != 20000630)
        return true;
    const bool multiPart = (head[5] & 0x10) != 0;
    int64_t position = 8;
    int64_t chunks = 0;
    for (int parts = 0;; ++parts) {
        PartLayout part;
        bool empty = true;
        for (;;) {
            char name[256], type[256];
            for (char* text : {name, type}) {
                int n = 0;
                for (int c; (c = std::fgetc(file.get())) != 0; ++n) {
                    if (c == EOF)
                        return truncated("header ends early");
                    if (n == 255) {
                        reportReadError(path, ReadError::Format, "attribute name too long");
                        return false;
                    }
                    text[n] = static_cast<char>(c);
                }
                text[n] = '\0';
                position += n + 1;
                if (text == name && n == 0)
                    break;
            }
            if (!name[0])
                break;
            empty = false;
            uint8_t length[4];
            if (std::fread(length, 1, 4, file.get()) != 4)
                return truncated("header ends early");
            const int32_t bytes = le32s(length);
            position += 4;
            if (bytes < 0 || bytes > size - position) {
                reportReadErrorf(path, ReadError::Truncated,
                                 "attribute %s of %d bytes in a file of %lld", name, bytes,
                                 static_cast<long long>(size));
                return false;
            }
            // The library reads fixed-size values and channel lists by their
            // type, whatever size the attribute declares; follow it.
            int64_t consumed = bytes;
            uint8_t value[16] = {};
            if (std::strcmp(type, "chlist") == 0) {
                consumed = 0;
                for (;;) {
                    int n = 0;
                    for (int c; (c = std::fgetc(file.get())) != 0; ++n) {
                        if (c == EOF)
                            return truncated("channel list ends early");
                        if (n == 255) {
                            reportReadError(path, ReadError::Format, "channel name too long");
                            return false;
                        }
                    }
                    consumed += n + 1;
                    if (n == 0)
                        break;
                    if (std::fseek(file.get(), 16, SEEK_CUR) != 0)
                        return truncated("channel list ends early");
                    consumed += 16;
                }
            } else if (std::strcmp(type, "preview") == 0) {
                if (std::fread(value, 1, 8, file.get()) != 8)
                    return truncated("header ends early");
                const uint64_t pixels = uint64_t{static_cast<uint32_t>(le32s(value))} *
                                        static_cast<uint32_t>(le32s(value + 4));
                if (pixels > static_cast<uint64_t>(size) / 4) {
                    reportReadError(path, ReadError::Truncated, "preview larger than the file");
                    return false;
                }
                consumed = 8 + static_cast<int64_t>(pixels) * 4;
                if (std::fseek(file.get(), static_cast<long>(consumed - 8), SEEK_CUR) != 0)
                    return truncated("header ends early");
            } else {
                const int fixed = fixedSize(type);
                if (fixed >= 0)
                    consumed = fixed;
                const size_t keep = std::min<size_t>(static_cast<size_t>(consumed), sizeof value);
                if (std::fread(value, 1, keep, file.get()) != keep ||
                    std::fseek(file.get(), static_cast<long>(consumed - static_cast<int64_t>(keep)),
                               SEEK_CUR) != 0)
                    return truncated("header ends early");
            }
            position += consumed;
            if (position > size)
                return truncated("header ends early");
            const std::string attribute = name;
            if (attribute == "dataWindow" && consumed >= 16) {
                part.width = int64_t{le32s(value + 8)} - le32s(value) + 1;
                part.height = int64_t{le32s(value + 12)} - le32s(value + 4) + 1;
            } else if (attribute == "compression" && consumed >= 1) {
                part.compression = value[0];
            } else if (attribute == "tiles" && consumed >= 8) {
                part.tileWidth = static_cast<uint32_t>(le32s(value));
                part.tileHeight = static_cast<uint32_t>(le32s(value + 4));
            } else if (attribute == "chunkCount" && consumed >= 4) {
                part.chunkCount = le32s(value);
            }
        }
        if (empty && parts > 0)
            break;
        chunks += chunksOf(part);
        if (!multiPart)
            break;
    }
    // Every chunk has an 8-byte entry in the offset tables after the headers.
    if (chunks > (size - position) / 8) {
        reportReadErrorf(path, ReadError::Truncated, "%lld chunks in a file of %lld bytes",
                         static_cast<long long>(chunks), static_cast<long long>(size));
        return false;
    }
    return true;
}

// The data window's size, false when it is empty or too large for an int.
bool windowSize(const Imath::Box2i& window, int& width, int& height) {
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
    if (display != data && windowSize(display, width, height)) {
        h.Crop[0] = display.min.x;
        h.Crop[1] = display.max.x + 1;
        h.Crop[2] = display.min.y;
        h.Crop[3] = display.max.y + 1;
        h.flags |= kHdrCrop;
    }
    const float screenWidth = in.screenWindowWidth();
    if (screenWidth > 0 && std::fabs(screenWidth - 1.0f) > 1e-6f && std::isfinite(screenWidth)) {
        h.XAngle = static_cast<float>(std::atan(screenWidth / 2.0) * 360.0 / std::numbers::pi);
        h.flags |= kHdrXAngle;
    }
    if (Imf::hasCapDate(in)) {
        setHeaderText(h.CapDate, Imf::capDate(in).c_str());
        h.flags |= kHdrCapDate;
    }
    if (Imf::hasUtcOffset(in)) {
        h.utcOffset = -Imf::utcOffset(in) / 3600.0f;
        h.flags |= kHdrUtcOffset;
    }
    if (Imf::hasLongitude(in)) {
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
    info.header = ImageHeader();
    readAttributes(header, info.header, type);
    info.type = internPixelType(type);
    return true;
}

bool sameSize(const std::string& path, const Imath::Box2i& window, const Image& image) {
    int width = 0, height = 0;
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
    std::vector<Imf::Rgba> band(static_cast<size_t>(width) * kBandRows);
    for (int y0 = 0; y0 < image.height; y0 += kBandRows) {
        const int rows = std::min(kBandRows, image.height - y0);
        const intptr_t origin = -(intptr_t{window.min.x} + (intptr_t{window.min.y} + y0) * width);
        file.setFrameBuffer(band.data() + origin, 1, static_cast<size_t>(width));
        file.readPixels(window.min.y + y0, window.min.y + y0 + rows - 1);
        for (int r = 0; r < rows; ++r) {
            const Imf::Rgba* in = &band[static_cast<size_t>(r) * width];
            float* out = image.floatRow(y0 + r);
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
