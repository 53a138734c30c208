/*
 * Tests convertToJpeg on camera RAW files made by fixtures::writeDng and on other Qt-readable
 * images. QImageReader checks each result's format and size, and exposureExif reads its exposure
 * EXIF through Exiv2. The APP1 segments go through app1Segments into the tool's readExifFromApp1
 * to show the tool can calibrate from them. Undecodable or missing input must fail and leave no
 * output file.
 */
#include "ImageConversion.h"

#include "DngWriter.h"
#include "ExifExposure.h"
#include "ImageHeader.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace tonalith;

namespace {

// The exposure entries of a JPEG's EXIF segment, as text.
std::map<std::string, std::string> exposureExif(const QString& path) {
    // Keeps only the make, model, exposure time, f-number and ISO keys, each as Exiv2's text for
    // the value, so a rational stays unreduced, as in "56/10".
    std::map<std::string, std::string> found;
    // Exiv2 throws on a file it cannot open, which fails the test instead of returning an empty
    // map.
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    for (const auto& datum : image->exifData()) {
        const std::string key = datum.key();
        if (key == "Exif.Image.Make" || key == "Exif.Image.Model" ||
            key == "Exif.Photo.ExposureTime" || key == "Exif.Photo.FNumber" ||
            key == "Exif.Photo.ISOSpeedRatings")
            found[key] = datum.value().toString();
    }
    return found;
}

// The APP1 payloads of a JPEG file, in order.
std::vector<QByteArray> app1Segments(const QString& path) {
    std::vector<QByteArray> segments;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return segments;
    const QByteArray data = file.readAll();
    // Walks the marker segments after SOI. Each segment is 0xFF, a marker byte, and a big-endian
    // length that counts its own two bytes but not the marker.
    qsizetype pos = 2; // after SOI
    while (pos + 4 <= data.size() && uchar(data[pos]) == 0xff) {
        const uchar marker = uchar(data[pos + 1]);
        // Stops at start of scan or end of image, since the bytes after SOS are compressed data,
        // not segments.
        if (marker == 0xda || marker == 0xd9)
            break;
        const int length = (uchar(data[pos + 2]) << 8) | uchar(data[pos + 3]);
        // A length below 2, or one that runs past the end of the data, ends the walk instead of
        // reading out of range.
        if (length < 2 || pos + 2 + length > data.size())
            break;
        // Example: FF E1 00 10 at pos gives a 14-byte payload starting at pos + 4, and the next
        // marker is sought at pos + 18.
        if (marker == 0xe1)
            segments.push_back(data.mid(pos + 4, length - 2));
        pos += 2 + length;
    }
    return segments;
}

// Red follows x and green follows y in integer steps, with blue fixed at 128; for width 40, x = 39
// gives 39 * 255 / 40 = 248.
QImage gradient(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor(x * 255 / width, y * 255 / height, 128));
    return image;
}

class ImageConversionTest : public ::testing::Test {
protected:
    QString file(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir m_dir;
};

// A 64x48 DNG converts to a real JPEG of the same size, with its make, model and exposure EXIF
// carried over.
TEST_F(ImageConversionTest, CameraRawBecomesJpegWithItsExposureData) {
    const QString dng = file("DSC_0001.dng");
    ASSERT_TRUE(fixtures::writeDng(dng, 64, 48, 0.5,
                                   {.exposureNum = 1,
                                    .exposureDen = 250,
                                    .fNumberNum = 56,
                                    .fNumberDen = 10,
                                    .iso = 400,
                                    .make = "Simcam",
                                    .model = "Simcam DNG 1"}));
    const QString jpeg = file("out.jpg");
    ASSERT_TRUE(convertToJpeg(dng, jpeg));

    QImageReader reader(jpeg);
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    const QImage decoded = reader.read();
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), QSize(64, 48));

    const auto exif = exposureExif(jpeg);
    EXPECT_EQ(exif.at("Exif.Image.Make"), "Simcam");
    EXPECT_EQ(exif.at("Exif.Image.Model"), "Simcam DNG 1");
    EXPECT_EQ(exif.at("Exif.Photo.ExposureTime"), "1/250");
    EXPECT_EQ(exif.at("Exif.Photo.FNumber"), "56/10");
    EXPECT_EQ(exif.at("Exif.Photo.ISOSpeedRatings"), "400");
}

