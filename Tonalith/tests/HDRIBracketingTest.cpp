/*
 * Tests HDRIBracketing against a fake tool. The fixture points the compositor at
 * TONALITH_FAKE_TOOL and exports FAKE_TOOL_RECORD, which names a record file. toolLines and
 * toolInputs read that record back as one argument per line, each with a flag telling whether a
 * file existed at that path. Each test starts a run with compositeFiles and waits for the two
 * taskChanged emissions of a launched and then ended task. It then checks the RecordingDelegate's
 * calls, the destination, the sources and the compositor's private temporary folder, while a
 * FakeToolEnvironment built per test or per case sets how the tool ends.
 */
#include "HDRIBracketing.h"

#include "BracketingTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

using namespace tonalith;

namespace {

// Upper bound in milliseconds for every wait on a run; a run still going after 20 s makes the wait
// return false and the test fail on its ASSERT.
constexpr int kRunTimeoutMs = 20000;

// A delegate that never answers, but records if it is called all the same.
class SilentDelegate : public HDRIBracketingDelegate {
public:
    void bracketingDidCompositeFilestoFile(HDRIBracketing*, const QString&,
                                           HDRIBracketingOptions) override {
        ++calls;
    }
    void bracketingDidNotCompositeFilestoFile(HDRIBracketing*, const QString&,
                                              HDRIBracketingOptions) override {
        ++calls;
    }
    void bracketingDidCancelComposite(HDRIBracketing*) override { ++calls; }
    // Counts every callback that arrives. It overrides none of the respondsTo queries that
    // OutcomeDelegate in the run tests answers with true, and
    // DelegateThatAnswersNothingIsNotCalled expects this count to stay 0.
    int calls = 0;
};

// One line of the tool's record: the argument as given, and whether a file existed at that path,
// read from a "1" in the second column.
struct ToolLine {
    QString argument;
    bool existed;
};

// Each test gets a fresh temporary folder, record file and compositor. Members are destroyed in
// reverse order, so m_bracketing goes before the delegate it points at and before m_dir.
class HDRIBracketingTest : public ::testing::Test {
protected:
    // The record path is exported before any run, so the tool that compositeFiles launches later
    // with this environment can find it. A temporary folder that failed to appear stops the test
    // before anything is written.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_record = file("tool-record.txt");
        qputenv("FAKE_TOOL_RECORD", QFile::encodeName(m_record));
        m_bracketing.setPath(QStringLiteral(TONALITH_FAKE_TOOL));
        m_bracketing.setDelegate(&m_delegate);
    }
    // Drops the variable so it does not carry into the environment of the next test.
    void TearDown() override { qunsetenv("FAKE_TOOL_RECORD"); }

    QString file(const QString& name) const { return m_dir.filePath(name); }

