#pragma once
// Decoding of a picture file for the screen at a bounded size: the one way the
// viewer and the histogram turn a file into pixels.
//
// What each kind of file goes through (chosen by the extension, case ignored):
// - "nef" (camera RAW): LibRaw's embedded preview, or a half-size rendering
//   when the file carries none; the camera's orientation applied.
// - "exr", "hdr" and float or LogLuv "tif"/"tiff" (merged pictures): Lumenforge's
//   own readers, then the global tone mapping of DisplayToneMap.h.
// - everything else, 8- and 16-bit TIFF and every "jpg" included: Qt's image
//   readers with scaled decoding (a JPEG is scaled while it is decoded) and the
//   EXIF orientation applied. A JPEG-HDR file is shown through its base
//   picture, which is the tone-mapped rendering that file carries for exactly
//   this purpose.
//
// Threads: decodeDisplayImage() runs on any thread and is meant for a worker;
// it never touches widgets or pixmaps. The Lumenforge readers keep process-wide
// state, so calls into them are serialised inside this unit.

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>

namespace glimmerbox {

struct DisplayImage {
    // Null when the file could not be decoded; `error` then says why, in one
    // line that starts with the file's path.
    QImage image;
    QString error;
    // The file's own size in pixels, orientation applied, when the decoder knows it
    // (merged pictures); invalid otherwise.
    QSize original;
};

// The longer side of what the histogram and the viewer decode: a reduced copy
// that is never larger than this.
inline constexpr int kDisplayDecodeMaxSide = 1024;

// Decodes the file at `path` so that its longer side is at most `maxSide`
// pixels (never enlarged; `maxSide` <= 0 decodes at full size). The result is
// in QImage::Format_RGB32 or Format_ARGB32_Premultiplied, orientation applied.
DisplayImage decodeDisplayImage(const QString& path, int maxSide);

// Runs decodeDisplayImage() on a pool thread and hands the result to `done` on
// the main thread, unless `context` has been destroyed by then (the result is
// then dropped). Returns at once. Call on the main thread.
void decodeDisplayImageAsync(const QString& path, int maxSide, QObject* context,
                             std::function<void(const DisplayImage&)> done);

} // namespace glimmerbox
