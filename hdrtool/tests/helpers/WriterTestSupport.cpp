/*
 * Helpers for the writer tests: a self-removing temporary folder, images with deterministic
 * samples, whole-file reads and an independent Radiance picture decoder. decodeRadiance collects
 * header lines up to the first empty line, checks the signature, parses the resolution line and
 * hands the remaining bytes to decodeScanlines. decodeScanlines fills a packed RGBE buffer row by
 * row and rejects any count that overruns a row or the data, as well as any bytes left over after
 * the last row.
 */
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace writertest {

ScratchDir::ScratchDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so on success pattern holds the folder that
    // was created.
    std::string pattern = ::testing::TempDir() + "writers-XXXXXX";
    if (!mkdtemp(pattern.data()))
        ADD_FAILURE() << "cannot create a scratch folder under " << ::testing::TempDir();
    m_path = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing, even if the folder is already
    // gone.
    std::filesystem::remove_all(m_path, ignored);
}

lumenforge::Image makeGradient(int width, int height, const lumenforge::PixelType& type) {
    lumenforge::Image image;
    // A failed allocation returns the empty image unchanged.
    if (!image.allocate(width, height, type))
        return image;
    const int channels = type.channels();
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image.row(y);
        for (int x = 0; x < width; ++x) {
            // Flat in blocks of 16 pixels along x, varying over ~12 stops.
            const int block = x / 16;
            for (int c = 0; c < channels; ++c) {
                // Example: block 1, row 0, channel 0 gives t = 0.37 and value = 2^-6 × 1.37 ≈
                // 0.0214. Since t stays below 12, float values span roughly 2^-6 to 2^6. The 8-
                // and 16-bit cases ignore value and use wrapped integer patterns that are also
                // constant within each block.
                const double t = std::fmod(0.37 * block + 0.11 * y + 0.29 * c, 12.0);
                const double value =
                    std::ldexp(1.0, static_cast<int>(t) - 6) * (1.0 + std::fmod(t, 1.0));
                const size_t i = static_cast<size_t>(x) * channels + c;
                switch (type.sampleFormat) {
                case lumenforge::kSample8:
                    row[i] = static_cast<uint8_t>((block * 7 + y * 3 + c * 50) & 0xff);
                    break;
                case lumenforge::kSample16:
                    reinterpret_cast<uint16_t*>(row)[i] =
                        static_cast<uint16_t>((block * 1031 + y * 77 + c * 9000) & 0xffff);
                    break;
                default:
                    reinterpret_cast<float*>(row)[i] = static_cast<float>(value);
                    break;
                }
            }
        }
    }
    return image;
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

uint64_t fileSizeOf(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A missing file and an empty file both report 0.
    return ec ? 0 : size;
}

std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void RadiancePicture::colour(int x, int y, float out[3]) const {
    const uint8_t* p = &rgbe[(static_cast<size_t>(y) * width + x) * 4];
    // An exponent byte of 0 means black, whatever the mantissas hold.
    if (p[3] == 0) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    // Example: mantissa 128 with exponent 129 gives 128.5 × 2^-7 ≈ 1.004.
    const double scale = std::ldexp(1.0, p[3] - 136);
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<float>((p[i] + 0.5) * scale);
}

bool decodeScanlines(const uint8_t* data, size_t size, int width, int height,
                     std::vector<uint8_t>& rgbe, bool* anyFlat, std::string& error) {
    rgbe.assign(static_cast<size_t>(width) * height * 4, 0);
    size_t at = 0;
    if (anyFlat)
        *anyFlat = false;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = &rgbe[static_cast<size_t>(y) * width * 4];
        // A run-length row starts with the bytes 2, 2 and then a big-endian width whose top bit is
        // clear.
        const bool marked =
            at + 4 <= size && data[at] == 2 && data[at + 1] == 2 && (data[at + 2] & 0x80) == 0;
        // Widths outside 8 to 0x7fff cannot be run-length coded, so such rows, like unmarked ones,
        // are read as raw 4-byte pixels.
        if (width < 8 || width > 0x7fff || !marked) {
            const size_t bytes = static_cast<size_t>(width) * 4;
            if (at + bytes > size) {
                error = "flat row " + std::to_string(y) + " cut short";
                return false;
            }
            std::memcpy(row, data + at, bytes);
            at += bytes;
            if (anyFlat)
                *anyFlat = true;
            continue;
        }
        const int declared = (data[at + 2] << 8) | data[at + 3];
        if (declared != width) {
            error = "row " + std::to_string(y) + " declares width " + std::to_string(declared);
            return false;
        }
        at += 4;
        // Each channel is coded over the whole row before the next one, and decoded bytes are
        // scattered into the interleaved buffer.
        for (int c = 0; c < 4; ++c) {
            int x = 0;
            while (x < width) {
                if (at >= size) {
                    error = "row " + std::to_string(y) + " cut short";
                    return false;
                }
                int count = data[at++];
                // A count above 128 repeats the next byte count − 128 times; for example, 130
                // writes two copies.
                if (count > 128) {
                    count -= 128;
                    if (at >= size || x + count > width) {
                        error = "run overflows row " + std::to_string(y);
                        return false;
                    }
                    for (int k = 0; k < count; ++k)
                        row[(x + k) * 4 + c] = data[at];
                    ++at;
                } else {
                    // A zero literal count is rejected because it would not advance x and the loop
                    // would never end.
                    if (count == 0 || x + count > width || at + count > size) {
                        error = "bad literal count in row " + std::to_string(y);
                        return false;
                    }
                    for (int k = 0; k < count; ++k)
                        row[(x + k) * 4 + c] = data[at++];
                }
                x += count;
            }
        }
    }
    if (at != size) {
        error = std::to_string(size - at) + " bytes after the last row";
        return false;
    }
    return true;
}

bool decodeRadiance(const std::string& path, RadiancePicture& picture, std::string& error) {
    const std::vector<uint8_t> bytes = readWholeFile(path);
    size_t at = 0;
    // nextLine returns only lines ended by a newline, so a final unterminated line counts as
    // missing.
    const auto nextLine = [&](std::string& line) {
        const auto* begin = bytes.data() + at;
        const void* nl = std::memchr(begin, '\n', bytes.size() - at);
        if (!nl)
            return false;
        const size_t length = static_cast<const uint8_t*>(nl) - begin;
        line.assign(reinterpret_cast<const char*>(begin), length);
        at += length + 1;
        return true;
    };
    // The picture is reset so that fields from an earlier decode do not survive a failure.
    picture = RadiancePicture{};
    std::string line;
    while (true) {
        if (!nextLine(line)) {
            error = "header not ended by an empty line";
            return false;
        }
        if (line.empty())
            break;
        picture.headerLines.push_back(line);
    }
    if (picture.headerLines.empty() || picture.headerLines[0] != "#?RADIANCE") {
        error = "no #?RADIANCE signature";
        return false;
    }
    // Only the "-Y h +X w" orientation is accepted, and sscanf stores the height first.
    if (!nextLine(picture.resolution) ||
        std::sscanf(picture.resolution.c_str(), "-Y %d +X %d", &picture.height, &picture.width) !=
            2 ||
        picture.width <= 0 || picture.height <= 0) {
        error = "bad resolution line";
        return false;
    }
    return decodeScanlines(bytes.data() + at, bytes.size() - at, picture.width, picture.height,
                           picture.rgbe, &picture.anyRowFlat, error);
}

} // namespace writertest
