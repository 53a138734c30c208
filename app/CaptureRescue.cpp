/*
 * Moves captured files out of a folder to where they belong, never replacing an existing file.
 * rescueCapture tries the intended name and then numbered variants of it. rescueCaptures runs it
 * over every plain file of a folder, trying a fallback folder when the first place fails, and
 * reports which files went where and which stayed.
 */
#include "CaptureRescue.h"

#include "FileMove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace glimmerbox {

namespace {

Q_LOGGING_CATEGORY(lcRescue, "glimmerbox.rescue")

// Another writer may take a name between tries; a bounded number of names is tried.
constexpr int kNameAttempts = 1000;

// Counter 0 gives the intended name itself; any other counter puts " N" before the suffix, so
// "DSC_0001.nef" with 2 becomes "DSC_0001 2.nef". A name without a suffix gets no dot.
QString nameWithCounter(const QFileInfo& final, int counter) {
    const QString suffix = final.suffix();
    QString name = final.completeBaseName();
    if (counter != 0)
        name += QLatin1Char(' ') + QString::number(counter);
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return final.absolutePath() + QLatin1Char('/') + name;
}

} // namespace

QString rescueCapture(const QString& path, const QString& finalPath) {
    const QFileInfo final(finalPath);
    QDir().mkpath(final.absolutePath());
    QString error;
    // Counters run 0, 2, 3 … 999, so no copy is ever named " 1" and at most 999 names are tried;
    // running out of names returns empty.
    for (int counter = 0; counter < kNameAttempts; counter = counter == 0 ? 2 : counter + 1) {
        const QString candidate = nameWithCounter(final, counter);
        switch (tonalith::moveFileWithoutReplacing(path, candidate, &error)) {
        case tonalith::MoveResult::Moved:
            qCInfo(lcRescue).noquote() << "Rescued" << path << "to" << candidate;
            return candidate;
        case tonalith::MoveResult::DestinationExists:
            continue;
        // A move failure other than a taken name ends the tries at once with an empty result.
        case tonalith::MoveResult::Failed:
            qCWarning(lcRescue).noquote()
                << "Could not rescue" << path << "to" << candidate << "-" << error;
            return QString();
        }
    }
    return QString();
}

RescueReport rescueCaptures(const QString& folder, const QString& saveFolder,
                            const QHash<QString, QString>& finalPaths,
                            const QString& fallbackFolder) {
    RescueReport report;
    // Files only, links excluded: a link is not a capture and is never followed.
    const QFileInfoList captures =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& capture : captures) {
        const QString path = capture.absoluteFilePath();
        QString rescued = rescueCapture(
            path, finalPaths.value(path, saveFolder + QLatin1Char('/') + capture.fileName()));
        // Only when the first place failed and a fallback folder is given; an empty fallback
        // leaves the file behind.
        if (rescued.isEmpty() && !fallbackFolder.isEmpty())
            rescued = rescueCapture(path, fallbackFolder + QLatin1Char('/') + capture.fileName());
        if (rescued.isEmpty())
            report.leftBehind.append(path);
        else
            report.rescued.append(rescued);
    }
    return report;
}

} // namespace glimmerbox
