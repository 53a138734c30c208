#pragma once
// TIFF input: 8- and 16-bit RGB and grey, 32-bit float RGB and grey, LogLuv
// as float XYZ, and palette or YCbCr files as 8-bit RGB; strips or tiles,
// contiguous or planar. The calibration comes from the file's EXIF data.

#include "ImageReaders.h"

#include <cstdint>
#include <memory>

namespace lumenforge {

bool readTiffHeader(const std::string& path, ImageInfo& info);
bool readTiffPixels(const std::string& path, const ImageInfo& info, Image& image);

// An 8-bit RGB TIFF of contiguous strips decoded a few rows at a time from the
// top, for a merge that streams its exposures instead of holding them whole.
// One libtiff handle; single-threaded.
struct TiffRowStream;
struct TiffRowStreamDeleter {
    void operator()(TiffRowStream* stream) const;
};
using TiffRowStreamPtr = std::unique_ptr<TiffRowStream, TiffRowStreamDeleter>;

// True when path is an 8-bit RGB TIFF of contiguous strips of the given size;
// reports nothing.
bool isStreamableTiff(const std::string& path, int width, int height);
// Starts decoding path, which must be such a file. Null after a report when it
// cannot be read, or without one when it is not such a file.
TiffRowStreamPtr openTiffRowStream(const std::string& path, int width, int height);
// Decodes rows first .. first + count - 1 into rows (3 x width bytes each),
// skipping the rows before first. Rows must be asked for from the top down,
// each once. False after a report.
bool readTiffRows(TiffRowStream& stream, int first, uint8_t* const* rows, int count);
// Decodes the rest of the image, so that a file damaged below the rows asked
// for fails as the whole decode would. False after a report.
bool finishTiffRowStream(TiffRowStream& stream);

} // namespace lumenforge
