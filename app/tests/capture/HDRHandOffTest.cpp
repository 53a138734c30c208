// The HDR hand-off after a bracketing series, end to end: the simulated camera shoots
// the series, the application saves it, and the real compositor merges it with the real
// Lumenforge (or with a stand-in tool where a failure is the point).

#include "CaptureTestSupport.h"

#include "BracketingProgressSheet.h"
#include "BracketingSheet.h"
#include "CompositingFailure.h"
#include "CompositingProgressSheet.h"
#include "HighDynamicRangeOutput.h"
#include "IntervalSheet.h"
#include "SelfTimerSheet.h"
#include "SmallDisk.h"
#include "StandInPhotoHost.h"
#include "ToolArguments.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>

#include <atomic>
#include <memory>
#include <ostream>

using namespace glimmerbox;
using namespace glimmerbox::testing;
using namespace tonalith;

namespace {

// Every file below `folder` whose name holds `part` (hidden ones, such as a lock, aside).
QStringList filesNamed(const QString& folder, const QString& part) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().contains(part))
            found.append(path);
    }
    found.sort();
    return found;
}

// A stand-in for the tool: a shell script with `body`.
QString writeTool(const QTemporaryDir& folder, const QByteArray& body) {
    const QString path = folder.filePath(QStringLiteral("tool.sh"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

class HDRHandOffTest : public ::testing::Test {
protected:
    // The tool the compositor runs, chosen before the delegate makes it; empty: Lumenforge.
    explicit HDRHandOffTest(const QByteArray& toolBody = QByteArray())
        : tool("TONALITH_TOOL", toolBody.isEmpty()
                                    ? qgetenv("TONALITH_TOOL")
                                    : QFile::encodeName(writeTool(toolFolder, toolBody))) {}

    QTemporaryDir toolFolder;
    ScopedEnvironment tool;
    DelegateRig rig{APP_TEST_BUNDLES_DIR, "model=D90;attach=0;size=360x240"};

    QString bracketFile(int shot) const {
        return rig.saveFolder() +
               QStringLiteral("/DSC_0005_BKT%1.jpg").arg(shot, 2, 10, QChar('0'));
    }

    // Shoots a series of `shots` shutter speeds a stop apart through the sheets, as the
    // user does, and waits for its end.
    void shootSeries(int shots) {
        NikonControl* control = rig.control();
        control->setShutterMin(33);
        control->setShutterMax(33 + 3 * uint(shots - 1));
        control->setShutterStep(2);
        control->setShutterDelay(0);
        rig.delegate->bracketing();
        BracketingSheet* sheet = rig.delegate->bracketingSheet();
        ASSERT_TRUE(sheet && sheet->isVisible());
        for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Start"))
                button->click();
        }
        ASSERT_TRUE(rig.delegate->bracketingProgressSheet()->isVisible());
        ASSERT_TRUE(waitUntil([&] { return !rig.delegate->bracketingProgressSheet()->isVisible(); },
                              60000));
    }

    bool mergeEnds() {
        return waitUntil(
            [&] {
                return !rig.delegate->compositing() &&
                       !rig.delegate->compositingProgressSheet()->isVisible();
            },
            180000);
    }

    void expectFailureAlert(const QString& message) {
        const QList<QMessageBox*> alerts = visibleAlerts();
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0]->text(), QStringLiteral("HDRI creation failed"));
        EXPECT_EQ(alerts[0]->informativeText(), message);
        closeAlerts();
    }

    void SetUp() override {
        rig.defaults.setValue(key(kCreateHighDynamicRangeImageKey), true);
        rig.defaults.setValue(key(kSaveIndexKey), 5);
        ASSERT_TRUE(rig.launchWithCamera());
    }
};

