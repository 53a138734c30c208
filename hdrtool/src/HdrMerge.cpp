/*
 * Turns the builder's solved camera response into per-channel lookup tables and merges the
 * exposures into one linear RGB float image. responseTable converts each channel's curve into
 * value-to-radiance and slope tables, and prepareMerge adds each sorted exposure's StoNits
 * relative to the result's. buildHDRImage either hands the whole merge to streamMerge or loads the
 * exposures one at a time, darkest first, summing weighted radiances and weights into the output.
 * It then divides by the weights, fills pixels with too little weight, and optionally passes a
 * variance image to ghost removal. openHDRRows prepares the same streamed merge for a caller that
 * reads rows itself.
 */
#include "HdrMerge.h"

#include "GhostRemoval.h"
#include "ImageCache.h"
#include "MergeStream.h"
#include "MergeWeights.h"
#include "Message.h"
#include "ResponseSolve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace lumenforge {

// Walks down from 255 evaluating the curve until a value is not positive; below that point the
// table continues as a straight line through zero. Example: if the value at 40 is not positive,
// cut = 41 and table[v] = responseX(v) * table[41] / responseX(41) for v = 0 .. 40.
bool responseTable(HDRBuilder& builder, float table[256], int channel, float slope[256]) {
    if (channel < 0 || channel > 2 || !solveHDR(builder))
        return false;
    const ResponseCurve& f = builder.solution.response[channel];
    // Values 0 .. 18 always take the line, even when the curve stays positive all the way down.
    int cut = 19;
    for (int v = 255; v >= 19; --v) {
        table[v] = static_cast<float>(f(responseX(v)));
        if (!(table[v] > 0)) {
            cut = v + 1;
            break;
        }
    }
    // cut = 256 means table[255] itself was not positive, so there is no point to anchor the line
    // on.
    if (cut > 255) {
        LF_REPORTF(kMsgData, "Camera response of channel %d is not positive", channel);
        return false;
    }
    const float line = static_cast<float>(table[cut] / responseX(cut));
    for (int v = cut - 1; v >= 0; --v)
        table[v] = static_cast<float>(responseX(v) * line);
    if (slope) {
        for (int v = 255; v >= cut; --v)
            slope[v] = std::max(0.0f, static_cast<float>(f.slope(responseX(v))));
        for (int v = cut - 1; v >= 0; --v)
            slope[v] = line;
    }
    // A curve that overflows a float would turn every radiance and weight of
    // the merge into infinity or NaN.
    for (int v = 0; v < 256; ++v) {
        if (!std::isfinite(table[v])) {
            LF_REPORTF(kMsgData, "Camera response of channel %d is not finite", channel);
            return false;
        }
    }
    return true;
}

namespace {

void freePixels(Image& image) {
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<uint8_t>().swap(image.pixels);
}

// True when no sample of a float image is infinite or NaN.
bool allFinite(const Image& image) {
    for (int y = 0; y < image.height; ++y) {
        const float* row = image.floatRow(y);
        for (int i = 0; i < 3 * image.width; ++i) {
            // The comparison is false for NaN as well as for infinities.
            if (!(std::fabs(row[i]) <= FLT_MAX))
                return false;
        }
    }
    return true;
}

} // namespace

namespace {

// Reports a cancellation by the builder's progress callback.
bool mergeCancelled(HDRBuilder& b, int percent) {
    if (b.progress && b.progress("Combining Images", percent) == 0) {
        LF_REPORT(kMsgTrace, "User cancelled HDR builder");
        return true;
    }
    return false;
}

// Solves and fills the merge's tables. False after a report.
bool prepareMerge(HDRBuilder& b, MergeTables& tables) {
    for (int c = 0; c < 3; ++c) {
        if (!responseTable(b, tables.T[c], c, tables.D[c]))
            return false;
    }
    for (auto& slopes : tables.D) {
        // Every slope entry is raised to at least 0.2 after the tables are built.
        for (float& d : slopes)
            d = std::max(d, 0.2f);
    }
    const int n = b.nipi;
    if (n < 1) {
        LF_REPORT(kMsgParameter, "Too few exposures to compute HDR image");
        return false;
    }
    const float middle = resultStoNits(b, -1);
    // e is indexed by sorted position: e[k] is order[k]'s StoNits over the value resultStoNits
    // gives for -1.
    for (int k = 0; k < n; ++k)
        tables.e[k] = resultStoNits(b, b.order[k]) / middle;
    return true;
}

// The size asked for (w x h), cut to the darkest exposure's shape (dw x dh)
// as the merge makes it.
void fitToExposure(int& w, int& h, int dw, int dh) {
    // Example: dw = 4000, dh = 3000 gives ratio 0.75. A request of 1000 x 1000 becomes 1000 x 750,
    // and 1000 x 600 becomes 800 x 600. With a ratio of 0.01 or less the size is left as asked.
    const float ratio = static_cast<float>(dh) / static_cast<float>(dw);
    if (ratio > 0.01f) {
        if (static_cast<float>(h) >= static_cast<float>(w) * ratio)
            h = static_cast<int>(static_cast<float>(w) * ratio + 0.5f);
        else
            w = static_cast<int>(static_cast<float>(h) / ratio + 0.5f);
    }
}

void warnOfColourSpace(const PixelType& out, const PixelType& exposure) {
    if (out.colourSpace != exposure.colourSpace || !samePrimaries(out, exposure))
        LF_REPORT(kMsgWarning, "Unconverted color space for HDR image");
}

} // namespace

