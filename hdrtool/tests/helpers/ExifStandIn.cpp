// Weak stand-ins for the EXIF calibration entries, so the readers' tests link
// until the calibration is part of the library; its definitions win.
#include "ExifExposure.h"

namespace lumenforge {

__attribute__((weak)) void readExifFromApp1(ImageHeader&, const uint8_t*, size_t) {}
__attribute__((weak)) void readTiffCalibration(ImageHeader&, const char*) {}

} // namespace lumenforge