TEST_F(HDRHandOffTest, ThreeShotSeriesIsMergedIntoTheSaveFolderAndShown) {
    shootSeries(3);
    ASSERT_TRUE(rig.delegate->compositingProgressSheet()->isVisible());
    EXPECT_TRUE(rig.delegate->compositing());
    EXPECT_EQ(rig.defaults.integerForKey(key(kSaveIndexKey)), 6);
    ASSERT_TRUE(mergeEnds());

    const QString merged = rig.saveFolder() + QStringLiteral("/DSC_0005.exr");
    EXPECT_EQ(rig.delegate->filePath(), merged);
    QFile exr(merged);
    ASSERT_TRUE(exr.open(QIODevice::ReadOnly));
    EXPECT_EQ(exr.read(4), QByteArray("\x76\x2f\x31\x01", 4));
    for (int shot = 1; shot <= 3; ++shot)
        EXPECT_TRUE(QFileInfo::exists(bracketFile(shot))) << shot;
    EXPECT_FALSE(QFileInfo::exists(bracketFile(4)));
    EXPECT_TRUE(visibleAlerts().isEmpty());
    EXPECT_TRUE(filesNamed(rig.delegate->compositor()->temporaryDirectory(), QString()).isEmpty());

    // The next shot gets the next number.
    rig.delegate->capture();
    ASSERT_TRUE(
        waitUntil([&] { return rig.delegate->filePath().contains(QStringLiteral("DSC_0006")); }));
}

TEST_F(HDRHandOffTest, DeleteOriginalFilesLeavesNoBracketFileAnywhere) {
    rig.defaults.setValue(key(kDeleteOriginalFilesKey), true);
    shootSeries(3);
    ASSERT_TRUE(mergeEnds());
    EXPECT_TRUE(QFileInfo::exists(rig.saveFolder() + QStringLiteral("/DSC_0005.exr")));
    EXPECT_TRUE(filesNamed(rig.saveFolder(), QStringLiteral("BKT")).isEmpty());
    EXPECT_TRUE(filesNamed(rig.delegate->temporaryDirectory(), QString()).isEmpty());
    EXPECT_TRUE(filesNamed(rig.delegate->compositor()->temporaryDirectory(), QString()).isEmpty());
}

TEST_F(HDRHandOffTest, OneShotSeriesGivesTheAlertAndKeepsTheShot) {
    rig.defaults.setValue(key(kDeleteOriginalFilesKey), true);
    shootSeries(1);
    expectFailureAlert(QStringLiteral("You have to take at least two images for HDRI creation."));
    EXPECT_FALSE(rig.delegate->compositingProgressSheet()->isVisible());
    EXPECT_FALSE(rig.delegate->compositing());
    EXPECT_EQ(rig.defaults.integerForKey(key(kSaveIndexKey)), 6);
    // The shot waited in the temporary folder for a merge that does not come.
    EXPECT_TRUE(QFileInfo::exists(bracketFile(1)));
    EXPECT_TRUE(filesNamed(rig.delegate->temporaryDirectory(), QString()).isEmpty());
}

TEST_F(HDRHandOffTest, HDROffSavesTheSeriesWithoutMerging) {
    rig.defaults.setValue(key(kCreateHighDynamicRangeImageKey), false);
    rig.defaults.setValue(key(kDeleteOriginalFilesKey), true);
    shootSeries(2);
    settle(200);
    EXPECT_FALSE(rig.delegate->compositingProgressSheet()->isVisible());
    EXPECT_TRUE(visibleAlerts().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(bracketFile(1)));
    EXPECT_TRUE(QFileInfo::exists(bracketFile(2)));
    EXPECT_EQ(rig.defaults.integerForKey(key(kSaveIndexKey)), 6);
}

TEST_F(HDRHandOffTest, RefusedMergeEndsWithTheAlertAndKeepsTheShots) {
    // A format without an extension of its own: the compositor refuses the request.
    rig.defaults.setValue(key(kHighDynamicRangeImageFormatKey), 7);
    rig.defaults.setValue(key(kDeleteOriginalFilesKey), true);
    shootSeries(2);
    ASSERT_TRUE(mergeEnds());
    expectFailureAlert(
        QStringLiteral("Could not create high dynamic range image from captured images."));
    EXPECT_TRUE(QFileInfo::exists(bracketFile(1)));
    EXPECT_TRUE(QFileInfo::exists(bracketFile(2)));
    EXPECT_TRUE(filesNamed(rig.delegate->temporaryDirectory(), QString()).isEmpty());
    EXPECT_EQ(rig.defaults.integerForKey(key(kSaveIndexKey)), 6);
}

