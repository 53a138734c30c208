#pragma once
// A JPEG-HDR reader for tests: reassembles the ratio JPEG from the APP11
// segments, decodes both JPEGs with libjpeg, enlarges the ratio image with the
// encoder's resampler and multiplies it into the base image's luminance.

#include <cstdint>
#include <string>
#include <vector>

namespace lumenforge::test {

struct JpegImage {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<uint8_t> pixels; // rows without padding
};

// Decodes a JPEG held in memory; false (with the libjpeg text) on error.
bool decodeJpeg(const uint8_t* data, size_t size, JpegImage& image, std::string* error = nullptr);

struct JpegHdrFile {
    std::vector<std::string> segmentTexts; // text of each APP11 segment, in order
    std::vector<size_t> payloadSizes;      // APP11 payload sizes (length field - 2)
    bool markersBeforeTables = false;      // APP11 segments come before any DQT/SOF
    int ver = 0;
    float ln0 = 0, ln1 = 0, s2n = 0, alp = 0, bet = 0;
    int cor = -1;
    std::vector<uint8_t> ratioJpeg; // the concatenated ratio bytes
    JpegImage base;
    JpegImage ratio;                  // as stored
    std::vector<uint8_t> ratioFull;   // enlarged to the base size
    std::vector<float> baseLuminance; // linear luminance of the decoded base
    std::vector<float> luminance;     // base luminance times ratio
};

// Reads and decodes a JPEG-HDR file; false with a reason in `error`.
bool readJpegHdr(const std::string& path, JpegHdrFile& out, std::string& error);

std::vector<uint8_t> readFileBytes(const std::string& path);

} // namespace lumenforge::test
