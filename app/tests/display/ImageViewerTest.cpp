/*
 * Checks the picture viewer in two layers: the geometry helpers that turn a view size, picture
 * size, zoom and relative centre into the picture's rectangle, and the ImageViewer widget that
 * decodes files asynchronously, reports failures as a message and keeps only the newest request.
 * Widget tests write fixture files into a temporary folder, call setImageWithPath(), and spin
 * events until isLoading() turns false before reading sizes, zoom or grabbed pixels. Grabbed
 * pixels are compared against the background colour set in SetUp() to tell picture from empty
 * view.
 */
#include "ImageViewer.h"
#include "ViewerGeometry.h"
#include "WindowTestSupport.h"

#include "EventWait.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace glimmerbox;
using namespace glimmerbox::testing;

namespace {

// One placement: zoom 0 stands for the fitted zoom, center is a point of the picture given as
// fractions of its width and height, and expected is the picture's rectangle in view coordinates.
struct PlacementCase {
    const char* name;
    QSizeF view;
    QSizeF picture;
    double zoom; // 0: fitted
    QPointF center;
    QRectF expected;
};

TEST(ViewerGeometryTest, PlacesThePicture) {
    // Fitted: 6000 x 4000 in 800 x 400 takes min(800/6000, 400/4000) = 0.1, so 600 x 400 at x =
    // (800 - 600) / 2 = 100; 100 x 100 takes min(8, 4) = 4, so fitting also enlarges. At zoom 1 a
    // centre of (1.5, 1.5) is pulled back so the picture's right and bottom edges meet the view's.
    // A picture smaller than the view is centred whatever centre it gets: 600 x 200 at 0.5 is 300
    // x 100 at (250, 150).
    const PlacementCase cases[] = {
        {"landscape fitted in a wide view",
         {800, 400},
         {6000, 4000},
         0,
         {0.5, 0.5},
         {100, 0, 600, 400}},
        {"portrait fitted in a wide view",
         {800, 400},
         {4000, 6000},
         0,
         {0.5, 0.5},
         {400.0 - 400.0 / 3.0, 0, 800.0 / 3.0, 400}},
        {"small picture enlarged to fit",
         {800, 400},
         {100, 100},
         0,
         {0.5, 0.5},
         {200, 0, 400, 400}},
        {"actual size, centred",
         {800, 400},
         {6000, 4000},
         1.0,
         {0.5, 0.5},
         {400 - 3000, 200 - 2000, 6000, 4000}},
        {"actual size at the top-left corner",
         {800, 400},
         {6000, 4000},
         1.0,
         {0, 0},
         {0, 0, 6000, 4000}},
        {"centre past the edge is held inside",
         {800, 400},
         {6000, 4000},
         1.0,
         {1.5, 1.5},
         {800 - 6000, 400 - 4000, 6000, 4000}},
        {"zoomed smaller than the view stays centred",
         {800, 400},
         {600, 200},
         0.5,
         {0, 1},
         {250, 150, 300, 100}},
    };
    for (const PlacementCase& c : cases) {
        const double zoom = c.zoom == 0 ? fittedZoom(c.view, c.picture) : c.zoom;
        const QRectF rect = pictureRect(c.view, c.picture, zoom, c.center);
        EXPECT_NEAR(rect.x(), c.expected.x(), 1e-6) << c.name;
        EXPECT_NEAR(rect.y(), c.expected.y(), 1e-6) << c.name;
        EXPECT_NEAR(rect.width(), c.expected.width(), 1e-6) << c.name;
        EXPECT_NEAR(rect.height(), c.expected.height(), 1e-6) << c.name;
    }
}

TEST(ViewerGeometryTest, WheelZoomKeepsThePointUnderThePointer) {
    const QSizeF view(800, 600), picture(6000, 4000);
    const double before = 0.5, after = 1.0;
    const QPointF pointer(200, 150), center(0.5, 0.5);
    // Before: 3000 x 2000 centred in 800 x 600 sits at (-1100, -700), so the pointer at (200, 150)
    // is at fraction (1300/3000, 850/2000); after zooming to 1.0 that same fraction must lie under
    // the pointer again.
    const QRectF oldRect = pictureRect(view, picture, before, center);
    const QPointF anchor((pointer.x() - oldRect.x()) / oldRect.width(),
                         (pointer.y() - oldRect.y()) / oldRect.height());
    const QPointF next = centerAfterZoom(view, picture, before, after, center, pointer);
    const QRectF newRect = pictureRect(view, picture, after, next);
    EXPECT_NEAR(newRect.x() + anchor.x() * newRect.width(), pointer.x(), 1e-6);
    EXPECT_NEAR(newRect.y() + anchor.y() * newRect.height(), pointer.y(), 1e-6);
    // Out-of-range zooms, zero included, are clamped to the limits rather than rejected.
    EXPECT_DOUBLE_EQ(clampedZoom(1000), kMaximumZoom);
    EXPECT_DOUBLE_EQ(clampedZoom(0), kMinimumZoom);
}

class ImageViewerTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    ImageViewer viewer;