    // Creates or truncates name in the test folder with content ("pixels" by default). A failed
    // open only records a non-fatal failure, and the path is returned either way.
    QString writeSource(const QString& name, const QByteArray& content = "pixels") {
        const QString path = file(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return path;
    }

    // Two small files with a .jpg extension whose content is the default text, not a decodable
    // image.
    QStringList twoJpegs() { return {writeSource("a.jpg"), writeSource("b.jpg")}; }

    // Starts a run and waits until its tool has ended and the run is over.
    bool runToEnd(const QStringList& sources, const QString& destination,
                  HDRIBracketingOptions options) {
        // The spy is attached before compositeFiles so that neither emission is missed. The
        // function returns false when the request is refused or when the run has not ended within
        // kRunTimeoutMs.
        QSignalSpy taskChanges(&m_bracketing, &HDRIBracketing::taskChanged);
        if (!m_bracketing.compositeFiles(sources, destination, options))
            return false;
        // set when launched, cleared when the run ends
        return QTest::qWaitFor([&] { return taskChanges.count() >= 2; }, kRunTimeoutMs);
    }

    // Reads the record as newline-separated, tab-separated lines; a record that cannot be opened
    // yields an empty list.
    std::vector<ToolLine> toolLines() const {
        std::vector<ToolLine> lines;
        QFile in(m_record);
        if (!in.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray& line : in.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split('\t');
            // Lines without exactly one tab are skipped, which drops the empty piece after the
            // final newline; "-o\t0" becomes {"-o", false}.
            if (parts.size() == 2)
                lines.push_back({QString::fromUtf8(parts[0]), parts[1] == "1"});
        }
        return lines;
    }

    // The inputs the tool was given (everything after its options).
    std::vector<ToolLine> toolInputs() const {
        std::vector<ToolLine> lines = toolLines();
        std::vector<ToolLine> inputs;
        // Skips -o and -q together with the value after each. For "-o out.tif -q 100 a.jpg b.jpg"
        // the inputs are a.jpg and b.jpg; any other argument starting with "-" is dropped on its
        // own.
        for (size_t i = 0; i < lines.size(); ++i) {
            const QString& a = lines[i].argument;
            if (a == "-o" || a == "-q")
                ++i;
            else if (!a.startsWith('-'))
                inputs.push_back(lines[i]);
        }
        return inputs;
    }

    // Everything in the compositor's folder but its lock.
    QStringList temporaryFolderEntries() const {
        // Hidden entries are listed too, so a leftover dot file would still show up; only ".lock"
        // is taken out.
        QStringList entries =
            QDir(m_bracketing.temporaryDirectory())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        entries.removeAll(QStringLiteral(".lock"));
        return entries;
    }

    // Declared first so that it outlives every member that refers to files inside it.
    QTemporaryDir m_dir;
    QString m_record;
    // Records each report as an entry holding its method, destination and options; tests read or
    // clear m_delegate.calls.
    RecordingDelegate m_delegate;
    HDRIBracketing m_bracketing;
};

// Each case must be refused at once. The cases cover fewer than two sources, a missing or empty
// source path, an empty destination, and a destination extension that is not accepted (capital
// TIFF, png or none).
TEST_F(HDRIBracketingTest, RefusesBadRequests) {
    const QStringList sources = twoJpegs();
    const struct {
        const char* name;
        QStringList sources;
        QString destination;
    } cases[] = {
        {"one source", {sources[0]}, file("x.tiff")},
        {"no sources", {}, file("x.tiff")},
        {"missing source", {sources[0], file("missing.jpg")}, file("x.tiff")},
        {"empty source", {sources[0], QString()}, file("x.tiff")},
        {"TIFF in capitals", sources, file("x.TIFF")},
        {"png", sources, file("x.png")},
        {"no extension", sources, file("x")},
        {"no destination", sources, QString()},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(m_bracketing.compositeFiles(c.sources, c.destination,
                                                 HDRIBracketingDeleteOriginalFiles))
            << c.name;
    }
    // A refusal starts no task and sends no report.
    EXPECT_EQ(m_bracketing.task(), nullptr);
    EXPECT_TRUE(m_delegate.calls.empty());
    // Nothing was prepared: the run asked for next is the only one there is, and the sources
    // stay where they are.
    FakeToolEnvironment tool(0, true);
    // A lowercase .tiff destination is accepted here, unlike the refused x.TIFF above.
    ASSERT_TRUE(runToEnd(sources, file("merged.tiff"), 0));
    ASSERT_EQ(m_delegate.calls.size(), 1u);
    EXPECT_EQ(m_delegate.calls[0].method, "did");
    EXPECT_EQ(m_delegate.calls[0].destination, file("merged.tiff"));
    EXPECT_TRUE(QFile::exists(sources[0]));
    EXPECT_TRUE(QFile::exists(sources[1]));
}

// A compositor created in the inner block owns a run folder inside Tonalith.framework that neither
// group nor others may read.
TEST_F(HDRIBracketingTest, TemporaryFolderLivesWithTheCompositor) {
    QString folder;
    {
        HDRIBracketing other;
        folder = other.temporaryDirectory();
        ASSERT_TRUE(folder.contains("/Tonalith.framework/run-")) << folder.toStdString();
        ASSERT_TRUE(folder.endsWith("/"));
        EXPECT_TRUE(QFileInfo(folder).isDir());
        EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
        const QString name = other.temporaryPathWithExtension("jpg");
        EXPECT_TRUE(name.startsWith(folder));
        // Each temporary name is 36 characters plus the 4 of ".jpg", 40 in all, and two successive
        // calls give different names.
        EXPECT_EQ(QFileInfo(name).fileName().size(), 36 + 4);
        EXPECT_NE(name, other.temporaryPathWithExtension("jpg"));
    }
    // Checked after the block: destroying the compositor removed its folder.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// A successful run with three inputs of different extensions and TIFFQualityHigh. The report must
// carry the destination and options unchanged, and the destination must hold the bytes the fake
// tool wrote.
TEST_F(HDRIBracketingTest, SuccessMovesTheResultAndCleansUp) {
    FakeToolEnvironment tool(0, true);
    const QStringList sources = {writeSource("a.jpg"), writeSource("b.tif"), writeSource("c.tiff")};
    const QString destination = file("DSC_0005.tiff");
    const HDRIBracketingOptions options =
        HDRIBracketingAlignImages | HDRIBracketingAdjustExposures | HDRIBracketingTIFFQualityHigh;
    ASSERT_TRUE(runToEnd(sources, destination, options));

    ASSERT_EQ(m_delegate.calls.size(), 1u);
    EXPECT_EQ(m_delegate.calls[0].method, "did");
    EXPECT_EQ(m_delegate.calls[0].destination, destination);
    EXPECT_EQ(m_delegate.calls[0].options, options);

    QFile result(destination);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll(), QByteArray("fake HDR result\n"));

    // The tool wrote a ".tif" in the private folder; it was given "-q 100"
    // and copies of the inputs under fresh names with their own extensions.
    const std::vector<ToolLine> lines = toolLines();
    // The record starts with the options in a fixed order: -o with the temporary output path, then
    // -q with 100 under these options.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].argument, "-o");
    EXPECT_EQ(lines[1].argument, m_bracketing.temporaryPath());
    EXPECT_TRUE(m_bracketing.temporaryPath().startsWith(m_bracketing.temporaryDirectory()));
    EXPECT_TRUE(m_bracketing.temporaryPath().endsWith(".tif"));
    EXPECT_EQ(lines[2].argument, "-q");
    EXPECT_EQ(lines[3].argument, "100");
    // The inputs are copies in the private folder that keep each source's extension, in source
    // order, and each one existed when the tool ran.
    const std::vector<ToolLine> inputs = toolInputs();
    ASSERT_EQ(inputs.size(), 3u);
    const char* extensions[] = {".jpg", ".tif", ".tiff"};
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_TRUE(inputs[i].existed) << i;
        EXPECT_TRUE(inputs[i].argument.startsWith(m_bracketing.temporaryDirectory()));
        EXPECT_TRUE(inputs[i].argument.endsWith(extensions[i]));
    }

