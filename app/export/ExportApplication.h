#pragma once
// The photo-library applications that captures can be imported into. The numbers are
// also the values of the "ImportApplicationName" setting.

#include <QString>

namespace glimmerbox {

enum ExportApplication : int {
    ExportApplicationNone = 0,
    ExportApplicationAperture = 1,
    ExportApplicationIPhoto = 2,
};

// True for Aperture and iPhoto only; every other number means no import.
bool isValidExportApplication(int application);

// The bundle identifier by which the application is found and launched; empty for
// every number but 1 and 2.
QString bundleIdentifierOfApplication(int application);

} // namespace glimmerbox
