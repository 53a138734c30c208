#pragma once
// What an import needs from the desktop: find a running application by its bundle
// identifier, launch one hidden, and run a script text in it. The export manager
// owns one host and calls it on its worker thread only, one call at a time.

#include <QString>

#include <optional>

namespace glimmerbox {

class PhotoApplicationHost {
public:
    virtual ~PhotoApplicationHost() = default;

    // Whether an application with this bundle identifier is installed, so that an
    // import into it can succeed at all. Asked once, by the export manager's
    // constructor, before its worker starts. Hosts that cannot tell answer true.
    virtual bool isApplicationInstalled(const QString& /*bundleIdentifier*/) { return true; }

    // Whether an application with exactly this bundle identifier runs now.
    virtual bool isApplicationRunning(const QString& bundleIdentifier) = 0;
    // Launches the application hidden and returns when the launch is done (not when
    // the application is ready); whether it was launched.
    virtual bool launchApplicationHidden(const QString& bundleIdentifier) = 0;
    // Compiles and runs `text`: its result as text (also an empty one), or none when
    // the text could not be compiled or failed while running.
    virtual std::optional<QString> runScript(const QString& text) = 0;

protected:
    PhotoApplicationHost() = default;
    PhotoApplicationHost(const PhotoApplicationHost&) = default;
    PhotoApplicationHost& operator=(const PhotoApplicationHost&) = default;
};

// The host of this platform. No photo application here answers to the bundle
// identifiers the imports use and there is no script runner, so it finds none
// installed or running, launches none and runs no script: a choice of either
// application means no import.
class SystemPhotoApplicationHost final : public PhotoApplicationHost {
public:
    bool isApplicationInstalled(const QString& bundleIdentifier) override;
    bool isApplicationRunning(const QString& bundleIdentifier) override;
    bool launchApplicationHidden(const QString& bundleIdentifier) override;
    std::optional<QString> runScript(const QString& text) override;
};

} // namespace glimmerbox
