// The live-view view: placement of frame, grid and controls, what it draws
// for each state, its clicks and menu, and its bindings to camera control
// over the simulated camera.

#include "LiveViewView.h"
#include "DisplayTestSupport.h"
#include "LiveViewGeometry.h"
#include "NikonControl.h"
#include "ViewGeometry.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetricsF>
#include <QMenu>
#include <QTest>

#include <cmath>
#include <memory>

using namespace glimmerbox;
using namespace displaytest;

namespace {

// What a photographer sees, whatever the sizes: the whole frame, centred, its
// aspect kept, as large as the view allows; the grid divides it into quarters.
TEST(LiveViewGeometry, FrameIsWholeCentredAndKeepsItsAspect) {
    // Cases cover an exact fit, views wider and taller than the frame's aspect, a 3 x 2 frame
    // enlarged many times, and a 6000 x 4000 frame shrunk into 50 x 50.
    const struct {
        QSizeF view, frame;
    } cases[] = {
        {{700, 500}, {640, 424}},  {{640, 424}, {640, 424}}, {{1920, 1080}, {640, 424}},
        {{300, 900}, {1024, 680}}, {{701, 499}, {3, 2}},     {{50, 50}, {6000, 4000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.view.width() << "x" << c.view.height() << " view, " << c.frame.width()
                     << "x" << c.frame.height() << " frame");
        const QRectF frame = liveViewFrameRect(c.view, c.frame);
        const QRectF view(QPointF(0, 0), c.view);
        // Widened by 1e-9 so a frame touching the view's edges still counts as contained after
        // floating-point rounding.
        EXPECT_TRUE(view.adjusted(-1e-9, -1e-9, 1e-9, 1e-9).contains(frame));
        EXPECT_NEAR(frame.center().x(), view.center().x(), 1e-9);
        EXPECT_NEAR(frame.center().y(), view.center().y(), 1e-9);
        EXPECT_NEAR(frame.width() / frame.height(), c.frame.width() / c.frame.height(), 1e-9);
        // As large as it can be: it touches both sides or both the top and bottom.
        EXPECT_TRUE(std::abs(frame.width() - view.width()) < 1e-9 ||
                    std::abs(frame.height() - view.height()) < 1e-9);

        // Verticals come first, then horizontals, each at a quarter of the frame; the 1.0
        // tolerance lets positions be snapped to pixels, while their ends must run exactly from
        // edge to edge.
        const auto lines = liveViewGridLines(frame);
        for (int i = 0; i < 3; ++i) {
            const QLineF vertical = lines[i];
            const QLineF horizontal = lines[3 + i];
            EXPECT_EQ(vertical.y1(), frame.top());
            EXPECT_EQ(vertical.y2(), frame.bottom());
            EXPECT_NEAR(vertical.x1(), frame.x() + frame.width() * (i + 1) / 4, 1.0);
            EXPECT_EQ(horizontal.x1(), frame.left());
            EXPECT_EQ(horizontal.x2(), frame.right());
            EXPECT_NEAR(horizontal.y1(), frame.y() + frame.height() * (i + 1) / 4, 1.0);
        }
    }
}

// The simulated camera's 320 x 212 frame was drawn at that size in the middle of a
// 640 x 424 panel.
TEST(LiveViewGeometry, FrameFillsTheViewKeepingItsAspect) {
    // Worked: 320 x 212 in 1000 x 424 scales by min(3.125, 2) = 2 to 640 x 424, centred at x =
    // (1000 - 640) / 2 = 180; 50 x 50 in 101 x 300 scales by 2.02 to 101 x 101 at y = (300 - 101)
    // / 2 = 99.5; 300 x 200 in 100 x 100 shrinks by a third to 100 x 200/3 at y = 50/3. An empty
    // frame yields a zero-size rectangle at the view centre.
    const struct {
        const char* name;
        QSizeF view, frame;
        QRectF expected;
    } cases[] = {
        {"small frame, same aspect", {640, 424}, {320, 212}, {0, 0, 640, 424}},
        {"wider view", {1000, 424}, {320, 212}, {180, 0, 640, 424}},
        {"taller view", {101, 300}, {50, 50}, {0, 99.5, 101, 101}},
        {"larger frame", {100, 100}, {300, 200}, {0, 50.0 / 3, 100, 200.0 / 3}},
        {"empty frame", {100, 80}, {0, 0}, {50, 40, 0, 0}},
    };
    for (const auto& c : cases) {
        const QRectF frame = liveViewFrameRect(c.view, c.frame);
        EXPECT_NEAR(frame.x(), c.expected.x(), 1e-9) << c.name;
        EXPECT_NEAR(frame.y(), c.expected.y(), 1e-9) << c.name;
        EXPECT_NEAR(frame.width(), c.expected.width(), 1e-9) << c.name;
        EXPECT_NEAR(frame.height(), c.expected.height(), 1e-9) << c.name;
    }
}

TEST(LiveViewGeometry, WhatAClickHits) {
    // The badge sits at the bottom-left of layout space, including its bottom-left corner but not
    // its right edge at x 35; start/stop near the top-right answers only while canLiveView is
    // true. In a 50 x 100 view the two areas overlap and the badge takes the shared points.
    const struct {
        const char* name;
        QSizeF view;
        // Layout coordinates have their origin at the bottom left: layout row 490 is widget row
        // 10, matching the widget clicks at (692, 8) that reach start/stop below.
        QPointF point; // layout coordinates
        bool canLiveView;
        LiveViewHit hit;
    } cases[] = {
        {"badge", {700, 500}, {10, 485}, false, LiveViewHit::Badge},
        {"badge bottom-left corner is inside", {700, 500}, {5, 480}, false, LiveViewHit::Badge},
        {"badge right edge is outside", {700, 500}, {35, 485}, false, LiveViewHit::None},
        {"start/stop", {700, 500}, {690, 490}, true, LiveViewHit::StartStop},
        {"start/stop without live view", {700, 500}, {690, 490}, false, LiveViewHit::None},
        {"badge wins where both overlap", {50, 100}, {32, 90}, true, LiveViewHit::Badge},
        {"start/stop beside the overlap", {50, 100}, {40, 90}, true, LiveViewHit::StartStop},
        {"middle", {700, 500}, {350, 250}, true, LiveViewHit::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(liveViewHit(c.view, c.point, c.canLiveView), c.hit) << c.name;
}

// Sum of the three channels, 0 to 765, compared with thresholds such as background + 150 to tell
// drawn marks from background.
int pixelBrightness(QRgb p) {
    return qRed(p) + qGreen(p) + qBlue(p);
}

// A solid single-colour frame, so every pixel of its drawn area has an exactly known value.
QImage frameOf(QSize size, QRgb colour) {
    QImage frame(size, QImage::Format_RGB32);
    frame.fill(colour);
    return frame;
}

// Camera control over the simulated modules (not opened unless a test opens
// it), with a view of 700 x 500 bound to it as the application binds it.
class LiveViewViewTest : public ::testing::Test {
protected:
    // Set before SetUp() creates the control and restored only after the members declared below
    // are destroyed, since members are destroyed in reverse order.
    ScopedEnvironment bundles{"GLIMMERBOX_BUNDLES_DIR", DISPLAY_TEST_BUNDLES_DIR};
    ScopedEnvironment simulated{"GLIMMERBOX_SIM_CAMERA", ""};
    std::unique_ptr<NikonControl> control;
    // Declared last, so it is destroyed before the control it targets; TearDown() closes the
    // control earlier still.
    LiveViewView view;

    void SetUp() override {
        view.resize(700, 500);
        control = NikonControl::create();
        ASSERT_TRUE(control);
        view.setTarget(control.get());
    }

    void TearDown() override {
        if (control)
            control->close();
    }

    // Binds the view's image to the control's liveViewImage and three flags to keys of the same
    // names; any failed bind stops the test.
    void bindAll() {
        ASSERT_TRUE(
            view.bind(QStringLiteral("image"), control.get(), QStringLiteral("liveViewImage")));
        for (const char* name : {"canLiveView", "inLiveView", "liveViewZoomSelected"})
            ASSERT_TRUE(
                view.bind(QString::fromLatin1(name), control.get(), QString::fromLatin1(name)));
    }

    // The start/stop control's pixel inside the stop square and outside the
    // start triangle.
    QRgb controlPixel(const QImage& image) { return image.pixel(700 - 11, 10); }
};

TEST_F(LiveViewViewTest, NewViewShowsPlacardAndBadgeButNoControl) {
    const QImage image = grab(view);
    saveSnapshot(image, QStringLiteral("liveview-new"));
    const QRgb background = image.pixel(100, 100);
    // The background is dark with red near 16; the badge at (27, 12) is far brighter.
    EXPECT_NEAR(qRed(background), 16, 2);
    EXPECT_GT(pixelBrightness(image.pixel(27, 12)), pixelBrightness(background) + 150) << "badge";

    // Rebuilds the placard geometry from a bold 100-pixel application font measuring "Lv", then
    // turns the frame into widget coordinates for a 500-high view.
    QFont font = QApplication::font();
    font.setPixelSize(100);
    font.setBold(true);
    const QFontMetricsF metrics(font);
    const QRectF text =
        placardTextRect(QSizeF(700, 500),
                        QSizeF(metrics.horizontalAdvance(QStringLiteral("Lv")), metrics.height()));
    const QRectF frame = widgetRect(placardFrameRect(text), 500);
    // The rounded frame's left side, stroked 5 wide.
    EXPECT_GT(pixelBrightness(image.pixel(int(frame.left()), 250)),
              pixelBrightness(background) + 150);
    // Eight pixels left of the stroke is background again, so the stroke is narrow there.
    EXPECT_EQ(image.pixel(int(frame.left()) - 8, 250), background);

    // Both the stop-square pixel and a disc pixel are plain background.
    EXPECT_EQ(controlPixel(image), background);
    EXPECT_EQ(image.pixel(700 - 16, 17), background);
}

TEST_F(LiveViewViewTest, PlacardAndControlFollowTheTwoFlags) {
    // The placard shows whenever live view is off; the control shows whenever canLiveView is set;
    // the stop symbol replaces start only in live view. The last row, in live view without
    // canLiveView, shows neither.
    const struct {
        bool canLiveView;
        bool inLiveView;
        bool placard;
        bool control;
        bool stopSymbol;
    } cases[] = {
        {false, false, true, false, false},
        {true, false, true, true, false},
        {true, true, false, true, true},
        {false, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "can " << c.canLiveView << " in " << c.inLiveView);
        view.setCanLiveView(c.canLiveView);
        view.setInLiveView(c.inLiveView);
        const QImage image = grab(view);
        saveSnapshot(image,
                     QStringLiteral("liveview-can%1-in%2").arg(c.canLiveView).arg(c.inLiveView));
        const int background = pixelBrightness(image.pixel(100, 100));
        // The placard's "Lv" crosses the centre row somewhere.
        bool sawText = false;
        // Scans row 250 from x 250 to 449 and stops at the first bright pixel.
        for (int x = 250; x < 450 && !sawText; ++x)
            sawText = pixelBrightness(image.pixel(x, 250)) > background + 150;
        EXPECT_EQ(sawText, c.placard);
        // The disc below the symbol.
        EXPECT_EQ(pixelBrightness(image.pixel(700 - 13, 18)) > background + 150, c.control);
        if (c.control) {
            // The stop square darkens controlPixel; the start triangle leaves it bright.
            EXPECT_EQ(pixelBrightness(controlPixel(image)) < background + 60, c.stopSymbol);
        }
    }
}

TEST_F(LiveViewViewTest, FrameIsScaledToTheViewWithItsGrid) {
    view.setInLiveView(true);
    // Twice its size fills the 700 wide view: (0, 38, 700, 424).
    view.setImage(frameOf(QSize(350, 212), qRgb(200, 30, 30)));
    QImage image = grab(view);
    saveSnapshot(image, QStringLiteral("liveview-frame-350x212"));
    // Worked: 350 x 212 in 700 x 500 scales by min(2, 2.36) = 2 to 700 x 424, centred at y = (500
    // - 424) / 2 = 38, so rows 38 to 461 are red and rows 37 and 462 are not.
    EXPECT_EQ(qRed(image.pixel(0, 38)), 200);
    EXPECT_EQ(image.pixel(1, 40), qRgb(200, 30, 30));
    EXPECT_LT(qRed(image.pixel(0, 37)), 50);
    EXPECT_EQ(qRed(image.pixel(699, 461)), 200);
    EXPECT_LT(qRed(image.pixel(699, 462)), 50);

    // Vertical lines in the columns 175, 350 and 525, horizontal ones in the
    // rows 355, 249 and 143 (layout 144.5, 250.5, 356.5).
    for (int x : {175, 350, 525}) {
        // Grid pixels are a brighter green than the frame's 30 and both neighbours are exactly 30,
        // so each line is one pixel wide.
        EXPECT_GT(qGreen(image.pixel(x, 300)), 120) << x;
        EXPECT_EQ(qGreen(image.pixel(x - 1, 300)), 30) << x;
        EXPECT_EQ(qGreen(image.pixel(x + 1, 300)), 30) << x;
    }
    for (int y : {355, 249, 143}) {
        EXPECT_GT(qGreen(image.pixel(100, y)), 120) << y;
        EXPECT_EQ(qGreen(image.pixel(100, y - 1)), 30) << y;
        EXPECT_EQ(qGreen(image.pixel(100, y + 1)), 30) << y;
    }

    // Toggling the grid twice restores the first display.
    view.toggleGrid(view.gridAction());
    // toggleGrid() flips the action's check state, which decides whether lines are drawn.
    EXPECT_FALSE(view.gridAction()->isChecked());
    EXPECT_EQ(qGreen(grab(view).pixel(175, 300)), 30);
    view.toggleGrid(view.gridAction());
    EXPECT_TRUE(view.gridAction()->isChecked());
    // A second toggle restores the image pixel for pixel.
    EXPECT_EQ(grab(view), image);

    // No frame, no grid.
    view.setImage(QImage());
    image = grab(view);
    // A null image brings no grid either: the grid column matches the background.
    EXPECT_EQ(image.pixel(175, 300), image.pixel(100, 100));
}

TEST_F(LiveViewViewTest, StartStopClicksAskCameraControlOnlyWhileItCanLiveView) {
    // The view must be exposed before QTest clicks reach it.
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QPoint corner(700 - 8, 8);
    // No camera: the requests are refused, but each one moves the capture lock.
    view.setCanLiveView(true);
    view.setInLiveView(false);
    QTest::mouseClick(&view, Qt::LeftButton, {}, corner);
    // With no camera the request is refused, yet the lock becomes set; the view's flag waits for
    // camera control to report.
    EXPECT_TRUE(control->lock()) << "enableLiveView was sent";
    EXPECT_FALSE(view.inLiveView()) << "nothing changes until camera control reports";

    view.setInLiveView(true);
    QTest::mouseClick(&view, Qt::LeftButton, {}, corner);
    EXPECT_FALSE(control->lock()) << "disableLiveView was sent";

    // Sets the lock directly, so the next click can be shown to send nothing only by the lock
    // staying set.
    control->enableLiveView();
    view.setCanLiveView(false);
    QTest::mouseClick(&view, Qt::LeftButton, {}, corner);
    EXPECT_TRUE(control->lock()) << "no request without live view";

    // Only a left click on the badge opens its menu; it opens asynchronously, hence the wait, and
    // is closed so no popup outlives the test.
    QTest::mouseClick(&view, Qt::RightButton, {}, QPoint(15, 12));
    EXPECT_FALSE(view.menu()->isVisible());
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(15, 12));
    EXPECT_TRUE(waitUntil([&] { return view.menu()->isVisible(); }));
    view.menu()->close();
}

TEST_F(LiveViewViewTest, ZoomItemsFollowLiveViewAndTheSelectedStep) {
    bindAll();
    control->setLiveViewZoomValues(
        {QStringLiteral("Full"), QStringLiteral("2x"), QStringLiteral("4x")});
    view.prepareMenu();
    QList<QAction*> items = view.menu()->actions();
    QList<QAction*> zoomItems;
    // Zoom items are every action except the grid action and separators; three values give three
    // items.
    for (QAction* item : items)
        if (item != view.gridAction() && !item->isSeparator())
            zoomItems.append(item);
    ASSERT_EQ(zoomItems.size(), 3);
    // The grid item stays enabled while zoom items wait for live view.
    EXPECT_TRUE(view.gridAction()->isEnabled());
    for (QAction* item : zoomItems)
        EXPECT_FALSE(item->isEnabled()) << "live view is off";

    // Through the bindings, the control's change reaches the view at once.
    control->setInLiveView(true);
    EXPECT_TRUE(view.inLiveView());
    control->setSettingsValueForKey({QStringLiteral("liveViewZoomSelected"), 2u});
    EXPECT_EQ(view.liveViewZoomSelected(), 2u) << "a change made elsewhere arrives";
    view.prepareMenu();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(zoomItems[i]->isEnabled());
        EXPECT_EQ(zoomItems[i]->isChecked(), i == 2) << i;
    }

    // Without a camera the chosen step goes to camera control and snaps back.
    zoomItems[1]->trigger();
    EXPECT_EQ(view.liveViewZoomSelected(), 1u);
    EXPECT_EQ(control->liveViewZoomSelected(), 1u);
    ASSERT_TRUE(waitUntil([&] { return view.liveViewZoomSelected() == 2u; }));
    EXPECT_EQ(control->liveViewZoomSelected(), 2u);
    view.prepareMenu();
    EXPECT_TRUE(zoomItems[2]->isChecked());
    EXPECT_FALSE(zoomItems[1]->isChecked());
}

TEST_F(LiveViewViewTest, BindingsTakeNoInitialValueAndStopWhenUnbound) {
    control->setCanLiveView(true);
    bindAll();
    // The control reported canLiveView before binding, but bind() copies no current value, so the
    // view stays false until the next change.
    EXPECT_FALSE(view.canLiveView()) << "no initial notification";
    // A key with no matching view property is refused.
    EXPECT_FALSE(view.bind(QStringLiteral("lens"), control.get(), QStringLiteral("lens")));

    control->setInLiveView(true);
    EXPECT_TRUE(view.inLiveView());
    view.unbind(QStringLiteral("inLiveView"));
    control->setInLiveView(false);
    // After unbind the control's change no longer reaches the view.
    EXPECT_TRUE(view.inLiveView());

    // Zoom without a zoom binding changes only the view's own index.
    view.unbind(QStringLiteral("liveViewZoomSelected"));
    // A parentless action carrying step 3 stands in for a menu item.
    QAction step(nullptr);
    step.setData(3);
    view.zoom(&step);
    EXPECT_EQ(view.liveViewZoomSelected(), 3u);
    // The control's step stays 0.
    EXPECT_EQ(control->liveViewZoomSelected(), 0u);
}

TEST_F(LiveViewViewTest, LiveViewFromTheSimulatedCamera) {
    // The first control is destroyed before the environment changes, so the new one is created
    // under the simulated camera settings.
    control.reset();
    ScopedEnvironment camera("GLIMMERBOX_SIM_CAMERA",
                             "model=D7000;module=Type0006 Module;attach=0.2");
    control = NikonControl::create();
    ASSERT_TRUE(control);
    view.setTarget(control.get());
    bindAll();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Opening is asynchronous; canLiveView arrives through its binding once the camera attaches.
    control->open();
    ASSERT_TRUE(waitUntil([&] { return view.canLiveView(); }));

    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(700 - 8, 8));
    ASSERT_TRUE(waitUntil([&] { return view.inLiveView() && !view.image().isNull(); }));
    // Worked: 320 x 212 scales by min(700/320, 500/212) = 2.1875 to 700 x 463.75, centred at y =
    // 18.1, which gives the span quoted below.
    EXPECT_EQ(view.image().size(), QSize(320, 212));
    const QImage image = grab(view);
    saveSnapshot(image, QStringLiteral("liveview-camera"));
    // Scaled to the view, the frame lies at (0, 18) to (700, 482); the scene is not
    // flat black.
    int lit = 0;
    // Seventeen samples across row 200; more than three lit ones shows a real scene was drawn.
    for (int x = 20; x < 700; x += 40)
        lit += pixelBrightness(image.pixel(x, 200)) > 60;
    EXPECT_GT(lit, 3);
    // Row 8 lies above the frame and stays dark.
    EXPECT_LT(pixelBrightness(image.pixel(100, 8)), 60);

    // Re-sends the same zoom list so the menu is rebuilt from the values the camera reported.
    control->setLiveViewZoomValues(control->liveViewZoomValues()); // unchanged
    view.prepareMenu();
    QAction* twice = nullptr;
    for (QAction* item : view.menu()->actions())
        if (item->text() == QStringLiteral("2x"))
            twice = item;
    ASSERT_NE(twice, nullptr);
    EXPECT_TRUE(twice->isEnabled());
    twice->trigger();
    // 2x is index 1; the camera accepts it, so unlike the camera-less case the step does not snap
    // back.
    EXPECT_TRUE(waitUntil([&] { return view.liveViewZoomSelected() == 1u; }))
        << "the camera took the step";

    // A second click stops live view, which also clears the image.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(700 - 8, 8));
    ASSERT_TRUE(waitUntil([&] { return !view.inLiveView() && view.image().isNull(); }));
}

} // namespace
