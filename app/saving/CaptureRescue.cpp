#include "CaptureRescue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <libraw/libraw.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace glimmerbox {

namespace {
Q_LOGGING_CATEGORY(lcRescue, "glimmerbox.rescue")

// A JPEG opens with its start-of-image marker and ends with its end-of-image marker;
// a write cut short lacks the end.
bool isWholeJpeg(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 4)
        return false;
    const QByteArray start = file.read(2);
    if (!file.seek(file.size() - 2))
        return false;
    const QByteArray end = file.read(2);
    return start == QByteArray("\xff\xd8", 2) && end == QByteArray("\xff\xd9", 2);
}

// LibRaw reports sensor data that ends before its declared size through its data
// error callback, not always through unpack()'s result.
void noteDataError(void* data, const char*, int) {
    *static_cast<bool*>(data) = true;
}

bool isWholeRaw(const QString& path) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    bool dataError = false;
    raw->set_dataerror_handler(noteDataError, &dataError);
    if (raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS)
        return false;
    return raw->unpack() == LIBRAW_SUCCESS && !dataError;
}
} // namespace

bool isWholePicture(const QString& path, const QString& finalName) {
    const QString extension = QFileInfo(finalName).suffix().toLower();
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return isWholeJpeg(path);
    if (extension == QLatin1String("nef"))
        return isWholeRaw(path);
    return false;
}

tonalith::LeftoverReport recoverLeftovers(const QString& folder, const QString& incompleteFolder) {
    return tonalith::recoverUnfinishedFiles(folder, isWholePicture, incompleteFolder);
}

QString rescueCapture(const QString& path, const QString& finalPath) {
    QString error;
    const QString rescued = tonalith::moveToFreeName(path, finalPath, &error);
    if (rescued.isEmpty())
        qCWarning(lcRescue).noquote()
            << "Could not rescue" << path << "to" << finalPath << "-" << error;
    else
        qCInfo(lcRescue).noquote() << "Rescued" << path << "to" << rescued;
    return rescued;
}

RescueReport rescueCaptures(const QString& folder, const QString& saveFolder,
                            const QHash<QString, QString>& finalPaths,
                            const QString& fallbackFolder) {
    RescueReport report;
    // A write killed before it finished left a hidden file: a whole picture among
    // them becomes a capture like the others.
    const tonalith::LeftoverReport leftovers = recoverLeftovers(folder, fallbackFolder);
    report.incomplete = leftovers.incomplete;
    // Still hidden, they would go with the folder.
    report.leftBehind = leftovers.kept;
    // Files only, links excluded: a link is not a capture and is never followed.
    const QFileInfoList captures =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& capture : captures) {
        const QString path = capture.absoluteFilePath();
        const tonalith::PictureMove moved = tonalith::movePicture(
            path, finalPaths.value(path, saveFolder + QLatin1Char('/') + capture.fileName()),
            fallbackFolder);
        if (moved.path.isEmpty()) {
            report.leftBehind.append(path);
        } else {
            report.rescued.append(moved.path);
            report.moved.insert(path, moved.path);
        }
    }
    return report;
}

} // namespace glimmerbox
