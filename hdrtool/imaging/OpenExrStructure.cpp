/*
 * Walks an OpenEXR file's headers with plain reads before the library sees it, and refuses the
 * file when a declared size cannot fit in its length. Each attribute's name, type and length are
 * read, and the declared length must fit in what remains. Channel lists, previews and fixed-size
 * types are skipped by the bytes the library would read rather than by the declared length. The
 * data window, compression, tiles and chunk count of each part give its chunk total, and all
 * parts' chunks must fit as 8-byte entries after the headers. position counts the bytes consumed
 * and is held against the file size throughout.
 */
#include "OpenExrStructure.h"

#include "ImageReaders.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace lumenforge {

namespace {

// What the structure check reads of one part's header.
struct PartLayout {
    int64_t width = 0;
    int64_t height = 0;
    int compression = 0;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    // -1 means the header had no chunkCount, so the count is derived from the size and tiling
    // instead.
    int64_t chunkCount = -1;
};

// Scan lines per chunk of each compression method, by its number.
int linesPerChunk(int compression) {
    // Scan-line parts group this many lines per chunk; any method not listed counts one line per
    // chunk.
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
    // For tiles, whole tiles across times whole tiles down: 1000 x 500 in 64 x 64 tiles gives 16 x
    // 8 = 128 chunks.
    if (part.tileWidth && part.tileHeight)
        return ((part.width + part.tileWidth - 1) / part.tileWidth) *
               ((part.height + part.tileHeight - 1) / part.tileHeight);
    const int lines = linesPerChunk(part.compression);
    // Scan lines are rounded up to whole chunks, so 100 lines of ZIP give 7.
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
    // An unknown type name returns -1, so its declared length is used.
    for (const auto& t : kTypes) {
        if (std::strcmp(type, t.name) == 0)
            return t.size;
    }
    return -1;
}

int32_t le32s(const uint8_t* p) {
    // Little-endian signed 32-bit value. Byte 3 is widened before the shift so that its top bit
    // does not overflow int.
    return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

bool checkOpenExrStructure(const std::string& path) {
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
    // A flag bit in the version bytes says that more headers follow; without it only one header is
    // read.
    const bool multiPart = (head[5] & 0x10) != 0;
    int64_t position = 8;
    int64_t chunks = 0;
    // Each pass reads one header, which is a run of attributes ended by an empty name.
    for (int parts = 0;; ++parts) {
        PartLayout part;
        bool empty = true;
        for (;;) {
            char name[256], type[256];
            // Reads the name and then the type, each up to 255 characters and ended by a zero
            // byte. An empty name ends the header, and no type follows it.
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
                // Compares pointers to tell which of the two strings was just read.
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
            // Checked against the bytes left after the length field, so a huge declared length is
            // refused without being read.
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
                // A channel list is walked entry by entry, each a name followed by 16 bytes, until
                // an empty name; its declared length is not used.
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
                // A preview is width times height pixels of 4 bytes after its 8-byte size.
                // Comparing with size / 4 first keeps the byte count from overflowing.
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
                // For fixed-size types, the type's size replaces the declared length. The first 16
                // bytes are kept in value for the fields read below.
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
            // position follows the bytes actually consumed, which can exceed the declared length.
            if (position > size)
                return truncated("header ends early");
            const std::string attribute = name;
            if (attribute == "dataWindow" && consumed >= 16) {
                // A box2i holds xmin, ymin, xmax and ymax; the width and height are computed in 64
                // bits.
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
        // In a multi-part file, an empty header after at least one part ends the list of headers.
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

} // namespace lumenforge
