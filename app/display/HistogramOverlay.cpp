/*
 * Composites the overlay row by row: each row's gradient colour is computed once per layer, then
 * for every pixel the three mask coverages are split into seven exclusive shares and the layers
 * are blended over one another with premultiplied source-over, skipping pixels that no curve
 * covers.
 */
#include "HistogramOverlay.h"

#include "HistogramGeometry.h"

#include <algorithm>
#include <array>

namespace glimmerbox {

namespace {

struct Premultiplied {
    float r, g, b, a;
};

Premultiplied gradientAt(const GradientColours& colours, float t) {
    const QColor& low = colours.bottom;
    const QColor& high = colours.top;
    // Interpolates colour and alpha straight, then premultiplies by the interpolated alpha; with
    // both alphas of every overlay layer at 0.75, a stays 0.75.
    const float a = low.alphaF() + (high.alphaF() - low.alphaF()) * t;
    return {(low.redF() + (high.redF() - low.redF()) * t) * a,
            (low.greenF() + (high.greenF() - low.greenF()) * t) * a,
            (low.blueF() + (high.blueF() - low.blueF()) * t) * a, a};
}

} // namespace

QImage compositeOverlay(const QImage (&masks)[3], qreal height) {
    const QSize size = masks[0].size();
    const qreal ratio = masks[0].devicePixelRatio();
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    // An empty mask size or a non-positive height returns the cleared image, which also keeps the
    // division by height below away from zero.
    if (size.isEmpty() || height <= 0)
        return out;

    const auto& layers = overlayLayers();
    std::array<Premultiplied, 7> colour{};
    for (int y = 0; y < size.height(); ++y) {
        // The gradient's value at the pixel row's centre, measured from the bottom.
        const float t = std::clamp(float((height - (y + 0.5) / ratio) / height), 0.0f, 1.0f);
        for (size_t k = 0; k < layers.size(); ++k)
            colour[k] = gradientAt(layers[k].colours, t);
        const uchar* rows[3] = {masks[0].constScanLine(y), masks[1].constScanLine(y),
                                masks[2].constScanLine(y)};
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            if ((rows[0][x] | rows[1][x] | rows[2][x]) == 0)
                continue;
            const float r = rows[0][x] * (1.0f / 255);
            const float g = rows[1][x] * (1.0f / 255);
            const float b = rows[2][x] * (1.0f / 255);
            const float nr = 1.0f - r, ng = 1.0f - g, nb = 1.0f - b;
            // Each layer's share, in the order of overlayLayers(): the masks of
            // the channels it keeps times the complements of the others.
            const float cover[7] = {r * ng * nb, g * nr * nb, b * nr * ng, g * b * nr,
                                    r * b * ng,  r * g * nb,  r * g * b};
            // Example: coverages r = 1, g = 0.5, b = 0 give red 0.5 and yellow 0.5 and the other
            // five 0; in general the seven shares sum to 1 - (1 - r)(1 - g)(1 - b), the part some
            // curve covers.
            Premultiplied dst{0, 0, 0, 0};
            for (size_t k = 0; k < layers.size(); ++k) {
                if (cover[k] == 0.0f)
                    continue;
                const Premultiplied& src = colour[k];
                // Source-over with the share as coverage: what lies below keeps 1 - alpha x share
                // of itself.
                const float keep = 1.0f - src.a * cover[k];
                dst = {src.r * cover[k] + dst.r * keep, src.g * cover[k] + dst.g * keep,
                       src.b * cover[k] + dst.b * keep, src.a * cover[k] + dst.a * keep};
            }
            // Adding 0.5 before truncation rounds each channel to the nearest 8-bit level.
            line[x] = qRgba(int(dst.r * 255 + 0.5f), int(dst.g * 255 + 0.5f),
                            int(dst.b * 255 + 0.5f), int(dst.a * 255 + 0.5f));
        }
    }
    return out;
}

} // namespace glimmerbox