TEST_F(HDRHandOffTest, StoppedSeriesKeepsItsShotsInTheSaveFolder) {
    rig.defaults.setValue(key(kDeleteOriginalFilesKey), true);
    NikonControl* control = rig.control();
    control->setShutterMin(33);
    control->setShutterMax(39);
    control->setShutterStep(2);
    control->setShutterDelay(6); // 3 s between shots: time to stop after the first
    QSignalSpy shown(rig.delegate.get(), &ApplicationDelegate::filePathChanged);
    rig.delegate->bracketing();
    rig.delegate->performBracketing();
    ASSERT_TRUE(waitUntil([&] { return shown.count() == 1; }));
    rig.delegate->stopBracketing();
    EXPECT_FALSE(rig.delegate->bracketingProgressSheet()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !control->busy(); }));
    EXPECT_TRUE(QFileInfo::exists(bracketFile(1)));
    // A shot already on its way is saved as an ordinary picture.
    EXPECT_FALSE(QFileInfo::exists(bracketFile(2)));
    EXPECT_TRUE(filesNamed(rig.delegate->temporaryDirectory(), QString()).isEmpty());
}

class HDRStoppedMergeTest : public HDRHandOffTest {};

TEST_F(HDRStoppedMergeTest, StoppingTheMergeKillsTheToolAndLeavesNoOutput) {
    shootSeries(3);
    // Stopped as soon as the tool runs.
    HDRIBracketing* compositor = rig.delegate->compositor();
    ASSERT_TRUE(waitUntil(
        [&] { return compositor->task() != nullptr || !rig.delegate->compositing(); }, 60000));
    ASSERT_NE(compositor->task(), nullptr);
    rig.delegate->stopCompositing();
    EXPECT_FALSE(rig.delegate->compositingProgressSheet()->isVisible());
    ASSERT_TRUE(mergeEnds());
    EXPECT_TRUE(visibleAlerts().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(rig.saveFolder() + QStringLiteral("/DSC_0005.exr")));
    EXPECT_TRUE(filesNamed(rig.saveFolder(), QStringLiteral(".exr")).isEmpty());
    for (int shot = 1; shot <= 3; ++shot)
        EXPECT_TRUE(QFileInfo::exists(bracketFile(shot))) << shot;
}

// The tool is killed by a signal the compositor reports nothing for.
class HDRKilledToolTest : public HDRHandOffTest {
protected:
    HDRKilledToolTest() : HDRHandOffTest("kill -KILL $$") {}
};

TEST_F(HDRKilledToolTest, ToolEndingWithoutReportEndsTheMergeWithTheAlert) {
    shootSeries(2);
    ASSERT_TRUE(mergeEnds());
    expectFailureAlert(
        QStringLiteral("Could not create high dynamic range image from captured images."));
    EXPECT_TRUE(QFileInfo::exists(bracketFile(1)));
    EXPECT_TRUE(QFileInfo::exists(bracketFile(2)));
}

// A tool that cannot solve the series, reporting as Lumenforge does: progress on
// standard error, then its messages, and status 1.
class HDRUnsolvableSeriesTest : public HDRHandOffTest {
protected:
    HDRUnsolvableSeriesTest()
        : HDRHandOffTest("printf '        Analyzing Images ******\\r' >&2\n"
                         "echo 'HDRBuilder.cpp@561>data: Cannot solve for response function' >&2\n"
                         "echo 'Driver.cpp@320>data: Failure generating HDR image' >&2\n"
                         "exit 1") {}
};

// The alert says why in a photographer's words and what to change, then what the
// tool reported; the shots stay.
TEST_F(HDRUnsolvableSeriesTest, AlertSaysWhyWhatToChangeAndWhatTheToolReported) {
    shootSeries(2);
    ASSERT_TRUE(mergeEnds());
    const QList<QMessageBox*> alerts = visibleAlerts();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0]->text(), QStringLiteral("HDRI creation failed"));
    const QString message = alerts[0]->informativeText();
    for (const char* words : {"could not be matched", "more shots", "darker exposures",
                              "The HDR tool reported: Cannot solve for response function\n"
                              "Failure generating HDR image"})
        EXPECT_TRUE(message.contains(QLatin1String(words))) << words << "\n"
                                                            << message.toStdString();
    EXPECT_FALSE(message.contains(QLatin1String("@561"))) << message.toStdString();
    closeAlerts();
    EXPECT_TRUE(QFileInfo::exists(bracketFile(1)));
    EXPECT_TRUE(QFileInfo::exists(bracketFile(2)));
}

