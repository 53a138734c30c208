#pragma once
// JPEG input: 8-bit RGB, or 8-bit grey for greyscale files, with the
// calibration of every APP1 "Exif" segment in the header.

#include "ImageReaders.h"

#include <cstdint>
#include <memory>

namespace lumenforge {

bool readJpegHeader(const std::string& path, ImageInfo& info);
bool readJpegPixels(const std::string& path, const ImageInfo& info, Image& image);

// A baseline colour JPEG decoded as 8-bit RGB a few rows at a time from the
// top, for a merge that streams its exposures instead of holding them whole.
// One libjpeg decoder and its open file; single-threaded.
struct JpegRowStream;
struct JpegRowStreamDeleter {
    void operator()(JpegRowStream* stream) const;
};
using JpegRowStreamPtr = std::unique_ptr<JpegRowStream, JpegRowStreamDeleter>;

// True when path is a baseline (not progressive) colour JPEG of the given size
// that libjpeg can start decoding; reports nothing.
bool isBaselineJpeg(const std::string& path, int width, int height);
// A progressive colour JPEG rewritten as a baseline one with the same
// coefficients, in an unnamed temporary file that goes with it. Decoding it
// gives the pixels of the original to the bit (libjpeg's IDCT, upsampling and
// colour conversion see the same coefficients), yet a row at a time and
// without holding every coefficient of the image, as the original needs.
struct JpegBaselineCopy;
struct JpegBaselineCopyDeleter {
    void operator()(JpegBaselineCopy* copy) const;
};
using JpegBaselineCopyPtr = std::unique_ptr<JpegBaselineCopy, JpegBaselineCopyDeleter>;

// The copy of path, a progressive colour JPEG of the given size. Null, and
// nothing reported, when path is not such a file, when its scans leave the
// low coefficients unrefined (libjpeg smooths such blocks when it decodes the
// original, which a baseline file cannot reproduce), when it cannot be decoded
// (decoding the original reports why) or when no temporary file can be
// written. Holds every coefficient of the image while it runs.
JpegBaselineCopyPtr makeJpegBaselineCopy(const std::string& path, int width, int height);
// Decodes the copy whole, as readJpegPixels decodes the original it was made
// from; path names the original in reports. False after a report.
bool readJpegCopyPixels(const JpegBaselineCopy& copy, const std::string& path, Image& image);

// Starts decoding path, which must be a baseline colour JPEG of the given
// size, or decoding its baseline copy when copy is given (path then names the
// original in reports). Null after a report when it cannot be read, or without
// one when it is not such a file.
JpegRowStreamPtr openJpegRowStream(const std::string& path, int width, int height,
                                   const JpegBaselineCopy* copy = nullptr);
// Decodes rows first .. first + count - 1 into rows (3 x width bytes each),
// skipping the rows before first. Rows must be asked for from the top down,
// each once. False after a report.
bool readJpegRows(JpegRowStream& stream, int first, uint8_t* const* rows, int count);
// Decodes the rest of the image to its end, so that a file damaged below the
// rows asked for fails as the whole decode would. False after a report.
bool finishJpegRowStream(JpegRowStream& stream);

} // namespace lumenforge
