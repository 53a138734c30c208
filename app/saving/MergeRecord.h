#pragma once
// The note of a running HDR merge that a killed run leaves behind: written into the
// process's private temporary folder when a series' merge starts and removed when it
// ends, so that the next start, rescuing that folder, can say which series was never
// merged and where its pictures are.
//
// Main thread, or any one thread at a time; no state.

#include <QList>
#include <QString>

namespace glimmerbox {

struct RecordedPicture {
    QString path;      // where it was when the merge started
    QString finalPath; // its place in the save folder
};

// Notes in `folder` that a merge of `pictures` runs. A note that cannot be written
// only costs the word at the next start: it is logged.
void noteMergeStarted(const QString& folder, const QList<RecordedPicture>& pictures);
// The merge noted in `folder` has ended (or none ran).
void noteMergeEnded(const QString& folder);
// The pictures of the merge noted in `folder`; empty when none was noted or the note
// cannot be read.
QList<RecordedPicture> notedMerge(const QString& folder);

} // namespace glimmerbox