// A tool that runs until it is stopped.
class HDRLongMergeTest : public HDRHandOffTest {
protected:
    HDRLongMergeTest() : HDRHandOffTest("exec sleep 60") {}
};

TEST_F(HDRLongMergeTest, NoCaptureSequenceStartsWhileAMergeRuns) {
    shootSeries(2);
    HDRIBracketing* compositor = rig.delegate->compositor();
    ASSERT_TRUE(waitUntil([&] { return compositor->task() != nullptr; }, 60000));
    // The sheet is gone (the user pressed Escape while the inputs were prepared, say),
    // the merge is not: the capture actions wait for it.
    rig.delegate->compositingProgressSheet()->hide();
    QSignalSpy shown(rig.delegate.get(), &ApplicationDelegate::filePathChanged);
    rig.delegate->bracketing();
    rig.delegate->selfTimer();
    rig.delegate->interval();
    rig.delegate->capture();
    settle(400);
    EXPECT_FALSE(rig.delegate->bracketingSheet()->isVisible());
    EXPECT_FALSE(rig.delegate->selfTimerSheet()->isVisible());
    EXPECT_FALSE(rig.delegate->intervalSheet()->isVisible());
    EXPECT_EQ(shown.count(), 0);

    compositor->cancel();
    ASSERT_TRUE(waitUntil([&] { return !rig.delegate->compositing(); }));
    rig.delegate->bracketing();
    EXPECT_TRUE(rig.delegate->bracketingSheet()->isVisible());
}

// Stands in for Lumenforge where only the hand-off matters: writes a small merged file.
const QByteArray kMergingTool = R"(out=
while [ $# -gt 0 ]; do
  case "$1" in
    -o) out="$2"; shift 2 ;;
    -q) shift 2 ;;
    *) shift ;;
  esac
done
printf merged > "$out")";

// Every file in `folder`, hidden and special ones included.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A 3-shot series with every import choice and either "DeleteOriginalFiles" setting:
// the merge gets every shot, and exactly the expected files remain, none empty.
struct SeriesCase {
    const char* name;
    enum Host { None, NotInstalled, ImportFails, Imports } host;
    bool deleteOriginals;
    QStringList expected; // in the save folder, once imports and removals are done
    int imports;          // import scripts run
};

void PrintTo(const SeriesCase& c, std::ostream* os) {
    *os << c.name;
}

class HDRSeriesImportTest : public HDRHandOffTest,
                            public ::testing::WithParamInterface<SeriesCase> {
protected:
    HDRSeriesImportTest() : HDRHandOffTest(kMergingTool) {}
};

TEST_P(HDRSeriesImportTest, MergeGetsEveryShotAndExpectedFilesRemain) {
    const SeriesCase& c = GetParam();
    auto scripts = std::make_shared<std::atomic<int>>(0);
    if (c.host == SeriesCase::ImportFails || c.host == SeriesCase::Imports)
        rig.delegate->setPhotoApplicationHost(
            std::make_unique<StandInPhotoHost>(c.host == SeriesCase::Imports, scripts));
    rig.delegate->setImportedFileRemovalDelay(std::chrono::milliseconds(50));
    rig.defaults.setValue(key(kImportApplicationNameKey), c.host == SeriesCase::None ? 0 : 2);
    rig.defaults.setValue(key(kDeleteOriginalFilesKey), c.deleteOriginals);

    shootSeries(3);
    ASSERT_TRUE(mergeEnds());
    EXPECT_TRUE(visibleAlerts().isEmpty());
    const bool settled = waitUntil([&] {
        return filesIn(rig.saveFolder()) == c.expected &&
               filesIn(rig.delegate->temporaryDirectory()) == QStringList{".lock"};
    });
    EXPECT_TRUE(settled) << filesIn(rig.saveFolder()).join(' ').toStdString() << " / "
                         << filesIn(rig.delegate->temporaryDirectory()).join(' ').toStdString();
    EXPECT_EQ(scripts->load(), c.imports);
    for (const QString& name : filesIn(rig.saveFolder()))
        EXPECT_GT(QFileInfo(rig.saveFolder() + QLatin1Char('/') + name).size(), 0)
            << name.toStdString();
    EXPECT_EQ(rig.delegate->filePath(), rig.saveFolder() + QStringLiteral("/DSC_0005.exr"));

    rig.delegate->applicationWillTerminate();
    EXPECT_EQ(filesIn(rig.saveFolder()), c.expected) << "quitting leaves the same files";
}

