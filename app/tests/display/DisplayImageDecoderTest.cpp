// Decoding pictures for the screen: every kind of file the program saves or
// merges, at a bounded size, and the tone mapping of merged pictures.

#include "DisplayImageDecoder.h"
#include "DisplayToneMap.h"
#include "EventWait.h"
#include "ImageViewer.h"

#include "ImageRecord.h"
#include "OpenExrWriter.h"
#include "PixelType.h"
#include "RadianceWriter.h"
#include "SimImages.h"
#include "TiffWriter.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <vector>

using namespace glimmerbox;

namespace {

// Tests decodeDisplayImage, its asynchronous form, the size bounding and tone mapping beneath it,
// and ImageViewer's loading of a merged picture at full resolution. Helpers write files into a
// temporary directory: JPEG bytes from Qt, an orientation segment spliced into them, and float
// pictures saved through the merged-picture writers. One table of DecodeCase rows runs every
// format through the same decode and the same checks. Unreadable files must give a null image and
// an error that starts with the path. The asynchronous and viewer tests pump the event loop until
// the result arrives or a deadline passes.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Succeeds only if the file opens and every byte is written; a short write counts as failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray jpegBytes(const QImage& image) {
    // The buffer writes into bytes, so the returned array holds the whole encoded file.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// An APP1 "Exif" segment holding only the orientation tag, inserted after SOI.
QByteArray withOrientation(QByteArray jpeg, uint16_t orientation) {
    const char tiff[] = {'M',
                         'M',
                         0,
                         42,
                         0,
                         0,
                         0,
                         8, // big-endian header, IFD at 8
                         0,
                         1, // one entry
                         0x01,
                         0x12,
                         0,
                         3,
                         0,
                         0,
                         0,
                         1, // Orientation, SHORT, 1
                         char(orientation >> 8),
                         char(orientation & 0xff),
                         0,
                         0,
                         0,
                         0,
                         0,
                         0}; // no next IFD
    // The APP1 payload is the six-byte Exif identifier followed by the TIFF block.
    QByteArray segment("Exif\0\0", 6);
    segment.append(tiff, sizeof tiff);
    // The segment length counts its own two length bytes but not the marker, hence size + 2.
    const int length = segment.size() + 2;
    QByteArray app1;
    app1.append(char(0xFF))
        .append(char(0xE1))
        .append(char(length >> 8))
        .append(char(length & 0xff));
    app1.append(segment);
    // Offset 2 is just after the two-byte SOI marker, so the new segment becomes the first one in
    // the file.
    jpeg.insert(2, app1);
    return jpeg;
}

// A float picture: the left half dim, the right half bright.
struct MergedPicture {
    int width;
    int height;
    std::vector<float> pixels;
    // Three interleaved floats per pixel, row after row. With w = 1600, every x below 800 gets
    // 0.05 and the rest get 2.0, a 40-fold step.
    MergedPicture(int w, int h) : width(w), height(h), pixels(size_t(w) * h * 3) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    pixels[(size_t(y) * w + x) * 3 + c] = x < w / 2 ? 0.05f : 2.0f;
    }
    lumenforge::ImageRecord record(int quality = 0) const {
        lumenforge::ImageRecord r;
        r.width = width;
        r.height = height;
        // Rows are packed with no padding: 1600 pixels x 3 channels x 4 bytes = 19200 bytes per
        // row.
        r.rowStride = width * 3 * int(sizeof(float));
        r.type = &lumenforge::kPixelRGBFloat;
        // The record only points into pixels, so it is usable only while this MergedPicture lives.
        r.pixels = reinterpret_cast<const uint8_t*>(pixels.data());
        // A quality of 0 leaves the header flag unset. The TIFF cases below pass 100 and 90, which
        // their names tie to float and LogLuv TIFF.
        if (quality) {
            r.header.flags |= lumenforge::kHdrQuality;
            r.header.Quality = quality;
        }
        return r;
    }
};

int grey(QRgb pixel) {
    return qGray(pixel);
}

struct DecodeCase {
    const char* name;
    const char* fileName;
    std::function<bool(const QString&)> make;
    // 0 means no bound, as the full-size case shows.
    int maxSide;
    QSize expected;
    // May be empty; the loop then checks only size and format.
    std::function<void(const QImage&)> check;
};

void checkColour(const QImage& image, QRgb expected) {
    // Only the centre pixel is sampled, and each channel may differ by 8 levels to tolerate lossy
    // encoding.
    const QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
    EXPECT_NEAR(qRed(centre), qRed(expected), 8);
    EXPECT_NEAR(qGreen(centre), qGreen(expected), 8);
    EXPECT_NEAR(qBlue(centre), qBlue(expected), 8);
}

