/*
 * Every method ignores its argument: no application counts as installed or running, none is
 * launched, and no script yields a result.
 */
#include "PhotoApplicationHost.h"

namespace glimmerbox {

bool SystemPhotoApplicationHost::isApplicationInstalled(const QString&) {
    return false;
}

bool SystemPhotoApplicationHost::isApplicationRunning(const QString&) {
    return false;
}

bool SystemPhotoApplicationHost::launchApplicationHidden(const QString&) {
    return false;
}

std::optional<QString> SystemPhotoApplicationHost::runScript(const QString&) {
    return std::nullopt;
}

} // namespace glimmerbox
