#include "CaptureRescue.h"

#include "FileMove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace glimmerbox {

namespace {
Q_LOGGING_CATEGORY(lcRescue, "glimmerbox.rescue")
} // namespace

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
    tonalith::recoverUnfinishedFiles(folder);
    // Files only, links excluded: a link is not a capture and is never followed.
    const QFileInfoList captures =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& capture : captures) {
        const QString path = capture.absoluteFilePath();
        const tonalith::PictureMove moved = tonalith::movePicture(
            path, finalPaths.value(path, saveFolder + QLatin1Char('/') + capture.fileName()),
            fallbackFolder);
        if (moved.path.isEmpty())
            report.leftBehind.append(path);
        else
            report.rescued.append(moved.path);
    }
    return report;
}

} // namespace glimmerbox
