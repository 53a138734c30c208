// Runs the tests inside a QCoreApplication, each test process with a private
// TMPDIR, cache and runtime folder of its own, so that the compositor's fixed
// temporary folder of one test process never meets that of another running in
// parallel.

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QTemporaryDir processTemp(QDir::tempPath() + QStringLiteral("/tonalith-tests-XXXXXX"));
    if (!processTemp.isValid())
        return 2;
    qputenv("TMPDIR", QFile::encodeName(processTemp.path()));
    // The compositor's per-user folder goes to the user's cache or runtime folder:
    // this process's stands in for both.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(processTemp.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(processTemp.path()));

    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
