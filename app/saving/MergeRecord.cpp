/*
 * Keeps a JSON note named ".merging" in a folder while a merge of its pictures runs:
 * noteMergeStarted writes the list of path and final path pairs, noteMergeEnded deletes the note,
 * and notedMerge reads it back at a later start. The writer and the remover do nothing for an
 * empty folder name, so a run without a temporary folder leaves no note.
 */
#include "MergeRecord.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>

namespace glimmerbox {

namespace {
Q_LOGGING_CATEGORY(lcMergeRecord, "glimmerbox.merge")

// Hidden: a rescue moves only the pictures of the folder, never the note.
QString notePath(const QString& folder) {
    // Adds the slash only when missing, so "tmp" and "tmp/" both give "tmp/.merging".
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path + QStringLiteral(".merging");
}
} // namespace

void noteMergeStarted(const QString& folder, const QList<RecordedPicture>& pictures) {
    if (folder.isEmpty())
        return;
    QJsonArray list;
    for (const RecordedPicture& picture : pictures)
        list.append(QJsonObject{{QStringLiteral("path"), picture.path},
                                {QStringLiteral("finalPath"), picture.finalPath}});
    // QSaveFile writes beside the target and renames on commit, so a kill during the write leaves
    // the earlier note or none, never half a note.
    QSaveFile file(notePath(folder));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("pictures"), list}}).toJson()) < 0 ||
        !file.commit())
        qCWarning(lcMergeRecord).noquote()
            << "Could not note the merge in" << folder << "-" << file.errorString();
}

void noteMergeEnded(const QString& folder) {
    if (!folder.isEmpty())
        QFile::remove(notePath(folder));
}

QList<RecordedPicture> notedMerge(const QString& folder) {
    QList<RecordedPicture> pictures;
    QFile file(notePath(folder));
    if (!file.open(QIODevice::ReadOnly))
        return pictures;
    // Unreadable JSON parses to an empty document, whose empty object gives an empty list, so a
    // damaged note reads as no merge.
    const QJsonArray list =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("pictures")).toArray();
    for (const QJsonValue& entry : list) {
        const QJsonObject picture = entry.toObject();
        const QString path = picture.value(QStringLiteral("path")).toString();
        // An entry without a path is dropped; its final path may be empty.
        if (!path.isEmpty())
            pictures.append({path, picture.value(QStringLiteral("finalPath")).toString()});
    }
    return pictures;
}

} // namespace glimmerbox
