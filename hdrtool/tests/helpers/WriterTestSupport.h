#pragma once
// Support for the output writers' tests: a scratch folder, float images of
// known content, and a small Radiance picture decoder of the tests' own,
// written from the file format alone so that the writer is checked against
// the format rather than against its own code.

#include "ImageRecord.h"

#include <cstdint>
#include <string>
#include <vector>

namespace writertest {

// A fresh folder under the test temporary directory, removed with its
// contents when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A width x height image of the given kind whose samples vary smoothly over
// several stops with flat stretches (so run-length coding has runs to find).
lumenforge::Image makeGradient(int width, int height, const lumenforge::PixelType& type);

bool fileExists(const std::string& path);
uint64_t fileSizeOf(const std::string& path);
std::vector<uint8_t> readWholeFile(const std::string& path);

struct RadiancePicture {
    std::vector<std::string> headerLines; // without newlines, up to the empty line
    std::string resolution;               // the line after the empty line
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgbe; // width x height x 4 bytes, top row first
    bool anyRowFlat = false;   // some row was stored without run-length coding

    // The decoded colour of a pixel: mantissa + 0.5 scaled by 2^(exponent - 136).
    void colour(int x, int y, float out[3]) const;
};

// Decodes a whole Radiance picture with a "-Y h +X w" resolution line; false
// with a reason in `error` when the file breaks the format.
bool decodeRadiance(const std::string& path, RadiancePicture& picture, std::string& error);

// Decodes `height` scanlines of `width` pixels from data, flat or run-length.
bool decodeScanlines(const uint8_t* data, size_t size, int width, int height,
                     std::vector<uint8_t>& rgbe, bool* anyFlat, std::string& error);

} // namespace writertest
