#pragma once
// The global tone mapping that turns a merged high-dynamic-range picture into
// an 8-bit picture for the screen: the viewer and the histogram both show a
// merged file through it, so they agree on what the picture looks like.
//
// Plain computation on values; any thread.

#include <QImage>
#include <QSize>

namespace glimmerbox {

// A linear floating-point RGB picture with BT.709 primaries, rows top to
// bottom, three interleaved samples per pixel. Not owned.
struct LinearRgbView {
    const float* pixels = nullptr;
    int width = 0;
    int height = 0;
    int rowFloats = 0; // floats from one row's start to the next
};

// The size that fits `size` into a `maxSide` x `maxSide` square, keeping the
// aspect and never enlarging; each side at least 1. `maxSide` <= 0 keeps the
// size.
QSize boundedSize(QSize size, int maxSide);

// Area-averages `source` down to boundedSize(source size, maxSide) in linear
// light, then maps it with the photographic global operator: the log-average
// luminance goes to middle grey 0.18, L' = L (1 + L / Lw^2) / (1 + L) with Lw
// the brightest scaled luminance, colours keep their ratios, and the result is
// sRGB-encoded. Negative and non-finite samples count as 0. A null image when
// the view is empty.
QImage toneMapForDisplay(const LinearRgbView& source, int maxSide);

} // namespace glimmerbox
