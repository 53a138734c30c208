#pragma once
// The Radiance picture format's pieces: 4-byte RGBE (or XYZE) pixels with a
// shared exponent, scanlines flat or run-length encoded, the gamut clip, and
// the text header lines.

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumenforge {

// Encodes a colour as mantissas and a shared exponent byte (bias 128).
// Negative and NaN components count as 0, a colour whose largest component
// is at most 1e-32 becomes all zero bytes, and components at or above 2^127
// (the format's limit, infinity included) saturate there.
void encodeRgbe(const float colour[3], uint8_t out[4]);
// Decodes to the centre of the value's step; exponent byte 0 is black.
void decodeRgbe(const uint8_t in[4], float colour[3]);

// Luminance weights of the picture format's brightness.
inline constexpr double kRadianceLumR = 0.265074126460265;
inline constexpr double kRadianceLumG = 0.6701146305106699;
inline constexpr double kRadianceLumB = 0.06481124302906481;

// The gamut clip with the lower bound only: a colour whose brightness is
// below 0 (or not a number) becomes black; otherwise a colour with a
// negative component is moved towards the grey of its brightness just far
// enough that none is negative. Other colours are left as they are.
void clipGamutBelow(float rgb[3]);

// Scanlines of this width and no others are run-length encoded; the format
// stores narrower and wider ones flat.
inline constexpr int kMinRunLengthWidth = 8;
inline constexpr int kMaxRunLengthWidth = 0x7fff;

// Room encodeScanline needs at most for a row of `width` pixels.
size_t maxEncodedScanlineBytes(int width);
// Encodes one row of `width` RGBE pixels (4 bytes each) into out, which has
// room for maxEncodedScanlineBytes(width). Widths in the run-length range get
// the four-byte row mark and per-component runs; others are copied flat.
// Returns the number of bytes written to out.
size_t encodeScanline(const uint8_t* rgbe, int width, uint8_t* out);

// The longest header line, without its newline. Some readers take header
// lines through a 128-byte buffer and read a line of 127 or 254 characters as
// two, the second empty: to them the header ends there.
inline constexpr size_t kMaxHeaderLineLength = 126;

// Header lines. Each appends to `header` and ends the line with a newline.
// Newlines and carriage returns inside the formatted text become spaces, so a
// field read from some input cannot end the header early or add variables of
// its own. A text longer than kMaxHeaderLineLength is broken at spaces into
// more lines: those of a "VIEW=" line are "VIEW=" lines too, any other goes
// on in lines that start with two spaces.
void appendHeaderLine(std::string& header, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Appends text that is already made of lines (a history, info lines) as it
// stands, but drops empty lines, which would end the header, ends an
// unterminated last line and breaks long lines as appendHeaderLine does.
void appendHeaderText(std::string& header, const char* text);
// "PRIMARIES=" and the eight chromaticities, each as " %.4f".
void appendPrimariesLine(std::string& header, const float primaries[8]);
// The empty line that ends the header, then the resolution line of a picture
// stored top to bottom, left to right.
void appendResolution(std::string& header, int width, int height);

} // namespace lumenforge