const QStringList kSeriesAndMerge{"DSC_0005.exr", "DSC_0005_BKT01.jpg", "DSC_0005_BKT02.jpg",
                                  "DSC_0005_BKT03.jpg"};
const QStringList kMergeOnly{"DSC_0005.exr"};

INSTANTIATE_TEST_SUITE_P(
    ImportChoices, HDRSeriesImportTest,
    ::testing::Values(
        SeriesCase{"none", SeriesCase::None, false, kSeriesAndMerge, 0},
        SeriesCase{"none, delete", SeriesCase::None, true, kMergeOnly, 0},
        SeriesCase{"not installed", SeriesCase::NotInstalled, false, kSeriesAndMerge, 0},
        SeriesCase{"not installed, delete", SeriesCase::NotInstalled, true, kMergeOnly, 0},
        SeriesCase{"import fails", SeriesCase::ImportFails, false, kSeriesAndMerge, 3},
        SeriesCase{"import fails, delete", SeriesCase::ImportFails, true, kMergeOnly, 0},
        SeriesCase{"imported", SeriesCase::Imports, false, kMergeOnly, 3},
        SeriesCase{"imported, delete", SeriesCase::Imports, true, kMergeOnly, 0}),
    [](const ::testing::TestParamInfo<SeriesCase>& param) {
        QString name = QString::fromLatin1(param.param.name);
        name.remove(QLatin1Char(',')).replace(QLatin1Char(' '), QLatin1Char('_'));
        return name.toStdString();
    });

// Stands in for Lumenforge with a merged file too big for what is left of the disk.
const QByteArray kLargeMergingTool = R"(out=
while [ $# -gt 0 ]; do
  case "$1" in
    -o) out="$2"; shift 2 ;;
    -q) shift 2 ;;
    *) shift ;;
  esac
done
head -c 163840 /dev/zero > "$out")";

class HDRFullSaveFolderTest : public HDRHandOffTest {
protected:
    HDRFullSaveFolderTest() : HDRHandOffTest(kLargeMergingTool) {}
};

// The save folder's disk has room for no merged image, "DeleteOriginalFiles" is on:
// the merge is not a failure, its image goes whole to the rescue folder, is shown,
// outlives the quit, and the one alert says where it is.
TEST_F(HDRFullSaveFolderTest, MergedImageThatDoesNotFitGoesToTheUnsavedFolder) {
    SmallDisk disk(rig.root.filePath(QStringLiteral("disk")), 256 * 1024);
    ASSERT_TRUE(disk.isMounted()) << disk.reason();
    ASSERT_TRUE(disk.fill(64 * 1024));
    rig.defaults.setValue(key(kSaveFolderKey), disk.path());
    rig.defaults.setValue(key(kDeleteOriginalFilesKey), true);
    const QString unsaved = rig.root.filePath(QStringLiteral("Unsaved"));
    rig.delegate->saver().setUnsavedFolder(unsaved);

    shootSeries(3);
    ASSERT_TRUE(mergeEnds());
    const QString merged = unsaved + QStringLiteral("/DSC_0005.exr");
    EXPECT_EQ(QFileInfo(merged).size(), 163840);
    EXPECT_EQ(rig.delegate->filePath(), merged);
    const QList<QMessageBox*> alerts = visibleAlerts();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_NE(alerts[0]->text(), QStringLiteral("HDRI creation failed"));
    EXPECT_TRUE(alerts[0]->text().contains(merged) || alerts[0]->informativeText().contains(merged))
        << alerts[0]->text().toStdString();
    EXPECT_EQ(filesIn(disk.path()), QStringList{"filler"});

    closeAlerts();
    rig.delegate->applicationWillTerminate();
    EXPECT_EQ(QFileInfo(merged).size(), 163840) << "the merged image outlives the quit";
}

