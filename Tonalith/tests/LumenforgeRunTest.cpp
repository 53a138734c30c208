// End-to-end runs of the real Lumenforge tool, found among the library's
// resources, over generated brackets: JPEG exposures with EXIF, and camera RAW
// files that the compositor converts to JPEG first.

#include "HDRIBracketing.h"

#include "DngWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace tonalith;

namespace {

// Real tool runs over 192x128 brackets get up to two minutes before runToEnd gives up.
constexpr int kToolRunTimeoutMs = 120000;

// Keeps only the last report's name. It answers true to each respondsTo query, unlike
// SilentDelegate in the fake-tool tests, and tests clear outcome before a case that reuses the
// fixture.
class OutcomeDelegate : public HDRIBracketingDelegate {
public:
    bool respondsToDidCompositeFilestoFile() const override { return true; }
    void bracketingDidCompositeFilestoFile(HDRIBracketing*, const QString&,
                                           HDRIBracketingOptions) override {
        outcome = "did";
    }
    bool respondsToDidNotCompositeFilestoFile() const override { return true; }
    void bracketingDidNotCompositeFilestoFile(HDRIBracketing*, const QString&,
                                              HDRIBracketingOptions) override {
        outcome = "didNot";
    }
    bool respondsToDidCancelComposite() const override { return true; }
    void bracketingDidCancelComposite(HDRIBracketing*) override { outcome = "cancel"; }
    std::string outcome;
};

// A smooth scene of about ten stops with fine shading, seen through a gamma camera at
// the given exposure time (seconds, relative to 1/60 s).
QImage exposeScene(int width, int height, double seconds) {
    // Across a row the scene spans -5 to +2 stops, rows add up to 1.5 stops either way, and
    // texture varies radiance by up to 25%; green and blue are 0.8 and 0.6 of red.
    QImage image(width, height, QImage::Format_RGB888);
    // Exposure scales radiance linearly from 1/60 s: 1/15 s gives scale 4, so radiance 0.25
    // reaches 1.0 and comes out at 255 after the 1/2.2 gamma.
    const double scale = seconds * 60.0;
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const double stops = 7.0 * x / width - 5.0 + 1.5 * std::sin(y * 0.09);
            const double texture = 1.0 + 0.25 * std::sin(x * 0.31) * std::cos(y * 0.23);
            const double radiance = std::pow(2.0, stops) * texture;
            const double channel[3] = {radiance, radiance * 0.8, radiance * 0.6};
            for (int c = 0; c < 3; ++c) {
                // min clips overexposed channels at 1 before the gamma, and the result rounds into
                // 0..255.
                const double v = std::pow(std::min(1.0, channel[c] * scale), 1.0 / 2.2);
                row[x * 3 + c] = uchar(std::lround(v * 255.0));
            }
        }
    }
    return image;
}

// A JPEG of image with the EXIF of a D200 shot at 1/denominator s, f/8, ISO 100.
bool writeShot(const QString& path, const QImage& image, uint32_t denominator) {
    // Saved at quality 95; the EXIF is then written onto the saved file through Exiv2.
    if (!image.save(path, "JPEG", 95))
        return false;
    try {
        auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = std::string("NIKON CORPORATION");
        exif["Exif.Image.Model"] = std::string("NIKON D200");
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, denominator);
        exif["Exif.Photo.FNumber"] = Exiv2::URational(8, 1);
        exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(100);
        file->setExifData(exif);
        file->writeMetadata();
        return true;
    } catch (const std::exception&) {
        // Any std::exception from Exiv2 turns into false, so callers only need to check the bool.
        return false;
    }
}

// seconds shapes the pixels and denominator the EXIF; callers pass seconds = 1/denominator so that
// the two agree.
bool writeExposure(const QString& path, double seconds, uint32_t denominator) {
    return writeShot(path, exposeScene(192, 128, seconds), denominator);
}

// Returns the first size bytes of path, fewer if the file is shorter, and an empty array when it
// cannot be opened.
QByteArray head(const QString& path, int size) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(size) : QByteArray();
}

