/*
 * Reads Radiance pictures in two passes, each of which opens the file anew. readRadianceHeader
 * parses the header and resolution line into an ImageInfo. readRadiancePixels parses them again,
 * checks that size and colour space still match the image, then decodes each scan line. One
 * ByteReader feeds both the header parser and the scan-line decoders. Each false return follows a
 * report.
 */
#include "RadianceReader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace lumenforge {

namespace {

// A header longer than this is no picture's.
constexpr size_t kMaxHeaderBytes = size_t{1} << 20;

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Buffered byte input over a file; read errors and the end are told apart.
class ByteReader {
public:
    explicit ByteReader(std::FILE* file) : m_file(file) {}

    // The next byte, or -1 at the end of the data or on a read error.
    int get() {
        // A refill that yields no bytes means either the end of the data or a read error; failed()
        // tells which.
        if (m_pos == m_end && !refill())
            return -1;
        return m_buffer[m_pos++];
    }
    bool read(uint8_t* out, size_t n) {
        while (n) {
            if (m_pos == m_end && !refill())
                return false;
            const size_t take = std::min(n, m_end - m_pos);
            std::memcpy(out, m_buffer + m_pos, take);
            m_pos += take;
            out += take;
            n -= take;
        }
        return true;
    }
    bool failed() const { return std::ferror(m_file) != 0; }
    // Bytes consumed so far.
    int64_t offset() const { return m_consumed - static_cast<int64_t>(m_end - m_pos); }

private:
    // m_consumed counts every byte that fread returned, so offset() subtracts the unread rest of
    // the buffer; e.g. after one full 65536-byte refill with 100 bytes taken, offset() is 100.
    bool refill() {
        m_end = std::fread(m_buffer, 1, sizeof m_buffer, m_file);
        m_pos = 0;
        m_consumed += static_cast<int64_t>(m_end);
        return m_end > 0;
    }

    std::FILE* m_file;
    uint8_t m_buffer[65536];
    size_t m_pos = 0;
    size_t m_end = 0;
    int64_t m_consumed = 0;
};

// What the header and resolution line say.
struct Picture {
    bool xyz = false;
    int width = 0;
    int height = 0;
    bool flipX = false; // columns stored right to left
    bool flipY = false; // rows stored bottom to top
};

bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Strips spaces and tabs at the front, and also CR and LF at the back; e.g. "  A=1 \r\n" becomes
// "A=1".
std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\n' || s[b - 1] == '\r'))
        --b;
    return s.substr(a, b - a);
}

