#include "JpegHdrWriter.h"

#include "ColourMatrix.h"
#include "Message.h"
#include "OutputFile.h"
#include "RatioImageEncoder.h"

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>

namespace lumenforge {

namespace {

// libjpeg's error manager: errors jump back to the writer's setjmp, messages
// are formatted into a buffer and never printed, warnings only counted.
struct JpegErrorTrap {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int systemError; // errno when the error was raised
};

void keepMessage(j_common_ptr cinfo) {
    auto* trap = reinterpret_cast<JpegErrorTrap*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, trap->message);
}

[[noreturn]] void jumpOnError(j_common_ptr cinfo) {
    auto* trap = reinterpret_cast<JpegErrorTrap*>(cinfo->err);
    trap->systemError = errno;
    keepMessage(cinfo);
    LF_REPORT(kMsgTrace, trap->message);
    std::longjmp(trap->jump, 1);
}

void installTrap(JpegErrorTrap& trap) {
    std::memset(&trap, 0, sizeof trap);
    jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = jumpOnError;
    trap.mgr.output_message = keepMessage;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

bool validRecord(const char* path, const ImageRecord& image) {
    if (!path || !*path || !image.pixels || !image.type || image.width <= 0 || image.height <= 0)
        return false;
    // Rows must hold the declared pixels; a shorter stride would read past them.
    const long long rowBytes = static_cast<long long>(image.width) * image.type->bytesPerPixel();
    return image.rowStride >= rowBytes;
}

// Reports that the file at path cannot be created.
size_t failOpen(const char* path) {
    LF_REPORTF(kMsgSystem, "%s: cannot create", outputNameFor(path));
    return 0;
}

// Reports the libjpeg error that ended a write when it is a failed write to a
// file, with the system's reason; libjpeg's other errors are kept as traces.
size_t failTrapped(const char* path, const JpegErrorTrap& trap) {
    if (trap.mgr.msg_code == JERR_FILE_WRITE && trap.systemError != 0) {
        errno = trap.systemError;
        LF_REPORTF(kMsgSystem, "%s: cannot write the image", outputNameFor(path));
    }
    return 0;
}

// The file's size once everything is on disk; 0 after a report when the
// stream went bad.
size_t finishFile(const char* path, FilePtr file) {
    errno = 0;
    const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    const long size = flushed ? std::ftell(file.get()) : 0;
    if (std::fclose(file.release()) != 0 || !flushed || size <= 0) {
        if (errno == 0)
            errno = EIO;
        LF_REPORTF(kMsgSystem, "%s: cannot finish the file", outputNameFor(path));
        return 0;
    }
    return static_cast<size_t>(size);
}

void compressPlain(jpeg_compress_struct& cinfo, const ImageRecord& image, FILE* out) {
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    const bool grey = image.type->colourSpace == kSpaceGrey;
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    if (image.header.has(kHdrQuality))
        jpeg_set_quality(&cinfo, image.header.Quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
}

bool hasStandardPrimaries(const PixelType& type) {
    for (int i = 0; i < 8; ++i) {
        if (std::fabs(type.primaries[i] - kStdPrimaries[i]) > 1e-5f)
            return false;
    }
    return true;
}

void encodeHDR(RatioImageEncoder& enc, JpegErrorTrap& trap, const ImageRecord& image, FILE* out) {
    createRatioEncoder(enc, &trap.mgr, out);
    const auto* pixels = reinterpret_cast<const float*>(image.pixels);
    const bool xyz = image.type->colourSpace == kSpaceXYZ;
    if (!xyz && hasStandardPrimaries(*image.type)) {
        setFloatRGBSource(enc, pixels, image.width, image.height, image.rowStride);
    } else {
        // XYZ is kept relative to the equal-energy white; either way the
        // encoder works in the standard primaries with their own white.
        ColourMatrix matrix = identityMatrix();
        if (xyz)
            xyzAdaptedToRgbMatrix(kStdPrimaries, matrix);
        else
            rgbToRgbAdaptedMatrix(image.type->primaries, kStdPrimaries, matrix);
        setFloatMatrixSource(enc, pixels, image.width, image.height, image.rowStride, matrix.m);
    }
    if (image.header.has(kHdrStoNits))
        enc.s2n = image.header.StoNits;
    toneMapBaseImage(enc);
    enc.quality = static_cast<int16_t>(image.header.has(kHdrQuality) ? image.header.Quality : 90);
    enc.cor = enc.quality < 80 ? 1 : 0;
    if (xyz) {
        enc.alp = 0.67f;
        enc.bet = 0.75f;
    }
    compressJPEGHDR(enc);
}

// The only frames between these setjmps and libjpeg's error exit hold no
// object with a destructor: everything allocated on the way belongs to the
// encoder or compressor that the caller destroys afterwards.
bool guardedHDR(JpegErrorTrap* trap, RatioImageEncoder* enc, const ImageRecord* image, FILE* out) {
    if (setjmp(trap->jump))
        return false;
    encodeHDR(*enc, *trap, *image, out);
    return true;
}

bool guardedPlain(JpegErrorTrap* trap, jpeg_compress_struct* cinfo, const ImageRecord* image,
                  FILE* out) {
    if (setjmp(trap->jump))
        return false;
    compressPlain(*cinfo, *image, out);
    return true;
}

} // namespace

size_t writeJPEGFile(const char* path, const ImageRecord& image) {
    if (!validRecord(path, image))
        return 0;
    const PixelType& type = *image.type;
    if (type.sampleFormat == kSampleFloat &&
        (type.colourSpace == kSpaceRGB || type.colourSpace == kSpaceXYZ))
        return writeJPEGHDR(path, image);
    if (type.sampleFormat == kSample8 &&
        (type.colourSpace == kSpaceRGB || type.colourSpace == kSpaceGrey))
        return writeJPEG(path, image);
    return 0;
}

size_t writeJPEG(const char* path, const ImageRecord& image) {
    if (!validRecord(path, image) || image.type->sampleFormat != kSample8 ||
        (image.type->colourSpace != kSpaceRGB && image.type->colourSpace != kSpaceGrey))
        return 0;
    FilePtr file(std::fopen(path, "wb"));
    if (!file)
        return failOpen(path);
    JpegErrorTrap trap;
    installTrap(trap);
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &trap.mgr;
    const bool written = guardedPlain(&trap, &cinfo, &image, file.get());
    jpeg_destroy_compress(&cinfo);
    return written ? finishFile(path, std::move(file)) : failTrapped(path, trap);
}

size_t writeJPEGHDR(const char* path, const ImageRecord& image) {
    if (!validRecord(path, image) || image.type->sampleFormat != kSampleFloat ||
        (image.type->colourSpace != kSpaceRGB && image.type->colourSpace != kSpaceXYZ))
        return 0;
    FilePtr file(std::fopen(path, "wb"));
    if (!file)
        return failOpen(path);
    JpegErrorTrap trap;
    installTrap(trap);
    RatioImageEncoder enc;
    std::memset(&enc, 0, sizeof enc);
    const bool written = guardedHDR(&trap, &enc, &image, file.get());
    destroyRatioEncoder(enc);
    return written ? finishFile(path, std::move(file)) : failTrapped(path, trap);
}

} // namespace lumenforge
