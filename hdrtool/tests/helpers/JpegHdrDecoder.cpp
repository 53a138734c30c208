/*
 * Reads a JPEG-HDR file for tests. readJpegHdr walks the marker segments up to the first scan,
 * gathers each APP11 segment's text and the bytes after its NUL into one ratio JPEG, and parses
 * the header fields from the first text. decodeJpeg then decodes the whole file as the base image
 * and the gathered bytes as the ratio image. Each decode goes through decodeGuarded, where a
 * libjpeg error jumps back with the library's message instead of ending the process. The ratio is
 * resampled to the base size when the sizes differ, and each pixel's linear luminance is
 * multiplied by the exponential of its ratio value mapped into [ln0, ln1].
 */
#include "JpegHdrDecoder.h"

#include "Resample.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

namespace lumenforge::test {

namespace {

// onError casts cinfo->err back to Trap*, which works only while mgr stays the first member.
struct Trap {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's error exit: it formats the message into the trap and jumps back to the setjmp
// in decodeGuarded, which then returns false.
[[noreturn]] void onError(j_common_ptr cinfo) {
    auto* trap = reinterpret_cast<Trap*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, trap->message);
    std::longjmp(trap->jump, 1);
}

// Swallows libjpeg's warning output, so a decode with warnings prints nothing to standard error.
void silent(j_common_ptr) {}

// Every libjpeg call that can fail runs after the setjmp, so an error at any step returns false
// here. cinfo is left for the caller to destroy.
bool decodeGuarded(Trap* trap, jpeg_decompress_struct* cinfo, const uint8_t* data, size_t size,
                   JpegImage* image) {
    if (setjmp(trap->jump))
        return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    jpeg_start_decompress(cinfo);
    image->width = static_cast<int>(cinfo->output_width);
    image->height = static_cast<int>(cinfo->output_height);
    image->components = cinfo->output_components;
    // Rows have no padding, so a 4 x 2 RGB image takes 24 bytes. Each scanline starts at
    // output_scanline * width * components.
    image->pixels.resize(static_cast<size_t>(image->width) * image->height * image->components);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = image->pixels.data() + static_cast<size_t>(cinfo->output_scanline) *
                                                  image->width * image->components;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// Standard sRGB decode, taking the centre of the byte's bin. Byte 0 gives c ≈ 0.00195, which is
// below the 0.04045 knee, so the result is about 0.000151. Byte 255 gives c ≈ 0.998.
float srgbToLinear(uint8_t byte) {
    const float c = (byte + 0.5f) / 256.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

} // namespace

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool decodeJpeg(const uint8_t* data, size_t size, JpegImage& image, std::string* error) {
    Trap trap;
    // Zeroing the trap leaves message empty until libjpeg formats one.
    std::memset(&trap, 0, sizeof trap);
    jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = onError;
    trap.mgr.output_message = silent;
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &trap.mgr;
    const bool ok = decodeGuarded(&trap, &cinfo, data, size, &image);
    // Destruction runs whether or not decoding succeeded.
    jpeg_destroy_decompress(&cinfo);
    if (!ok && error)
        *error = trap.message;
    return ok;
}

bool readJpegHdr(const std::string& path, JpegHdrFile& out, std::string& error) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    // The file must start with the SOI bytes FF D8 and hold at least 4 bytes.
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        error = "not a JPEG file";
        return false;
    }
    bool seenTables = false;
    out.markersBeforeTables = true;
    size_t pos = 2;
    // A segment is FF, a marker byte, and a big-endian length that counts its own two bytes. For
    // example, FF EB 00 10 is an APP11 with a 14-byte payload at pos + 4, and the next marker sits
    // at pos + 18.
    while (pos + 4 <= bytes.size()) {
        if (bytes[pos] != 0xFF) {
            error = "marker expected";
            return false;
        }
        const uint8_t marker = bytes[pos + 1];
        // The walk stops at the first start of scan or end of image, so no segment after it is
        // examined.
        if (marker == 0xDA || marker == 0xD9)
            break;
        const size_t length = (static_cast<size_t>(bytes[pos + 2]) << 8) | bytes[pos + 3];
        if (length < 2 || pos + 2 + length > bytes.size()) {
            error = "truncated segment";
            return false;
        }
        const uint8_t* payload = bytes.data() + pos + 4;
        const size_t payloadSize = length - 2;
        // DQT, DHT or a baseline SOF counts as a table. Any APP11 seen after one of these clears
        // markersBeforeTables.
        if (marker == 0xDB || marker == 0xC4 || marker == 0xC0)
            seenTables = true;
        if (marker == 0xEB) {
            if (seenTables)
                out.markersBeforeTables = false;
            // Each APP11 payload is text ended by a NUL, followed by a chunk of the ratio JPEG.
            // Chunks are appended in file order.
            const void* nul = std::memchr(payload, 0, payloadSize);
            if (!nul) {
                error = "APP11 text without NUL";
                return false;
            }
            const size_t textLength = static_cast<const uint8_t*>(nul) - payload;
            out.segmentTexts.emplace_back(reinterpret_cast<const char*>(payload), textLength);
            out.payloadSizes.push_back(payloadSize);
            out.ratioJpeg.insert(out.ratioJpeg.end(), payload + textLength + 1,
                                 payload + payloadSize);
        }
        pos += 2 + length;
    }
    if (out.segmentTexts.empty()) {
        error = "no APP11 segment";
        return false;
    }
    // Only the first segment's text is parsed, and all seven fields must convert. The newline and
    // space in the format match any run of whitespace.
    if (std::sscanf(out.segmentTexts[0].c_str(),
                    "HDR_RI ver=%d\n ln0=%f, ln1=%f, s2n=%e alp=%f bet=%f cor=%d", &out.ver,
                    &out.ln0, &out.ln1, &out.s2n, &out.alp, &out.bet, &out.cor) != 7) {
        error = "unreadable header text";
        return false;
    }
    if (!decodeJpeg(bytes.data(), bytes.size(), out.base, &error))
        return false;
    if (!decodeJpeg(out.ratioJpeg.data(), out.ratioJpeg.size(), out.ratio, &error))
        return false;
    if (out.ratio.components != 1 || out.base.components != 3) {
        error = "unexpected component count";
        return false;
    }