// "NAME=value" with a name of letters, digits and '_' only.
bool isVariable(const std::string& line) {
    // An '=' at position 0 leaves an empty name and is rejected; nothing after the '=' is checked.
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    for (size_t i = 0; i < eq; ++i) {
        const char c = line[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    }
    return true;
}

// Appends a whole line to a text field when it fits.
template <unsigned N> bool appendLine(char (&field)[N], const std::string& line) {
    // The line, its '\n' and the '\0' must all fit in N; e.g. with N = 8 and an empty field, a
    // 6-character line fits exactly and a 7-character one is dropped whole.
    const size_t used = std::strlen(field);
    if (used + line.size() + 1 >= N)
        return false;
    std::memcpy(field + used, line.data(), line.size());
    field[used + line.size()] = '\n';
    field[used + line.size() + 1] = '\0';
    return true;
}

// "CAMERA= make model version v": the last " version " parts off the
// version, the first word is taken as the make.
void readSource(ImageHeader& h, const std::string& value, int source, const char* separator) {
    const size_t sep = value.rfind(separator);
    if (sep == std::string::npos)
        return;
    const std::string before = value.substr(0, sep);
    const std::string after = value.substr(sep + std::strlen(separator));
    // e.g. "tool two 3.0 by maker" gives Model "tool two", Version "3.0" and Make "maker"; with no
    // space before the separator, all of that text becomes the model and the version is empty.
    if (source == 4) {
        // "SOFTWARE= model version by make"
        const size_t space = before.rfind(' ');
        setHeaderText(h.Model,
                      before.substr(0, space == std::string::npos ? before.size() : space).c_str());
        setHeaderText(h.Version,
                      space == std::string::npos ? "" : before.substr(space + 1).c_str());
        setHeaderText(h.Make, after.c_str());
    } else {
        // e.g. "make model x version 2.1" gives Make "make", Model "model x" and Version "2.1"; a
        // single word becomes the make with an empty model.
        const size_t space = before.find(' ');
        setHeaderText(h.Make, before.substr(0, space).c_str());
        setHeaderText(h.Model, space == std::string::npos ? "" : before.substr(space + 1).c_str());
        setHeaderText(h.Version, after.c_str());
    }
    h.Source = source;
    h.flags |= kHdrSource;
}

// The horizontal angle of a perspective view ("-vtv ... -vh a").
void readViewAngle(ImageHeader& h, const std::string& view) {
    // When there are several -vh options the last one wins; unparsable text reads as 0, and any
    // value outside 0 to 180 exclusive leaves XAngle and its flag untouched.
    if (view.find("-vtv") == std::string::npos)
        return;
    const size_t at = view.rfind("-vh ");
    if (at == std::string::npos)
        return;
    const double angle = std::strtod(view.c_str() + at + 4, nullptr);
    if (angle > 0 && angle < 180) {
        h.XAngle = static_cast<float>(angle);
        h.flags |= kHdrXAngle;
    }
}

// Collects bytes through the '\n' and charges each to the shared budget; a last line without a
// '\n' therefore fails.
bool readLine(ByteReader& in, std::string& line, size_t& budget) {
    line.clear();
    for (;;) {
        const int c = in.get();
        if (c < 0 || budget == 0)
            return false;
        --budget;
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            return true;
    }
}

// Reads the header and the resolution line. False after a report.
bool readPictureHeader(const std::string& path, ByteReader& in, Picture& pic, ImageInfo* info) {
    // One budget covers the magic line, the header lines and the resolution line, so input without
    // a blank line stops after 1 MiB instead of being read to its end.
    size_t budget = kMaxHeaderBytes;
    std::string line;
    auto failRead = [&](const char* what) {
        if (in.failed())
            reportReadError(path, ReadError::Read, what);
        else if (budget == 0)
            reportReadError(path, ReadError::Format, "header too long");
        else
            reportReadError(path, ReadError::Truncated, what);
        return false;
    };
    if (!readLine(in, line, budget))
        return failRead("no header");
    if (!startsWith(line, "#?")) {
        reportReadError(path, ReadError::Format, "not a Radiance picture");
        return false;
    }
    ImageHeader h;
    PixelType type = kPixelRGBFloat;
    // Holds the product of every valid EXPOSURE line; e.g. 2 and 0.5 give 1.0, with haveExposure
    // true.
    double exposure = 1.0;
    bool haveExposure = false;
    for (;;) {
        if (!readLine(in, line, budget))
            return failRead("header ends early");
        if (line == "\n" || line == "\r\n")
            break;
        const std::string text = trimmed(line);
        // Keys are matched on the untrimmed line, so " FORMAT=x" with a leading space is not a
        // key; its trimmed text becomes an info line.
        if (startsWith(line, "FORMAT=")) {
            const std::string format = trimmed(line.substr(7));
            if (format == "32-bit_rle_rgbe") {
                pic.xyz = false;
            } else if (format == "32-bit_rle_xyze") {
                pic.xyz = true;
            } else {
                reportReadErrorf(path, ReadError::Unsupported, "format %s", format.c_str());
                return false;
            }
        } else if (startsWith(line, "EXPOSURE=")) {
            // strtod gives 0 for unparsable text, and the check drops that along with negative,
            // infinite and NaN values.
            const double e = std::strtod(line.c_str() + 9, nullptr);
            if (e > 0 && std::isfinite(e)) {
                exposure *= e;
                haveExposure = true;
            }
        } else if (startsWith(line, "PRIMARIES=")) {
            float p[8];
            if (std::sscanf(line.c_str() + 10, "%f %f %f %f %f %f %f %f", &p[0], &p[1], &p[2],
                            &p[3], &p[4], &p[5], &p[6], &p[7]) == 8)
                std::memcpy(type.primaries, p, sizeof p);
        } else if (startsWith(line, "PIXASPECT=")) {
            // The image records carry no aspect; the pixels load as stored.
        } else if (startsWith(line, "VIEW=")) {
            const std::string view = trimmed(line.substr(5));
            setHeaderText(h.View, view.c_str());
            h.flags |= kHdrView;
            readViewAngle(h, view);
        } else if (startsWith(line, "OWNER=")) {
            setHeaderText(h.Owner, trimmed(line.substr(6)).c_str());
            h.flags |= kHdrOwner;
        } else if (startsWith(line, "CAPDATE=")) {
            setHeaderText(h.CapDate, trimmed(line.substr(8)).c_str());
            h.flags |= kHdrCapDate;
        } else if (startsWith(line, "CAMERA=")) {
            readSource(h, trimmed(line.substr(7)), 0, " version ");
        } else if (startsWith(line, "SCANNER=")) {
            readSource(h, trimmed(line.substr(8)), 1, " version ");
        } else if (startsWith(line, "SOFTWARE=")) {
            readSource(h, trimmed(line.substr(9)), 4, " by ");
        } else if (!text.empty()) {
            // Other NAME=value lines go to info and the remaining text to History. A line that no
            // longer fits is dropped, and each flag is set only once a line has been kept.
            if (isVariable(text)) {
                if (appendLine(h.info, text))
                    h.flags |= kHdrInfo;
            } else if (appendLine(h.History, text)) {
                h.flags |= kHdrHistory;
            }
        }
    }
    if (haveExposure) {
        // e.g. EXPOSURE=2 gives a StoNits of 179 / 2 = 89.5 on RGBE data and 0.5 on XYZE data.
        h.StoNits = static_cast<float>((pic.xyz ? 1.0 : 179.0) / exposure);
        h.flags |= kHdrStoNits;
    }

    if (!readLine(in, line, budget))
        return failRead("no resolution line");
    char s1, a1, s2, a2;
    int n1, n2;
    // Expects lines like "-Y 480 +X 640": a sign, an axis and a count, twice, with Y and X in
    // either order.
    if (std::sscanf(line.c_str(), "%c%c %d %c%c %d", &s1, &a1, &n1, &s2, &a2, &n2) != 6 ||
        (s1 != '-' && s1 != '+') || (s2 != '-' && s2 != '+') ||
        !((a1 == 'Y' && a2 == 'X') || (a1 == 'X' && a2 == 'Y'))) {
        reportReadError(path, ReadError::Format, "bad resolution line");
        return false;
    }
    if (a1 == 'X') {
        reportReadError(path, ReadError::Unsupported, "column-ordered picture");
        return false;
    }
    if (n1 <= 0 || n2 <= 0) {
        reportReadErrorf(path, ReadError::Format, "image size %dx%d", n2, n1);
        return false;
    }
    pic.height = n1;
    pic.width = n2;
    // The usual "-Y ... +X" order runs top to bottom and left to right, which leaves both flips
    // false; "+Y 480 -X 640" sets both.
    pic.flipY = s1 == '+';
    pic.flipX = s2 == '-';
    if (info) {
        // Every scan line takes at least one 4-byte value.
        const int64_t size = fileSize(path);
        // A negative size means the query failed and skips the check; e.g. 480 scan lines need at
        // least 1920 bytes after the resolution line.
        if (size >= 0 && size - in.offset() < int64_t{4} * pic.height) {
            reportReadErrorf(path, ReadError::Truncated, "%d scan lines in %lld bytes", pic.height,
                             static_cast<long long>(size - in.offset()));
            return false;
        }
        if (pic.xyz)
            type = kPixelXYZFloat;
        info->width = pic.width;
        info->height = pic.height;
        info->type = internPixelType(type);
        info->header = h;
    }
    return true;
}

// End means the data or a read ran out; Bad means the bytes break the format, and why holds the
// message.
enum class ScanResult { Ok, End, Bad };

// Run-length scan lines of the older kind: a pixel 1,1,1,n repeats the one
// before n times, shifted left by 8 bits for each such pixel in a row.
ScanResult readOldScanline(ByteReader& in, uint8_t* rgbe, int width, int x, const char*& why) {
    // x starts above 0 when the caller has already stored the first pixel. A repeat needs a pixel
    // before it and may follow at most two other repeats (shifts 0, 8 and 16); e.g. 1,1,1,3 then
    // 1,1,1,2 copy the previous pixel 3 times and then 512 more times.
    int shift = 0;
    while (x < width) {
        uint8_t p[4];
        if (!in.read(p, 4))
            return ScanResult::End;
        if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
            if (x == 0 || shift > 16) {
                why = "bad repeat in scan line";
                return ScanResult::Bad;
            }
            const int64_t count = static_cast<int64_t>(p[3]) << shift;
            if (count > width - x) {
                why = "repeat beyond the end of a scan line";
                return ScanResult::Bad;
            }
            for (int64_t i = 0; i < count; ++i, ++x)
                std::memcpy(rgbe + x * 4, rgbe + (x - 1) * 4, 4);
            shift += 8;
        } else {
            std::memcpy(rgbe + x * 4, p, 4);
            ++x;
            // A literal pixel resets the shift, so the next repeat counts single pixels again.
            shift = 0;
        }
    }
    return ScanResult::Ok;
}

