/*
 * Checks the naming rules. formatImagePath builds a path from a pattern code, folder, prefix,
 * number, suffix, counter and extension. freeImagePath picks the first name not taken in a folder.
 * freeSeriesCounter and freeImageCounter pick one counter that is free for every file of a series
 * or shot across several folders. In the expected names, a counter of 0 adds nothing, and the
 * first added counter is 2.
 */
#include "FileNaming.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace glimmerbox;

namespace {

// One formatImagePath call and its expected path. Here format is a pattern code, and a counter of
// 0 means no counter in the name.
struct NameCase {
    int format;
    quint64 number;
    const char* suffix;
    int counter;
    const char* expected;
};

// Read from the table: code 30 pads to three digits with no separator, 31 separates with dots, 32
// with underscores, and 40 to 42 pad to four digits. The counter follows a space at the end of the
// stem. Wider numbers such as 1234 or 123456 are kept whole, and codes 35, 0 and 99 expect the
// same output as 42.
TEST(FileNamingTest, EveryPatternAndColumn) {
    const NameCase cases[] = {
        {30, 7, "", 0, "F/DSC007.nef"},
        {30, 7, "BKT01", 0, "F/DSC007BKT01.nef"},
        {30, 7, "", 2, "F/DSC007 2.nef"},
        {30, 7, "BKT01", 3, "F/DSC007BKT01 3.nef"},
        {30, 1234, "", 0, "F/DSC1234.nef"},
        {31, 7, "", 0, "F/DSC.007.nef"},
        {31, 7, "BKT02", 0, "F/DSC.007.BKT02.nef"},
        {31, 7, "", 2, "F/DSC.007 2.nef"},
        {31, 7, "BKT02", 2, "F/DSC.007.BKT02 2.nef"},
        {32, 7, "", 0, "F/DSC_007.nef"},
        {32, 7, "BKT01", 0, "F/DSC_007_BKT01.nef"},
        {32, 7, "", 4, "F/DSC_007 4.nef"},
        {32, 7, "BKT01", 2, "F/DSC_007_BKT01 2.nef"},
        {40, 7, "", 0, "F/DSC0007.nef"},
        {40, 7, "BKT10", 0, "F/DSC0007BKT10.nef"},
        {40, 7, "", 2, "F/DSC0007 2.nef"},
        {40, 7, "BKT10", 2, "F/DSC0007BKT10 2.nef"},
        {41, 7, "", 0, "F/DSC.0007.nef"},
        {41, 7, "BKT01", 0, "F/DSC.0007.BKT01.nef"},
        {41, 7, "", 2, "F/DSC.0007 2.nef"},
        {41, 7, "BKT01", 2, "F/DSC.0007.BKT01 2.nef"},
        {42, 7, "", 0, "F/DSC_0007.nef"},
        {42, 7, "BKT01", 0, "F/DSC_0007_BKT01.nef"},
        {42, 7, "", 2, "F/DSC_0007 2.nef"},
        {42, 7, "BKT01", 2, "F/DSC_0007_BKT01 2.nef"},
        {42, 123456, "", 0, "F/DSC_123456.nef"},
        {42, 0, "", 0, "F/DSC_0000.nef"},
        {35, 7, "", 0, "F/DSC_0007.nef"},
        {0, 7, "BKT01", 0, "F/DSC_0007_BKT01.nef"},
        {99, 7, "", 2, "F/DSC_0007 2.nef"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(formatImagePath(c.format, QStringLiteral("F"), QStringLiteral("DSC"), c.number,
                                  QLatin1String(c.suffix), c.counter, QStringLiteral("nef")),
                  QLatin1String(c.expected));
    }
}

class FreeNameTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    // Makes an empty file, which is enough to take a name.
    void touch(const QString& name) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Always asks for pattern 42, prefix DSC and number 5, and returns only the file name.
    QString freeName(const QString& suffix = {}) {
        return QFileInfo(freeImagePath(42, folder.path(), QStringLiteral("DSC"), 5, suffix,
                                       QStringLiteral("nef")))
            .fileName();
    }
};

TEST_F(FreeNameTest, PlainNameWhenFree) {
    EXPECT_EQ(freeName(), QStringLiteral("DSC_0005.nef"));
}

TEST_F(FreeNameTest, CounterStartsAtTwoAndSkipsTakenNames) {
    touch(QStringLiteral("DSC_0005.nef"));
    EXPECT_EQ(freeName(), QStringLiteral("DSC_0005 2.nef"));
    touch(QStringLiteral("DSC_0005 2.nef"));
    EXPECT_EQ(freeName(), QStringLiteral("DSC_0005 3.nef"));
    touch(QStringLiteral("DSC_0005_BKT01.nef"));
    EXPECT_EQ(freeName(QStringLiteral("BKT01")), QStringLiteral("DSC_0005_BKT01 2.nef"));
}

// A folder and a link pointing nowhere must both count as taken, so the expected name skips to
// counter 3.
TEST_F(FreeNameTest, FoldersAndDanglingLinksTakeTheirName) {
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("DSC_0005.nef")));
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("nowhere")),
                            folder.filePath(QStringLiteral("DSC_0005 2.nef"))));
    EXPECT_EQ(freeName(), QStringLiteral("DSC_0005 3.nef"));
}

