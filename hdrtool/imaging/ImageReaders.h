#pragma once
// The image readers and how a path picks one: by the extension after the last
// '.' of its last component, compared without regard to case. Each reader
// reads a file's header without its pixels, then decodes the pixels on demand.
// Single-threaded.

#include "ImageHeader.h"
#include "ImageRecord.h"
#include "PixelType.h"

#include <cstdint>
#include <string>

namespace lumenforge {

// What a reader learns from a file's header.
struct ImageInfo {
    int width = 0;
    int height = 0;
    // The file's own pixel layout: one of the library's descriptors, or an
    // interned one (internPixelType) for other primaries. Never freed.
    const PixelType* type = nullptr;
    ImageHeader header;
};

struct ImageReader {
    const char* name;
    const char* const* extensions; // lower case, null-terminated
    // Fills info from the file's header. False after a report.
    bool (*readHeader)(const std::string& path, ImageInfo& info);
    // Decodes the whole image into image, which comes allocated for info's
    // width, height and type. False after a report; image is then undefined.
    bool (*readPixels)(const std::string& path, const ImageInfo& info, Image& image);
};

// The reader for path's extension, null when none matches.
const ImageReader* findImageReader(const std::string& path);

// The classes of read failures, each with the message kind it is reported as.
enum class ReadError {
    Unsupported, // "Unsupported feature", parameter
    Truncated,   // "Truncated file", data
    Format,      // "Format error", data
    Read,        // "Read error", system
    Memory,      // "Out of memory", memory
    Unknown,     // "Unknown error", parameter
};

const char* readErrorClass(ReadError error);
int readErrorKind(ReadError error);

// Reports "<path>: <class>: <detail>" with the class's kind.
void reportReadError(const std::string& path, ReadError error, const char* detail);
void reportReadErrorf(const std::string& path, ReadError error, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The library's descriptor equal to type in every field, otherwise a copy kept
// for the rest of the run (the same copy for equal types).
const PixelType* internPixelType(const PixelType& type);

// The size in bytes of the file at path, -1 when it cannot be told.
int64_t fileSize(const std::string& path);

// Decoded size in bytes of a width x height image of type; 0 when a side is
// not positive.
uint64_t decodedBytes(int width, int height, const PixelType& type);

} // namespace lumenforge
