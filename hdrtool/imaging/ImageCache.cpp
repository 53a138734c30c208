#include "ImageCache.h"

#include "ImageReaders.h"
#include "JpegReader.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <list>
#include <new>
#include <vector>

namespace lumenforge {

namespace {

// Whatever the budget, an image of up to this many decoded bytes may be
// loaded: the budget bounds what the cache keeps, not what a camera file may
// hold (a 45-megapixel exposure alone is 136 MB of 8-bit RGB).
constexpr uint64_t kMinDecodeLimit = uint64_t{1} << 30;

size_t budget = size_t{100} << 20;
// Bytes of decoded pixels alive, whether the cache or its callers hold them.
size_t liveBytes = 0;
// The pixel memory of the last image that died, kept for the next one of the
// same size: a camera image is tens of megabytes, and fresh memory costs a
// page fault per page on its first touch.
std::vector<uint8_t> spare;

// Destroys a decoded image once nobody holds it, keeping its memory as the
// spare.
struct ImageRecycler {
    void operator()(Image* image) const {
        liveBytes -= image->pixels.size();
        spare = std::move(image->pixels);
        delete image;
    }
};

// Pixels the cache holds for one open image.
struct HeldPixels {
    std::shared_ptr<const Image> image;
    std::list<HeldPixels*>::iterator position;

    void drop();
};

// Held pixels of every open image, the most recently loaded first.
std::list<HeldPixels*> recentlyUsed;

void HeldPixels::drop() {
    if (!image)
        return;
    image.reset();
    recentlyUsed.erase(position);
}

// Drops the least recently loaded pixels while the decoded pixels alive, and
// `coming` more, exceed the budget. Pixels that callers still hold count too,
// so the cache keeps nothing of its own while they fill the budget.
void trimToBudget(size_t coming = 0) {
    while (liveBytes + coming > budget && !recentlyUsed.empty())
        recentlyUsed.back()->drop();
}

uint64_t decodeLimit() {
    return std::max<uint64_t>(budget, kMinDecodeLimit);
}

// Reports and returns false when an image of info's size may not be decoded.
bool withinDecodeLimit(const std::string& path, const ImageInfo& info) {
    const uint64_t bytes = decodedBytes(info.width, info.height, *info.type);
    if (bytes == 0) {
        reportReadErrorf(path, ReadError::Format, "image size %dx%d", info.width, info.height);
        return false;
    }
    if (bytes > decodeLimit()) {
        reportReadErrorf(path, ReadError::Memory,
                         "%dx%d image needs %" PRIu64 " MB, more than the %" PRIu64 " MB allowed",
                         info.width, info.height, bytes >> 20, decodeLimit() >> 20);
        return false;
    }
    return true;
}

} // namespace

// A closed image has no reader; its record stays empty.
struct CachedImage::State {
    std::string path;
    const ImageReader* reader = nullptr;
    ImageInfo info;
    PhotoRecord record;
    HeldPixels held;
    // A progressive JPEG's baseline copy, made at the first load: decoded
    // instead of the file from then on, and streamed by the merge.
    JpegBaselineCopyPtr jpegCopy;
    bool jpegCopyTried = false;
};

void setCacheBudget(size_t bytes) {
    budget = bytes;
    trimToBudget();
}

size_t cacheBudget() {
    return budget;
}

CachedImage::CachedImage() : m_state(std::make_unique<State>()) {}

CachedImage::~CachedImage() {
    release();
}

bool CachedImage::open(const std::string& path) {
    release();
    const ImageReader* reader = findImageReader(path);
    if (!reader)
        return false;
    ImageInfo info;
    if (!reader->readHeader(path, info) || !withinDecodeLimit(path, info))
        return false;
    m_state->path = path;
    m_state->reader = reader;
    m_state->info = info;
    m_state->record = PhotoRecord::fromHeader(info.header, path);
    return true;
}

bool CachedImage::isOpen() const {
    return m_state->reader != nullptr;
}

void CachedImage::release() {
    m_state->held.drop();
    *m_state = State();
}

const std::string& CachedImage::path() const {
    return m_state->path;
}

int CachedImage::width() const {
    return m_state->info.width;
}

int CachedImage::height() const {
    return m_state->info.height;
}

const PixelType* CachedImage::pixelType() const {
    return m_state->info.type;
}

PhotoRecord& CachedImage::record() {
    return m_state->record;
}

const PhotoRecord& CachedImage::record() const {
    return m_state->record;
}

std::shared_ptr<const Image> CachedImage::loadPixels() {
    State& s = *m_state;
    if (!s.reader)
        return nullptr;
    if (s.held.image) {
        recentlyUsed.splice(recentlyUsed.begin(), recentlyUsed, s.held.position);
        return s.held.image;
    }
    // The budget may have shrunk since the file was opened.
    if (!withinDecodeLimit(s.path, s.info))
        return nullptr;
    const bool jpeg = std::strcmp(s.reader->name, "JPEG") == 0;
    if (jpeg && !s.jpegCopyTried) {
        // Before the pixels are allocated: the copy holds every coefficient
        // of the image while it is made.
        s.jpegCopyTried = true;
        s.jpegCopy = makeJpegBaselineCopy(s.path, s.info.width, s.info.height);
    }
    // Room first: pixels the cache would drop for this image anyway give their
    // memory to it (as the spare) instead of adding to it.
    const uint64_t needed = decodedBytes(s.info.width, s.info.height, *s.info.type);
    trimToBudget(static_cast<size_t>(needed));
    // Only the JPEG reader is known to write every byte of the image it gets;
    // the others get the spare's memory cleared.
    const bool clearReused = !jpeg && spare.size() == needed;
    std::shared_ptr<Image> image;
    try {
        image = std::shared_ptr<Image>(new Image, ImageRecycler());
        const bool allocated =
            image->allocateReusing(s.info.width, s.info.height, *s.info.type, spare);
        if (allocated && clearReused)
            std::memset(image->pixels.data(), 0, image->pixels.size());
        liveBytes += image->pixels.size();
        if (!allocated) {
            reportReadErrorf(s.path, ReadError::Memory, "cannot hold a %dx%d image", s.info.width,
                             s.info.height);
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        reportReadErrorf(s.path, ReadError::Memory, "cannot allocate a %dx%d image", s.info.width,
                         s.info.height);
        return nullptr;
    }
    const bool decoded = s.jpegCopy ? readJpegCopyPixels(*s.jpegCopy, s.path, *image)
                                    : s.reader->readPixels(s.path, s.info, *image);
    if (!decoded)
        return nullptr;
    std::shared_ptr<const Image> result = std::move(image);
    if (result->pixels.size() <= budget) {
        s.held.image = result;
        recentlyUsed.push_front(&s.held);
        s.held.position = recentlyUsed.begin();
    }
    trimToBudget();
    return result;
}

const JpegBaselineCopy* CachedImage::jpegBaselineCopy() const {
    return m_state->jpegCopy.get();
}

const char* CachedImage::readerName() const {
    return m_state->reader ? m_state->reader->name : "";
}

void dropCachedPixels() {
    while (!recentlyUsed.empty())
        recentlyUsed.back()->drop();
    std::vector<uint8_t>().swap(spare);
}

} // namespace lumenforge
