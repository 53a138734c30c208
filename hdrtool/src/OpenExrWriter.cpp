#include "OpenExrWriter.h"

#include "ColourMatrix.h"
#include "Message.h"
#include "OutputFile.h"

#include <IexThrowErrnoExc.h>
#include <ImfChromaticities.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace lumenforge {

namespace {

// Pixels converted per block of rows (2 MB of half RGBA).
constexpr int kBlockPixels = 1 << 18;
// The largest finite half; brighter values would turn into infinity.
constexpr float kHalfMax = 65504.0f;

float toHalfRange(float v) {
    return std::clamp(v, -kHalfMax, kHalfMax);
}
constexpr double kPi = 3.14159265358979323846;

// The primaries XYZ input is converted to; no chromaticities are stored
// for it, so readers take these, OpenEXR's defaults.
constexpr float kXyzTargetPrimaries[8] = {0.64f, 0.33f, 0.30f,   0.60f,
                                          0.15f, 0.06f, 0.3127f, 0.3290f};

// The output file. Every failing write is remembered, because the library
// writes the table of line offsets from its file object's destructor and
// swallows a failure there; finish() tells whether all of the file made it
// to disk. Throws only the library's own exception types, which is what that
// destructor catches.
class FileStream final : public Imf::OStream {
public:
    // The library names the file by its stream's name in its messages: the
    // output's name, not that of the temporary being written.
    explicit FileStream(const char* path) : Imf::OStream(outputNameFor(path)) {
        m_fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0)
            Iex::throwErrnoExc(std::string("Cannot open image file \"") + fileName() + "\". %T.");
    }
    ~FileStream() override {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    void write(const char c[], int n) override {
        while (n > 0) {
            if (m_used == sizeof m_buffer)
                flushBuffer();
            size_t count = sizeof m_buffer - m_used;
            if (count > static_cast<size_t>(n))
                count = static_cast<size_t>(n);
            std::memcpy(m_buffer + m_used, c, count);
            m_used += count;
            c += count;
            n -= static_cast<int>(count);
        }
    }
    uint64_t tellp() override { return m_start + m_used; }
    void seekp(uint64_t pos) override {
        flushBuffer();
        m_start = pos;
    }

    // Writes what is buffered and closes the file; false when any write or
    // the close failed (errno tells why).
    bool finish() {
        if (!m_failed) {
            try {
                flushBuffer();
            } catch (const std::exception&) {
            }
        }
        const int closed = ::close(m_fd);
        m_fd = -1;
        if (m_failed)
            errno = m_errno;
        return !m_failed && closed == 0;
    }

private:
    void flushBuffer() {
        size_t done = 0;
        while (done < m_used) {
            const ssize_t n =
                ::pwrite(m_fd, m_buffer + done, m_used - done, static_cast<off_t>(m_start + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_failed = true;
                if (n == 0)
                    errno = ENOSPC;
                m_errno = errno;
                Iex::throwErrnoExc(std::string("Error writing \"") + fileName() + "\". %T.");
            }
            done += static_cast<size_t>(n);
        }
        m_start += m_used;
        m_used = 0;
    }

    int m_fd = -1;
    bool m_failed = false;
    int m_errno = 0;      // of the first failing write
    uint64_t m_start = 0; // file offset of m_buffer[0]
    size_t m_used = 0;
    char m_buffer[1 << 16];
};

void addAttributes(Imf::Header& header, const ImageRecord& image) {
    const ImageHeader& h = image.header;
    if (h.has(kHdrCrop)) {
        header.displayWindow() = Imath::Box2i(Imath::V2i(h.Crop[0], h.Crop[2]),
                                              Imath::V2i(h.Crop[1] - 1, h.Crop[3] - 1));
    }
    if (h.has(kHdrCapDate))
        Imf::addCapDate(header, h.CapDate);
    if (h.has(kHdrUtcOffset))
        Imf::addUtcOffset(header, -3600.0f * h.utcOffset);
    if (h.has(kHdrLongitude))
        Imf::addLongitude(header, -h.longitude);
    if (h.has(kHdrLatitude))
        Imf::addLatitude(header, h.latitude);
    if (h.has(kHdrStoNits))
        Imf::addWhiteLuminance(header, h.StoNits);
    if (h.has(kHdrXDensity))
        Imf::addXDensity(header, h.XDensity);
    if (h.has(kHdrExpTime))
        Imf::addExpTime(header, h.ExpTime);
    if (h.has(kHdrAperture))
        Imf::addAperture(header, h.Aperture);
    if (h.has(kHdrASA))
        Imf::addIsoSpeed(header, h.ASA);
    if (h.has(kHdrFocus))
        Imf::addFocus(header, h.Focus);
    if (h.has(kHdrView))
        header.insert("view", Imf::StringAttribute(h.View));
    if (h.has(kHdrOwner))
        Imf::addOwner(header, h.Owner);
    if (h.has(kHdrHistory))
        Imf::addComments(header, h.History);
}

size_t fileSize(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return end > 0 ? static_cast<size_t>(end) : 0;
}

} // namespace

size_t writeOpenEXR(const char* path, const ImageRecord& image) {
    if (!path || !*path) {
        LF_REPORT(kMsgWarning, "no output path");
        return 0;
    }
    const PixelType* type = image.type;
    if (!type || type->sampleFormat != kSampleFloat ||
        (type->colourSpace != kSpaceRGB && type->colourSpace != kSpaceXYZ &&
         type->colourSpace != kSpaceGrey)) {
        LF_REPORTF(kMsgWarning, "%s: pixel kind cannot be written as OpenEXR", path);
        return 0;
    }
    if (!image.hasRows()) {
        LF_REPORTF(kMsgWarning, "%s: no pixels to write", path);
        return 0;
    }
    const bool grey = type->colourSpace == kSpaceGrey;
    const bool fromXyz = type->colourSpace == kSpaceXYZ;
    ColourMatrix toRgb{};
    if (fromXyz && !xyzAdaptedToRgbMatrix(kXyzTargetPrimaries, toRgb)) {
        LF_REPORTF(kMsgWarning, "%s: no colour conversion from XYZ", path);
        return 0;
    }

    try {
        const ImageHeader& h = image.header;
        const float screenWidth =
            h.has(kHdrXAngle) ? static_cast<float>(2.0 * std::tan(h.XAngle * kPi / 360.0)) : 1.0f;
        Imf::Header header(image.width, image.height, image.pixelAspect, Imath::V2f(0, 0),
                           screenWidth, Imf::INCREASING_Y, Imf::PIZ_COMPRESSION);
        addAttributes(header, image);
        if (type->colourSpace == kSpaceRGB) {
            const float* p = type->primaries;
            Imf::addChromaticities(
                header, Imf::Chromaticities(Imath::V2f(p[0], p[1]), Imath::V2f(p[2], p[3]),
                                            Imath::V2f(p[4], p[5]), Imath::V2f(p[6], p[7])));
        }
        auto stream = std::make_unique<FileStream>(path);
        auto file = std::make_unique<Imf::RgbaOutputFile>(*stream, header,
                                                          grey ? Imf::WRITE_G : Imf::WRITE_RGB);

        // Rows are converted into a block and handed over a block at a time:
        // the library compresses whole blocks of lines anyway, and one call per
        // block costs less than one per row. The bytes are the same.
        const int blockRows = std::max(1, std::min(image.height, kBlockPixels / image.width));
        std::vector<Imf::Rgba> block(static_cast<size_t>(image.width) * blockRows);
        for (int y0 = file->currentScanLine(); y0 < image.height; y0 += blockRows) {
            const int rows = std::min(blockRows, image.height - y0);
            for (int r = 0; r < rows; ++r) {
                const auto* src = reinterpret_cast<const float*>(image.nextRow(y0 + r));
                if (!src)
                    return 0; // the source has reported why
                Imf::Rgba* row = block.data() + static_cast<size_t>(r) * image.width;
                for (int x = 0; x < image.width; ++x) {
                    float rgb[3];
                    if (grey) {
                        rgb[0] = rgb[1] = rgb[2] = src[x];
                    } else if (fromXyz) {
                        toRgb.apply(src + 3 * x, rgb);
                    } else {
                        rgb[0] = src[3 * x];
                        rgb[1] = src[3 * x + 1];
                        rgb[2] = src[3 * x + 2];
                    }
                    row[x] = Imf::Rgba(toHalfRange(rgb[0]), toHalfRange(rgb[1]),
                                       toHalfRange(rgb[2]), 1.0f);
                }
            }
            // The frame buffer's origin is where row 0 would lie, so that row y0
            // falls on the block's first row.
            const auto origin = reinterpret_cast<uintptr_t>(block.data()) -
                                static_cast<uintptr_t>(y0) * image.width * sizeof(Imf::Rgba);
            file->setFrameBuffer(reinterpret_cast<Imf::Rgba*>(origin), 1,
                                 static_cast<size_t>(image.width));
            file->writePixels(rows);
        }
        file.reset();
        if (!stream->finish())
            Iex::throwErrnoExc(std::string("Error writing \"") + outputNameFor(path) + "\". %T.");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        LF_REPORTF(kMsgWarning, "%s: %s", outputNameFor(path), e.what());
        return 0;
    } catch (...) {
        std::fprintf(stderr, "Unknown error writing \"%s\".\n", outputNameFor(path));
        LF_REPORTF(kMsgWarning, "%s: unknown error", outputNameFor(path));
        return 0;
    }

    const size_t size = fileSize(path);
    if (size == 0)
        LF_REPORTF(kMsgWarning, "%s: cannot measure the written file", path);
    return size;
}

} // namespace lumenforge
