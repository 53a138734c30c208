#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's own temporary folder goes below this run's private folder.
    QTemporaryDir runFolder;
    if (!runFolder.isValid())
        return 1;
    qputenv("TMPDIR", QFile::encodeName(runFolder.path()));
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
