/*
 * Picks a reader for a path by matching its extension against a fixed table, and gives the shared
 * helpers every reader uses. A read failure's class becomes both its report text and its message
 * kind, so one call both words and files the report. Pixel layouts from headers resolve to a
 * library descriptor or to a single lasting copy per distinct layout, so callers can keep the
 * pointer. File and decoded sizes are worked out here for the callers' limit checks.
 */
#include "ImageReaders.h"

#include "BmpReader.h"
#include "JpegReader.h"
#include "Message.h"
#include "OpenExrReader.h"
#include "RadianceReader.h"
#include "TiffReader.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <sys/stat.h>

namespace lumenforge {

namespace {

constexpr const char* kTiffNames[] = {"tiff", "tif", nullptr};
constexpr const char* kJpegNames[] = {"jpeg", "jpg", "jfif", "jff", "jiff", nullptr};
constexpr const char* kRadianceNames[] = {"radiance", "hdr", "pic", "rgbe", "xyze", nullptr};
constexpr const char* kOpenExrNames[] = {"exr", "ilm", nullptr};
constexpr const char* kBmpNames[] = {"bmp", "rle", nullptr};

// Readers are tried in this order, and the first whose null-terminated list holds the extension
// wins.
const ImageReader kReaders[] = {
    {"TIFF", kTiffNames, readTiffHeader, readTiffPixels},
    {"JPEG", kJpegNames, readJpegHeader, readJpegPixels},
    {"Radiance", kRadianceNames, readRadianceHeader, readRadiancePixels},
    {"OpenEXR", kOpenExrNames, readOpenExrHeader, readOpenExrPixels},
    {"BMP", kBmpNames, readBmpHeader, readBmpPixels},
};

// Only a is folded to lower case, so b must already be lower case: "JPG" matches "jpg". The length
// check comes first, so the loop never reads past b's end.
bool equalNoCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    }
    return true;
}

bool samePixelType(const PixelType& a, const PixelType& b) {
    return a.sampleFormat == b.sampleFormat && a.colourSpace == b.colourSpace &&
           a.gamma == b.gamma && samePrimaries(a, b);
}

} // namespace

const ImageReader* findImageReader(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    // The dot must lie in the last component: for "a.d/photo" the last '.' comes before start, so
    // no reader is chosen. A trailing '.' leaves an empty extension, which matches nothing.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < start)
        return nullptr;
    const std::string extension = path.substr(dot + 1);
    for (const ImageReader& reader : kReaders) {
        for (const char* const* name = reader.extensions; *name; ++name) {
            if (equalNoCase(extension, *name))
                return &reader;
        }
    }
    return nullptr;
}

const char* readErrorClass(ReadError error) {
    switch (error) {
    case ReadError::Unsupported:
        return "Unsupported feature";
    case ReadError::Truncated:
        return "Truncated file";
    case ReadError::Format:
        return "Format error";
    case ReadError::Read:
        return "Read error";
    case ReadError::Memory:
        return "Out of memory";
    case ReadError::Unknown:
        break;
    }
    return "Unknown error";
}

// Unsupported and Unknown both fall through to kMsgParameter.
int readErrorKind(ReadError error) {
    switch (error) {
    case ReadError::Truncated:
    case ReadError::Format:
        return kMsgData;
    case ReadError::Read:
        return kMsgSystem;
    case ReadError::Memory:
        return kMsgMemory;
    case ReadError::Unsupported:
    case ReadError::Unknown:
        break;
    }
    return kMsgParameter;
}

void reportReadError(const std::string& path, ReadError error, const char* detail) {
    LF_REPORTF(readErrorKind(error), "%s: %s: %s", path.c_str(), readErrorClass(error),
               detail ? detail : "");
}

void reportReadErrorf(const std::string& path, ReadError error, const char* format, ...) {
    // A detail longer than 511 characters is cut by vsnprintf and still ends in NUL.
    char detail[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    reportReadError(path, error, detail);
}

// The library descriptors are checked first, so an equal type always resolves to them. Otherwise
// the interned copies are searched in order and a new one is added only when none matches.
const PixelType* internPixelType(const PixelType& type) {
    static const PixelType* const kKnown[] = {&kPixelRGB24,    &kPixelGrey8,    &kPixelRGB48,
                                              &kPixelGrey16,   &kPixelRGBFloat, &kPixelXYZFloat,
                                              &kPixelGreyFloat};
    for (const PixelType* known : kKnown) {
        if (samePixelType(*known, type))
            return known;
    }
    // A deque never moves its elements, so handed-out pointers stay valid.
    static std::deque<PixelType> interned;
    for (const PixelType& t : interned) {
        if (samePixelType(t, type))
            return &t;
    }
    interned.push_back(type);
    return &interned.back();
}

int64_t fileSize(const std::string& path) {
    struct stat st;
    // A path that is not a regular file, such as a directory, counts as unknown size.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

uint64_t decodedBytes(int width, int height, const PixelType& type) {
    if (width <= 0 || height <= 0)
        return 0;
    // The sides are widened before multiplying, so a 50000 x 50000 image at 6 bytes per pixel
    // gives 15000000000 without overflow.
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
           static_cast<uint64_t>(type.bytesPerPixel());
}

} // namespace lumenforge
