/*
 * Reads TIFF tag directories either from memory the caller holds or from a file that openFile maps
 * as an anonymous private image and fills lazily in 64 KiB blocks. A placement (placeAtIfd0 or
 * placeAtDirectory) reads the byte order and bounds the directory's entries. nextTag then steps
 * through those entries, and the value getters read the current one through currentValues, which
 * bounds-checks the values and loads them. All reads go through m_data and m_size and use
 * m_bigEndian, so a successful placement must come before nextTag, and nextTag before any value is
 * read.
 */
#include "TiffTagReader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenforge {

namespace {

// Header: two byte-order bytes, the number 42, then the 32-bit offset of IFD0.
constexpr uint64_t kHeaderBytes = 8;
// Entry layout: tag (2 bytes), type (2), count (4), then the value or its offset (4).
constexpr uint64_t kEntryBytes = 12;
// The unit in which openFile reads the parts of a file that the reader visits.
constexpr uint64_t kBlockBytes = 64 * 1024;

// Bytes of one value of a classic TIFF type; 0 for types this reader does not
// know, which makes their entries unreadable.
uint64_t typeBytes(uint16_t type) {
    switch (type) {
    case kTiffByte:
    case kTiffAscii:
    case kTiffSByte:
    case kTiffUndefined:
        return 1;
    case kTiffShort:
    case kTiffSShort:
        return 2;
    case kTiffLong:
    case kTiffSLong:
    case kTiffFloat:
    // An IFD value is a 32-bit offset, read like a LONG.
    case kTiffIfd:
        return 4;
    case kTiffRational:
    case kTiffSRational:
    case kTiffDouble:
        return 8;
    default:
        return 0;
    }
}

} // namespace

// Null data gets size 0, so that later offset checks against m_size cannot pass for a missing
// buffer.
TiffTagReader::TiffTagReader(const uint8_t* data, size_t size)
    : m_data(data), m_size(data ? size : 0) {}

TiffTagReader::~TiffTagReader() {
    // For a reader over memory m_image is null and m_fd is -1, so nothing is released.
    closeFile();
}

void TiffTagReader::closeFile() {
    // The mapping was made with the file's size, which openFile also stored in m_size.
    if (m_image)
        ::munmap(m_image, m_size);
    if (m_fd >= 0)
        ::close(m_fd);
    m_image = nullptr;
    m_fd = -1;
    // Block flags are dropped so that a later openFile starts with every block unread.
    m_loaded.clear();
}

