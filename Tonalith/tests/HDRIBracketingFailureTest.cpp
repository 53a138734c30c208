// What a merge that fails, is cancelled or whose tool dies leaves behind: every
// bracket file exactly once, byte for byte, where it was; and a result that cannot
// be placed leaves nothing at its destination.

#include "HDRIBracketing.h"

#include "BracketingTestSupport.h"
#include "SmallDisk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tonalith;

namespace {

constexpr int kFailureRunTimeoutMs = 20000;

QStringList entries(const QString& folder) {
    QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    names.removeAll(QStringLiteral(".lock"));
    return names;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class HDRIBracketingFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(bracketFolder()));
        m_bracketing.setPath(QStringLiteral(TONALITH_FAKE_TOOL));
        m_bracketing.setDelegate(&m_delegate);
    }

    QString bracketFolder() const { return m_dir.filePath(QStringLiteral("bracket")); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

    // A series as the camera delivered it: a JPEG, a TIFF and a PNG (converted).
    QMap<QString, QByteArray> writeBracket() {
        QMap<QString, QByteArray> bracket;
        for (const char* name : {"DSC_0009_BKT01.jpg", "DSC_0009_BKT02.tiff"}) {
            const QString path = bracketFolder() + QLatin1Char('/') + QLatin1String(name);
            const QByteArray bytes = QByteArray("camera bytes of ") + name;
            QFile out(path);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(bytes);
            bracket.insert(path, bytes);
        }
        const QString png = bracketFolder() + QStringLiteral("/DSC_0009_BKT03.png");
        QImage image(16, 8, QImage::Format_RGB888);
        image.fill(Qt::darkGray);
        EXPECT_TRUE(image.save(png, "PNG"));
        bracket.insert(png, readFile(png));
        return bracket;
    }

    // Waits until the run has ended with a report (or the timeout).
    bool waitForReport() {
        return QTest::qWaitFor([&] { return !m_delegate.calls.empty() && !m_bracketing.task(); },
                               kFailureRunTimeoutMs);
    }

    QTemporaryDir m_dir;
    RecordingDelegate m_delegate;
    HDRIBracketing m_bracketing;
};

// However the run ends short of success, with or without "delete originals".
TEST_F(HDRIBracketingFailureTest, UnsuccessfulMergeKeepsEveryBracketFile) {
    struct Case {
        const char* name;
        int status;
        int signal;
        int sleepMs;
        bool cancelWhileRunning;
        bool missingTool;
        const char* report;
    };
    const Case cases[] = {
        {"tool fails", 1, 0, 0, false, false, "didNot"},
        {"tool killed", 0, SIGKILL, 0, false, false, "didNot"},
        {"tool crashes", 0, SIGSEGV, 0, false, false, "didNot"},
        {"cancelled while the tool runs", 0, 0, 60000, true, false, "cancel"},
        {"tool missing", 0, 0, 0, false, true, "didNot"},
    };
    int run = 0;
    for (const Case& c : cases) {
        for (const HDRIBracketingOptions options : {HDRIBracketingDeleteOriginalFiles, 0u}) {
            SCOPED_TRACE(std::string(c.name) + (options ? ", delete originals" : ", keep"));
            QDir(bracketFolder()).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(bracketFolder()));
            const QMap<QString, QByteArray> bracket = writeBracket();
            const QString destination = file(QStringLiteral("out%1.exr").arg(run++));
            m_bracketing.setPath(c.missingTool ? file(QStringLiteral("no-tool"))
                                               : QStringLiteral(TONALITH_FAKE_TOOL));
            FakeToolEnvironment tool(c.status, true, c.sleepMs, c.signal);
            m_delegate.calls.clear();

            ASSERT_TRUE(m_bracketing.compositeFiles(bracket.keys(), destination,
                                                    HDRIBracketingAdjustExposures | options));
            if (c.cancelWhileRunning) {
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] {
                        return m_bracketing.task() &&
                               m_bracketing.task()->state() == QProcess::Running;
                    },
                    kFailureRunTimeoutMs));
                m_bracketing.cancel();
            }
            ASSERT_TRUE(waitForReport());
            ASSERT_EQ(m_delegate.calls.size(), 1u);
            EXPECT_EQ(m_delegate.calls[0].method, c.report);

            // Exactly the camera's files, each byte-identical, and no other copy.
            EXPECT_EQ(entries(bracketFolder()).size(), bracket.size());
            for (auto it = bracket.cbegin(); it != bracket.cend(); ++it)
                EXPECT_EQ(readFile(it.key()), it.value()) << it.key().toStdString();
            EXPECT_TRUE(m_bracketing.sourcePaths().isEmpty());
            // No prepared input is left (a result the tool wrote may be).
            const QStringList left =
                entries(m_bracketing.temporaryDirectory())
                    .filter(QRegularExpression(QStringLiteral("\\.(jpg|tiff)$")));
            EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
            EXPECT_FALSE(QFileInfo::exists(destination));
        }
    }
}

