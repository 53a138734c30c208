/*
 * Builds TIFF/EXIF structures in memory and writes them into JPEG and TIFF test files. Each add
 * call stores an entry with its value already encoded in the writer's byte order; bytes() then
 * lays out the header, any leading data, IFD0, the EXIF directory and the out-of-line values,
 * working out every offset before it writes anything. cameraExif and makeExifApp1Payload produce
 * camera-style APP1 payloads, which writeJpegWithExif passes to libjpeg as markers.
 * writeTiffWithExif copies a writer, adds the image structure tags and stores the pixels as
 * leading data at offset 8.
 */
#include "ExifWriter.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include <jpeglib.h>

namespace lumenforge {

namespace {

// These are the TIFF field type codes, written into each entry's type field.
constexpr uint16_t kTypeAscii = 2, kTypeShort = 3, kTypeLong = 4, kTypeRational = 5,
                   kTypeSRational = 10, kTypeFloat = 11, kTypeDouble = 12;
constexpr uint16_t kExifPointerTag = 34665;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // release() hands the handle to fclose so FilePtr does not close it again. The fclose result
    // is checked because buffered data can still fail to write at close.
    return std::fclose(file.release()) == 0 && ok;
}

} // namespace

ExifWriter::ExifWriter(ByteOrder order) : m_order(order) {}

