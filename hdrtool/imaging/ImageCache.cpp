#include "ImageCache.h"

#include "ImageReaders.h"

#include <algorithm>
#include <cinttypes>
#include <list>
#include <new>

namespace lumenforge {

namespace {

// Whatever the budget, an image of up to this many decoded bytes may be
// loaded: the budget bounds what the cache keeps, not what a camera file may
// hold (a 45-megapixel exposure alone is 136 MB of 8-bit RGB).
constexpr uint64_t kMinDecodeLimit = uint64_t{1} << 30;

size_t budget = size_t{100} << 20;
size_t heldBytes = 0;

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
    heldBytes -= image->pixels.size();
    image.reset();
    recentlyUsed.erase(position);
}

void trimToBudget() {
    while (heldBytes > budget && !recentlyUsed.empty())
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
    auto image = std::make_shared<Image>();
    try {
        if (!image->allocate(s.info.width, s.info.height, *s.info.type)) {
            reportReadErrorf(s.path, ReadError::Memory, "cannot hold a %dx%d image", s.info.width,
                             s.info.height);
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        reportReadErrorf(s.path, ReadError::Memory, "cannot allocate a %dx%d image", s.info.width,
                         s.info.height);
        return nullptr;
    }
    if (!s.reader->readPixels(s.path, s.info, *image))
        return nullptr;
    std::shared_ptr<const Image> result = std::move(image);
    const size_t bytes = result->pixels.size();
    if (bytes <= budget) {
        s.held.image = result;
        heldBytes += bytes;
        recentlyUsed.push_front(&s.held);
        s.held.position = recentlyUsed.begin();
        trimToBudget();
    }
    return result;
}

} // namespace lumenforge
