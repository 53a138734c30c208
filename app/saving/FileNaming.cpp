#include "FileNaming.h"

#include <QFile>

#include <sys/stat.h>

namespace glimmerbox {

namespace {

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

QString formatImagePath(int saveFormat, const QString& folder, const QString& stem, quint64 number,
                        const QString& suffix, int counter, const QString& extension) {
    const Pattern pattern = patternFor(saveFormat);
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
    for (int counter = 2; pathIsTaken(candidate); ++counter)
        candidate = formatImagePath(saveFormat, folder, stem, number, suffix, counter, extension);
    return candidate;
}

} // namespace glimmerbox