bool TiffTagReader::openFile(const char* path) {
    if (m_image)
        closeFile();
    // Any memory the reader was built over is dropped too; on any failure below the reader stays
    // empty.
    m_data = nullptr;
    m_size = 0;
    m_entryCount = 0;
    m_hasCurrent = false;
    if (!path)
        return false;

    // Non-blocking, so that a FIFO or device given as a path cannot hang the
    // open; only regular files are read.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<uint64_t>(info.st_size) > kMaxFileBytes) {
        ::close(fd);
        return false;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    // An anonymous mapping, not a mapping of the file: load copies blocks in with pread, so
    // PROT_WRITE is needed, and with MAP_NORESERVE only the pages of blocks that were read take
    // memory, while the rest read as zeros.
    void* image = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (image == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_image = static_cast<uint8_t*>(image);
    // One flag per block, rounded up: a 100000-byte file has (100000 + 65535) / 65536 = 2 blocks.
    m_loaded.assign(static_cast<size_t>((size + kBlockBytes - 1) / kBlockBytes), false);
    m_data = m_image;
    m_size = size;
    return true;
}

void TiffTagReader::load(uint64_t offset, uint64_t bytes) const {
    if (!m_image || bytes == 0 || offset >= m_size)
        return;
    // Clipped to the data without forming offset + bytes, which could overflow: size 100, offset
    // 90, bytes 50 gives end 100.
    const uint64_t end = bytes > m_size - offset ? m_size : offset + bytes;
    // Covers every block that overlaps [offset, end): offset 65530 with 10 bytes touches blocks 0
    // and 1.
    for (uint64_t block = offset / kBlockBytes; block * kBlockBytes < end; ++block) {
        if (m_loaded[block])
            continue;
        // Marked before reading, so a block whose read fails is never retried and its unread bytes
        // stay zero.
        m_loaded[block] = true;
        const uint64_t start = block * kBlockBytes;
        // The last block of the file may be shorter than kBlockBytes.
        const uint64_t length = std::min<uint64_t>(kBlockBytes, m_size - start);
        uint64_t got = 0;
        while (got < length) {
            const ssize_t n =
                ::pread(m_fd, m_image + start + got, length - got, static_cast<off_t>(start + got));
            // A read interrupted by a signal is retried rather than taken as the end.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // unreadable or shrunk: the rest stays zero
            got += static_cast<uint64_t>(n);
        }
    }
}

// Every placement runs this, so m_bigEndian is always set before a directory is read.
bool TiffTagReader::readByteOrder() {
    if (!m_data || m_size < kHeaderBytes)
        return false;
    load(0, kHeaderBytes);
    if (m_data[0] == 'I' && m_data[1] == 'I')
        m_bigEndian = false;
    else if (m_data[0] == 'M' && m_data[1] == 'M')
        m_bigEndian = true;
    else
        return false;
    // The 42 is read in the byte order just chosen.
    return read16(2) == 42;
}

// Neither read16 nor read32 checks bounds: each caller has first checked that the bytes lie within
// m_size and has loaded them.
uint16_t TiffTagReader::read16(uint64_t offset) const {
    const uint8_t* p = m_data + offset;
    return m_bigEndian ? uint16_t((p[0] << 8) | p[1]) : uint16_t((p[1] << 8) | p[0]);
}

uint32_t TiffTagReader::read32(uint64_t offset) const {
    const uint8_t* p = m_data + offset;
    if (m_bigEndian)
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// State is cleared first, so a failure leaves no directory placed.
bool TiffTagReader::placeAtIfd0() {
    m_entryCount = 0;
    m_hasCurrent = false;
    if (!readByteOrder())
        return false;
    return placeAtDirectory(read32(4));
}

bool TiffTagReader::placeAtDirectory(uint64_t offset) {
    m_entryCount = 0;
    m_nextEntry = 0;
    m_hasCurrent = false;
    if (!readByteOrder())
        return false;
    // A directory inside the header, or one whose entry count lies past the
    // end, is no directory.
    if (offset < kHeaderBytes || offset > m_size || m_size - offset < 2)
        return false;
    load(offset, 2);
    uint64_t declared = read16(offset);
    // Only whole entries that fit are used: with size 100 and offset 60 that is (100 - 60 - 2) /
    // 12 = 3, even when 10 are declared.
    uint64_t fitting = (m_size - offset - 2) / kEntryBytes;
    m_entries = offset + 2;
    m_entryCount = static_cast<uint32_t>(declared < fitting ? declared : fitting);
    // The whole directory is loaded at once, so that nextTag's reads find their bytes in memory.
    load(m_entries, uint64_t(m_entryCount) * kEntryBytes);
    return true;
}

// A caller that loops until 0 also stops at an entry whose tag number is 0.
uint16_t TiffTagReader::nextTag() {
    if (m_nextEntry >= m_entryCount) {
        m_hasCurrent = false;
        return 0;
    }
    m_current = m_entries + uint64_t(m_nextEntry) * kEntryBytes;
    ++m_nextEntry;
    m_hasCurrent = true;
    return read16(m_current);
}

// TIFF stores values of up to 4 bytes inside the entry itself; larger ones lie at the offset held
// there. Three SHORTs take 6 bytes, so their offset is read.
bool TiffTagReader::currentValues(Span& span) const {
    if (!m_hasCurrent)
        return false;
    span.type = read16(m_current + 2);
    span.count = read32(m_current + 4);
    uint64_t bytes = typeBytes(span.type) * span.count;
    // Zero for an unknown type or a count of 0.
    if (bytes == 0)
        return false;
    if (bytes <= 4) {
        span.offset = m_current + 8;
        return true;
    }
    span.offset = read32(m_current + 8);
    // Checked without forming offset + bytes, which could overflow.
    if (span.offset > m_size || bytes > m_size - span.offset)
        return false;
    // Inline values were already loaded with the directory; only outside values need loading here.
    load(span.offset, bytes);
    return true;
}

// The index is not checked here: callers pass an index below the span's count, whose bytes
// currentValues has checked.
bool TiffTagReader::rationalAt(const Span& span, uint32_t index, double& value) const {
    uint64_t at = span.offset + uint64_t(index) * 8;
    uint32_t num = read32(at);
    uint32_t den = read32(at + 4);
    if (den == 0)
        return false;
    if (span.type == kTiffSRational)
        value = double(int32_t(num)) / double(int32_t(den));
    else
        value = double(num) / double(den);
    return true;
}

bool TiffTagReader::intValue(int64_t& value) const {
    Span span;
    if (!currentValues(span))
        return false;
    switch (span.type) {
    case kTiffByte:
        value = m_data[span.offset];
        return true;
    case kTiffSByte:
        value = int8_t(m_data[span.offset]);
        return true;
    case kTiffShort:
        value = read16(span.offset);
        return true;
    case kTiffSShort:
        value = int16_t(read16(span.offset));
        return true;
    case kTiffLong:
    case kTiffIfd:
        value = read32(span.offset);
        return true;
    case kTiffSLong:
        value = int32_t(read32(span.offset));
        return true;
    default:
        return false;
    }
}

// Types that intValue also rejects, such as ascii or undefined, fail here too.
bool TiffTagReader::realValue(double& value) const {
    Span span;
    if (!currentValues(span))
        return false;
    double v = 0;
    switch (span.type) {
    case kTiffRational:
    case kTiffSRational:
        if (!rationalAt(span, 0, v))
            return false;
        break;
    case kTiffFloat: {
        uint32_t bits = read32(span.offset);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        v = f;
        break;
    }
    case kTiffDouble: {
        // The double's two 32-bit halves are joined in file order: in big-endian data the high
        // half comes first.
        uint64_t bits = m_bigEndian
                            ? (uint64_t(read32(span.offset)) << 32) | read32(span.offset + 4)
                            : (uint64_t(read32(span.offset + 4)) << 32) | read32(span.offset);
        std::memcpy(&v, &bits, sizeof v);
        break;
    }
    default: {
        int64_t i;
        if (!intValue(i))
            return false;
        v = double(i);
        break;
    }
    }
    // Rejects NaN and infinity from float and double values as well as from rationals.
    if (!std::isfinite(v))
        return false;
    value = v;
    return true;
}

size_t TiffTagReader::shortValues(uint16_t* out, size_t maxCount) const {
    Span span;
    if (!out || !currentValues(span) || span.type != kTiffShort)
        return 0;
    // maxCount 0 delivers nothing and returns 0, leaving out untouched.
    size_t n = span.count < maxCount ? span.count : maxCount;
    for (size_t i = 0; i < n; ++i)
        out[i] = read16(span.offset + 2 * i);
    return n;
}

size_t TiffTagReader::longValues(uint32_t* out, size_t maxCount) const {
    Span span;
    if (!out || !currentValues(span) || span.type != kTiffLong)
        return 0;
    size_t n = span.count < maxCount ? span.count : maxCount;
    for (size_t i = 0; i < n; ++i)
        out[i] = read32(span.offset + 4 * i);
    return n;
}

namespace {

// Shared by both rational kinds: all values are converted first, so that a
// zero denominator anywhere leaves out untouched.
template <typename Convert>
size_t deliverRationals(uint32_t count, float* out, size_t maxCount, Convert convert) {
    // convert runs twice per value; only the first pass decides whether anything is written.
    size_t n = count < maxCount ? count : maxCount;
    for (size_t i = 0; i < n; ++i) {
        double v;
        if (!convert(uint32_t(i), v))
            return 0;
    }
    for (size_t i = 0; i < n; ++i) {
        double v = 0;
        convert(uint32_t(i), v);
        out[i] = float(v);
    }
    return n;
}

} // namespace

size_t TiffTagReader::rationalValues(float* out, size_t maxCount) const {
    Span span;
    if (!out || !currentValues(span) || span.type != kTiffRational)
        return 0;
    return deliverRationals(span.count, out, maxCount,
                            [&](uint32_t i, double& v) { return rationalAt(span, i, v); });
}

size_t TiffTagReader::srationalValues(float* out, size_t maxCount) const {
    Span span;
    if (!out || !currentValues(span) || span.type != kTiffSRational)
        return 0;
    return deliverRationals(span.count, out, maxCount,
                            [&](uint32_t i, double& v) { return rationalAt(span, i, v); });
}

bool TiffTagReader::asciiValue(char* text, size_t length) const {
    Span span;
    if (!text || length == 0 || !currentValues(span) || span.type != kTiffAscii)
        return false;
    // The file's bytes are copied as they are, a stored NUL included. Count 6 with length 4 gives
    // the first 3 bytes and a NUL.
    size_t n = span.count < length - 1 ? span.count : length - 1;
    if (n)
        std::memcpy(text, m_data + span.offset, n);
    text[n] = '\0';
    return true;
}

// Works in place: "  a\tb \n" becomes "a?b", because the inner tab (byte 9) is replaced while the
// outer blanks are dropped.
bool TiffTagReader::cleanText(char* text) {
    if (!text)
        return false;
    auto isBlank = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    size_t begin = 0;
    while (text[begin] && isBlank(static_cast<unsigned char>(text[begin])))
        ++begin;
    size_t end = begin + std::strlen(text + begin);
    while (end > begin && isBlank(static_cast<unsigned char>(text[end - 1])))
        --end;
    size_t n = 0;
    for (size_t i = begin; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        text[n++] = (c < 32 || c > 126) ? '?' : char(c);
    }
    text[n] = '\0';
    return n > 0;
}

} // namespace lumenforge