// The name of a whole series: taken by any shot of the series' number under that
// counter, whatever its shot number or extension, in every pattern; not by other
// numbers, other suffixes or names the pattern only resembles.
TEST_F(FreeNameTest, SeriesCounterIsFreeForEveryShotOfTheSeries) {
    // For each pattern, the names present in a second folder and the series counter expected for
    // prefix DSC, number 5 and suffix BKT.
    struct Case {
        int format;
        QStringList present;
        int expected;
    };
    // Traces: "DSC_0005_BKT12 2.jpg" takes counter 2, so 3 is expected. A three-digit BKT123 still
    // counts. Format 30 matches DSC005BKT01 but not DSC0005BKT01. For format 41, only a counter-2
    // name is present, so 0 stays free.
    const Case cases[] = {
        {42, {}, 0},
        {42, {"DSC_0005_BKT07.tiff"}, 2},
        {42, {"DSC_0005_BKT01.nef", "DSC_0005_BKT12 2.jpg"}, 3},
        {42, {"DSC_0005_BKT123.nef"}, 2},
        {42, {"DSC_0005.nef", "DSC_0005 2.exr", "DSC_0051_BKT01.nef", "DSC_0005_XYZ01.nef"}, 0},
        {42, {"DSC_0005_BKT01.nef.xmp", "DSC_0005_BKTx1.nef", "xDSC_0005_BKT01.nef"}, 0},
        {30, {"DSC005BKT01.nef"}, 2},
        {30, {"DSC0005BKT01.nef"}, 0},
        {31, {"DSC.005.BKT02.jpg", "DSC.005.BKT02 2.jpg"}, 3},
        {31, {"DSCx005xBKT02.jpg"}, 0},
        {41, {"DSC.0005.BKT01 2.nef"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.present.join(' ').toStdString());
        // Each case gets a fresh folder. The fixture's folder is searched too but stays empty.
        QTemporaryDir here;
        for (const QString& name : c.present) {
            QFile file(here.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        EXPECT_EQ(freeSeriesCounter(c.format, {folder.path(), here.path()}, QStringLiteral("DSC"),
                                    5, QStringLiteral("BKT")),
                  c.expected);
    }
}

// One name for all of a shot's files, across the folders given.
TEST_F(FreeNameTest, ShotCounterIsFreeForEveryFileInEveryFolder) {
    QTemporaryDir other;
    const QStringList both{QStringLiteral("nef"), QStringLiteral("jpg")};
    // The counter must be free for both nef and jpg in both folders. DSC_0005.jpg alone moves it
    // to 2, and then DSC_0005 2.nef in the other folder moves it to 3.
    const auto counter = [&] {
        return freeImageCounter(42, {folder.path(), other.path()}, QStringLiteral("DSC"), 5, {},
                                both);
    };
    EXPECT_EQ(counter(), 0);
    touch(QStringLiteral("DSC_0005.jpg"));
    EXPECT_EQ(counter(), 2);
    QFile(other.filePath(QStringLiteral("DSC_0005 2.nef"))).open(QIODevice::WriteOnly);
    EXPECT_EQ(counter(), 3);
}

} // namespace
