#pragma once
// Test helper: writes small TIFF/EXIF structures as bytes, JPEG files that
// carry them in APP1 segments and minimal uncompressed RGB TIFF files, so that
// tests can build synthetic camera exposures in a temporary folder.
//
//   ExifWriter exif = cameraExif({.exposureNum = 1, .exposureDen = 250});
//   writeJpegWithExif(path, rgb, w, h, 90, {makeExifApp1Payload(exif)});
//
// Entries are written in the order they are added, so a test can build
// directories out of tag order; sortTags() orders them as TIFF asks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumenforge {

enum class ByteOrder { kLittleEndian, kBigEndian };

// IFD0, or the EXIF directory that IFD0 points to through tag 34665.
enum class ExifDirectory { kIfd0, kExif };

class ExifWriter {
public:
    explicit ExifWriter(ByteOrder order = ByteOrder::kLittleEndian);

    ByteOrder byteOrder() const { return m_order; }

    // text plus its terminating NUL.
    ExifWriter& addAscii(ExifDirectory dir, uint16_t tag, const std::string& text);
    ExifWriter& addShorts(ExifDirectory dir, uint16_t tag, const std::vector<uint16_t>& values);
    ExifWriter& addShort(ExifDirectory dir, uint16_t tag, uint16_t value);
    ExifWriter& addLong(ExifDirectory dir, uint16_t tag, uint32_t value);
    ExifWriter& addRational(ExifDirectory dir, uint16_t tag, uint32_t num, uint32_t den);
    ExifWriter& addSRational(ExifDirectory dir, uint16_t tag, int32_t num, int32_t den);
    ExifWriter& addFloat(ExifDirectory dir, uint16_t tag, float value);
    ExifWriter& addDouble(ExifDirectory dir, uint16_t tag, double value);
    // An entry written exactly as given: type, count and the 4-byte value
    // field (an inline value or an offset). For damaged structures.
    ExifWriter& addRawEntry(ExifDirectory dir, uint16_t tag, uint16_t type, uint32_t count,
                            uint32_t valueField);

    // Orders the entries of both directories by tag number.
    ExifWriter& sortTags();

    // Bytes stored right after the 8-byte header, at offset 8, before the
    // directories (the pixels of a TIFF file).
    ExifWriter& setLeadingData(std::vector<uint8_t> data);
    static constexpr uint32_t kLeadingDataOffset = 8;

    // The TIFF structure: header, IFD0, the EXIF directory (when it has
    // entries; IFD0 then gets the pointer 34665, placed before its first
    // entry with a higher tag), then the values longer than 4 bytes.
    std::vector<uint8_t> bytes() const;

private:
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        std::vector<uint8_t> value; // in the file's byte order; empty for raw entries
        uint32_t rawField;
    };

    ExifWriter& add(ExifDirectory dir, uint16_t tag, uint16_t type, uint32_t count,
                    std::vector<uint8_t> value);
    void put16(std::vector<uint8_t>& out, uint16_t v) const;
    void put32(std::vector<uint8_t>& out, uint32_t v) const;

    ByteOrder m_order;
    std::vector<Entry> m_ifd0;
    std::vector<Entry> m_exif;
    std::vector<uint8_t> m_leading;
};

// What a plain camera writes for one exposure.
struct CameraSettings {
    uint32_t exposureNum = 1; // ExposureTime in seconds, as a rational
    uint32_t exposureDen = 125;
    uint32_t fNumberNum = 8; // FNumber, as a rational
    uint32_t fNumberDen = 1;
    uint16_t iso = 100;
    std::string make = "TESTMAKER";
    std::string model = "TestCam 1";
    std::string dateTime = "2024:05:01 12:00:00";
};

// Make, Model and DateTime in IFD0; ExposureTime, FNumber and ISOSpeedRatings
// in the EXIF directory. With the defaults this calibrates to StoNits 6960.
ExifWriter cameraExif(const CameraSettings& settings = {},
                      ByteOrder order = ByteOrder::kLittleEndian);

// An APP1 payload: "Exif\0\0" followed by the TIFF structure.
std::vector<uint8_t> makeExifApp1Payload(const ExifWriter& exif);
std::vector<uint8_t> makeExifApp1Payload(const std::vector<uint8_t>& tiffBytes);

// Writes a baseline JPEG of 8-bit RGB pixels (rows top to bottom, width * 3
// bytes each) with one APP1 segment per payload, in order, before the image
// data. False when the arguments do not fit (a payload above 65533 bytes) or
// the file cannot be written.
bool writeJpegWithExif(const std::string& path, const std::vector<uint8_t>& rgb, int width,
                       int height, int quality, const std::vector<std::vector<uint8_t>>& payloads);

// Writes an uncompressed 8-bit RGB TIFF (one strip) in exif's byte order whose
// IFD0 holds exif's IFD0 entries, the image structure tags and, when given,
// the private tag 37439 (StoNits, as a double); exif's EXIF entries go to the
// EXIF directory. exif must not itself hold image structure tags.
bool writeTiffWithExif(const std::string& path, const std::vector<uint8_t>& rgb, int width,
                       int height, const ExifWriter& exif,
                       std::optional<double> stoNits = std::nullopt);

} // namespace lumenforge
