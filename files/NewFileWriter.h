#pragma once
// Writes a buffer as a new file without ever replacing what is at the target: the
// bytes go to a hidden temporary file in the same folder, are flushed to disk, and
// the file is then moved into place only if the target name is still free.

#include <QByteArray>
#include <QString>

namespace glimmerbox {

enum class NewFileResult {
    Written,       // the whole buffer is at `path`
    AlreadyExists, // something appeared at `path`; nothing was written
    Failed,        // nothing was written; see the error text
};

// What a failure leaves behind: nothing (the temporary file is removed). The file
// gets the permissions a newly created file gets under the process's umask, which
// is never changed (other threads may be creating files at the same time).
NewFileResult writeNewFile(const QString& path, const QByteArray& data, QString* error);

} // namespace glimmerbox