std::unique_ptr<MergedRows> openHDRRows(HDRBuilder& b, int width, int height, bool& failed) {
    // A null return with failed still true is a reported error. Null with failed false means the
    // exposures cannot be streamed.
    failed = true;
    MergeTables tables;
    if (!prepareMerge(b, tables))
        return nullptr;
    if (!canStreamMerge(b)) {
        failed = false;
        return nullptr;
    }
    const ExposureSlot& darkest = b.slots[b.order[b.nipi - 1]];
    const int dw = darkest.width();
    const int dh = darkest.height();
    fitToExposure(width, height, dw, dh);
    dropCachedPixels(); // the streamed merge needs none of them
    // The fitted size must equal the darkest exposure's exactly, since no resampling is done.
    if (width != dw || height != dh) {
        LF_REPORT(kMsgParameter, "Cannot resample HDR image");
        return nullptr;
    }
    warnOfColourSpace(kPixelRGBFloat, *darkest.pixelType());
    auto rows = std::make_unique<MergedRows>(b, tables, width, height,
                                             [&b](int percent) { return mergeCancelled(b, percent); });
    if (!rows->open())
        return nullptr;
    failed = false;
    return rows;
}

bool buildHDRImage(HDRBuilder& b, Image* out) {
    if (!out)
        return false;
    if (!out->type || out->type->sampleFormat != kPixelRGBFloat.sampleFormat ||
        out->type->colourSpace != kPixelRGBFloat.colourSpace ||
        out->type->gamma != kPixelRGBFloat.gamma) {
        LF_REPORT(kMsgParameter, "Only support HDR in linear RGB float");
        return false;
    }

    MergeTables tables;
    if (!prepareMerge(b, tables))
        return false;
    const int n = b.nipi;
    const float* e = tables.e;

    // Baseline JPEG and strip TIFF files are decoded together, a band of rows
    // at a time, instead of one whole exposure after another.
    const bool streamed = canStreamMerge(b);

    ExposureSlot& darkest = b.slots[b.order[n - 1]];
    int dw = darkest.width();
    int dh = darkest.height();
    const PixelType* dtype = darkest.pixelType();
    // Without streaming, the darkest exposure is loaded once so that the size and type come from
    // the decoded pixels, then it is released at once.
    if (!streamed) {
        if (!darkest.loadPixels()) {
            LF_REPORT(kMsgResource, "Cannot load image");
            return false;
        }
        dw = darkest.pixels->width;
        dh = darkest.pixels->height;
        dtype = darkest.pixels->type;
        darkest.unloadPixels();
    }

    int ow = out->width;
    int oh = out->height;
    fitToExposure(ow, oh, dw, dh);
    const PixelType& outType = *out->type;
    if (streamed)
        dropCachedPixels(); // the streamed merge needs none of them
    if (!out->allocate(ow, oh, outType)) {
        LF_REPORTF(kMsgMemory, "Cannot allocate %d x %d HDR image", ow, oh);
        freePixels(*out);
        return false;
    }
    // The output was allocated at the fitted size, which must still match the darkest exposure.
    if (out->width != dw || out->height != dh) {
        LF_REPORT(kMsgParameter, "Cannot resample HDR image");
        freePixels(*out);
        return false;
    }
    warnOfColourSpace(*out->type, *dtype);

    Image weights;
    Image variance;
    // Variance is gathered only for ghost removal, which needs at least two exposures.
    const bool withVariance = (b.request & HDR_GHOSTS) && n > 1;
    auto fail = [&] {
        freePixels(*out);
        freePixels(weights);
        freePixels(variance);
        return false;
    };
    // Weights or radiances that overflow (a response of huge but finite
    // values) leave infinities or NaN; such an image is no result.
    auto nonFinite = [&] {
        LF_REPORT(kMsgData, "HDR image holds values that are not finite");
        return fail();
    };
    auto cancelled = [&](int percent) { return mergeCancelled(b, percent); };

    // The streamed path does its own accumulation and normalisation; only the cleanup of fail is
    // shared.
    if (streamed)
        return streamMerge(b, tables, *out, cancelled) || fail();

    if (!weights.allocate(out->width, out->height, kPixelRGBFloat))
        return fail();
    if (withVariance && !variance.allocate(out->width, out->height, *out->type))
        return fail();
    if (cancelled(0))
        return fail();
    // Image::allocate hands out zeroed pixels, so out and weights start at 0.

    const int W = out->width;
    const int H = out->height;
    ExposureTables exposure;
    for (int k = n - 1; k >= 0; --k) {
        const int si = b.order[k];
        ExposureSlot& s = b.slots[si];
        LF_REPORTF(kMsgTrace, "Adding in exposure %d...", k);
        // The usable limits of the next longer exposure and of this one are computed before this
        // exposure's tables are built.
        if (k >= 1 && !b.computeUsability(b.order[k - 1]))
            return fail();
        if (!s.loadPixels()) {
            LF_REPORT(kMsgResource, "Cannot load image");
            return fail();
        }
        if (!b.computeUsability(si)) {
            s.unloadPixels();
            return fail();
        }
        const Image& img = *s.pixels;
        if (img.width != W || img.height != H) {
            LF_REPORT(kMsgData, "Exposure resolution mismatch");
            s.unloadPixels();
            return fail();
        }

        exposureTables(b, tables, k, exposure);
        // Rows are visited bottom-up. Once sy turns negative, every remaining row is higher still,
        // so the loop ends. Example: yoff = -2 stops it at y = 1.
        for (int y = H - 1; y >= 0; --y) {
            const int sy = y + s.yoff;
            if (sy < 0)
                break;
            if (sy >= img.height)
                continue;
            addExposureRow(img.row(sy), img.width, s.xoff, W, exposure, out->floatRow(y),
                           weights.floatRow(y), withVariance ? variance.floatRow(y) : nullptr);
        }
        s.unloadPixels();
        // Progress runs up to 90 percent over the exposures, e.g. with n = 4 it reports 22, 45, 67
        // and 90.
        if (cancelled((n - k) * 90 / n))
            return fail();
    }

    // No radiance may fall below a millionth of the longest exposure's relative StoNits.
    const float floor = 1e-6f * e[0];
    bool finite = true;
    for (int y = H - 1; y >= 0; --y) {
        float* o = out->floatRow(y);
        const float* below = y < H - 1 ? out->floatRow(y + 1) : nullptr;
        const float* ws = weights.floatRow(y);
        float* var = withVariance ? variance.floatRow(y) : nullptr;
        for (int i = 0; i < 3 * W; ++i) {
            const float w = ws[i];
            // Where the weights sum to too little, the sample takes the mean of the same channel
            // one pixel left and of the pixel below. That row is already final because rows run
            // bottom-up. The first pixel of a row and the bottom row keep the raw sum.
            if (w > kMinWeightSum)
                o[i] /= w;
            else if (i > 2 && below)
                o[i] = (o[i - 3] + below[i]) * 0.5f;
            o[i] = std::max(o[i], floor);
            finite = finite && o[i] <= FLT_MAX;
            if (var)
                var[i] = w > kMinWeightSum ? var[i] / (w * o[i] * o[i]) - 1.0f : 0.0f;
        }
    }
    if (!finite)
        return nonFinite();
    if (cancelled(100))
        return fail();

    freePixels(weights);
    if (withVariance) {
        if (!identifyGhosts(b, *out, variance))
            return fail();
        freePixels(variance);
        // Ghost removal rewrites pixels of out, so its result is checked for finiteness again.
        if (!allFinite(*out))
            return nonFinite();
    }
    LF_REPORT(kMsgTrace, "Done building HDR image");
    return true;
}

} // namespace lumenforge