    // Without DeleteOriginalFiles every source stays, while the copies and the temporary result
    // are gone from the folder.
    for (const QString& source : sources)
        EXPECT_TRUE(QFile::exists(source));
    EXPECT_TRUE(temporaryFolderEntries().isEmpty())
        << temporaryFolderEntries().join(' ').toStdString();
    // After the run no sources or task are held, but destinationPath and options keep the last
    // request's values.
    EXPECT_TRUE(m_bracketing.sourcePaths().isEmpty());
    EXPECT_EQ(m_bracketing.task(), nullptr);
    EXPECT_EQ(m_bracketing.destinationPath(), destination);
    EXPECT_EQ(m_bracketing.options(), options);
}

// How the tool's end is read. The prepared inputs are gone after every run.
TEST_F(HDRIBracketingTest, ToolStatusDecidesTheReport) {
    // Each case sets the tool's exit status, whether it writes a result and, when nonzero, a
    // signal it dies by; expected names the one report, or none when empty. Status 3 is silent,
    // status 15 counts as a cancel although cancel was never called, and status 0 with no result
    // is a failure.
    const struct {
        const char* name;
        int status;
        bool writes;
        int signal;
        const char* expected; // "" for no call
        bool destinationWritten;
    } cases[] = {
        {"status 0", 0, true, 0, "did", true},
        {"status 1", 1, true, 0, "didNot", false},
        {"status 3 is silent", 3, true, 0, "", false},
        {"status 15 without cancel", 15, false, 0, "cancel", false},
        {"status 0 without a result", 0, false, 0, "didNot", false},
        // A tool that dies by a signal nobody sent (a crash, the out-of-memory
        // killer, a SIGTERM from outside) has failed; the caller must hear it.
        {"killed by SIGHUP", 0, false, SIGHUP, "didNot", false},
        {"killed by SIGKILL", 0, true, SIGKILL, "didNot", false},
        {"crashed with SIGSEGV", 0, false, SIGSEGV, "didNot", false},
        {"SIGTERM not sent by cancel", 0, false, SIGTERM, "didNot", false},
    };
    // Numbers the destinations run0.exr, run1.exr and so on, so one case's result cannot satisfy a
    // later case's check.
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeToolEnvironment tool(c.status, c.writes, 0, c.signal);
        // Cleared per case, since the fixture's delegate lives across the whole loop.
        m_delegate.calls.clear();
        const QString destination = file(QString("run%1.exr").arg(run++));
        ASSERT_TRUE(runToEnd(twoJpegs(), destination, 0));
        // An empty expected string makes *c.expected '\0', which selects the branch that expects
        // no report.
        if (*c.expected) {
            ASSERT_EQ(m_delegate.calls.size(), 1u);
            EXPECT_EQ(m_delegate.calls[0].method, c.expected);
        } else {
            EXPECT_TRUE(m_delegate.calls.empty());
        }
        EXPECT_EQ(QFile::exists(destination), c.destinationWritten);
        // The inputs existed while the tool ran and are removed whatever the outcome, signals
        // included.
        for (const ToolLine& input : toolInputs()) {
            EXPECT_TRUE(input.existed);
            EXPECT_FALSE(QFile::exists(input.argument)) << input.argument.toStdString();
        }
        EXPECT_TRUE(m_bracketing.sourcePaths().isEmpty());
        // Removes whatever remains at the temporary output path, so a result the run did not move
        // cannot carry into the next case.
        QFile::remove(m_bracketing.temporaryPath());
    }
}

