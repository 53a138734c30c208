#pragma once
// Putting the merged image at the output path without spoiling what is there:
// the writer fills a temporary file first, and only a finished file reaches
// the output path, in the way that suits what the path names.

#include "ImageRecord.h"
#include "OutputFormat.h"

#include <functional>
#include <string>

namespace lumenforge {

// Writes record with write into a temporary file, flushes it to disk, then
// puts it at path:
// - nothing there: the file is linked in under the name;
// - a regular file with one name: renamed over it, with its owner and mode;
// - a regular file with more names, or whose owner cannot be kept: its bytes
//   are copied into the file, so that every name shows the new image (a run
//   killed during that copy leaves the file, under all its names, cut short);
// - a FIFO or character device: the bytes are written into it;
// - a symbolic link: all of this for what it points to (a missing target is
//   created); the link stays;
// - a folder, block device or socket: refused.
// The temporary file has no name where the file system allows (a run killed
// part-way leaves nothing behind); otherwise it is a hidden ".<name>.XXXXXX"
// beside the output, removed on every failure, and the next run writing
// beside it removes what a killed run left (only the caller's files of that
// form that no running writer holds). False after a report; a failed write
// never touches what is at path (only a failed copy into a file may leave
// part of it written).
// The path is resolved one part at a time, and a symbolic link anywhere on
// it (a folder on the way as much as the last part) is followed only where
// the kernel's rule for shared folders would follow it, whatever that rule's
// setting: in a folder that all may write and only owners may rename in (the
// sticky bit, as /tmp), only a link of the caller or of the folder's owner.
// Another user's link there is refused, so that nobody can steer the output
// onto a file of their choice.
bool writeOutputFile(WriteFunction write, const std::string& path, const ImageRecord& record);

// writeOutputFile for a file of data (what names it in messages) that write
// fills at the path it is given (false after a report): written whole or not
// at all, by the same rules, except that a FIFO or device is refused, as
// only a regular file can hold the data for a later run.
bool writeDataFile(const std::function<bool(const char* path)>& write, const std::string& path,
                   const char* what);

// Opens the regular file at path for reading, following links by the rule of
// writeOutputFile; -1 (nothing reported) when there is none, when a link is
// refused, or when something else is there (a FIFO is never waited on). The
// caller closes the descriptor.
int openDataFile(const std::string& path);

// The name that messages give a file that a writer was handed: while
// writeOutputFile runs a writer, its temporary stands for the output path that
// the user gave; any other path stands for itself.
const char* outputNameFor(const char* path);

// For tests: whether temporaries may be unnamed files (O_TMPFILE), which is
// the default. Off, every temporary is named as on file systems without them.
void setUnnamedTemporariesAllowed(bool allowed);

} // namespace lumenforge
