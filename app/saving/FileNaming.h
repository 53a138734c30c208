#pragma once
// Names of saved captures: the "SaveFormat" patterns, and the first name in a folder
// that no file, folder or link takes.

#include <QString>
#include <QStringList>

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

// The collision counter (0 for none, then 2, 3, ...) of the first name at which no
// file of any of `extensions` exists in any of `folders`: the files of one shot
// (RAW and JPEG) share one name. Free only at the moment of the call.
int freeImageCounter(int saveFormat, const QStringList& folders, const QString& stem,
                     quint64 number, const QString& suffix, const QStringList& extensions);

// The collision counter of the first name under which no shot of a bracketing series
// exists in any of `folders`: no file of `number` with a suffix of `suffixPrefix`
// followed by digits ("BKT01", "BKT02", ...) and that counter, whatever its
// extension. A series whose shots all take that counter stays under one name.
int freeSeriesCounter(int saveFormat, const QStringList& folders, const QString& stem,
                      quint64 number, const QString& suffixPrefix);

} // namespace glimmerbox