class LumenforgeRunTest : public ::testing::Test {
protected:
    // No setPath here: the compositor's own lookup supplies the tool, as
    // ToolIsFoundAmongTheLibraryResources checks.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_bracketing.setDelegate(&m_delegate);
    }

    // Works like the fake-tool fixture's runToEnd, but with the longer timeout.
    bool runToEnd(const QStringList& sources, const QString& destination,
                  HDRIBracketingOptions options) {
        QSignalSpy taskChanges(&m_bracketing, &HDRIBracketing::taskChanged);
        if (!m_bracketing.compositeFiles(sources, destination, options))
            return false;
        return QTest::qWaitFor([&] { return taskChanges.count() >= 2; }, kToolRunTimeoutMs);
    }

    // Three exposures about two stops apart, at 1/15, 1/60 and 1/250 s. Each call rewrites the
    // same three files, which are named by their denominators.
    QStringList jpegBracket() {
        QStringList paths;
        const uint32_t denominators[] = {15, 60, 250};
        for (uint32_t den : denominators) {
            const QString path = m_dir.filePath(QString("DSC_0010_BKT%1.jpg").arg(den));
            EXPECT_TRUE(writeExposure(path, 1.0 / den, den));
            paths << path;
        }
        return paths;
    }

    QTemporaryDir m_dir;
    OutcomeDelegate m_delegate;
    HDRIBracketing m_bracketing;
};

// Asserts first that TONALITH_TOOL is empty; the path found must then name an executable
// Lumenforge inside a Tonalith.resources folder.
TEST_F(LumenforgeRunTest, ToolIsFoundAmongTheLibraryResources) {
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("TONALITH_TOOL"));
    const QFileInfo tool(m_bracketing.path());
    EXPECT_EQ(tool.fileName(), QString("Lumenforge"));
    EXPECT_EQ(tool.dir().dirName(), QString("Tonalith.resources"));
    EXPECT_TRUE(tool.isExecutable()) << m_bracketing.path().toStdString();
}

