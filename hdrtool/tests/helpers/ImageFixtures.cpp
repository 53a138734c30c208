/*
 * Test fixtures that make scratch folders, move whole files to and from byte vectors, and write
 * synthetic images for the reader tests. pattern8 produces interleaved 8-bit samples, which
 * writeJpeg and writeTiff lay out as files; writeTiff's TiffLayout picks the sample size, format,
 * planar order, strips or tiles and compression. readBytes, patchTiffTag and writeBytes together
 * let a test rewrite one tag of a file that writeTiff produced. TempDir deletes its folder and
 * everything in it when destroyed.
 */
#include "ImageFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <jpeglib.h>
#include <tiffio.h>

namespace lumenforge::testing {

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable; on success it
    // holds the created folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "lumenforge-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind silently.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::vector<uint8_t> readBytes(const std::string& path) {
    // A file that cannot be opened yields an empty vector rather than an error.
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

// Samples are row-major and interleaved, channels per pixel. For example x=1, y=0, c=0 gives
// 37+13=50, and x=0, y=1, c=2 gives 91+142+13=246, so neighbouring pixels and channels all differ.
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
    // jpeg_set_defaults must follow in_color_space, since it derives the component layout from it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    // Sampling factors of 1 turn off chroma subsampling, so every component is stored at full
    // resolution.
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    // Without the JFIF APP0 header, the caller's APP1 segments are the first markers after SOI.
    cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    // Markers must go after jpeg_start_compress and before the first scanline; each segment
    // becomes one APP1 marker in the given order.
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

void writeTiff(const std::string& path, const TiffLayout& layout,
               const std::vector<uint8_t>& samples) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        throw std::runtime_error("cannot write " + path);
    const uint32_t w = static_cast<uint32_t>(layout.width),
                   h = static_cast<uint32_t>(layout.height);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
    // The float data format means the caller's samples are floats, which the SGI Log codec
    // encodes.
    if (layout.photometric == PHOTOMETRIC_LOGLUV || layout.photometric == PHOTOMETRIC_LOGL)
        TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    // A fourth sample is declared as unassociated alpha.
    if (layout.samplesPerPixel == 4)
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1,
                     std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA}.data());
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        // Colormap entries are 16-bit, so i*257 maps 255 to 65535: red ramps up, green ramps down,
        // blue rises at half rate.
        std::vector<uint16_t> r(256), g(256), b(256);
        for (int i = 0; i < 256; ++i) {
            r[i] = static_cast<uint16_t>(i * 257);
            g[i] = static_cast<uint16_t>((255 - i) * 257);
            b[i] = static_cast<uint16_t>((i / 2) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    const int bytes = layout.bitsPerSample / 8;
    const size_t pixelBytes = static_cast<size_t>(layout.samplesPerPixel) * bytes;
    const int planes = layout.planar == 2 ? layout.samplesPerPixel : 1;
    // One plane's copy of the samples: all of them for contiguous files.
    auto planeOf = [&](int plane) {
        if (planes == 1)
            return samples;
        std::vector<uint8_t> out(static_cast<size_t>(w) * h * bytes);
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
            std::memcpy(&out[i * bytes], &samples[i * pixelBytes + plane * bytes], bytes);
        return out;
    };
    // Bytes per pixel in the buffer being written: a whole pixel when contiguous, one sample per
    // plane otherwise.
    const size_t step = planes == 1 ? pixelBytes : static_cast<size_t>(bytes);
    if (layout.tileSide) {
        const uint32_t side = static_cast<uint32_t>(layout.tileSide);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, side);
        std::vector<uint8_t> tile(side * side * step);
        for (int plane = 0; plane < planes; ++plane) {
            const std::vector<uint8_t> data = planeOf(plane);
            for (uint32_t ty = 0; ty < h; ty += side) {
                for (uint32_t tx = 0; tx < w; tx += side) {
                    // Zeroing first pads the parts of edge tiles that lie past the image.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (uint32_t y = ty; y < std::min(h, ty + side); ++y)
                        for (uint32_t x = tx; x < std::min(w, tx + side); ++x)
                            std::memcpy(&tile[((y - ty) * side + (x - tx)) * step],
                                        &data[(static_cast<size_t>(y) * w + x) * step], step);
                    // Tiles are addressed by the pixel coordinates of their top-left corner and,
                    // for separate planes, by sample index.
                    TIFFWriteTile(tif, tile.data(), tx, ty, 0, static_cast<uint16_t>(plane));
                }
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
        for (int plane = 0; plane < planes; ++plane) {
            std::vector<uint8_t> data = planeOf(plane);
            for (uint32_t y = 0; y < h; ++y)
                TIFFWriteScanline(tif, &data[static_cast<size_t>(y) * w * step], y,
                                  static_cast<uint16_t>(plane));
        }
    }
    TIFFClose(tif);
}

bool patchTiffTag(std::vector<uint8_t>& b, unsigned tag, uint32_t value) {
    auto get16 = [&](size_t at) { return static_cast<unsigned>(b[at] | b[at + 1] << 8); };
    if (b.size() < 8)
        return false;
    // The header and entries are read little-endian, so this applies only to little-endian files;
    // bytes 4 to 7 give the first directory's offset.
    const size_t ifd = b[4] | b[5] << 8 | b[6] << 16 | static_cast<size_t>(b[7]) << 24;
    if (ifd + 2 > b.size())
        return false;
    const unsigned count = get16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        // Entries are 12 bytes each: tag, type, count, then a 4-byte value field.
        const size_t at = ifd + 2 + i * 12;
        if (at + 12 > b.size() || get16(at) != tag)
            continue;
        // Type 3 is SHORT: only the low 16 bits go into the first two bytes of the value field;
        // any other type gets all four bytes.
        if (get16(at + 2) == 3) {
            b[at + 8] = static_cast<uint8_t>(value);
            b[at + 9] = static_cast<uint8_t>(value >> 8);
        } else {
            for (int k = 0; k < 4; ++k)
                b[at + 8 + k] = static_cast<uint8_t>(value >> (8 * k));
        }
        return true;
    }
    // The tag was not found in the first directory, or its entry runs past the end of the data.
    return false;
}

} // namespace lumenforge::testing