    void SetUp() override {
        viewer.resize(400, 300);
        viewer.setBackgroundColor(QColor(10, 20, 30));
        viewer.show();
    }
    QString file(const QString& name, const QByteArray& data) {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(writeFile(path, data));
        return path;
    }
    // Decoding is asynchronous; this succeeds once the viewer stops loading.
    bool waitForPicture() {
        return waitUntil([&] { return !viewer.isLoading(); });
    }
};

TEST_F(ImageViewerTest, LargeFileIsDecodedAtViewSizeWithItsOrientation) {
    // 3000 x 2000 pixels stored, orientation 6 (turned a quarter): shown 2000 x 3000.
    const QString path = file(QStringLiteral("turned.jpg"), rampJpeg(QSize(3000, 2000), 6));
    viewer.setImageWithPath(path);
    ASSERT_TRUE(waitForPicture());
    EXPECT_TRUE(viewer.message().isEmpty()) << viewer.message().toStdString();
    EXPECT_EQ(viewer.pictureSize(), QSize(2000, 3000));
    // The file is 3000 pixels on its long side, but the fitted view needs at most 400.
    EXPECT_LE(std::max(viewer.image().width(), viewer.image().height()), 400)
        << "decoded at the view's size, never at the file's";
    EXPECT_GT(viewer.image().height(), viewer.image().width()) << "portrait after turning";

    // The picture is drawn fitted and centred: 200 x 300 in the middle of 400 x 300.
    const QImage shot = viewer.grab().toImage();
    EXPECT_EQ(shot.pixelColor(20, 150), QColor(10, 20, 30));
    EXPECT_NE(shot.pixelColor(200, 150), QColor(10, 20, 30));
}

TEST_F(ImageViewerTest, UnreadableFileShowsAMessage) {
    // Three ways to fail: the first 30 bytes of a valid JPEG, bytes that are no image under a TIFF
    // name, and a path with no file.
    const QString truncated =
        file(QStringLiteral("truncated.jpg"), rampJpeg(QSize(64, 64)).left(30));
    const QString garbage = file(QStringLiteral("garbage.tiff"), QByteArray(500, 'x'));
    const QString missing = folder.filePath(QStringLiteral("missing.jpg"));
    for (const QString& path : {truncated, garbage, missing}) {
        viewer.setImageWithPath(path);
        ASSERT_TRUE(waitForPicture());
        EXPECT_TRUE(viewer.message().contains(QFileInfo(path).fileName()))
            << path.toStdString() << ": " << viewer.message().toStdString();
        EXPECT_TRUE(viewer.image().isNull());
        viewer.grab(); // paints the message without failing
    }
    // A readable file afterwards replaces the message.
    viewer.setImageWithPath(file(QStringLiteral("good.jpg"), rampJpeg(QSize(64, 48))));
    ASSERT_TRUE(waitForPicture());
    EXPECT_TRUE(viewer.message().isEmpty());
    EXPECT_EQ(viewer.pictureSize(), QSize(64, 48));
}

// The large decode starts first and would usually finish last; only the newer request may reach
// the display.
TEST_F(ImageViewerTest, NewestRequestWins) {
    const QString slow = file(QStringLiteral("slow.jpg"), rampJpeg(QSize(4000, 3000)));
    const QString fast = file(QStringLiteral("fast.jpg"), rampJpeg(QSize(40, 30)));
    QSignalSpy changes(&viewer, &ImageViewer::displayChanged);
    viewer.setImageWithPath(slow);
    viewer.setImageWithPath(fast);
    ASSERT_TRUE(waitForPicture());
    // Let the older decode finish too: it must not replace the newer picture.
    QThreadPool::globalInstance()->waitForDone(kEventWaitMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer.path(), fast);
    EXPECT_EQ(viewer.pictureSize(), QSize(40, 30));
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(ImageViewerTest, ZoomTurnsAutomaticResizingOffAndFitTurnsItOn) {
    viewer.setImageWithPath(file(QStringLiteral("a.jpg"), rampJpeg(QSize(800, 600))));
    ASSERT_TRUE(waitForPicture());
    EXPECT_TRUE(viewer.autoresizes());
    // 800 x 600 fitted into 400 x 300 takes min(0.5, 0.5) = 0.5.
    EXPECT_DOUBLE_EQ(viewer.zoomFactor(), 0.5);
    QSignalSpy autoresizes(&viewer, &ImageViewer::autoresizesChanged);
    viewer.zoomIn();
    EXPECT_FALSE(viewer.autoresizes());
    EXPECT_DOUBLE_EQ(viewer.zoomFactor(), 0.5 * kZoomStep);
    viewer.zoomImageToActualSize();
    EXPECT_DOUBLE_EQ(viewer.zoomFactor(), 1.0);
    // At actual size the view wants more pixels than the fitted decode had.
    ASSERT_TRUE(waitUntil([&] { return viewer.image().width() == 800 && !viewer.isLoading(); }));
    viewer.setAutoresizes(true);
    EXPECT_DOUBLE_EQ(viewer.zoomFactor(), 0.5);
    // One change when zoomIn() turned resizing off and one when it came back on.
    EXPECT_EQ(autoresizes.count(), 2);
}

} // namespace
