// Runs the tests inside a QCoreApplication, each test process with a private
// TMPDIR of its own, so that the compositor's fixed temporary folder of one
// test process never meets that of another running in parallel.

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QTemporaryDir processTemp(QDir::tempPath() + QStringLiteral("/tonalith-tests-XXXXXX"));
    if (!processTemp.isValid())
        return 2;
    qputenv("TMPDIR", QFile::encodeName(processTemp.path()));

    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