void checkMerged(const QImage& image) {
    const int y = image.height() / 2;
    // Samples a quarter and three quarters of the way across the middle row, inside the dim half
    // and the bright half of a MergedPicture.
    const int dim = grey(image.pixel(image.width() / 4, y));
    const int bright = grey(image.pixel(image.width() * 3 / 4, y));
    EXPECT_GT(dim, 5) << "the dim half is not black";
    EXPECT_GT(bright, dim + 60) << "the bright half stays brighter";
    EXPECT_GE(bright, 250) << "the brightest level maps to white";
}

TEST(DisplayImageDecoder, DecodesEveryKindAtABoundedSize) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage solid(3000, 2000, QImage::Format_RGB32);
    solid.fill(qRgb(200, 100, 50));
    QImage wide(2000, 1000, QImage::Format_RGB32);
    wide.fill(qRgb(20, 180, 90));
    // A landmark in the top-left corner, to see where the orientation put it.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            wide.setPixel(x, y, qRgb(255, 255, 255));
    // Twice as wide as high, so a bound of 1024 gives 1024 x 512 and a bound of 800 gives 800 x
    // 400.
    const MergedPicture merged(1600, 800);

    // Each row gives a name, a file name, a writer, a bound, the expected size and an optional
    // check. For the first row, 3000 x 2000 bounded to 1024 keeps its aspect: 2000 x 1024 / 3000 =
    // 682.7, rounded to 683.
    const std::vector<DecodeCase> cases = {
        {"large JPEG is reduced", "a.jpg",
         [&](const QString& p) { return writeFile(p, jpegBytes(solid)); }, 1024, QSize(1024, 683),
         [](const QImage& i) { checkColour(i, qRgb(200, 100, 50)); }},
        {"EXIF orientation 6 turns the picture right", "turned.jpg",
         [&](const QString& p) { return writeFile(p, withOrientation(jpegBytes(wide), 6)); }, 1024,
         QSize(512, 1024),
         [](const QImage& i) {
             // The 2000 x 1000 picture turned a quarter turn is 1000 x 2000, bounded to 512 x
             // 1024, and the white corner block moves from top left to top right.
             EXPECT_GT(grey(i.pixel(i.width() - 10, 10)), 240) << "landmark now top right";
             EXPECT_LT(grey(i.pixel(10, 10)), 200);
         }},
        {"small picture is not enlarged", "small.png",
         [&](const QString& p) { return solid.copy(0, 0, 300, 200).save(p); }, 1024,
         QSize(300, 200), [](const QImage& i) { checkColour(i, qRgb(200, 100, 50)); }},
        {"no bound keeps the full size", "full.jpg",
         [&](const QString& p) { return writeFile(p, jpegBytes(solid)); }, 0, QSize(3000, 2000),
         nullptr},
        {"8-bit TIFF through Qt", "camera.tiff",
         [&](const QString& p) { return wide.save(p, "TIFF"); }, 1024, QSize(1024, 512),
         [](const QImage& i) { checkColour(i, qRgb(20, 180, 90)); }},
        {"OpenEXR", "merged.exr",
         [&](const QString& p) {
             return lumenforge::writeOpenEXR(QFile::encodeName(p).constData(), merged.record()) > 0;
         },
         1024, QSize(1024, 512), checkMerged},
        {"Radiance", "merged.hdr",
         [&](const QString& p) {
             return lumenforge::writeRadiance(QFile::encodeName(p).constData(), merged.record()) >
                    0;
         },
         1024, QSize(1024, 512), checkMerged},
        {"float TIFF", "merged.tif",
         [&](const QString& p) {
             return lumenforge::writeTIFF(QFile::encodeName(p).constData(), merged.record(100)) > 0;
         },
         1024, QSize(1024, 512), checkMerged},
        {"LogLuv TIFF", "logluv.tiff",
         [&](const QString& p) {
             return lumenforge::writeTIFF(QFile::encodeName(p).constData(), merged.record(90)) > 0;
         },
         800, QSize(800, 400), checkMerged},
        {"camera RAW without a preview renders at half size", "shot.NEF",
         [&](const QString& p) {
             const simcamera::Exposure exposure{{1, 60}, {8, 1}, 100, 50.0, "D200"};
             // The expected 480 x 320 is half of the 960 x 640 rendered here, although the bound
             // of 1024 would allow more.
             const std::vector<uint8_t> raw = simcamera::renderRaw(960, 640, exposure);
             return !raw.empty() &&
                    writeFile(p, QByteArray(reinterpret_cast<const char*>(raw.data()),
                                            qsizetype(raw.size())));
         },
         1024, QSize(480, 320),
         [](const QImage& i) { EXPECT_GT(grey(i.pixel(i.width() / 2, i.height() / 2)), 10); }},
    };
    // Every case writes its file and decodes it. It must then get a non-null image, an empty
    // error, the expected size and a 32-bit RGB format before its own check runs.
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.fileName));
        // ASSERT ends the whole test at the first file that cannot be written, and SCOPED_TRACE
        // names the case.
        ASSERT_TRUE(c.make(path));
        const DisplayImage decoded = decodeDisplayImage(path, c.maxSide);
        ASSERT_FALSE(decoded.image.isNull()) << decoded.error.toStdString();
        EXPECT_TRUE(decoded.error.isEmpty());
        EXPECT_EQ(decoded.image.size(), c.expected);
        EXPECT_TRUE(decoded.image.format() == QImage::Format_RGB32 ||
                    decoded.image.format() == QImage::Format_ARGB32_Premultiplied);
        if (c.check)
            c.check(decoded.image);
    }
}

