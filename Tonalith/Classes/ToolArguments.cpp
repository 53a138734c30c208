/*
 * Builds the HDR tool's command line and names the extension of the file the tool writes, both
 * from the destination path and the option bits. pathExtension underlies both: toolArguments picks
 * the quality from it, and temporaryExtensionFor maps it.
 */
#include "ToolArguments.h"

namespace tonalith {

QString pathExtension(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash belongs to a folder: for "/a.b/c", dot 2 is less than slash 4,
    // so the result is empty.
    if (dot < 0 || dot < slash)
        return QString();
    return path.mid(dot + 1);
}

QString temporaryExtensionFor(const QString& destination) {
    const QString extension = pathExtension(destination);
    return extension == QLatin1String("tiff") ? QStringLiteral("tif") : extension;
}

QStringList toolArguments(const QString& temporaryPath, const QString& destination,
                          HDRIBracketingOptions options, const QStringList& inputs) {
    QStringList arguments{QStringLiteral("-o"), temporaryPath};

    const QString extension = pathExtension(destination);
    QString quality;
    // The comparisons are case-sensitive, so "TIF" gets no -q.
    if (extension == QLatin1String("tif") || extension == QLatin1String("tiff")) {
        // High wins when both TIFF bits are set; neither bit gives 75.
        if (options & HDRIBracketingTIFFQualityHigh)
            quality = QStringLiteral("100");
        else if (options & HDRIBracketingTIFFQualityLow)
            quality = QStringLiteral("50");
        else
            quality = QStringLiteral("75");
    } else if (extension == QLatin1String("jpg")) {
        quality = QStringLiteral("100");
    } else if (extension == QLatin1String("hdr") && (options & HDRIBracketingRadianceQualityHigh)) {
        quality = QStringLiteral("100");
    }
    if (!quality.isEmpty())
        arguments << QStringLiteral("-q") << quality;

    // -a and -e are added when their bit is absent, -f when its bit is present.
    if (!(options & HDRIBracketingAlignImages))
        arguments << QStringLiteral("-a");
    if (!(options & HDRIBracketingAdjustExposures))
        arguments << QStringLiteral("-e");
    if (options & HDRIBracketingRemoveLensFlare)
        arguments << QStringLiteral("-f");

    arguments << inputs;
    return arguments;
}

} // namespace tonalith
