#pragma once
// The four 256-level histograms of a picture (luminance, red, green, blue)
// measured on a reduced copy of it, as the histogram view shows them.
//
// Plain computation on values; meant for a worker thread.

#include <QImage>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace glimmerbox {

using LevelCounts = std::array<uint32_t, 256>;

struct HistogramCounts {
    LevelCounts l{};
    LevelCounts r{};
    LevelCounts g{};
    LevelCounts b{};
};

// The size a picture given as an image is measured at: its longer side 1024,
// the other one in proportion, truncated (so small pictures are enlarged).
// The shorter side is at least 1 pixel; an empty size stays empty.
QSize histogramImageSize(QSize imageSize);

// Counts the levels of every pixel of `image` taken as premultiplied 8-bit
// ARGB; the luminance of a pixel is (30 R + 59 G + 11 B) / 100 in integers.
HistogramCounts countLevels(const QImage& image);

// The histograms of `image`, measured at histogramImageSize(). Nothing for a
// null image.
std::optional<HistogramCounts> histogramOfImage(const QImage& image);

// The histograms of the file at `path`, measured on the reduced copy that the
// display decoder makes (its longer side at most 1024). Nothing when the file
// cannot be decoded.
std::optional<HistogramCounts> histogramOfFile(const QString& path);

} // namespace glimmerbox