// A file that appears at the destination while the tool runs is never replaced: the
// merged image goes to a free name beside it, and the delegate hears where.
TEST_F(HDRIBracketingTest, DestinationTakenDuringTheRunIsNotReplaced) {
    // The sequence is: launch, wait until the task exists, then write someone else's file at the
    // destination before the run ends.
    FakeToolEnvironment tool(0, true, 2000);
    const QString destination = file("DSC_0007.exr");
    QSignalSpy taskChanges(&m_bracketing, &HDRIBracketing::taskChanged);
    ASSERT_TRUE(m_bracketing.compositeFiles(
        twoJpegs(), destination, HDRIBracketingAlignImages | HDRIBracketingAdjustExposures));
    // task() is set only once the tool has been launched. The file written next therefore appears
    // while the tool runs, after the request was accepted with the destination still free.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_bracketing.task() != nullptr; }, kRunTimeoutMs));
    writeSource("DSC_0007.exr", "someone else's picture");
    ASSERT_TRUE(QTest::qWaitFor([&] { return taskChanges.count() >= 2; }, kRunTimeoutMs));

    ASSERT_EQ(m_delegate.calls.size(), 1u);
    EXPECT_EQ(m_delegate.calls[0].method, "did");
    // The free name adds " 2" before the extension, so a taken DSC_0007.exr gives DSC_0007 2.exr,
    // and no move error is recorded.
    EXPECT_EQ(m_delegate.calls[0].destination, file("DSC_0007 2.exr"));
    EXPECT_TRUE(m_bracketing.resultMoveError().isEmpty());
    QFile kept(destination);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("someone else's picture"));
    EXPECT_TRUE(QFile::exists(file("DSC_0007 2.exr")));
    EXPECT_TRUE(temporaryFolderEntries().isEmpty());
}

