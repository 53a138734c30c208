#pragma once
// The image cache: every opened input is a CachedImage with its PhotoRecord.
// Its pixels are decoded on demand at full size and kept while the process-wide
// memory budget allows; pixels dropped under the budget are decoded again on
// the next load. Single-threaded, like the whole tool.

#include "ImageRecord.h"
#include "PhotoRecord.h"

#include <cstddef>
#include <memory>
#include <string>

namespace lumenforge {

struct JpegBaselineCopy;

// Budget in bytes for decoded pixels held by the cache (the driver's "-m");
// 100 MB until set. Pixels that callers still hold count against it: the cache
// keeps only what fits beside them.
void setCacheBudget(size_t bytes);
size_t cacheBudget();

// Drops every decoded image the cache holds (what callers hold stays theirs)
// and the memory kept for reuse by the next one.
void dropCachedPixels();

class CachedImage {
public:
    CachedImage();
    ~CachedImage();
    CachedImage(const CachedImage&) = delete;
    CachedImage& operator=(const CachedImage&) = delete;

    // Opens path with the reader its extension selects (compared without
    // regard to case) and reads its header, not its pixels. On failure returns
    // false; a reader that recognised the file has reported
    // "%s: %s: %s" (path, error class, detail) by then. A file whose decoded
    // size exceeds the larger of the budget and 1 GiB is refused as "Out of
    // memory"; one whose header promises more than its data can hold as
    // "Truncated file". Opening releases what the object held before.
    bool open(const std::string& path);
    bool isOpen() const;
    // Closes the file and drops its cached pixels. Safe to call twice.
    void release();

    const std::string& path() const;
    int width() const;
    int height() const;
    // The file's own pixel layout (kPixelRGB24 for an 8-bit RGB JPEG).
    const PixelType* pixelType() const;
    // The name of the reader that opened the file ("JPEG", "TIFF", ...), empty
    // when nothing is open.
    const char* readerName() const;
    // For a progressive JPEG, its baseline copy (JpegReader.h) once the first
    // load has made one; null otherwise. Lives until the image is released.
    const JpegBaselineCopy* jpegBaselineCopy() const;

    PhotoRecord& record();
    const PhotoRecord& record() const;

    // The whole image at full size in its file's pixel layout, rows top to
    // bottom. Null, after a report, when the file cannot be decoded. The
    // caller may keep the pointer as long as it likes; the cache shares it.
    // The cache keeps the most recently loaded pixels of all open images
    // within the budget (an image larger than the budget is not kept) and
    // decodes dropped ones again on the next load.
    std::shared_ptr<const Image> loadPixels();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace lumenforge