// The stop button pressed while the inputs are still being prepared: no tool runs,
// no merged file appears, and the run ends as cancelled.
TEST_F(HDRIBracketingFailureTest, CancelWhilePreparingLaunchesNothing) {
    const QString record = file(QStringLiteral("tool-record.txt"));
    qputenv("FAKE_TOOL_RECORD", QFile::encodeName(record));
    FakeToolEnvironment tool(0, true);
    // A source that blocks its copy until the test lets it through.
    const QString slow = bracketFolder() + QStringLiteral("/DSC_0010_BKT01.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(slow).constData(), 0600), 0);
    const QString second = bracketFolder() + QStringLiteral("/DSC_0010_BKT02.jpg");
    {
        QFile out(second);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("second");
    }
    const QString destination = file(QStringLiteral("DSC_0010.exr"));
    QSignalSpy launches(&m_bracketing, &HDRIBracketing::taskChanged);
    ASSERT_TRUE(m_bracketing.compositeFiles({slow, second}, destination, 0));
    // The pipe opens for writing once the copy has opened it for reading: from then on
    // the preparation waits in the copy.
    int feed = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            feed = ::open(QFile::encodeName(slow).constData(), O_WRONLY | O_NONBLOCK);
            return feed >= 0;
        },
        kFailureRunTimeoutMs));
    m_bracketing.cancel();
    EXPECT_EQ(::write(feed, "first", 5), 5); // releases the copy
    ::close(feed);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_delegate.calls.empty(); }, kFailureRunTimeoutMs));
    // The cancel is reported where the tool would have been launched, at the run's one
    // hand-over to the main thread; anything else the run posted arrives now.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(launches.isEmpty()) << "a tool was launched";
    qunsetenv("FAKE_TOOL_RECORD");
    ASSERT_EQ(m_delegate.calls.size(), 1u);
    EXPECT_EQ(m_delegate.calls[0].method, "cancel");
    EXPECT_FALSE(QFile::exists(record)) << "the tool was started";
    EXPECT_EQ(m_bracketing.task(), nullptr);
    EXPECT_FALSE(QFile::exists(destination));
    EXPECT_EQ(readFile(second), "second");
    EXPECT_TRUE(entries(m_bracketing.temporaryDirectory()).isEmpty());
}

// A second compositor (a second running program) leaves the first one's folder and
// running merge alone.
TEST_F(HDRIBracketingFailureTest, SecondCompositorLeavesTheFirstsRunAlone) {
    FakeToolEnvironment tool(0, true, 1500);
    const QMap<QString, QByteArray> bracket = writeBracket();
    const QString destination = file(QStringLiteral("DSC_0011.exr"));
    ASSERT_TRUE(m_bracketing.compositeFiles(bracket.keys(), destination,
                                            HDRIBracketingDeleteOriginalFiles));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m_bracketing.task() != nullptr; }, kFailureRunTimeoutMs));
    const QStringList prepared = m_bracketing.sourcePaths();
    ASSERT_EQ(prepared.size(), 3);
    {
        HDRIBracketing second;
        EXPECT_NE(second.temporaryDirectory(), m_bracketing.temporaryDirectory());
        for (const QString& input : prepared)
            EXPECT_TRUE(QFile::exists(input)) << input.toStdString();
    }
    ASSERT_TRUE(waitForReport());
    ASSERT_EQ(m_delegate.calls.size(), 1u);
    EXPECT_EQ(m_delegate.calls[0].method, "did");
    EXPECT_TRUE(QFile::exists(destination));
    for (auto it = bracket.cbegin(); it != bracket.cend(); ++it)
        EXPECT_FALSE(QFile::exists(it.key())) << "deleted once the merged file was in place";
}