ScanResult readScanline(ByteReader& in, uint8_t* rgbe, int width, const char*& why) {
    // Widths outside 8 to 32767 cannot use the newer encoding, so the line is read in the older
    // form.
    if (width < 8 || width > 0x7FFF)
        return readOldScanline(in, rgbe, width, 0, why);
    uint8_t p[4];
    if (!in.read(p, 4))
        return ScanResult::End;
    // The newer form starts with 2,2 and a width whose high bit is clear. Anything else is the
    // first pixel of an older or flat line, unless it is a repeat, which cannot come first.
    if (p[0] != 2 || p[1] != 2 || (p[2] & 0x80)) {
        if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
            why = "bad repeat in scan line";
            return ScanResult::Bad;
        }
        std::memcpy(rgbe, p, 4);
        return readOldScanline(in, rgbe, width, 1, why);
    }
    // e.g. the bytes 2,2,2,128 encode a width of 640.
    if ((p[2] << 8 | p[3]) != width) {
        why = "scan line length mismatch";
        return ScanResult::Bad;
    }
    // Each component is stored as its own run sequence over the whole line and lands at offset c
    // of the interleaved rgbe buffer.
    for (int c = 0; c < 4; ++c) {
        int x = 0;
        while (x < width) {
            const int code = in.get();
            if (code < 0)
                return ScanResult::End;
            // A code above 128 repeats the next byte code - 128 times, e.g. 131,7 writes three 7s;
            // a code of 1 to 128 is followed by that many literal bytes; 0 is invalid.
            if (code > 128) {
                const int n = code - 128;
                const int value = in.get();
                if (value < 0)
                    return ScanResult::End;
                if (n > width - x) {
                    why = "run beyond the end of a scan line";
                    return ScanResult::Bad;
                }
                for (int i = 0; i < n; ++i, ++x)
                    rgbe[x * 4 + c] = static_cast<uint8_t>(value);
            } else {
                if (code == 0 || code > width - x) {
                    why = "bad count in scan line";
                    return ScanResult::Bad;
                }
                for (int i = 0; i < code; ++i, ++x) {
                    const int value = in.get();
                    if (value < 0)
                        return ScanResult::End;
                    rgbe[x * 4 + c] = static_cast<uint8_t>(value);
                }
            }
        }
    }
    return ScanResult::Ok;
}

