// The one-line description of an image file.
#include "ImageFixtures.h"

#include "FileInfoValueTransformer.h"
#include "ImageProperties.h"
#include "PropertiesValueTransformer.h"

#include "ImageRecord.h"
#include "OpenExrWriter.h"
#include "PixelType.h"
#include "RadianceWriter.h"
#include "TiffWriter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <functional>
#include <vector>

using namespace glimmerbox;

namespace {

// Every test here gets its own temporary folder and a US English default locale. The expected
// texts spell sizes as "2.5 MB (2,621,440 bytes)", so they only match when the decimal and group
// separators are English.
class FileInfoValueTransformerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // The previous default locale is kept before it is replaced so that TearDown can put it
        // back. Without this, later tests in the same process would inherit US English.
        saved = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { QLocale::setDefault(saved); }
    // Writes the bytes under the temporary folder and returns the full path. EXPECT rather than
    // ASSERT lets a failed write still run the check that follows, which then fails on its own
    // output.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(fixtures::writeFile(path, bytes));
        return path;
    }
    // Runs a fresh transformer on a path and gives its text. An invalid result becomes an empty
    // string, so a missing line shows up as a mismatch rather than a crash.
    QString info(const QString& path) {
        return FileInfoValueTransformer().transformedValue(path).toString();
    }

    QTemporaryDir folder;
    QLocale saved;
};

// Sizes are shown in units of 1,048,576 bytes, with at most one decimal. For example, 2621440 /
// 1048576 = 2.5, 25,000,000 / 1048576 = 23.84 which shows as "23.8", and 1000 bytes shows as "0
// MB". 1572864000 / 1048576 = 1500, which keeps a group separator as "1,500". A negative count
// shows dashes in both places.
TEST_F(FileInfoValueTransformerTest, SizeTexts) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const struct {
        qint64 bytes;
        QLocale locale;
        const char* text;
    } cases[] = {
        {2621440, english, "2.5 MB (2,621,440 bytes)"},
        {2621440, german, "2,5 MB (2.621.440 bytes)"},
        {0, english, "0 MB (0 bytes)"},
        {1048576, english, "1 MB (1,048,576 bytes)"},
        {1000, english, "0 MB (1,000 bytes)"},
        {1572864000, english, "1,500 MB (1,572,864,000 bytes)"},
        {25'000'000, english, "23.8 MB (25,000,000 bytes)"},
        {-1, english, "-- MB (-- bytes)"},
    };
    // Each case passes its own locale, so the German row gets "2,5" and "2.621.440" even though
    // SetUp made English the default.
    for (const auto& c : cases)
        EXPECT_EQ(FileInfoValueTransformer::fileSizeText(c.bytes, c.locale), QLatin1String(c.text));
    EXPECT_EQ(FileInfoValueTransformer::imageSizeText(QSize(3008, 2000)),
              QStringLiteral("3008 x 2000 pixels"));
    // An invalid QSize gives dashes for both dimensions instead of its negative width and height.
    EXPECT_EQ(FileInfoValueTransformer::imageSizeText(QSize()), QStringLiteral("-- x -- pixels"));
}

TEST_F(FileInfoValueTransformerTest, CameraJpegOfTheExampleFigures) {
    // 3008 x 2000 pixels, padded after its end to 2 621 440 bytes.
    QByteArray jpeg = fixtures::cameraJpeg(3008, 2000);
    ASSERT_LT(jpeg.size(), 2621440);
    // Zero bytes after the end of the JPEG data raise the file to exactly 2,621,440 bytes, which
    // is 2.5 MB. The dimensions are still read from the header. The assertion keeps the padding
    // count positive.
    jpeg.append(QByteArray(2621440 - jpeg.size(), '\0'));
    EXPECT_EQ(info(write(QStringLiteral("DSC_0001.jpg"), jpeg)),
              QStringLiteral("File Name: DSC_0001.jpg     Image Type: JPEG image     "
                             "Image Size: 3008 x 2000 pixels     "
                             "File Size: 2.5 MB (2,621,440 bytes)"));
}

