#pragma once
// Putting the merged image at the output path without spoiling what is there:
// the writer fills a temporary file first, and only a finished file reaches
// the output path, in the way that suits what the path names.

#include "ImageRecord.h"
#include "OutputFormat.h"

#include <string>

namespace lumenforge {

// Writes record with write into a temporary file, then puts it at path:
// - nothing there: the file is linked in under the name;
// - a regular file with one name: renamed over it, with its owner and mode;
// - a regular file with more names, or whose owner cannot be kept: its bytes
//   are copied into the file, so that every name shows the new image;
// - a FIFO or character device: the bytes are written into it;
// - a symbolic link: all of this for what it points to (a missing target is
//   created); the link stays;
// - a folder, block device or socket: refused.
// The temporary file has no name where the file system allows (a run killed
// part-way leaves nothing behind); otherwise it is a hidden file beside the
// output, removed on every failure. False after a report; a failed write never
// touches what is at path (only a failed copy into a file may leave part of
// it written).
bool writeOutputFile(WriteFunction write, const std::string& path, const ImageRecord& record);

} // namespace lumenforge
