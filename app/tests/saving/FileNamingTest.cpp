#include "FileNaming.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace glimmerbox;

namespace {

struct NameCase {
    int format;
    quint64 number;
    const char* suffix;
    int counter;
    const char* expected;
};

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
    void touch(const QString& name) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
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

TEST_F(FreeNameTest, FoldersAndDanglingLinksTakeTheirName) {
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("DSC_0005.nef")));
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("nowhere")),
                            folder.filePath(QStringLiteral("DSC_0005 2.nef"))));
    EXPECT_EQ(freeName(), QStringLiteral("DSC_0005 3.nef"));
}

} // namespace
