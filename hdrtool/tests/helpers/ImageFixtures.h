#pragma once
// Test fixtures written in code: a temporary folder per test and small image
// files in every format the readers take.

#include <cstdint>
#include <string>
#include <vector>

namespace lumenforge::testing {

// A fresh folder under the system's temporary folder, removed with its files.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A width x height test pattern of 8-bit samples: channels interleaved,
// rows top to bottom; each pixel's samples differ from its neighbours'.
std::vector<uint8_t> pattern8(int width, int height, int channels);

// Writes an 8-bit baseline JPEG (channels 1 or 3, 4:4:4, quality 100), with
// each of app1Segments as an APP1 segment's payload right after the SOI.
void writeJpeg(const std::string& path, int width, int height, int channels,
               const std::vector<uint8_t>& samples,
               const std::vector<std::vector<uint8_t>>& app1Segments = {});

// How writeTiff lays out a file; samples come interleaved in host order.
struct TiffLayout {
    int width = 0;
    int height = 0;
    int samplesPerPixel = 3;
    int bitsPerSample = 8;
    int sampleFormat = 1; // 1 unsigned, 3 float
    int photometric = 2;
    int planar = 1;      // 1 contiguous, 2 separate planes
    int compression = 1; // 1 none
    int tileSide = 0;    // 0 for strips
    int rowsPerStrip = 3;
};

void writeTiff(const std::string& path, const TiffLayout& layout,
               const std::vector<uint8_t>& samples);

// Sets the first value of an inline SHORT or LONG entry of a little-endian
// classic TIFF's first directory; false when the tag is not there.
bool patchTiffTag(std::vector<uint8_t>& bytes, unsigned tag, uint32_t value);

} // namespace lumenforge::testing
