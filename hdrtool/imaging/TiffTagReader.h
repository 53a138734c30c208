#pragma once
// A reader of the tags of a TIFF structure: the EXIF data of a JPEG (held in
// memory) or a TIFF file. It walks one directory at a time, entry by entry, and
// hands out an entry's values by type. It is fed untrusted files: every offset
// and count is checked against the data, so a hostile structure only makes a
// placement or a value read fail. It never reports; callers decide what a
// missing value means.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumenforge {

enum TiffType : uint16_t {
    kTiffByte = 1,
    kTiffAscii = 2,
    kTiffShort = 3,
    kTiffLong = 4,
    kTiffRational = 5,
    kTiffSByte = 6,
    kTiffUndefined = 7,
    kTiffSShort = 8,
    kTiffSLong = 9,
    kTiffSRational = 10,
    kTiffFloat = 11,
    kTiffDouble = 12,
    kTiffIfd = 13,
};

class TiffTagReader {
public:
    // Largest TIFF file that openFile reads into memory.
    static constexpr uint64_t kMaxFileBytes = uint64_t(1) << 30;

    // An empty reader: placing it fails until openFile succeeds.
    TiffTagReader() = default;
    // A reader over data, which the caller keeps alive and unchanged for the
    // reader's lifetime.
    TiffTagReader(const uint8_t* data, size_t size);

    ~TiffTagReader();
    TiffTagReader(const TiffTagReader&) = delete;
    TiffTagReader& operator=(const TiffTagReader&) = delete;

    // Makes the regular file at path (at most kMaxFileBytes) the reader's
    // data. Only the parts that the reader visits are read, when it visits
    // them: the directories of a camera-sized TIFF are a few kilobytes of it.
    // False, with the reader left empty, when the file cannot be opened or is
    // too large. A file that shrinks meanwhile reads as zeros past its end.
    bool openFile(const char* path);

    // Places the reader at the first entry of IFD0. False when the data is no
    // TIFF structure ("II" or "MM" followed by 42) or IFD0 is out of reach.
    bool placeAtIfd0();
    // Places the reader at the first entry of the directory at offset (from
    // the start of the TIFF structure). False when no directory fits there.
    // A directory cut short by the end of the data keeps its whole entries.
    bool placeAtDirectory(uint64_t offset);

    // Moves to the next entry of the current directory, in file order, and
    // returns its tag number; 0 after the last entry (or when not placed).
    uint16_t nextTag();

    // The current entry's first value when it has an integer type.
    bool intValue(int64_t& value) const;
    // The current entry's first value when it has any numeric type, rationals
    // divided out. A zero denominator or a value that is not finite fails.
    bool realValue(double& value) const;

    // The current entry's values, only when stored with exactly the type the
    // name gives. Each returns the number of values delivered (at most
    // maxCount), 0 on another type or an unreadable entry; out is then left
    // as it was. Rationals are delivered as float and fail on a zero
    // denominator.
    size_t shortValues(uint16_t* out, size_t maxCount) const;
    size_t longValues(uint32_t* out, size_t maxCount) const;
    size_t rationalValues(float* out, size_t maxCount) const;
    size_t srationalValues(float* out, size_t maxCount) const;

    // The current entry's ASCII text, when of type ascii, copied into text
    // with at most length - 1 characters and a terminating NUL. On failure
    // text is left as it was.
    bool asciiValue(char* text, size_t length) const;

    // Drops leading and trailing white space, replaces every byte outside 32
    // to 126 by '?' and shifts the rest to the start. True when something is
    // left; otherwise text is emptied.
    static bool cleanText(char* text);

private:
    struct Span {
        uint64_t offset = 0;
        uint32_t count = 0;
        uint16_t type = 0;
    };

    // Takes the byte order from the header; false when the data is no TIFF.
    bool readByteOrder();
    uint16_t read16(uint64_t offset) const;
    uint32_t read32(uint64_t offset) const;
    // Where the current entry's values lie; false when the entry has an
    // unknown type, no values, or values beyond the data.
    bool currentValues(Span& span) const;
    bool rationalAt(const Span& span, uint32_t index, double& value) const;

    // Reads the blocks of the file that hold [offset, offset + bytes) into the
    // file's image in memory, once each. Nothing to do for data in memory.
    void load(uint64_t offset, uint64_t bytes) const;
    void closeFile();

    // After openFile: the file, an image of it in memory as large as the file
    // (its pages are only taken as blocks are read in), and which of its
    // blocks have been read.
    int m_fd = -1;
    uint8_t* m_image = nullptr;
    mutable std::vector<bool> m_loaded;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    bool m_bigEndian = false;

    uint64_t m_entries = 0;    // offset of the current directory's first entry
    uint32_t m_entryCount = 0; // whole entries that lie within the data
    uint32_t m_nextEntry = 0;  // index of the entry nextTag moves to
    bool m_hasCurrent = false; // nextTag has returned an entry
    uint64_t m_current = 0;    // offset of the current entry
};

} // namespace lumenforge
