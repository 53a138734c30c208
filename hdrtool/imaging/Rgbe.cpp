#include "Rgbe.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace lumenforge {

namespace {

constexpr int kExponentBias = 128;
constexpr int kMinRun = 4;       // shorter repeats are cheaper as literals
constexpr int kMaxRun = 127;     // a run byte holds 128 + length
constexpr int kMaxLiteral = 128; // a literal byte holds the count
// The largest float below 2^127: its exponent still fits in the byte.
const float kLargestEncodable = std::nextafter(std::ldexp(1.0f, 127), 0.0f);

float encodable(float c) {
    if (!(c > 0))
        return 0; // negative or NaN
    return c < kLargestEncodable ? c : kLargestEncodable;
}

// Appends line (without its newline) as header lines of at most
// kMaxHeaderLineLength characters, broken at the last space that fits (or,
// without one, at a character boundary), each further line starting with
// continuation.
void appendWrapped(std::string& header, std::string line, const std::string& continuation) {
    while (line.size() > kMaxHeaderLineLength) {
        const size_t first =
            line.compare(0, continuation.size(), continuation) == 0 ? continuation.size() + 1 : 1;
        size_t cut = line.rfind(' ', kMaxHeaderLineLength);
        size_t next = cut + 1;
        if (cut == std::string::npos || cut < first) {
            cut = kMaxHeaderLineLength;
            while (cut > first && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
                --cut;
            next = cut;
        }
        header.append(line, 0, cut);
        header += '\n';
        line = continuation + line.substr(next);
    }
    header += line;
    header += '\n';
}

// What a line that continues line starts with: another VIEW= line for a view
// (a reader applies every VIEW line in turn), else two spaces, which no
// reader takes for a variable.
std::string continuationOf(const std::string& line) {
    return line.compare(0, 5, "VIEW=") == 0 ? std::string("VIEW= ") : std::string("  ");
}

} // namespace

void encodeRgbe(const float colour[3], uint8_t out[4]) {
    const double r = encodable(colour[0]);
    const double g = encodable(colour[1]);
    const double b = encodable(colour[2]);
    double d = r > g ? r : g;
    if (b > d)
        d = b;
    if (d <= 1e-32) {
        std::memset(out, 0, 4);
        return;
    }
    int e;
    // In double precision the largest component's mantissa stays below 256.
    const double scale = std::frexp(d, &e) * 256.0 / d;
    out[0] = static_cast<uint8_t>(r * scale);
    out[1] = static_cast<uint8_t>(g * scale);
    out[2] = static_cast<uint8_t>(b * scale);
    out[3] = static_cast<uint8_t>(e + kExponentBias);
}

void decodeRgbe(const uint8_t in[4], float colour[3]) {
    if (in[3] == 0) {
        colour[0] = colour[1] = colour[2] = 0;
        return;
    }
    const double f = std::ldexp(1.0, in[3] - (kExponentBias + 8));
    for (int i = 0; i < 3; ++i)
        colour[i] = static_cast<float>((in[i] + 0.5) * f);
}

void clipGamutBelow(float rgb[3]) {
    const double y = kRadianceLumR * rgb[0] + kRadianceLumG * rgb[1] + kRadianceLumB * rgb[2];
    if (!(y >= 0)) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    // The component that lies furthest below grey, relative to its distance
    // from grey, sets how far towards grey the colour must move.
    double keep = 1.0;
    for (int i = 0; i < 3; ++i) {
        if (rgb[i] < 0) {
            const double t = y / (y - rgb[i]);
            if (t < keep)
                keep = t;
        }
    }
    if (keep >= 1.0)
        return;
    for (int i = 0; i < 3; ++i) {
        const double c = y + keep * (rgb[i] - y);
        rgb[i] = c > 0 ? static_cast<float>(c) : 0.0f;
    }
}

size_t maxEncodedScanlineBytes(int width) {
    if (width <= 0)
        return 0;
    const size_t n = static_cast<size_t>(width);
    return 4 + 4 * (n + (n + kMaxLiteral - 1) / kMaxLiteral);
}

size_t encodeScanline(const uint8_t* rgbe, int width, uint8_t* out) {
    if (width <= 0)
        return 0;
    const size_t n = static_cast<size_t>(width);
    if (width < kMinRunLengthWidth || width > kMaxRunLengthWidth) {
        std::memcpy(out, rgbe, n * 4);
        return n * 4;
    }
    uint8_t* p = out;
    *p++ = 2;
    *p++ = 2;
    *p++ = static_cast<uint8_t>(width >> 8);
    *p++ = static_cast<uint8_t>(width & 0xff);
    for (int c = 0; c < 4; ++c) {
        const auto at = [&](size_t i) { return rgbe[i * 4 + c]; };
        size_t j = 0;
        while (j < n) {
            // Find the next run long enough to be worth a run byte.
            size_t runStart = j;
            size_t runLength = 0;
            while (runStart < n) {
                runLength = 1;
                while (runStart + runLength < n && runLength < kMaxRun &&
                       at(runStart + runLength) == at(runStart))
                    ++runLength;
                if (runLength >= kMinRun)
                    break;
                runStart += runLength;
            }
            while (j < runStart) {
                size_t count = runStart - j;
                if (count > kMaxLiteral)
                    count = kMaxLiteral;
                *p++ = static_cast<uint8_t>(count);
                for (size_t k = 0; k < count; ++k)
                    *p++ = at(j + k);
                j += count;
            }
            if (runStart < n) {
                *p++ = static_cast<uint8_t>(128 + runLength);
                *p++ = at(runStart);
                j = runStart + runLength;
            }
        }
    }
    return static_cast<size_t>(p - out);
}

void appendHeaderLine(std::string& header, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line;
    if (length > 0) {
        std::vector<char> text(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        for (int i = 0; i < length; ++i) {
            const char ch = text[static_cast<size_t>(i)];
            line += (ch == '\n' || ch == '\r') ? ' ' : ch;
        }
    }
    va_end(args);
    appendWrapped(header, line, continuationOf(line));
}

void appendHeaderText(std::string& header, const char* text) {
    const char* p = text;
    while (*p) {
        const char* end = std::strchr(p, '\n');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (length > 0) {
            const std::string line(p, length);
            appendWrapped(header, line, continuationOf(line));
        }
        p += length;
        if (*p == '\n')
            ++p;
    }
}

void appendPrimariesLine(std::string& header, const float primaries[8]) {
    header += "PRIMARIES=";
    char value[32];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(value, sizeof value, " %.4f", static_cast<double>(primaries[i]));
        header += value;
    }
    header += '\n';
}

void appendResolution(std::string& header, int width, int height) {
    header += '\n';
    appendHeaderLine(header, "-Y %d +X %d", height, width);
}

} // namespace lumenforge
