#include "ImageFixtures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <jpeglib.h>

namespace lumenforge::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumenforge-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> pattern8(int width, int height, int channels) {
    std::vector<uint8_t> samples(static_cast<size_t>(width) * height * channels);
    size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c)
                samples[i++] = static_cast<uint8_t>((x * 37 + y * 91 + c * 71 + 13) & 0xFF);
        }
    }
    return samples;
}

void writeJpeg(const std::string& path, int width, int height, int channels,
               const std::vector<uint8_t>& samples,
               const std::vector<std::vector<uint8_t>>& app1Segments) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         std::fclose);
    if (!file)
        throw std::runtime_error("cannot write " + path);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file.get());
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = channels;
    cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    for (const std::vector<uint8_t>& segment : app1Segments)
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, segment.data(),
                          static_cast<unsigned>(segment.size()));
    for (int y = 0; y < height; ++y) {
        JSAMPROW row =
            const_cast<JSAMPROW>(samples.data() + static_cast<size_t>(y) * width * channels);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
}

namespace {

void put16(std::vector<uint8_t>& b, unsigned v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

void entry(std::vector<uint8_t>& b, unsigned tag, unsigned type, uint32_t count, uint32_t value) {
    put16(b, tag);
    put16(b, type);
    put32(b, count);
    put32(b, value);
}

} // namespace

std::vector<uint8_t> exifExposurePayload(double exposureTime, double fNumber, int iso) {
    // Offsets count from the "II" of the TIFF structure.
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0};
    put32(tiff, 8);
    const uint32_t exifOffset = 8 + 2 + 12 + 4;
    put16(tiff, 1);
    entry(tiff, 34665, 4, 1, exifOffset);
    put32(tiff, 0);
    const uint32_t dataOffset = exifOffset + 2 + 3 * 12 + 4;
    put16(tiff, 3);
    entry(tiff, 33434, 5, 1, dataOffset);
    entry(tiff, 33437, 5, 1, dataOffset + 8);
    entry(tiff, 34855, 3, 1, static_cast<uint32_t>(iso));
    put32(tiff, 0);
    put32(tiff, static_cast<uint32_t>(std::lround(exposureTime * 1000000)));
    put32(tiff, 1000000);
    put32(tiff, static_cast<uint32_t>(std::lround(fNumber * 1000)));
    put32(tiff, 1000);

    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    return payload;
}

} // namespace lumenforge::testing