// Launches `rig` (without camera control) into series number 5, to be merged with
// "DeleteOriginalFiles", whose shots the test then delivers.
void launchForMergeOnlySeries(DelegateRig& rig) {
    rig.defaults.setValue(key(kCreateHighDynamicRangeImageKey), true);
    rig.defaults.setValue(key(kDeleteOriginalFilesKey), true);
    rig.defaults.setValue(key(kSaveIndexKey), 5);
    rig.delegate->applicationDidFinishLaunching();
    rig.delegate->saver().setDoBracketing(true);
}

// RAW+JPEG shots with "DeleteOriginalFiles": the merge takes the RAW files and no file
// of the series survives, the JPEG files included, also after quitting.
TEST(HDRRawAndJpegSeriesTest, DeleteOriginalFilesLeavesNeitherRawNorJpeg) {
    QTemporaryDir toolFolder;
    ScopedEnvironment tool("TONALITH_TOOL", QFile::encodeName(writeTool(toolFolder, kMergingTool)));
    QTemporaryDir noBundles;
    DelegateRig rig(QFile::encodeName(noBundles.path()));
    launchForMergeOnlySeries(rig);
    for (int shot = 1; shot <= 3; ++shot)
        rig.delegate->controlDidCaptureRAWImageWithDataAndJPEGImageWithData(
            nullptr, "raw " + QByteArray::number(shot), "jpeg " + QByteArray::number(shot));
    rig.delegate->controlDidFinishBracketing(nullptr);
    ASSERT_TRUE(rig.delegate->compositing());
    ASSERT_TRUE(waitUntil([&] { return !rig.delegate->compositing(); }, 60000));
    EXPECT_TRUE(visibleAlerts().isEmpty());
    EXPECT_EQ(filesIn(rig.saveFolder()), kMergeOnly);
    EXPECT_EQ(filesIn(rig.delegate->temporaryDirectory()), QStringList{".lock"});
    rig.delegate->applicationWillTerminate();
    EXPECT_EQ(filesIn(rig.saveFolder()), kMergeOnly);
}

