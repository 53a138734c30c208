#pragma once
// The header of fields that travels with every image: a presence-flag word and
// the fields it guards. A field counts only when its bit is set, whatever its
// storage holds.

#include <cstdint>

namespace lumenforge {

enum HeaderBit : uint32_t {
    kHdrSource = 0x1,  // Source, Make, Model and Version together
    kHdrStoNits = 0x2,
    kHdrCapDate = 0x4,
    kHdrXDensity = 0x8,
    kHdrXAngle = 0x10,
    kHdrFocus = 0x20,
    kHdrUtcOffset = 0x40,
    kHdrLongitude = 0x80,
    kHdrLatitude = 0x100,
    kHdrFlash = 0x200,
    kHdrExpTime = 0x400,
    kHdrAperture = 0x800,
    kHdrASA = 0x1000,
    kHdrWhiteBal = 0x2000,
    kHdrView = 0x4000,
    kHdrOwner = 0x8000,
    kHdrInfo = 0x10000,
    kHdrHistory = 0x20000,
    kHdrQuality = 0x40000,
    kHdrCrop = 0x80000,
};

struct ImageHeader {
    uint32_t flags = 0;
    int Source = 3;  // 0 camera, 1 or 2 scanner, 4 or 5 software; 3 none of these
    char Make[64] = {};
    char Model[64] = {};
    char Version[64] = {};
    float XDensity = 0;  // pixels per inch
    float XAngle = 0;    // full horizontal view angle, degrees
    float StoNits = 0;   // linear sample value to candela per square metre
    char CapDate[20] = {};  // "YYYY:MM:DD hh:mm:ss"
    float utcOffset = 0;    // hours
    float longitude = 0;    // degrees
    float latitude = 0;     // degrees
    int Flash = 0;
    float ExpTime = 0;   // seconds
    float Aperture = 0;  // f-number
    float ASA = 0;
    float Focus = 0;  // metres
    int WhiteBal = 0;
    char View[256] = {};
    char Owner[256] = {};
    char info[2048] = {};  // "name=value\n" lines
    char History[2048] = {};
    int Quality = 0;
    int Crop[4] = {};  // left, right, top, bottom; right and bottom exclusive

    bool has(uint32_t bits) const { return (flags & bits) == bits; }
};

// Copies text into a fixed field, cut to fit and always NUL-terminated.
template <unsigned N>
void setHeaderText(char (&field)[N], const char* text);

}  // namespace lumenforge

#include <cstring>

template <unsigned N>
void lumenforge::setHeaderText(char (&field)[N], const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > N - 1)
        n = N - 1;
    if (n)
        std::memcpy(field, text, n);
    field[n] = '\0';
}