TEST(DisplayImageDecoder, UnreadableFilesGiveAnErrorNamingTheFile) {
    QTemporaryDir dir;
    const QByteArray jpeg = jpegBytes(QImage(400, 300, QImage::Format_RGB32));
    // Each entry is a file name and the bytes to write into it.
    const struct {
        const char* name;
        QByteArray bytes; // empty name: no file at all
    } cases[] = {
        {"missing.jpg", QByteArray()},
        {"truncated.jpg", jpeg.left(40)},
        {"garbage.nef", QByteArray(5000, 'x')},
        {"empty.exr", QByteArray("")},
        {"garbage.hdr", QByteArray("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 99999 +X 99999\nzz")},
        {"garbage.tif", QByteArray("II*\0\x08\0\0\0\xff\xff", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        // Only missing.jpg is left unwritten, while empty.exr is written as a zero-length file.
        if (QByteArray(c.name) != "missing.jpg") {
            ASSERT_TRUE(writeFile(path, c.bytes));
        }
        const DisplayImage decoded = decodeDisplayImage(path, 1024);
        EXPECT_TRUE(decoded.image.isNull());
        // The error must begin with the full path, whatever the format and whatever made the
        // decode fail.
        EXPECT_TRUE(decoded.error.startsWith(path)) << decoded.error.toStdString();
    }
}

TEST(DisplayToneMap, BoundedSizeKeepsTheAspectAndNeverEnlarges) {
    const struct {
        QSize size;
        int maxSide;
        QSize expected;
    } cases[] = {
        {{6000, 4000}, 1024, {1024, 683}}, {{4000, 6000}, 1024, {683, 1024}},
        {{500, 300}, 1024, {500, 300}},    {{5000, 1}, 1024, {1024, 1}},
        {{800, 600}, 0, {800, 600}},       {{0, 600}, 1024, QSize()},
    };
    // The long side is scaled to maxSide and the other side is rounded: 4000 x 1024 / 6000 = 682.7
    // becomes 683. 5000 x 1 keeps a height of 1, a side of 0 gives an invalid QSize, and maxSide 0
    // leaves the size unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(boundedSize(c.size, c.maxSide), c.expected)
            << c.size.width() << "x" << c.size.height();
}

TEST(DisplayToneMap, KeepsTheOrderOfLevelsAndMapsTheBrightestToWhite) {
    // A ramp over six orders of magnitude, with one NaN and one negative sample.
    const int width = 64;
    // Pixel x holds 10^(-3 + 6x/63) in all three channels: 0.001 at x = 0 and 1000 at x = 63.
    std::vector<float> ramp(width * 3);
    for (int x = 0; x < width; ++x)
        ramp[x * 3] = ramp[x * 3 + 1] = ramp[x * 3 + 2] =
            std::pow(10.0f, -3.0f + 6.0f * x / (width - 1));
    // Index 0 is pixel 0's red and index 4 is pixel 1's green. Only those two pixels are spoiled,
    // so the order check starts at x = 2.
    ramp[0] = std::nanf("");
    ramp[4] = -5.0f;
    const QImage mapped = toneMapForDisplay(LinearRgbView{ramp.data(), width, 1, width * 3}, 0);
    ASSERT_EQ(mapped.size(), QSize(width, 1));
    for (int x = 2; x < width; ++x)
        EXPECT_GE(grey(mapped.pixel(x, 0)), grey(mapped.pixel(x - 1, 0))) << x;
    // The largest sample, 1000, must reach full white.
    EXPECT_EQ(mapped.pixel(width - 1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(grey(mapped.pixel(0, 0)), 0) << "NaN counts as black";

    // Colour ratios survive: a reddish pixel stays red.
    const float reddish[3] = {1.0f, 0.25f, 0.1f};
    const QImage red = toneMapForDisplay(LinearRgbView{reddish, 1, 1, 3}, 0);
    // Red 1.0, green 0.25 and blue 0.1 must keep that order after mapping.
    EXPECT_GT(qRed(red.pixel(0, 0)), qGreen(red.pixel(0, 0)));
    EXPECT_GT(qGreen(red.pixel(0, 0)), qBlue(red.pixel(0, 0)));

    // An empty view yields a null image.
    EXPECT_TRUE(toneMapForDisplay(LinearRgbView{}, 100).isNull());
}

TEST(DisplayImageDecoder, AsyncResultArrivesOnTheMainThreadUnlessItsContextIsGone) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.jpg"));
    QImage image(1200, 800, QImage::Format_RGB32);
    image.fill(Qt::gray);
    ASSERT_TRUE(writeFile(path, jpegBytes(image)));

    QObject context;
    bool delivered = false;
    bool onMainThread = false;
    // The callback records its thread, so delivery must happen on the main thread. 1200 x 800
    // bounded to 600 gives 600 x 400.
    decodeDisplayImageAsync(path, 600, &context, [&](const DisplayImage& result) {
        delivered = true;
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        EXPECT_EQ(result.image.size(), QSize(600, 400));
    });
    const QDeadlineTimer deadline(kEventWaitMs);
    // processEvents lets the queued delivery run, and the deadline ends the wait if it never
    // comes.
    while (!delivered && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(onMainThread);

    bool late = false;
    auto gone = std::make_unique<QObject>();
    decodeDisplayImageAsync(path, 600, gone.get(), [&](const DisplayImage&) { late = true; });
    // The context dies while the decode may still be running, and the callback must then never
    // run.
    gone.reset();
    // Waiting for the pool lets the decode finish, and the two event passes flush anything it
    // posted. late stays false only if the delivery was dropped.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(kEventWaitMs));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(late);
}

// "Actual Size" on a 3000 x 2000 merged picture showed the copy decoded for the fitted
// view, about 980 pixels wide, and zooming in only magnified it.
TEST(ImageViewerMergedPicture, ActualSizeShowsEveryPixelOfTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DSC_0005.exr"));
    // Columns alternate dark and bright, one pixel each: a reduced copy averages them.
    MergedPicture merged(3000, 2000);
    for (int y = 0; y < merged.height; ++y)
        for (int x = 0; x < merged.width; ++x)
            for (int c = 0; c < 3; ++c)
                merged.pixels[(size_t(y) * merged.width + x) * 3 + c] = x % 2 ? 2.0f : 0.02f;
    ASSERT_GT(lumenforge::writeOpenEXR(QFile::encodeName(path).constData(), merged.record()), 0u);
    // original reports the file's size even when the decode is bounded to 1024.
    EXPECT_EQ(decodeDisplayImage(path, 1024).original, QSize(3000, 2000));

    ImageViewer viewer;
    viewer.resize(400, 300);
    viewer.show();
    viewer.setImageWithPath(path);
    // Polls with event processing for up to 60 seconds, then reports the final state.
    auto waitUntil = [](const std::function<bool()>& done) {
        const QDeadlineTimer deadline(60000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    };
    ASSERT_TRUE(waitUntil([&] { return !viewer.isLoading() && !viewer.image().isNull(); }));
    EXPECT_EQ(viewer.pictureSize(), QSize(3000, 2000));
    // Fitted into a 400 x 300 view, the viewer decodes a copy no wider than the view.
    EXPECT_LE(viewer.image().width(), 400) << "fitted: decoded at the view's size";

    // Both actual size and a further zoom in must bring a full 3000 x 2000 decode rather than an
    // enlarged fitted copy.
    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE(step == 0 ? "actual size" : "zoomed in");
        if (step == 0)
            viewer.zoomImageToActualSize();
        else
            viewer.zoomIn();
        ASSERT_TRUE(waitUntil([&] {
            return !viewer.isLoading() && viewer.image().width() == 3000;
        })) << "decoded "
            << viewer.image().width() << " pixels wide";
        EXPECT_EQ(viewer.image().size(), QSize(3000, 2000));
    }
    viewer.zoomImageToActualSize();
    QImage shot = viewer.grab().toImage();
    shot.setDevicePixelRatio(1);
    // Neighbouring columns on screen are neighbouring columns of the file.
    const int y = shot.height() / 2;
    int contrasts = 0;
    // Of the 40 neighbouring pairs from column 100 to 140, at least 35 must differ by more than 60
    // grey levels, which an averaged copy would not give.
    for (int x = 100; x < 140; ++x)
        contrasts += std::abs(qGray(shot.pixel(x, y)) - qGray(shot.pixel(x + 1, y))) > 60;
    EXPECT_GE(contrasts, 35);
}

} // namespace
