/*
 * Writes float RGB or XYZ images as Radiance pictures: makeHeader builds the text header from the
 * image's fields, then writeRadiance turns each row the source yields into RGBE and, unless flat
 * output is asked for, run-length encodes it before writing. Every failure is reported through
 * fail or failIo and becomes a size of 0, with the file left as far as it got.
 */
#include "RadianceWriter.h"

#include "Message.h"
#include "OutputFile.h"
#include "Rgbe.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace lumenforge {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Radiance's luminous efficacy of its white, lumens per watt.
constexpr double kWhiteEfficacy = 179.0;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// A fixed text field up to its NUL, never past its end.
template <size_t N> std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Reports under the name outputNameFor gives, so a temporary stands for the user's output path; a
// null path prints as (none).
size_t fail(const char* path, const char* why) {
    LF_REPORTF(kMsgWarning, "%s: %s", path ? outputNameFor(path) : "(none)", why);
    return 0;
}

// A failure of the file itself (a full disk, no access), which the user must
// hear about: reported with the system's reason.
size_t failIo(const char* path, const char* why) {
    LF_REPORTF(kMsgSystem, "%s: %s", outputNameFor(path), why);
    return 0;
}

std::string makeHeader(const ImageRecord& image, bool xyz) {
    const ImageHeader& h = image.header;
    std::string header;
    appendHeaderLine(header, "#?%s", "RADIANCE");
    if (h.has(kHdrSource)) {
        const std::string make = fieldText(h.Make);
        const std::string model = fieldText(h.Model);
        const std::string version = fieldText(h.Version);
        // Source picks the line: 0 a camera, 1 or 2 a scanner, 4 or 5 software with the make named
        // last; any other value writes none.
        switch (h.Source) {
        case 0:
            appendHeaderLine(header, "CAMERA= %s %s version %s", make.c_str(), model.c_str(),
                             version.c_str());
            break;
        case 1:
        case 2:
            appendHeaderLine(header, "SCANNER= %s %s version %s", make.c_str(), model.c_str(),
                             version.c_str());
            break;
        case 4:
        case 5:
            appendHeaderLine(header, "SOFTWARE= %s %s by %s", model.c_str(), version.c_str(),
                             make.c_str());
            break;
        default:
            break;
        }
    }
    // A factor of 0 or less has no exposure; "inf" would make readers
    // scale every pixel to nothing.
    if (h.has(kHdrStoNits) && h.StoNits > 0 && std::isfinite(h.StoNits))
        appendHeaderLine(header, "EXPOSURE=%e", (xyz ? 1.0 : kWhiteEfficacy) / h.StoNits);
    // An explicit view wins, with a trailing newline in the field dropped first; without one, a
    // horizontal angle above 0.1 degrees gives a derived vertical one.
    if (h.has(kHdrView)) {
        std::string view = fieldText(h.View);
        if (!view.empty() && view.back() == '\n')
            view.pop_back();
        appendHeaderLine(header, "VIEW= %s", view.c_str());
    } else if (h.has(kHdrXAngle) && h.XAngle > 0.1f) {
        const double horizontal = h.XAngle;
        // Vertical angle from the horizontal through the picture's proportions: 200 by 100 pixels,
        // aspect 1 and 90 degrees give 2·atan(0.5·tan 45°) ≈ 53.13 degrees.
        const double vertical =
            2.0 *
            std::atan(image.height / (image.width * static_cast<double>(image.pixelAspect)) *
                      std::tan(horizontal * kPi / 360.0)) *
            180.0 / kPi;
        appendHeaderLine(header, "VIEW= -vtv -vh %f -vv %f", horizontal, vertical);
    }
    if (h.has(kHdrOwner))
        appendHeaderLine(header, "OWNER= %s", fieldText(h.Owner).c_str());
    if (h.has(kHdrCapDate))
        appendHeaderLine(header, "CAPDATE= %s", fieldText(h.CapDate).c_str());
    if (h.has(kHdrHistory))
        appendHeaderText(header, fieldText(h.History).c_str());
    if (h.has(kHdrInfo))
        appendHeaderText(header, fieldText(h.info).c_str());
    if (!xyz)
        appendPrimariesLine(header, image.type->primaries);
    // Only an aspect outside 0.99..1.01 is stored, as its inverse: pixelAspect 0.5 writes
    // PIXASPECT=2.000000.
    if (image.pixelAspect < 0.99f || image.pixelAspect > 1.01f)
        appendHeaderLine(header, "PIXASPECT=%f", 1.0 / image.pixelAspect);
    appendHeaderLine(header, "FORMAT=%s", xyz ? "32-bit_rle_xyze" : "32-bit_rle_rgbe");
    appendResolution(header, image.width, image.height);
    return header;
}

} // namespace

size_t writeRadiance(const char* path, const ImageRecord& image) {
    if (!path || !*path)
        return fail(path, "no output path");
    const PixelType* type = image.type;
    if (!image.hasRows())
        return fail(path, "no pixels to write");
    if (type->sampleFormat != kSampleFloat ||
        (type->colourSpace != kSpaceRGB && type->colourSpace != kSpaceXYZ))
        return fail(path, "pixel kind cannot be written as Radiance");
    const bool xyz = type->colourSpace == kSpaceXYZ;
    // Flat output is read from the header's own quality, above 99, and skips the run-length pass.
    const bool flat = image.header.has(kHdrQuality) && image.header.Quality > 99;
    const size_t width = static_cast<size_t>(image.width);

    // Both row buffers are made before fopen, so running out of memory never creates or truncates
    // the output; encoded is sized by maxEncodedScanlineBytes for the worst row.
    std::unique_ptr<uint8_t[]> rgbe(new (std::nothrow) uint8_t[width * 4]);
    std::unique_ptr<uint8_t[]> encoded;
    if (!flat)
        encoded.reset(new (std::nothrow) uint8_t[maxEncodedScanlineBytes(image.width)]);
    if (!rgbe || (!flat && !encoded))
        return fail(path, "out of memory for a row");

    std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "wb"));
    if (!file)
        return failIo(path, "cannot create");
    const std::string header = makeHeader(image, xyz);
    if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size())
        return failIo(path, "cannot write the header");

    for (int y = 0; y < image.height; ++y) {
        // Each row holds three floats per pixel; a null row stops the write without a second
        // report.
        const auto* src = reinterpret_cast<const float*>(image.nextRow(y));
        if (!src)
            return 0; // the source has reported why
        for (size_t x = 0; x < width; ++x) {
            float colour[3] = {src[3 * x], src[3 * x + 1], src[3 * x + 2]};
            // Only flat RGB output has its colour passed through clipGamutBelow before encoding.
            if (flat && !xyz)
                clipGamutBelow(colour);
            encodeRgbe(colour, &rgbe[4 * x]);
        }
        const uint8_t* out = rgbe.get();
        size_t length = width * 4;
        if (!flat) {
            length = encodeScanline(rgbe.get(), image.width, encoded.get());
            out = encoded.get();
        }
        if (std::fwrite(out, 1, length, file.get()) != length)
            return failIo(path, "cannot write a row");
    }
    // The stream is flushed before ftell so the position counts every header and row byte; that
    // position is the size returned.
    if (std::fflush(file.get()) != 0)
        return failIo(path, "cannot finish the file");
    const long size = std::ftell(file.get());
    // release hands the FILE to fclose so the unique_ptr does not close it again; on the early
    // returns above it is the unique_ptr that closes the file.
    if (std::fclose(file.release()) != 0 || size <= 0)
        return failIo(path, "cannot finish the file");
    return static_cast<size_t>(size);
}

} // namespace lumenforge
