#pragma once
// Exposure calibration from EXIF: fills an image's header (camera, date,
// density, view angle, exposure and StoNits) from the TIFF structure of its
// EXIF data. Readers call it while they open a JPEG or TIFF input.

#include "ImageHeader.h"

#include <cstddef>
#include <cstdint>

namespace lumenforge {

class TiffTagReader;

// Reads IFD0 and the EXIF directory through reader into header. Returns 1 when
// the EXIF directory was found and read, 0 otherwise (IFD0's fields may then
// already be written). Never clears a bit; reports nothing.
int readExifExposure(ImageHeader& header, TiffTagReader& reader);

// The JPEG reader's entry: data and size are one APP1 segment's payload (after
// the marker and length). Read only when longer than 15 bytes and beginning
// with "Exif\0\0"; a later segment overwrites what an earlier one set.
void readExifFromApp1(ImageHeader& header, const uint8_t* data, size_t size);

// The TIFF reader's entry: StoNits from the private tag 37439 when present,
// then the EXIF data of the file itself, which overrides it when complete.
void readTiffCalibration(ImageHeader& header, const char* path);

}  // namespace lumenforge