// What the failure alert says for each kind of report: the reasons a photographer can
// act on get their own words; anything else the general sentence; the tool's report
// follows whenever there is one.
TEST(CompositingFailureTest, ReportGivesReasonAndAdvice) {
    const QString general =
        QStringLiteral("Could not create high dynamic range image from captured images.");
    const struct {
        const char* report;
        const char* opening; // how the message begins
    } cases[] = {
        {"Cannot solve for response function\nFailure generating HDR image",
         "The pictures of the series could not be matched"},
        {"Too few exposures to compute HDR image\nFailure generating HDR image",
         "The pictures of the series could not be matched"},
        {"Exposure resolution mismatch\nFailure generating HDR image",
         "The pictures of the series have different sizes"},
        {"Cannot compute image offset\nFailure generating HDR image",
         "The pictures of the series could not be lined up"},
        {"/t/a.jpg: cannot open input image", "Could not create high dynamic range image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        const QString message = compositingFailureMessage(QLatin1String(c.report));
        EXPECT_TRUE(message.startsWith(QLatin1String(c.opening))) << message.toStdString();
        EXPECT_TRUE(message.endsWith(QStringLiteral("\n\nThe HDR tool reported: ") +
                                     QLatin1String(c.report)))
            << message.toStdString();
    }
    EXPECT_EQ(compositingFailureMessage(QString()), general);
}

// The save folder's disk goes away while a series with "DeleteOriginalFiles" is
// merged: whatever the merge leaves (its image, or the shots of a failed merge) goes
// to the stand-in folder with the one alert of a missing save folder; the missing
// folder is not made anew, where the pictures would hide once the disk is back.
TEST(HDRVanishedSaveFolderTest, WhatTheMergeLeavesGoesToTheStandInFolder) {
    struct Case {
        const char* name;
        int toolStatus;
        QStringList expected; // in the stand-in folder
    };
    const Case cases[] = {
        {"merged", 0, kMergeOnly},
        {"merge failed", 1, {"DSC_0005_BKT01.jpg", "DSC_0005_BKT02.jpg", "DSC_0005_BKT03.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir toolFolder;
        const QString go = toolFolder.filePath(QStringLiteral("go"));
        // Merges only once the test lets it, after the disk has gone.
        const QByteArray body = "while [ ! -e '" + QFile::encodeName(go) +
                                "' ]; do sleep 0.05; done\n[ " + QByteArray::number(c.toolStatus) +
                                " = 0 ] || exit " + QByteArray::number(c.toolStatus) + "\n" +
                                kMergingTool;
        ScopedEnvironment tool("TONALITH_TOOL", QFile::encodeName(writeTool(toolFolder, body)));
        QTemporaryDir noBundles;
        DelegateRig rig(QFile::encodeName(noBundles.path()));
        const QString disk = rig.root.filePath(QStringLiteral("Card"));
        const QString card = disk + QStringLiteral("/DCIM");
        ASSERT_TRUE(QDir().mkpath(card));
        rig.defaults.setValue(key(kSaveFolderKey), card);
        launchForMergeOnlySeries(rig);
        for (int shot = 1; shot <= 3; ++shot)
            rig.delegate->controlDidCaptureJPEGImageWithData(nullptr,
                                                             "jpeg " + QByteArray::number(shot));
        rig.delegate->controlDidFinishBracketing(nullptr);
        ASSERT_TRUE(rig.delegate->compositing());
        const QString unplugged = rig.root.filePath(QStringLiteral("Unplugged"));
        ASSERT_TRUE(QDir().rename(disk, unplugged));
        QFile(go).open(QIODevice::WriteOnly);
        ASSERT_TRUE(waitUntil([&] { return !rig.delegate->compositing(); }));

        EXPECT_EQ(filesIn(rig.saveFolder()), c.expected);
        EXPECT_FALSE(QFileInfo::exists(card)) << "the missing folder is not made anew";
        EXPECT_EQ(filesIn(unplugged + QStringLiteral("/DCIM")), QStringList());
        int missing = 0;
        for (QMessageBox* alert : visibleAlerts())
            missing += alert->text() == QStringLiteral("The save folder is missing");
        EXPECT_EQ(missing, 1);
        closeAlerts();
        rig.delegate->applicationWillTerminate();
        EXPECT_EQ(filesIn(rig.saveFolder()), c.expected);
    }
}

TEST(HighDynamicRangeOutputTest, FormatGivesExtensionOptionsAndQuality) {
    struct Case {
        int format;
        QString extension;
        QStringList quality; // the tool's "-q" argument
    };
    const Case cases[] = {
        {0, QStringLiteral("exr"), {}},
        {1, QStringLiteral("tiff"), {QStringLiteral("-q"), QStringLiteral("75")}},
        {2, QStringLiteral("tiff"), {QStringLiteral("-q"), QStringLiteral("100")}},
        {3, QStringLiteral("jpg"), {QStringLiteral("-q"), QStringLiteral("100")}},
        {4, QStringLiteral("hdr"), {}},
        {5, QString(), {}},
        {-1, QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const HighDynamicRangeOutput output = highDynamicRangeOutput(c.format, true, false, false);
        EXPECT_EQ(output.extension, c.extension);
        const QString destination = QStringLiteral("/s/DSC_0005.") + output.extension;
        const QStringList arguments = toolArguments(QStringLiteral("/t/out"), destination,
                                                    output.options, {QStringLiteral("/t/a.jpg")});
        EXPECT_EQ(arguments.mid(2, arguments.size() - 3), c.quality);
    }

    struct Bits {
        bool align, hide, deleteOriginals;
        HDRIBracketingOptions options;
    };
    for (const Bits& b :
         {Bits{false, false, false, HDRIBracketingAdjustExposures},
          Bits{true, false, false, HDRIBracketingAdjustExposures | HDRIBracketingAlignImages},
          Bits{false, true, true,
               HDRIBracketingAdjustExposures | HDRIBracketingHideExtension |
                   HDRIBracketingDeleteOriginalFiles}}) {
        EXPECT_EQ(highDynamicRangeOutput(0, b.align, b.hide, b.deleteOriginals).options, b.options);
    }
    // Without alignment the tool is given "-a".
    EXPECT_TRUE(toolArguments(QStringLiteral("/t/out.exr"), QStringLiteral("/s/x.exr"),
                              highDynamicRangeOutput(0, false, false, false).options, {})
                    .contains(QStringLiteral("-a")));
}

} // namespace