void ExifWriter::put16(std::vector<uint8_t>& out, uint16_t v) const {
    if (m_order == ByteOrder::kBigEndian) {
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    } else {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
}

// The 32-bit value is written as two put16 halves whose order follows m_order, so 0x11223344 comes
// out as 44 33 22 11 in little-endian order and 11 22 33 44 in big-endian order.
void ExifWriter::put32(std::vector<uint8_t>& out, uint32_t v) const {
    if (m_order == ByteOrder::kBigEndian) {
        put16(out, uint16_t(v >> 16));
        put16(out, uint16_t(v));
    } else {
        put16(out, uint16_t(v));
        put16(out, uint16_t(v >> 16));
    }
}

ExifWriter& ExifWriter::add(ExifDirectory dir, uint16_t tag, uint16_t type, uint32_t count,
                            std::vector<uint8_t> value) {
    // Any directory other than kIfd0 goes to the EXIF list.
    auto& entries = dir == ExifDirectory::kIfd0 ? m_ifd0 : m_exif;
    // rawField stays 0 and is ignored while value is non-empty. An empty value, such as addShorts
    // with no values, writes count 0 and a zero value field.
    entries.push_back(Entry{tag, type, count, std::move(value), 0});
    return *this;
}

ExifWriter& ExifWriter::addAscii(ExifDirectory dir, uint16_t tag, const std::string& text) {
    std::vector<uint8_t> v(text.begin(), text.end());
    v.push_back(0);
    // The count includes the NUL, so "hi" gives count 3 and fits inline.
    uint32_t count = uint32_t(v.size());
    return add(dir, tag, kTypeAscii, count, std::move(v));
}

ExifWriter& ExifWriter::addShorts(ExifDirectory dir, uint16_t tag,
                                  const std::vector<uint16_t>& values) {
    std::vector<uint8_t> v;
    for (uint16_t s : values)
        put16(v, s);
    // The count is the number of shorts, not bytes. Three shorts take 6 bytes and so are stored
    // out of line.
    return add(dir, tag, kTypeShort, uint32_t(values.size()), std::move(v));
}

ExifWriter& ExifWriter::addShort(ExifDirectory dir, uint16_t tag, uint16_t value) {
    return addShorts(dir, tag, {value});
}

ExifWriter& ExifWriter::addLong(ExifDirectory dir, uint16_t tag, uint32_t value) {
    std::vector<uint8_t> v;
    put32(v, value);
    return add(dir, tag, kTypeLong, 1, std::move(v));
}

ExifWriter& ExifWriter::addRational(ExifDirectory dir, uint16_t tag, uint32_t num, uint32_t den) {
    std::vector<uint8_t> v;
    put32(v, num);
    put32(v, den);
    return add(dir, tag, kTypeRational, 1, std::move(v));
}

ExifWriter& ExifWriter::addSRational(ExifDirectory dir, uint16_t tag, int32_t num, int32_t den) {
    std::vector<uint8_t> v;
    // Negative numbers keep their two's complement bits through the unsigned cast.
    put32(v, uint32_t(num));
    put32(v, uint32_t(den));
    return add(dir, tag, kTypeSRational, 1, std::move(v));
}

ExifWriter& ExifWriter::addFloat(ExifDirectory dir, uint16_t tag, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::vector<uint8_t> v;
    put32(v, bits);
    return add(dir, tag, kTypeFloat, 1, std::move(v));
}

ExifWriter& ExifWriter::addDouble(ExifDirectory dir, uint16_t tag, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::vector<uint8_t> v;
    // The 64-bit pattern is split into halves, high half first for big-endian, so all 8 bytes
    // follow the file's byte order.
    if (m_order == ByteOrder::kBigEndian) {
        put32(v, uint32_t(bits >> 32));
        put32(v, uint32_t(bits));
    } else {
        put32(v, uint32_t(bits));
        put32(v, uint32_t(bits >> 32));
    }
    return add(dir, tag, kTypeDouble, 1, std::move(v));
}

ExifWriter& ExifWriter::addRawEntry(ExifDirectory dir, uint16_t tag, uint16_t type, uint32_t count,
                                    uint32_t valueField) {
    auto& entries = dir == ExifDirectory::kIfd0 ? m_ifd0 : m_exif;
    // The value stays empty, so writeDirectory emits valueField verbatim as an inline value or as
    // an offset to anywhere.
    entries.push_back(Entry{tag, type, count, {}, valueField});
    return *this;
}

ExifWriter& ExifWriter::sortTags() {
    auto byTag = [](const Entry& a, const Entry& b) { return a.tag < b.tag; };
    // stable_sort keeps entries with equal tags in the order they were added.
    std::stable_sort(m_ifd0.begin(), m_ifd0.end(), byTag);
    std::stable_sort(m_exif.begin(), m_exif.end(), byTag);
    return *this;
}

ExifWriter& ExifWriter::setLeadingData(std::vector<uint8_t> data) {
    m_leading = std::move(data);
    return *this;
}

std::vector<uint8_t> ExifWriter::bytes() const {
    // Rounds up to an even size, for example 5 to 6, so every later offset stays word-aligned.
    auto even = [](size_t n) { return n + (n & 1); };
    // A directory is a 2-byte count, 12 bytes per entry and a 4-byte next-directory offset, so 3
    // entries take 42 bytes.
    auto dirBytes = [](size_t entries) { return 2 + 12 * entries + 4; };

    std::vector<const Entry*> ifd0;
    Entry pointer{kExifPointerTag, kTypeLong, 1, {}, 0};
    // With no EXIF entries, no pointer is added to IFD0.
    bool pointerPlaced = m_exif.empty();
    for (const Entry& e : m_ifd0) {
        // The pointer goes before the first entry found with a higher tag. The result is only in
        // tag order if m_ifd0 is sorted.
        if (!pointerPlaced && e.tag > kExifPointerTag) {
            ifd0.push_back(&pointer);
            pointerPlaced = true;
        }
        ifd0.push_back(&e);
    }
    if (!pointerPlaced)
        ifd0.push_back(&pointer);

    // Six bytes of leading data put IFD0 at 8 + 6 = 14, and seven bytes put it at 8 + 8 = 16.
    const size_t ifd0Offset = 8 + even(m_leading.size());
    const size_t exifOffset = ifd0Offset + dirBytes(ifd0.size());
    size_t valuesOffset = exifOffset + (m_exif.empty() ? 0 : dirBytes(m_exif.size()));
    // The pointer entry is set after its address is queued but before writeDirectory reads it.
    pointer.rawField = uint32_t(exifOffset);

    std::vector<uint8_t> out;
    out.push_back(m_order == ByteOrder::kBigEndian ? 'M' : 'I');
    out.push_back(out.back());
    put16(out, 42);
    put32(out, uint32_t(ifd0Offset));
    out.insert(out.end(), m_leading.begin(), m_leading.end());
    // Adds a zero pad byte after odd-sized leading data.
    out.resize(ifd0Offset, 0);

    std::vector<uint8_t> values;
    auto writeDirectory = [&](const std::vector<const Entry*>& entries) {
        put16(out, uint16_t(entries.size()));
        for (const Entry* e : entries) {
            put16(out, e->tag);
            put16(out, e->type);
            put32(out, e->count);
            if (e->value.empty()) {
                put32(out, e->rawField);
            } else if (e->value.size() <= 4) {
                std::vector<uint8_t> field = e->value;
                field.resize(4, 0);
                out.insert(out.end(), field.begin(), field.end());
            } else {
                // The offset is valid because the directories end exactly at valuesOffset, and the
                // values block is appended right after them.
                put32(out, uint32_t(valuesOffset + values.size()));
                values.insert(values.end(), e->value.begin(), e->value.end());
                values.resize(even(values.size()), 0);
            }
        }
        // A zero next-directory offset ends the chain for both directories.
        put32(out, 0);
    };
    writeDirectory(ifd0);
    if (!m_exif.empty()) {
        std::vector<const Entry*> exif;
        for (const Entry& e : m_exif)
            exif.push_back(&e);
        writeDirectory(exif);
    }
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

ExifWriter cameraExif(const CameraSettings& s, ByteOrder order) {
    ExifWriter exif(order);
    // The tags are added in ascending order, so no sort is needed. No IFD0 tag here exceeds 34665,
    // so the pointer is placed last in IFD0.
    exif.addAscii(ExifDirectory::kIfd0, 271, s.make)
        .addAscii(ExifDirectory::kIfd0, 272, s.model)
        .addAscii(ExifDirectory::kIfd0, 306, s.dateTime)
        .addRational(ExifDirectory::kExif, 33434, s.exposureNum, s.exposureDen)
        .addRational(ExifDirectory::kExif, 33437, s.fNumberNum, s.fNumberDen)
        .addShort(ExifDirectory::kExif, 34855, s.iso);
    return exif;
}

std::vector<uint8_t> makeExifApp1Payload(const std::vector<uint8_t>& tiffBytes) {
    // Sized once and filled by copy: growing a six-byte vector by insert trips a false
    // array-bounds warning of GCC 12 at -O3.
    static constexpr uint8_t kHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    // The payload is the 6-byte header followed by the TIFF bytes.
    std::vector<uint8_t> payload(sizeof kHeader + tiffBytes.size());
    std::copy(std::begin(kHeader), std::end(kHeader), payload.begin());
    std::copy(tiffBytes.begin(), tiffBytes.end(), payload.begin() + sizeof kHeader);
    return payload;
}

std::vector<uint8_t> makeExifApp1Payload(const ExifWriter& exif) {
    return makeExifApp1Payload(exif.bytes());
}

namespace {

struct JpegErrorManager {
    // base must stay the first member, because jumpOnError casts cinfo->err, which points at base,
    // back to the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void jumpOnError(j_common_ptr cinfo) {
    // Jumps back to the setjmp in compressJpeg instead of letting libjpeg's default error_exit end
    // the process.
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

void ignoreMessage(j_common_ptr) {}

// Holds no object with a destructor, so libjpeg's error jump skips none.
bool compressJpeg(std::FILE* file, const uint8_t* rgb, int width, int height, int quality,
                  const std::vector<uint8_t>* payloads, size_t payloadCount) {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = jumpOnError;
    err.base.output_message = ignoreMessage;
    // setjmp returns nonzero after an error jump. Destroying the compressor then releases
    // libjpeg's memory.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = FALSE; // camera files open with their EXIF segment
    jpeg_start_compress(&cinfo, TRUE);
    // The markers must be written after jpeg_start_compress and before the first scanline.
    // JPEG_APP0 + 1 is APP1.
    for (size_t i = 0; i < payloadCount; ++i)
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, payloads[i].data(), unsigned(payloads[i].size()));
    const size_t stride = size_t(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

bool writeJpegWithExif(const std::string& path, const std::vector<uint8_t>& rgb, int width,
                       int height, int quality, const std::vector<std::vector<uint8_t>>& payloads) {
    // A 4 by 2 image, for example, needs exactly 24 bytes.
    if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * size_t(height) * 3)
        return false;
    // A marker's 16-bit length field counts its own two bytes, which leaves at most 65533 bytes of
    // payload.
    for (const auto& p : payloads)
        if (p.size() > 65533)
            return false;
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return false;
    bool ok = compressJpeg(file.get(), rgb.data(), width, height, quality, payloads.data(),
                           payloads.size());
    return std::fclose(file.release()) == 0 && ok;
}

bool writeTiffWithExif(const std::string& path, const std::vector<uint8_t>& rgb, int width,
                       int height, const ExifWriter& exif, std::optional<double> stoNits) {
    // The limit leaves room below 2^32 for the directories and values after the pixels, whose
    // offsets are 32-bit.
    if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * size_t(height) * 3 ||
        rgb.size() > 0xFFFF0000u)
        return false;
    const auto dir = ExifDirectory::kIfd0;
    // The writer is copied, so the caller's writer is left unchanged.
    ExifWriter tiff = exif;
    // StripOffsets points at the leading data at offset 8. RowsPerStrip equal to height makes a
    // single strip, and StripByteCounts is the whole pixel buffer.
    tiff.addLong(dir, 256, uint32_t(width))
        .addLong(dir, 257, uint32_t(height))
        .addShorts(dir, 258, {8, 8, 8})
        .addShort(dir, 259, 1) // no compression
        .addShort(dir, 262, 2) // RGB
        .addLong(dir, 273, ExifWriter::kLeadingDataOffset)
        .addShort(dir, 277, 3)
        .addLong(dir, 278, uint32_t(height))
        .addLong(dir, 279, uint32_t(rgb.size()))
        .addShort(dir, 284, 1); // interleaved
    if (stoNits)
        tiff.addDouble(dir, 37439, *stoNits);
    // Sorting is needed because the structure tags are appended after exif's own IFD0 entries.
    tiff.sortTags().setLeadingData(rgb);
    return writeFile(path, tiff.bytes());
}

} // namespace lumenforge