// A result that can be put neither at its destination nor in a fallback folder: the
// merge fails and nothing partial is left at either place.
TEST_F(HDRIBracketingTest, FailedMoveIsReportedAsFailure) {
    // Both the destination and the fallback folder are paths under a regular file, so no folder
    // can be created at either.
    FakeToolEnvironment tool(0, true);
    // A plain file where the folders should be: nobody, root included, writes there.
    const QString blocked = writeSource("blocked", "");
    m_bracketing.setFallbackFolder(blocked + QStringLiteral("/Unsaved"));
    ASSERT_TRUE(runToEnd(twoJpegs(), blocked + QStringLiteral("/DSC_0008.exr"), 0));
    ASSERT_EQ(m_delegate.calls.size(), 1u);
    EXPECT_EQ(m_delegate.calls[0].method, "didNot");
    // The tool's result stays at the temporary path, and the blocking file keeps its zero size.
    EXPECT_TRUE(QFile::exists(m_bracketing.temporaryPath()));
    EXPECT_EQ(QFileInfo(blocked).size(), 0);
}

// First checks a cancel with nothing running, then cancels a running tool: one "cancel" report, no
// destination file and an empty private folder.
TEST_F(HDRIBracketingTest, CancelEndsTheToolAndReportsCancellation) {
    m_bracketing.cancel(); // nothing runs: no effect
    EXPECT_TRUE(m_delegate.calls.empty());

    FakeToolEnvironment tool(0, true, 60000);
    QSignalSpy taskChanges(&m_bracketing, &HDRIBracketing::taskChanged);
    ASSERT_TRUE(m_bracketing.compositeFiles(twoJpegs(), file("x.hdr"), 0));
    // Waits for QProcess::Running, so cancel reaches a started process rather than one still
    // launching.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_bracketing.task() && m_bracketing.task()->state() == QProcess::Running; },
        kRunTimeoutMs));
    m_bracketing.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return taskChanges.count() >= 2; }, kRunTimeoutMs));

    ASSERT_EQ(m_delegate.calls.size(), 1u);
    EXPECT_EQ(m_delegate.calls[0].method, "cancel");
    EXPECT_FALSE(QFile::exists(file("x.hdr")));
    EXPECT_TRUE(temporaryFolderEntries().isEmpty());
}

// With DeleteOriginalFiles and a successful merge, the inputs the tool got were in place, the
// sources are gone and the result is at the destination.
TEST_F(HDRIBracketingTest, DeleteOriginalFilesMovesTheInputs) {
    FakeToolEnvironment tool(0, true);
    const QStringList sources = twoJpegs();
    ASSERT_TRUE(runToEnd(sources, file("x.exr"), HDRIBracketingDeleteOriginalFiles));
    const std::vector<ToolLine> inputs = toolInputs();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_TRUE(inputs[0].existed);
    EXPECT_TRUE(inputs[1].existed);
    EXPECT_FALSE(QFile::exists(sources[0]));
    EXPECT_FALSE(QFile::exists(sources[1]));
    EXPECT_TRUE(QFile::exists(file("x.exr")));
}

// A PNG, a .nef that holds text and a .jpg go in, while the fake tool exits with status 1 and
// writes nothing.
TEST_F(HDRIBracketingTest, OtherFormatsAreConvertedToJpeg) {
    FakeToolEnvironment tool(1, false);
    const QString png = file("scan.png");
    QImage image(16, 8, QImage::Format_RGB888);
    image.fill(Qt::gray);
    ASSERT_TRUE(image.save(png, "PNG"));
    const QString broken = writeSource("DSC_0001.nef", "not a raw file");
    const QString jpeg = writeSource("DSC_0002.jpg");

    ASSERT_TRUE(runToEnd({png, broken, jpeg}, file("x.exr"), HDRIBracketingDeleteOriginalFiles));
    const std::vector<ToolLine> inputs = toolInputs();
    ASSERT_EQ(inputs.size(), 3u);
    // The PNG and the undecodable .nef both reach the tool under .jpg names; the PNG's conversion
    // exists and the .nef's does not.
    EXPECT_TRUE(inputs[0].argument.endsWith(".jpg"));
    EXPECT_TRUE(inputs[0].existed);
    // Not decodable: the tool meets a missing input and the run fails.
    EXPECT_TRUE(inputs[1].argument.endsWith(".jpg"));
    EXPECT_FALSE(inputs[1].existed);
    ASSERT_EQ(m_delegate.calls.size(), 1u);
    EXPECT_EQ(m_delegate.calls[0].method, "didNot");

    // The merge failed: every original is kept.
    EXPECT_TRUE(QFile::exists(png));
    EXPECT_TRUE(QFile::exists(broken));
    EXPECT_TRUE(QFile::exists(jpeg));
    EXPECT_TRUE(temporaryFolderEntries().isEmpty());
}