TEST_F(LumenforgeRunTest, MergesJpegBracketIntoEachFormat) {
    // The destination's extension selects the output format, which is checked by the file's
    // leading bytes; the TIFF case also gets TIFFQualityHigh.
    const struct {
        const char* name;
        HDRIBracketingOptions extra;
        QByteArray magic;
    } cases[] = {
        {"DSC_0010.exr", 0, QByteArray("\x76\x2f\x31\x01", 4)},
        {"DSC_0011.tiff", HDRIBracketingTIFFQualityHigh, QByteArray("II*\0", 4)},
        {"DSC_0012.hdr", 0, QByteArray("#?")},
        {"DSC_0013.jpg", 0, QByteArray("\xff\xd8", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_delegate.outcome.clear();
        const QString destination = m_dir.filePath(c.name);
        ASSERT_TRUE(runToEnd(jpegBracket(), destination,
                             HDRIBracketingAlignImages | HDRIBracketingAdjustExposures | c.extra));
        EXPECT_EQ(m_delegate.outcome, "did");
        const QByteArray start = head(destination, c.magic.size());
        // A TIFF may start with either byte-order mark, so a big-endian header passes in place of
        // the little-endian one listed.
        if (c.magic == QByteArray("II*\0", 4) && start == QByteArray("MM\0*", 4))
            continue; // big-endian TIFF is as good
        EXPECT_EQ(start, c.magic);
    }
}

TEST_F(LumenforgeRunTest, MergesRawBracketThroughJpegConversion) {
    QStringList paths;
    const struct {
        double level;
        uint32_t den;
    } shots[] = {{0.8, 30}, {0.2, 125}, {0.05, 500}};
    // Brighter levels go with longer exposures, from 0.8 at 1/30 s down to 0.05 at 1/500 s, so the
    // DNGs form a consistent bracket.
    for (const auto& shot : shots) {
        const QString path = m_dir.filePath(QString("DSC_0020_BKT%1.nef").arg(shot.den));
        ASSERT_TRUE(fixtures::writeDng(path, 192, 128, shot.level,
                                       {.exposureNum = 1, .exposureDen = shot.den}));
        paths << path;
    }
    const QString destination = m_dir.filePath("DSC_0020.exr");
    // With DeleteOriginalFiles and a successful EXR merge, each .nef original is gone afterwards.
    ASSERT_TRUE(runToEnd(paths, destination,
                         HDRIBracketingAlignImages | HDRIBracketingAdjustExposures |
                             HDRIBracketingDeleteOriginalFiles));
    EXPECT_EQ(m_delegate.outcome, "did");
    EXPECT_EQ(head(destination, 4), QByteArray("\x76\x2f\x31\x01", 4));
    for (const QString& path : paths)
        EXPECT_FALSE(QFile::exists(path));
}

TEST_F(LumenforgeRunTest, UnreadableInputIsAFailure) {
    // The middle exposure, 1/60 s, is overwritten with text so the tool cannot open it.
    QStringList paths = jpegBracket();
    QFile broken(paths[1]);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not a jpeg");
    broken.close();
    const QString destination = m_dir.filePath("DSC_0030.exr");
    ASSERT_TRUE(runToEnd(paths, destination, HDRIBracketingAdjustExposures));
    EXPECT_EQ(m_delegate.outcome, "didNot");
    EXPECT_FALSE(QFile::exists(destination));
    // The tool's words, without its reporter's prefix, for the user to read.
    const QString said = m_bracketing.toolMessage();
    EXPECT_TRUE(said.endsWith(QStringLiteral(": cannot open input image"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral(">data:"))) << said.toStdString();
}

// A series that cannot be solved (every shot the same flat grey, so nothing tells how
// the camera records light) fails with the tool's reason; the next run that succeeds
// says nothing.
TEST_F(LumenforgeRunTest, UnsolvableSeriesFailsWithTheToolsReason) {
    // Three identical grey shots that differ only in the exposure times in their EXIF.
    QStringList flat;
    QImage grey(192, 128, QImage::Format_RGB888);
    grey.fill(qRgb(128, 128, 128));
    for (uint32_t den : {15u, 60u, 250u}) {
        const QString path = m_dir.filePath(QString("DSC_0050_BKT%1.jpg").arg(den));
        ASSERT_TRUE(writeShot(path, grey, den));
        flat << path;
    }
    // Not aligned: flat shots give the alignment nothing to hold on to either.
    ASSERT_TRUE(runToEnd(flat, m_dir.filePath("DSC_0050.exr"), HDRIBracketingAdjustExposures));
    EXPECT_EQ(m_delegate.outcome, "didNot");
    // The failure report comes with the tool's reason in toolMessage.
    EXPECT_TRUE(m_bracketing.toolMessage().contains(
        QStringLiteral("Cannot solve for response function")))
        << m_bracketing.toolMessage().toStdString();

    // A good bracket run next on the same compositor must leave toolMessage empty again.
    ASSERT_TRUE(runToEnd(jpegBracket(), m_dir.filePath("DSC_0051.exr"),
                         HDRIBracketingAlignImages | HDRIBracketingAdjustExposures));
    EXPECT_EQ(m_delegate.outcome, "did");
    EXPECT_TRUE(m_bracketing.toolMessage().isEmpty()) << m_bracketing.toolMessage().toStdString();
}

// The real tool fails on a series with "delete originals": every file of the series,
// converted ones included, is still there, byte for byte.
TEST_F(LumenforgeRunTest, FailedMergeDeletesNoOriginal) {
    // Two DNGs come first, then the three JPEGs of jpegBracket, the last of them (1/250 s) then
    // broken. delivered snapshots each file's bytes before the run, up to 1 << 24 = 16777216 per
    // file.
    QStringList paths;
    QList<QByteArray> delivered;
    const struct {
        double level;
        uint32_t den;
    } shots[] = {{0.8, 30}, {0.2, 125}};
    for (const auto& shot : shots) {
        const QString path = m_dir.filePath(QString("DSC_0040_BKT%1.nef").arg(shot.den));
        ASSERT_TRUE(fixtures::writeDng(path, 192, 128, shot.level,
                                       {.exposureNum = 1, .exposureDen = shot.den}));
        paths << path;
    }
    paths << jpegBracket();
    QFile broken(paths.last());
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not a jpeg");
    broken.close();
    for (const QString& path : paths)
        delivered << head(path, 1 << 24);

    const QString destination = m_dir.filePath("DSC_0040.exr");
    ASSERT_TRUE(runToEnd(paths, destination,
                         HDRIBracketingAdjustExposures | HDRIBracketingDeleteOriginalFiles));
    EXPECT_EQ(m_delegate.outcome, "didNot");
    EXPECT_FALSE(QFile::exists(destination));
    // Each file is compared byte for byte with its snapshot, so neither a deleted nor a rewritten
    // original passes.
    for (int i = 0; i < paths.size(); ++i)
        EXPECT_EQ(head(paths[i], 1 << 24), delivered[i]) << paths[i].toStdString();
}

} // namespace
