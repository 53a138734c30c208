// Feeds arbitrary bytes to the EXIF calibration: as a JPEG APP1 payload (as it
// comes and behind the "Exif\0\0" prefix), as a TIFF structure walked through
// every accessor of the tag reader, and as a TIFF file on disk.

#include "ExifExposure.h"
#include "TiffTagReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace lumenforge;

namespace {

void touchEveryAccessor(TiffTagReader& reader, std::vector<uint32_t>& offsets) {
    for (uint16_t tag; (tag = reader.nextTag()) != 0;) {
        int64_t i;
        double d;
        uint16_t s[4];
        uint32_t l[4];
        float r[4];
        char text[32];
        reader.intValue(i);
        reader.realValue(d);
        reader.shortValues(s, 4);
        size_t longs = reader.longValues(l, 4);
        reader.rationalValues(r, 4);
        reader.srationalValues(r, 4);
        if (reader.asciiValue(text, sizeof text))
            TiffTagReader::cleanText(text);
        for (size_t k = 0; k < longs && offsets.size() < 8; ++k)
            offsets.push_back(l[k]);
    }
}

// A file in memory whose /proc path the TIFF entry can open; fd -1 when none.
struct MemoryFile {
    int fd = -1;
    char path[64] = "";
};

const MemoryFile& memoryFile() {
    static MemoryFile file = [] {
        MemoryFile f;
        f.fd = memfd_create("fuzz-exif", 0);
        if (f.fd >= 0)
            std::snprintf(f.path, sizeof f.path, "/proc/self/fd/%d", f.fd);
        return f;
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImageHeader header;
    readExifFromApp1(header, data, size);

    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), data, data + size);
    payload.shrink_to_fit();
    ImageHeader prefixed;
    readExifFromApp1(prefixed, payload.data(), payload.size());

    TiffTagReader reader(data, size);
    std::vector<uint32_t> offsets;
    if (reader.placeAtIfd0())
        touchEveryAccessor(reader, offsets);
    std::vector<uint32_t> unused;
    for (uint32_t offset : offsets)
        if (reader.placeAtDirectory(offset))
            touchEveryAccessor(reader, unused);

    const MemoryFile& file = memoryFile();
    if (file.fd >= 0 && ::ftruncate(file.fd, 0) == 0 &&
        ::pwrite(file.fd, data, size, 0) == ssize_t(size)) {
        ImageHeader fromFile;
        readTiffCalibration(fromFile, file.path);
    }
    return 0;
}