// The silent delegate is fed a success, a failure and a status 15 end. It gets no call, yet the
// successful result still reaches s0.jpg.
TEST_F(HDRIBracketingTest, DelegateThatAnswersNothingIsNotCalled) {
    SilentDelegate silent;
    m_bracketing.setDelegate(&silent);
    const struct {
        int status;
        bool writes;
    } cases[] = {{0, true}, {1, false}, {15, false}};
    int run = 0;
    for (const auto& c : cases) {
        FakeToolEnvironment tool(c.status, c.writes);
        ASSERT_TRUE(runToEnd(twoJpegs(), file(QString("s%1.jpg").arg(run++)), 0));
    }
    EXPECT_EQ(silent.calls, 0);
    EXPECT_TRUE(QFile::exists(file("s0.jpg")));

    // With no delegate at all, a run still completes and moves its result.
    m_bracketing.setDelegate(nullptr);
    FakeToolEnvironment tool(0, true);
    ASSERT_TRUE(runToEnd(twoJpegs(), file("s3.jpg"), 0));
    EXPECT_TRUE(QFile::exists(file("s3.jpg")));
}

// The tool path names a file that does not exist. Both taskChanged emissions still come, and the
// report is a failure that names the requested destination.
TEST_F(HDRIBracketingTest, MissingToolIsReportedAsFailure) {
    m_bracketing.setPath(file("Tonalith.resources/Lumenforge"));
    ASSERT_TRUE(runToEnd(twoJpegs(), file("x.exr"), 0));
    ASSERT_EQ(m_delegate.calls.size(), 1u);
    EXPECT_EQ(m_delegate.calls[0].method, "didNot");
    EXPECT_EQ(m_delegate.calls[0].destination, file("x.exr"));
    EXPECT_TRUE(temporaryFolderEntries().isEmpty());
    EXPECT_EQ(m_bracketing.task(), nullptr);
}

// One compositor is destroyed right after its request is accepted, and another once its task
// exists.
TEST_F(HDRIBracketingTest, ReleasedWhilePreparingOrRunning) {
    FakeToolEnvironment tool(0, true, 60000);
    const QStringList sources = twoJpegs();
    QString folder;
    {
        RecordingDelegate delegate;
        HDRIBracketing early;
        early.setPath(QStringLiteral(TONALITH_FAKE_TOOL));
        early.setDelegate(&delegate);
        folder = early.temporaryDirectory();
        ASSERT_TRUE(early.compositeFiles(sources, file("x.exr"), 0));
    }
    // Destroying the compositor that had only accepted its request removed its run folder.
    EXPECT_FALSE(QFileInfo::exists(folder));
    {
        RecordingDelegate delegate;
        HDRIBracketing running;
        running.setPath(QStringLiteral(TONALITH_FAKE_TOOL));
        running.setDelegate(&delegate);
        ASSERT_TRUE(running.compositeFiles(sources, file("y.exr"), 0));
        ASSERT_TRUE(QTest::qWaitFor([&] { return running.task() != nullptr; }, kRunTimeoutMs));
    }
    // The sources stay, and neither compositor's run reaches its destination.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFile::exists(sources[0]));
    EXPECT_TRUE(QFile::exists(sources[1]));
    QCoreApplication::sendPostedEvents(); // a report already on its way arrives now
    EXPECT_FALSE(QFile::exists(file("x.exr")));
    EXPECT_FALSE(QFile::exists(file("y.exr")));
}

} // namespace
