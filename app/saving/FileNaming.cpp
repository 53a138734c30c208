/*
 * Builds the names of saved pictures from a save-format number and finds free ones.
 * formatImagePath assembles one candidate and pathIsTaken checks it with lstat. Each search tries
 * the counters 0, 2, 3 and so on until a candidate is free: freeImagePath checks one path,
 * freeImageCounter checks every extension in every folder, and freeSeriesCounter checks listed
 * names against a pattern for any shot of a series. No name is reserved.
 */
#include "FileNaming.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <sys/stat.h>

namespace glimmerbox {

namespace {

// The separators of one save format and the number of digits the image number is padded to.
struct Pattern {
    int digits;
    const char* beforeNumber; // between the stem and the number
    const char* beforeSuffix; // between the number and the suffix
};

Pattern patternFor(int saveFormat) {
    switch (saveFormat) {
    case 30:
        return {3, "", ""};
    case 31:
        return {3, ".", "."};
    case 32:
        return {3, "_", "_"};
    case 40:
        return {4, "", ""};
    case 41:
        return {4, ".", "."};
    default:
        return {4, "_", "_"};
    }
}

} // namespace

// Example: format 31 with stem DSC, number 7, suffix BKT01, counter 2 and extension nef gives
// folder/DSC.007.BKT01 2.nef.
QString formatImagePath(int saveFormat, const QString& folder, const QString& stem, quint64 number,
                        const QString& suffix, int counter, const QString& extension) {
    const Pattern pattern = patternFor(saveFormat);
    // The field width pads with zeros but never cuts, so the number 12345 with four digits stays
    // 12345.
    QString path = folder + QLatin1Char('/') + stem + QLatin1String(pattern.beforeNumber) +
                   QStringLiteral("%1").arg(number, pattern.digits, 10, QLatin1Char('0'));
    if (!suffix.isEmpty())
        path += QLatin1String(pattern.beforeSuffix) + suffix;
    if (counter != 0)
        path += QLatin1Char(' ') + QString::number(counter);
    return path + QLatin1Char('.') + extension;
}

bool pathIsTaken(const QString& path) {
    struct stat st;
    // Only an entry that is there counts: a folder that cannot be searched would
    // otherwise take every candidate. The write into it then fails and is reported.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString freeImagePath(int saveFormat, const QString& folder, const QString& stem, quint64 number,
                      const QString& suffix, const QString& extension) {
    QString candidate = formatImagePath(saveFormat, folder, stem, number, suffix, 0, extension);
    // The counter starts at 2, so the name after DSC_0007.nef is DSC_0007 2.nef.
    for (int counter = 2; pathIsTaken(candidate); ++counter)
        candidate = formatImagePath(saveFormat, folder, stem, number, suffix, counter, extension);
    return candidate;
}

int freeImageCounter(int saveFormat, const QStringList& folders, const QString& stem,
                     quint64 number, const QString& suffix, const QStringList& extensions) {
    // A counter is taken when any folder holds a file of any of the extensions under it, so the
    // files of one shot keep one counter across all folders.
    const auto taken = [&](int counter) {
        for (const QString& folder : folders) {
            for (const QString& extension : extensions) {
                if (pathIsTaken(formatImagePath(saveFormat, folder, stem, number, suffix, counter,
                                                extension)))
                    return true;
            }
        }
        return false;
    };
    int counter = 0;
    while (taken(counter))
        counter = counter == 0 ? 2 : counter + 1;
    return counter;
}

int freeSeriesCounter(int saveFormat, const QStringList& folders, const QString& stem,
                      quint64 number, const QString& suffixPrefix) {
    // The names of the series as a pattern: the patterns' own text matched literally,
    // the shot number and the extension as wildcards (marked by characters no name has).
    const QString suffixMark(QChar(1));
    const QString extensionMark(QChar(2));
    const auto pattern = [&](int counter) {
        // With an empty folder the path starts with a bare slash, which mid(1) drops. The marks
        // are escaped along with the rest of the name, so they are then searched for in their
        // escaped form.
        QString name = QRegularExpression::escape(
            formatImagePath(saveFormat, QString(), stem, number, suffixMark, counter, extensionMark)
                .mid(1));
        name.replace(QRegularExpression::escape(suffixMark),
                     QRegularExpression::escape(suffixPrefix) + QStringLiteral("[0-9]{2,}"));
        name.replace(QRegularExpression::escape(extensionMark), QStringLiteral("[^./]+"));
        return QRegularExpression(QRegularExpression::anchoredPattern(name));
    };
    QStringList names;
    // The folders are listed once, and every counter is tried against that same list of names.
    for (const QString& folder : folders)
        names += QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    int counter = 0;
    for (;;) {
        const QRegularExpression series = pattern(counter);
        const bool taken = std::any_of(names.cbegin(), names.cend(), [&](const QString& name) {
            return series.match(name).hasMatch();
        });
        if (!taken)
            return counter;
        counter = counter == 0 ? 2 : counter + 1;
    }
}

} // namespace glimmerbox