    const int w = out.base.width;
    const int h = out.base.height;
    const size_t count = static_cast<size_t>(w) * h;
    // A ratio image already at the base size is copied. Any other size is enlarged to w x h by
    // resampleDithered.
    if (out.ratio.width == w && out.ratio.height == h) {
        out.ratioFull = out.ratio.pixels;
    } else {
        out.ratioFull.assign(count, 0);
        resampleDithered(out.ratio.pixels.data(), out.ratio.width, out.ratio.height,
                         out.ratioFull.data(), w, h);
    }
    out.baseLuminance.resize(count);
    out.luminance.resize(count);
    // Ratio byte v gives the factor exp(ln0 + (v + 0.5) * (ln1 - ln0) / 256), taken at the centre
    // of its bin. With ln0 = 0, ln1 = 8 and v = 127, the exponent is 3.984 and the factor is about
    // 53.7.
    const float range = out.ln1 - out.ln0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &out.base.pixels[i * 3];
        // Rec. 709 luminance weights applied to linearised sRGB samples, three bytes a pixel.
        const float y = 0.2126f * srgbToLinear(p[0]) + 0.7152f * srgbToLinear(p[1]) +
                        0.0722f * srgbToLinear(p[2]);
        out.baseLuminance[i] = y;
        out.luminance[i] = y * std::exp(out.ln0 + (out.ratioFull[i] + 0.5f) * range / 256.0f);
    }
    return true;
}

} // namespace lumenforge::test
