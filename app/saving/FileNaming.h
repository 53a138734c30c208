#pragma once
// Names of saved captures: the "SaveFormat" patterns, and the first name in a folder
// that no file, folder or link takes.

#include <QString>

namespace glimmerbox {

// One candidate path. `saveFormat` 30, 31, 32, 40, 41 or 42 picks the pattern (any
// other value acts as 42); an empty `suffix` means none; `counter` 0 means none, else
// it is appended after a blank ("DSC_0007 2.nef"). The image number is padded with
// zeros to three (30-32) or four digits and keeps all digits when longer.
QString formatImagePath(int saveFormat, const QString& folder, const QString& stem, quint64 number,
                        const QString& suffix, int counter, const QString& extension);

// Whether anything exists at `path`; a link counts, also one that points nowhere.
// A path that cannot be examined (no search right on its folder) counts as free.
bool pathIsTaken(const QString& path);

// The first candidate at which nothing exists: the plain name, then the counter
// 2, 3, 4, ... The answer is free only at the moment of the call; writers must still
// refuse to replace a file that appears later.
QString freeImagePath(int saveFormat, const QString& folder, const QString& stem, quint64 number,
                      const QString& suffix, const QString& extension);

} // namespace glimmerbox
