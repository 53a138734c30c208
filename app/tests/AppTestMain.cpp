#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's own temporary folders go below this run's private folder: its
    // cache and runtime folders stand in for the user's, and the folders of earlier
    // runs that a start looks in are this run's only.
    QTemporaryDir runFolder;
    if (!runFolder.isValid() || !QDir().mkdir(runFolder.filePath(QStringLiteral("cache"))))
        return 1;
    qputenv("TMPDIR", QFile::encodeName(runFolder.path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(runFolder.filePath(QStringLiteral("cache"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runFolder.path()));
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("GlimmerboxTests"));
    QApplication::setApplicationName(QStringLiteral("app_tests"));
    QStandardPaths::setTestModeEnabled(true);
    const int status = RUN_ALL_TESTS();
    // Decodes and histograms a test left running end before the application object
    // they report to, and the folder they read from, go.
    QThreadPool::globalInstance()->waitForDone();
    return status;
}
