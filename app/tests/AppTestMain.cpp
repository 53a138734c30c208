#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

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
    return RUN_ALL_TESTS();
}