// The destination on another file system that is full: the failure is reported, no
// partial file blocks a retry, the bracket is kept; the retry then succeeds.
TEST_F(HDRIBracketingFailureTest, FullDiskAtTheDestinationLeavesNoPartialFile) {
    SmallDisk disk(file(QStringLiteral("disk")), 256 * 1024);
    ASSERT_TRUE(disk.isMounted()) << disk.reason();
    constexpr int kResultBytes = 160 * 1024;
    FakeToolEnvironment tool(0, true, 0, 0, kResultBytes);
    ASSERT_TRUE(disk.fill(64 * 1024));
    const QString destination = disk.path() + QStringLiteral("/DSC_0012.exr");
    const QMap<QString, QByteArray> bracket = writeBracket();

    ASSERT_TRUE(m_bracketing.compositeFiles(bracket.keys(), destination,
                                            HDRIBracketingDeleteOriginalFiles));
    ASSERT_TRUE(waitForReport());
    ASSERT_EQ(m_delegate.calls.size(), 1u);
    EXPECT_EQ(m_delegate.calls[0].method, "didNot");
    EXPECT_EQ(entries(disk.path()), QStringList{"filler"});
    for (auto it = bracket.cbegin(); it != bracket.cend(); ++it)
        EXPECT_EQ(readFile(it.key()), it.value());

    disk.removeFiller();
    m_delegate.calls.clear();
    ASSERT_TRUE(m_bracketing.compositeFiles(bracket.keys(), destination,
                                            HDRIBracketingDeleteOriginalFiles));
    ASSERT_TRUE(waitForReport());
    ASSERT_EQ(m_delegate.calls.size(), 1u);
    EXPECT_EQ(m_delegate.calls[0].method, "did");
    EXPECT_EQ(QFileInfo(destination).size(), kResultBytes);
    EXPECT_EQ(entries(disk.path()), QStringList{"DSC_0012.exr"});
    for (auto it = bracket.cbegin(); it != bracket.cend(); ++it)
        EXPECT_FALSE(QFile::exists(it.key()));
}

// The same full disk with a fallback folder: the merged image is not lost with the
// compositor's folder but goes to the fallback folder whole, the merge is reported
// done with its place and the reason, and only then are the originals deleted.
TEST_F(HDRIBracketingFailureTest, FullDiskAtTheDestinationSendsTheImageToTheFallbackFolder) {
    SmallDisk disk(file(QStringLiteral("disk")), 256 * 1024);
    ASSERT_TRUE(disk.isMounted()) << disk.reason();
    constexpr int kResultBytes = 160 * 1024;
    FakeToolEnvironment tool(0, true, 0, 0, kResultBytes);
    ASSERT_TRUE(disk.fill(64 * 1024));
    const QString destination = disk.path() + QStringLiteral("/DSC_0012.exr");
    const QString fallback = file(QStringLiteral("Unsaved"));
    m_bracketing.setFallbackFolder(fallback);
    const QMap<QString, QByteArray> bracket = writeBracket();

    ASSERT_TRUE(m_bracketing.compositeFiles(bracket.keys(), destination,
                                            HDRIBracketingDeleteOriginalFiles));
    ASSERT_TRUE(waitForReport());
    ASSERT_EQ(m_delegate.calls.size(), 1u);
    EXPECT_EQ(m_delegate.calls[0].method, "did");
    EXPECT_EQ(m_delegate.calls[0].destination, fallback + QStringLiteral("/DSC_0012.exr"));
    EXPECT_EQ(QFileInfo(fallback + QStringLiteral("/DSC_0012.exr")).size(), kResultBytes);
    EXPECT_FALSE(m_bracketing.resultMoveError().isEmpty());
    EXPECT_EQ(m_bracketing.destinationPath(), destination);
    EXPECT_EQ(entries(disk.path()), QStringList{"filler"});
    EXPECT_TRUE(entries(m_bracketing.temporaryDirectory()).isEmpty());
    for (auto it = bracket.cbegin(); it != bracket.cend(); ++it)
        EXPECT_FALSE(QFile::exists(it.key()));
}

} // namespace