FilePtr openPicture(const std::string& path) {
    FilePtr file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        reportReadError(path, ReadError::Read, "cannot open file");
    return file;
}

} // namespace

bool readRadianceHeader(const std::string& path, ImageInfo& info) {
    FilePtr file = openPicture(path);
    if (!file)
        return false;
    auto in = std::make_unique<ByteReader>(file.get());
    Picture pic;
    return readPictureHeader(path, *in, pic, &info);
}

bool readRadiancePixels(const std::string& path, const ImageInfo&, Image& image) {
    FilePtr file = openPicture(path);
    if (!file)
        return false;
    auto in = std::make_unique<ByteReader>(file.get());
    Picture pic;
    // The header is parsed again on a fresh stream, which leaves in at the first scan line.
    if (!readPictureHeader(path, *in, pic, nullptr))
        return false;
    // The image was sized in the header pass; a file that now differs in size or colour space is
    // refused rather than decoded into it.
    if (pic.width != image.width || pic.height != image.height ||
        image.type->colourSpace != (pic.xyz ? kSpaceXYZ : kSpaceRGB)) {
        reportReadError(path, ReadError::Format, "file changed since it was opened");
        return false;
    }
    std::vector<uint8_t> rgbe(static_cast<size_t>(pic.width) * 4);
    for (int line = 0; line < pic.height; ++line) {
        const char* why = "";
        switch (readScanline(*in, rgbe.data(), pic.width, why)) {
        case ScanResult::Ok:
            break;
        case ScanResult::End:
            if (in->failed())
                reportReadError(path, ReadError::Read, "cannot read scan line");
            else
                reportReadErrorf(path, ReadError::Truncated, "data ends in scan line %d", line);
            return false;
        case ScanResult::Bad:
            reportReadErrorf(path, ReadError::Format, "%s %d", why, line);
            return false;
        }
        // Stored line k goes to row height - 1 - k when rows run bottom to top, and columns are
        // read mirrored when they run right to left.
        float* out = image.floatRow(pic.flipY ? pic.height - 1 - line : line);
        for (int x = 0; x < pic.width; ++x) {
            const uint8_t* p = &rgbe[static_cast<size_t>(pic.flipX ? pic.width - 1 - x : x) * 4];
            float* o = out + static_cast<size_t>(x) * 3;
            if (p[3] == 0) {
                o[0] = o[1] = o[2] = 0.0f;
            } else {
                // Each component is (m + 0.5) * 2^(e - 136); e.g. m = 128 and e = 129 give 128.5 /
                // 128 = 1.00390625.
                const float f = std::ldexp(1.0f, p[3] - (128 + 8));
                o[0] = (p[0] + 0.5f) * f;
                o[1] = (p[1] + 0.5f) * f;
                o[2] = (p[2] + 0.5f) * f;
            }
        }
    }
    return true;
}

} // namespace lumenforge
