/*
 * Maps application numbers 1 and 2 to the bundle identifiers that find and launch them. Every
 * other number is invalid and maps to an empty string.
 */
#include "ExportApplication.h"

namespace glimmerbox {

bool isValidExportApplication(int application) {
    return application == ExportApplicationAperture || application == ExportApplicationIPhoto;
}

QString bundleIdentifierOfApplication(int application) {
    switch (application) {
    case ExportApplicationAperture:
        return QStringLiteral("com.apple.Aperture");
    case ExportApplicationIPhoto:
        return QStringLiteral("com.apple.iPhoto");
    default:
        return {};
    }
}

} // namespace glimmerbox
