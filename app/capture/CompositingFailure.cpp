/*
 * Builds the text shown when an HDR merge fails. advice() looks for known phrases in the tool's
 * report, ignoring case, and the first matching rule gives a translated explanation.
 * compositingFailureMessage falls back to a general sentence when no rule matches, and appends the
 * tool's own text after a blank line whenever that text is not empty.
 */
#include "CompositingFailure.h"

#include <QCoreApplication>

namespace glimmerbox {

namespace {

QString translated(const char* text) {
    return QCoreApplication::translate("CompositingFailure", text);
}

// Why the series could not be merged and what to shoot instead, for the tool's
// reports that tell it; null for any other report.
QString advice(const QString& toolMessage) {
    const auto says = [&](const char* words) {
        return toolMessage.contains(QLatin1String(words), Qt::CaseInsensitive);
    };
    if (says("Cannot solve for response function") ||
        says("Too few exposures to compute HDR image") || says("Camera response of channel"))
        return translated("The pictures of the series could not be matched to one another to "
                          "work out how the camera records light. Shoot the series again with "
                          "more shots, over a range that reaches darker exposures (faster "
                          "shutter speeds).");
    if (says("Exposure resolution mismatch"))
        return translated("The pictures of the series have different sizes. Shoot the series "
                          "again with the same image size for every shot.");
    if (says("Cannot compute image offset"))
        return translated("The pictures of the series could not be lined up with one another. "
                          "Shoot the series again with the camera on a tripod, or turn off "
                          "automatic alignment in the preferences.");
    // A null string, not just an empty one, marks no match for the isNull test below.
    return QString();
}

} // namespace

QString compositingFailureMessage(const QString& toolMessage) {
    QString message = advice(toolMessage);
    if (message.isNull())
        message = translated("Could not create high dynamic range image from captured images.");
    if (!toolMessage.isEmpty())
        message += QStringLiteral("\n\n") + translated("The HDR tool reported: %1").arg(toolMessage);
    return message;
}

} // namespace glimmerbox
