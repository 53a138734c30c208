#pragma once
// A photo application for the tests: installed and running, and every import succeeds
// or fails at once, as asked. Counts the scripts it ran (from the export worker).

#include "ImportScripts.h"
#include "PhotoApplicationHost.h"

#include <atomic>
#include <memory>

namespace glimmerbox::testing {

class StandInPhotoHost : public PhotoApplicationHost {
public:
    StandInPhotoHost(bool imports, std::shared_ptr<std::atomic<int>> scripts = nullptr)
        : m_imports(imports), m_scripts(std::move(scripts)) {}

    bool isApplicationInstalled(const QString&) override { return true; }
    bool isApplicationRunning(const QString&) override { return true; }
    bool launchApplicationHidden(const QString&) override { return true; }
    std::optional<QString> runScript(const QString&) override {
        if (m_scripts)
            ++*m_scripts;
        return m_imports ? std::optional<QString>(QLatin1String(kScriptImportedResult))
                         : std::nullopt;
    }

private:
    bool m_imports;
    std::shared_ptr<std::atomic<int>> m_scripts;
};

} // namespace glimmerbox::testing