// The converted JPEG is read by the tool's own EXIF calibration.
TEST_F(ImageConversionTest, ConvertedRawCalibratesInTheTool) {
    const QString dng = file("DSC_0003.nef");
    ASSERT_TRUE(fixtures::writeDng(
        dng, 32, 32, 0.3,
        {.exposureNum = 1, .exposureDen = 125, .fNumberNum = 11, .fNumberDen = 1, .iso = 100}));
    const QString jpeg = file("out.jpg");
    ASSERT_TRUE(convertToJpeg(dng, jpeg));

    // Every APP1 payload goes to the tool's reader in file order. The model is checked although
    // this writeDng call sets none, so it comes from the fixture's defaults.
    lumenforge::ImageHeader header;
    for (const QByteArray& payload : app1Segments(jpeg))
        lumenforge::readExifFromApp1(header, reinterpret_cast<const uint8_t*>(payload.data()),
                                     size_t(payload.size()));
    ASSERT_TRUE(header.has(lumenforge::kHdrExpTime | lumenforge::kHdrAperture |
                           lumenforge::kHdrASA | lumenforge::kHdrStoNits));
    EXPECT_FLOAT_EQ(header.ExpTime, 1.0f / 125);
    EXPECT_FLOAT_EQ(header.Aperture, 11.0f);
    EXPECT_FLOAT_EQ(header.ASA, 100.0f);
    EXPECT_GT(header.StoNits, 0.0f);
    EXPECT_STREQ(header.Model, "Simcam DNG 1");
}

// Exposures of one series must keep their brightness ratios: a RAW twice as
// exposed converts to a clearly brighter JPEG rather than being normalised.
TEST_F(ImageConversionTest, RawBrightnessIsNotNormalisedPerPicture) {
    // Levels 0.1 and 0.4 at the same size. The brighter conversion's centre green must exceed the
    // darker one's by more than 30 of 255.
    const QString dark = file("dark.dng");
    const QString bright = file("bright.dng");
    ASSERT_TRUE(fixtures::writeDng(dark, 32, 32, 0.1));
    ASSERT_TRUE(fixtures::writeDng(bright, 32, 32, 0.4));
    ASSERT_TRUE(convertToJpeg(dark, file("dark.jpg")));
    ASSERT_TRUE(convertToJpeg(bright, file("bright.jpg")));
    const QImage a(file("dark.jpg"));
    const QImage b(file("bright.jpg"));
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    const int darkGreen = a.pixelColor(16, 16).green();
    const int brightGreen = b.pixelColor(16, 16).green();
    EXPECT_GT(brightGreen, darkGreen + 30) << darkGreen << " vs " << brightGreen;
}

TEST_F(ImageConversionTest, OtherFormatsKeepTheirExposureData) {
    // A JPEG under a name the tool does not copy as is ("JPG") goes through the
    // Qt readers; its EXIF exposure must survive.
    const QString source = file("DSC_0002.JPG");
    // The JPEG is saved by Qt first, then given EXIF through Exiv2 inside a block, so the Exiv2
    // image is released before conversion reads the file.
    ASSERT_TRUE(gradient(40, 30).save(source, "JPEG"));
    {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(source).toStdString());
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = std::string("NIKON CORPORATION");
        exif["Exif.Image.Model"] = std::string("NIKON D200");
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 60);
        exif["Exif.Photo.FNumber"] = Exiv2::URational(11, 1);
        exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(100);
        image->setExifData(exif);
        image->writeMetadata();
    }
    const QString jpeg = file("out.jpg");
    ASSERT_TRUE(convertToJpeg(source, jpeg));
    // The make was written too, but only the model and exposure values are checked, along with the
    // kept 40x30 size.
    const auto exif = exposureExif(jpeg);
    EXPECT_EQ(exif.at("Exif.Image.Model"), "NIKON D200");
    EXPECT_EQ(exif.at("Exif.Photo.ExposureTime"), "1/60");
    EXPECT_EQ(exif.at("Exif.Photo.FNumber"), "11/1");
    EXPECT_EQ(exif.at("Exif.Photo.ISOSpeedRatings"), "100");
    EXPECT_EQ(QImage(jpeg).size(), QSize(40, 30));
}

// A PNG carries no EXIF, and conversion still succeeds with the pixel size unchanged.
TEST_F(ImageConversionTest, PngWithoutExifConverts) {
    const QString source = file("scan.png");
    ASSERT_TRUE(gradient(20, 10).save(source, "PNG"));
    const QString jpeg = file("out.jpg");
    ASSERT_TRUE(convertToJpeg(source, jpeg));
    EXPECT_EQ(QImageReader(jpeg).format(), QByteArray("jpeg"));
    EXPECT_EQ(QImage(jpeg).size(), QSize(20, 10));
}

TEST_F(ImageConversionTest, UndecodableInputLeavesNoFile) {
    // The cases are text under a RAW name, an empty file, and a PNG cut off inside its header
    // chunk; each conversion must fail and leave no out.jpg behind.
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"garbage.nef", QByteArray("not a picture at all", 20)},
        {"empty.nef", QByteArray()},
        {"truncated.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
    };
    for (const auto& c : cases) {
        const QString source = file(c.name);
        QFile out(source);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.content);
        out.close();
        // The same output name serves every case, which works because no case may create it.
        const QString jpeg = file("out.jpg");
        EXPECT_FALSE(convertToJpeg(source, jpeg)) << c.name;
        EXPECT_FALSE(QFile::exists(jpeg)) << c.name;
    }
    // A source that does not exist fails the same way.
    EXPECT_FALSE(convertToJpeg(file("missing.nef"), file("out.jpg")));
    EXPECT_FALSE(QFile::exists(file("out.jpg")));
}

} // namespace
