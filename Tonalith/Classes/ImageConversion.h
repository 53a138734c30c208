#pragma once
// Turns an input that the HDR tool cannot read (camera RAW above all, or any
// image format Qt reads) into a JPEG that keeps the source's exposure data
// (ExposureTime, FNumber, ISO, Make, Model) in its EXIF segment, from which the
// tool calibrates the exposure. Safe to call from any thread.

#include <QString>

namespace tonalith {

// Decodes source (camera RAW through LibRaw, else through Qt's image readers)
// and writes it as a JPEG at destination. False when source cannot be decoded
// or destination cannot be written; no file is then left at destination.
bool convertToJpeg(const QString& source, const QString& destination);

} // namespace tonalith