// The Image Type text for the raw file is not fixed here. Only what comes before it and after it
// is checked.
TEST_F(FileInfoValueTransformerTest, OtherFiles) {
    const QByteArray raw = fixtures::cameraRaw(640, 424);
    const QString rawLine = info(write(QStringLiteral("DSC_0002.nef"), raw));
    EXPECT_TRUE(rawLine.startsWith(QStringLiteral("File Name: DSC_0002.nef     Image Type: ")))
        << rawLine.toStdString();
    // The expected suffix uses the one-argument fileSizeText, which relies on the English default
    // set in SetUp.
    EXPECT_TRUE(
        rawLine.endsWith(QStringLiteral("     Image Size: 640 x 424 pixels     File Size: ") +
                         FileInfoValueTransformer::fileSizeText(raw.size())))
        << rawLine.toStdString();

    // A file that is not a picture still gets a type, but its size fields are dashes. Its 6 bytes
    // round to "0 MB".
    EXPECT_EQ(info(write(QStringLiteral("notes.txt"), QByteArray("hello\n"))),
              QStringLiteral("File Name: notes.txt     Image Type: plain text document     "
                             "Image Size: -- x -- pixels     File Size: 0 MB (6 bytes)"));
    // A missing path gives only the name and a message, with no type or size fields.
    EXPECT_EQ(info(folder.filePath(QStringLiteral("gone.jpg"))),
              QStringLiteral("File Name: gone.jpg     The file does not exist."));
    // A folder counts as a file that cannot be read. The expected name comes from QFileInfo, just
    // as for a file.
    EXPECT_EQ(info(folder.path()), QStringLiteral("File Name: %1     The file cannot be read.")
                                       .arg(QFileInfo(folder.path()).fileName()));
}

// A merged OpenEXR picture showed "Image Size: -- x --" and an empty General tab:
// neither exiv2 nor Qt reads its header. Every format the merge writes has its size and
// depth.
TEST_F(FileInfoValueTransformerTest, MergedPicturesHaveTheirSizeAndGeneralRows) {
    // These are 300 × 200 RGB float pixels, all set to 0.5. The row stride is 300 × 3 × 4 = 3600
    // bytes.
    std::vector<float> pixels(size_t(300) * 200 * 3, 0.5f);
    lumenforge::ImageRecord record;
    record.width = 300;
    record.height = 200;
    record.rowStride = 300 * 3 * int(sizeof(float));
    record.type = &lumenforge::kPixelRGBFloat;
    // The record only points into the vector, so the vector must outlive every write below. The
    // lambdas capture both records by reference.
    record.pixels = reinterpret_cast<const uint8_t*>(pixels.data());
    // Only the TIFF writer gets the copy with kHdrQuality set and Quality 100. The OpenEXR and
    // Radiance writers get the plain record.
    lumenforge::ImageRecord floatTiff = record;
    floatTiff.header.flags |= lumenforge::kHdrQuality;
    floatTiff.header.Quality = 100;
    const struct {
        const char* name;
        std::function<bool(const char*)> write;
    } cases[] = {
        {"DSC_0005.exr", [&](const char* p) { return lumenforge::writeOpenEXR(p, record) > 0; }},
        {"DSC_0005.hdr", [&](const char* p) { return lumenforge::writeRadiance(p, record) > 0; }},
        {"DSC_0005.tiff", [&](const char* p) { return lumenforge::writeTIFF(p, floatTiff) > 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QLatin1String(c.name));
        // QFile::encodeName turns the path into the local 8-bit encoding that the char-pointer
        // writers take.
        ASSERT_TRUE(c.write(QFile::encodeName(path).constData()));
        const QString line = info(path);
        EXPECT_TRUE(line.contains(QStringLiteral("Image Size: 300 x 200 pixels")))
            << line.toStdString();
        // The property map is checked as well as the line, because the width, height and color
        // model keys are what feed the General rows.
        const QVariantMap properties = imageProperties(path);
        EXPECT_EQ(properties.value(QLatin1String(kImagePropertyPixelWidth)).toInt(), 300);
        EXPECT_EQ(properties.value(QLatin1String(kImagePropertyPixelHeight)).toInt(), 200);
        EXPECT_EQ(properties.value(QLatin1String(kImagePropertyColorModel)).toString(),
                  QStringLiteral("RGB"));
        QStringList general;
        // Only the display names of General rows are collected. "Pixel Width" is the name shown
        // for kImagePropertyPixelWidth.
        for (const PropertyEntry& row : PropertiesValueTransformer::entries(properties)) {
            if (row.category == QLatin1String(kCategoryGeneral))
                general << row.key;
        }
        EXPECT_TRUE(general.contains(QStringLiteral("Pixel Width"))) << general.join(", ").toStdString();
    }
}

} // namespace
