// The tool's last message lines, as the compositor passes them on: progress bars
// and the reporter's prefixes left out, control characters made harmless, long
// lines cut, and only the tail of a long output kept.

#include "ToolReport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

using namespace tonalith;

namespace {

// The cases pin the rules down by example. Progress lines drop out. A "file@line>kind: " or bare
// "kind: " prefix is removed, while unprefixed library text stays as printed. Only the last two
// message lines are kept, joined by a newline. Escape and tab become spaces, and the trailing bell
// does not appear.
TEST(ToolReportTest, LastMessageLinesWithoutPrefixesOrProgress) {
    const struct {
        const char* name;
        QByteArray output;
        QString expected;
    } cases[] = {
        {"unsolvable bracket",
         "        Analyzing Images ***\r        Analyzing Images ******\n"
         "HDRBuilder.cpp@561>data: Cannot solve for response function\n"
         "Driver.cpp@320>data: Failure generating HDR image\n",
         "Cannot solve for response function\nFailure generating HDR image"},
        {"only the last two of three",
         "ImageReaders.cpp@88>data: a.jpg: Format error: bad marker\n"
         "Driver.cpp@200>data: a.jpg: cannot open input image\n"
         "Driver.cpp@201>input: No input images specified\n",
         "a.jpg: cannot open input image\nNo input images specified"},
        {"system error, no final newline",
         "OutputFile.cpp@20>system: /x/out.exr: cannot look up the output: Permission denied",
         "/x/out.exr: cannot look up the output: Permission denied"},
        {"library text as printed",
         "Error writing \"/x/out.exr\". No space left on device.\n"
         "Driver.cpp@330>data: Error writing OpenEXR output image\n",
         "Error writing \"/x/out.exr\". No space left on device.\n"
         "Error writing OpenEXR output image"},
        {"a prefix without a source file", "data: Failure generating HDR image\n",
         "Failure generating HDR image"},
        {"control characters", "Driver.cpp@1>data: a\x1b[31mb\tc\x07\n", "a [31mb c"},
        {"progress only", "        Analyzing Images ******\n        Combining Images *\r", ""},
        {"nothing", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toolReport(c.output), c.expected) << c.name;
}

TEST(ToolReportTest, LongOutputKeepsItsTailAndLongLinesAreCut) {
    QByteArray tail;
    // The 50000-byte line overflows the kept tail, so only its end survives. The second call adds
    // a 520-byte line whose prefix must still be recognised, and the size check shows the tail is
    // capped at exactly kToolReportTailBytes.
    appendToolOutput(tail, QByteArray(50000, 'x') + "\n");
    appendToolOutput(tail, "Driver.cpp@1>data: " + QByteArray(500, 'y') + "\n");
    EXPECT_EQ(tail.size(), kToolReportTailBytes);
    const QString report = toolReport(tail);
    const qsizetype newline = report.indexOf(QLatin1Char('\n'));
    ASSERT_GT(newline, 0) << report.toStdString();
    const QString last = report.mid(newline + 1);
    // The 500 y's are cut to at most 200 characters, and the cut is marked by a trailing ellipsis,
    // U+2026.
    EXPECT_LE(last.size(), 200);
    EXPECT_TRUE(last.startsWith(QStringLiteral("yyyy")));
    EXPECT_TRUE(last.endsWith(QChar(0x2026)));
}

} // namespace
