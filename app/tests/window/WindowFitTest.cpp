// The main window on small screens: it opens inside the screen, restores its last place
// within it, and shows every setting's whole value however narrow it gets; alerts are
// wide enough for their titles; the preferences close from the keyboard; the bracketing
// sheet's first series lies around the camera's speed.
#include "MainWindow.h"

#include "AcknowledgmentsWindow.h"
#include "ApplicationDefaults.h"
#include "ApplicationDelegate.h"
#include "BarFlowLayout.h"
#include "BarGeometry.h"
#include "BracketingSheet.h"
#include "GMPopUpButton.h"
#include "LiveViewPanel.h"
#include "MetadataPanel.h"
#include "PreferencesWindow.h"
#include "SettingsBarView.h"
#include "StatusBarView.h"
#include "WindowGeometry.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

#include <QAction>
#include <QApplication>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

using namespace glimmerbox;
using namespace glimmerbox::testing;
using Action = MainWindow::Action;

namespace {

// fitWindowGeometry returns the outer frame's top-left corner together with the client size. In
// the first case, the frame measures 1100 + 8 by 760 + 36, or 1108 x 796. Centring it gives x =
// (1920 - 1108) / 2 = 406 and y = (1080 - 796) / 2 = 142.
TEST(WindowGeometryTest, WindowFitsTheAvailableArea) {
    // Frame margins: 4 on the left, 32 at the top, 4 on the right and 4 at the bottom. They add 8
    // to the width and 36 to the height.
    const QMargins frame(4, 32, 4, 4);
    // More traced cases. On 800 x 500 the client shrinks to 800 - 8 by 500 - 36, or 792 x 464. A
    // frame starting at x 1500 is moved to 1920 - 908 = 1012. A 1280 x 720 area allows at most
    // 1272 x 684. A 500 x 400 minimum on 1920 x 1080 is centred at 706, 322.
    const struct {
        const char* name;
        QRect wanted, available;
        QSize minimum;
        QRect expected;
    } cases[] = {
        {"first run on a large screen, centred",
         placeless({1100, 760}),
         {0, 0, 1920, 1080},
         {},
         {406, 142, 1100, 760}},
        // 1600 x 1000 at scale 2: the window opened 2200 x 1520 device pixels.
        {"first run on a small screen, shrunk",
         placeless({1100, 760}),
         {0, 0, 800, 500},
         {},
         {0, 0, 792, 464}},
        {"last place kept", {100, 80, 900, 600}, {0, 0, 1920, 1080}, {}, {100, 80, 900, 600}},
        {"last place off the right edge, moved in",
         {1500, 80, 900, 600},
         {0, 0, 1920, 1080},
         {},
         {1012, 80, 900, 600}},
        {"last place above a top panel, moved below it",
         {100, 0, 900, 600},
         {0, 30, 1920, 1050},
         {},
         {100, 30, 900, 600}},
        {"last size too large for today's screen",
         {50, 50, 1800, 1000},
         {0, 0, 1280, 720},
         {},
         {0, 0, 1272, 684}},
        {"minimum kept where it fits",
         placeless({300, 200}),
         {0, 0, 1920, 1080},
         {500, 400},
         {706, 322, 500, 400}},
    };
    // The case name is printed with any mismatch.
    for (const auto& c : cases)
        EXPECT_EQ(fitWindowGeometry(c.wanted, c.available, frame, c.minimum), c.expected) << c.name;
}

// panelGeometry puts a panel beside the main frame when there is room, preferring the side that
// `right` asks for. Otherwise it lays the panel over the viewer area. Like fitWindowGeometry, it
// returns the frame corner and the client size.
TEST(WindowGeometryTest, PanelOpensBesideTheWindowOrOverItsViewer) {
    // With these margins, a 640 x 424 panel has a 648 x 460 frame. In the first case it starts at
    // 1100 + 8 = 1108, and 1108 + 648 fits within 1920. On the left side it starts at 700 - 428 -
    // 8 = 264.
    const QMargins frame(4, 32, 4, 4);
    const QRect wide(0, 0, 1920, 1080), laptop(0, 0, 1366, 768);
    // In "moved up", a bottom of 700 + 460 would pass 1080, so y becomes 1080 - 460 = 620. Over
    // the viewer, x is 1362 - 648 = 714, the viewer's right edge. A 700-high panel is cut to 600 -
    // 36 = 564, which fills the viewer's height.
    const struct {
        const char* name;
        QSize size;
        QRect mainFrame, viewerArea, available;
        bool right;
        QRect expected; // frame corner, own size
    } cases[] = {
        {"room on the right",
         {640, 424},
         {100, 100, 1000, 700},
         {104, 180, 992, 560},
         wide,
         true,
         {1108, 100, 640, 424}},
        {"room on the left only",
         {420, 520},
         {700, 100, 1000, 700},
         {704, 180, 992, 560},
         wide,
         true,
         {264, 100, 420, 520}},
        {"inspector on the left",
         {420, 520},
         {700, 100, 1000, 700},
         {704, 180, 992, 560},
         wide,
         false,
         {264, 100, 420, 520}},
        {"beside, moved up to stay on screen",
         {640, 424},
         {0, 700, 800, 380},
         {4, 780, 792, 200},
         wide,
         true,
         {808, 620, 640, 424}},
        // The window fills 1366 x 768: over the viewer's right edge, below the bars.
        {"no room beside: over the viewer",
         {640, 424},
         {0, 0, 1366, 768},
         {4, 90, 1358, 600},
         laptop,
         true,
         {714, 90, 640, 424}},
        {"no room beside: over the viewer, shrunk",
         {420, 700},
         {0, 0, 1366, 768},
         {4, 90, 1358, 600},
         laptop,
         false,
         {4, 90, 420, 564}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(panelGeometry(c.size, c.mainFrame, c.viewerArea, c.available, frame, c.right),
                  c.expected)
            << c.name;
}

// A rect with a negative x survives the round trip through text. Empty, short, non-numeric,
// negative-size and zero-size texts all read back as invalid rects.
TEST(WindowGeometryTest, StoredGeometryReadsBack) {
    EXPECT_EQ(geometryFromText(geometryText(QRect(-20, 40, 800, 600))), QRect(-20, 40, 800, 600));
    for (const char* damaged : {"", "1,2,3", "a,b,c,d", "0,0,-5,10", "0,0,0,0"})
        EXPECT_FALSE(geometryFromText(QLatin1String(damaged)).isValid()) << damaged;
}

TEST(BracketingRangeTest, FirstSeriesLiesAroundTheCameraSpeed) {
    // Twenty timed speeds at indices 0 to 19, then "Bulb" at index 20.
    QStringList speeds;
    for (int i = 0; i < 20; ++i)
        speeds << QStringLiteral("1/%1").arg(i + 1);
    speeds << QStringLiteral("Bulb");
    // The first series runs from six steps below to six steps above the current index. For
    // example, 10 gives 4 to 16. The ends are clamped to 0 and to 19, the last timed speed, so 2
    // gives 0 to 8 and 17 gives 11 to 19. A current index of Bulb counts as 19, giving 13 to 19.
    const struct {
        const char* name;
        QStringList speeds;
        uint current;
        QString from, to;
        std::optional<BracketingRange> expected;
    } cases[] = {
        {"around the current speed", speeds, 10, {}, {}, BracketingRange{4, 16}},
        {"at the slow end", speeds, 2, {}, {}, BracketingRange{0, 8}},
        {"never Bulb", speeds, 17, {}, {}, BracketingRange{11, 19}},
        {"current speed is Bulb", speeds, 20, {}, {}, BracketingRange{13, 19}},
        {"the last series", speeds, 10, "1/2", "1/5", BracketingRange{1, 4}},
        {"the last series reversed", speeds, 10, "1/5", "1/2", BracketingRange{4, 1}},
        {"a last speed this camera lacks", speeds, 10, "1/2", "1/8000", BracketingRange{4, 16}},
        {"no timed speed", {"Bulb", "--"}, 0, {}, {}, std::nullopt},
        {"no camera", {}, 0, "1/2", "1/5", std::nullopt},
    };
    // The last series' speeds are used as they were given, even reversed. If one of them is
    // missing from the list, the range falls back to the current speed. With no timed speed, or no
    // speeds at all, there is no range.
    for (const auto& c : cases)
        EXPECT_EQ(bracketingRange(c.speeds, c.current, c.from, c.to), c.expected) << c.name;
}

TEST(BarFlowLayoutTest, ItemsWrapIntoRowsOfOneBar) {
    QWidget bar;
    // The second argument is the gap between items; the margins are set on the next line.
    auto* layout = new BarFlowLayout(&bar, 10);
    layout->setContentsMargins(10, 0, 10, 0);
    for (int width : {100, 150, 80, 200}) {
        auto* item = new QWidget(&bar);
        item->setFixedSize(width, 18);
        layout->addWidget(item);
    }
    // 10 + 100 + 10 + 150 + 10 + 80 + 10 + 200 + 10
    EXPECT_EQ(layout->sizeHint(), QSize(580, kBarHeight));
    // The widest item, 200, plus the 10 + 10 margins.
    EXPECT_EQ(layout->minimumSize().width(), 220);
    // Rows at 579: items 0 to 2 take 10 + 100 + 10 + 150 + 10 + 80 = 360, and adding item 3 needs
    // 580, so item 3 wraps. At 300, 10 + 100 + 10 + 150 + 10 = 280 fits, but adding 80 needs 370.
    // At 100, even one item needs 120, yet each row still takes at least one item.
    const struct {
        int width;
        QList<int> rows;
    } cases[] = {{580, {0}}, {579, {0, 3}}, {300, {0, 2, 3}}, {100, {0, 1, 2, 3}}};
    for (const auto& c : cases) {
        EXPECT_EQ(layout->rowStarts(c.width), c.rows) << c.width;
        // Height is one bar height per row.
        EXPECT_EQ(layout->heightForWidth(c.width), int(c.rows.size()) * kBarHeight) << c.width;
    }
}

// Each test builds its own delegate and window over this defaults file. The tests that need no
// camera override the camera variable with an empty string for their own scope.
class WindowFitTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    ScopedEnvironment bundles{"GLIMMERBOX_BUNDLES_DIR", APP_TEST_BUNDLES_DIR};
    ScopedEnvironment camera{"GLIMMERBOX_SIM_CAMERA", "model=D90;attach=0"};
    UserDefaults defaults{root.filePath(QStringLiteral("defaults.ini"))};
};

// At 800 x 600 (and so at scale 2 on a 1600 x 1000 screen) Shutter, Aperture, EV, ISO
// and Metering read "…", and EV never showed more than "+0.0 …".
TEST_F(WindowFitTest, EveryPopUpShowsItsWholeValueInANarrowWindow) {
    ApplicationDelegate delegate(defaults);
    NikonControl* control = delegate.control();
    ASSERT_NE(control, nullptr);
    MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);
    window.show();
    delegate.applicationDidFinishLaunching();
    // Waits until the camera is connected and idle, so the pop-ups hold the camera's values before
    // any width is measured.
    ASSERT_TRUE(waitUntil([&] { return control->connected() && !control->busy(); }));
    QComboBox* ev = window.settingPopUp(QStringLiteral("exposureComp"));
    // EV is filled later than the rest, so the test waits for more than one item before measuring.
    ASSERT_TRUE(waitUntil([&] { return ev->count() > 1; }));

    for (QSize size : {QSize(1600, 900), QSize(800, 600), QSize(640, 480)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        ASSERT_TRUE(waitForRepaint(window));
        // The window may refuse to shrink below its minimum size hint, so the bound is whichever
        // is larger: the requested width or that hint.
        EXPECT_LE(window.width(), std::max(size.width(), window.minimumSizeHint().width()));
        EXPECT_LE(window.minimumSizeHint().width(), 640);
        for (const char* setting : {"shutter", "aperture", "exposureComp", "sensitivity", "wbmode",
                                    "compression", "size", "metering"}) {
            auto* popUp = qobject_cast<GMPopUpButton*>(window.settingPopUp(QLatin1String(setting)));
            ASSERT_NE(popUp, nullptr);
            EXPECT_TRUE(popUp->isVisible()) << setting;
            // Width is measured against the cell's own title area and font, the space a value
            // actually has inside the button.
            const QRectF title = GMPopUpButtonCell::titleRectForBounds(popUp->rect());
            const QFontMetricsF metrics(GMPopUpButtonCell::titleFont(popUp->controlSize()));
            // elidedText returns the text unchanged only when it fits the width, so any shortened
            // item fails here.
            for (int i = 0; i < popUp->count(); ++i)
                EXPECT_EQ(metrics.elidedText(popUp->itemText(i), Qt::ElideRight, title.width()),
                          popUp->itemText(i))
                    << setting << " item " << i;
            // On screen: inside the window.
            const QRect onWindow(popUp->mapTo(&window, QPoint(0, 0)), popUp->size());
            // The button's rect in window coordinates must lie within the window, so no pop-up is
            // pushed past the edge.
            EXPECT_TRUE(window.rect().contains(onWindow)) << setting;
        }
    }
    delegate.applicationWillTerminate();
}

// It always opened at 1100 x 760, at scale 2 larger than the screen.
TEST_F(WindowFitTest, WindowOpensInsideTheScreenAndComesBackWhereItWas) {
    ScopedEnvironment noCamera("GLIMMERBOX_SIM_CAMERA", "");
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    {
        ApplicationDelegate delegate(defaults);
        MainWindow window(delegate, defaults);
        delegate.awakeFromNib(window);
        window.show();
        // On a first run with no stored place, the window must lie inside the available area.
        EXPECT_TRUE(available.contains(window.geometry()))
            << window.geometry().width() << "x" << window.geometry().height();
        window.setGeometry(available.x() + 40, available.y() + 50, 700, 500);
        // Closing stores the geometry that was just set; the next check shows the key is no longer
        // empty.
        window.close();
    }
    EXPECT_FALSE(defaults.value(QLatin1String(kMainWindowGeometryKey)).toString().isEmpty());
    {
        ApplicationDelegate delegate(defaults);
        MainWindow window(delegate, defaults);
        delegate.awakeFromNib(window);
        window.show();
        // Built again over the same defaults, the window opens exactly at the stored place and
        // size.
        EXPECT_EQ(window.geometry(), QRect(available.x() + 40, available.y() + 50, 700, 500));
        window.close();
    }
    // A place stored on a larger screen comes back inside this one.
    defaults.setValue(QLatin1String(kMainWindowGeometryKey),
                      geometryText(QRect(available.right() - 100, available.y(),
                                         available.width() * 2, available.height() * 2)));
    // The stored rect starts 100 pixels before the right edge and is twice the screen's size, so
    // it must be both moved and shrunk.
    ApplicationDelegate delegate(defaults);
    MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);
    window.show();
    EXPECT_TRUE(available.contains(window.geometry()));
}

// On 1366 x 768 the panels opened over the main window's menu and status bar.
TEST_F(WindowFitTest, PanelsLeaveTheMenuAndBarsInSight) {
    ScopedEnvironment noCamera("GLIMMERBOX_SIM_CAMERA", "");
    ApplicationDelegate delegate(defaults);
    MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The window fills the whole available area, leaving no room beside it, so each panel must
    // open over the viewer.
    window.setGeometry(available);
    window.show();
    ASSERT_TRUE(waitForRepaint(window));
    auto globalRect = [](const QWidget* widget) {
        return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    };
    // Global rects of the menu bar, the status bar and the settings bar; exactly one of each is
    // expected.
    QList<QRect> bars{globalRect(window.menuBar())};
    for (QWidget* bar : window.findChildren<StatusBarView*>())
        bars << globalRect(bar);
    for (QWidget* bar : window.findChildren<SettingsBarView*>())
        bars << globalRect(bar);
    ASSERT_EQ(bars.size(), 3);

    const struct {
        const char* name;
        QWidget* panel;
        std::function<void()> open;
    } cases[] = {
        {"Live View", window.liveViewPanel(), [&] { window.toggleLiveView(); }},
        {"Inspector", window.inspectorPanel(), [&] { window.toggleInspector(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        ASSERT_TRUE(waitUntil([&] { return c.panel->isVisible(); }));
        // The frame rect is used, so the panel's own title bar also counts when checking for
        // overlap with the bars.
        const QRect frame = c.panel->frameGeometry();
        EXPECT_TRUE(available.contains(frame));
        for (const QRect& bar : bars)
            EXPECT_FALSE(frame.intersects(bar))
                << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
                << " covers " << bar.x() << "," << bar.y() << " " << bar.width() << "x"
                << bar.height();
        // Hidden before the next case, so only one panel is open at a time.
        c.panel->hide();
    }
}

// The preferences could not be narrower than 899 pixels: at 800 x 600, and at scale 2
// on 1600 x 1000, their right column and title bar's buttons were cut.
TEST_F(WindowFitTest, PreferencesFitTheScreen) {
    ScopedEnvironment noCamera("GLIMMERBOX_SIM_CAMERA", "");
    ApplicationDelegate delegate(defaults);
    MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);
    window.show();
    PreferencesWindow* preferences = window.preferencesWindow();
    window.showPreferences();
    ASSERT_TRUE(waitUntil([&] { return preferences->isVisible(); }));
    ASSERT_TRUE(waitForRepaint(*preferences));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The checks only mean something on a small screen, so the test stops on a wider one.
    ASSERT_LE(available.width(), 1024) << "the test screen is a small one";
    EXPECT_TRUE(available.contains(preferences->frameGeometry()))
        << preferences->frameGeometry().width() << "x" << preferences->frameGeometry().height();
    // The minimum width must fit the screen, otherwise the window could not be made small enough.
    EXPECT_LE(preferences->minimumSizeHint().width(), available.width());
    // Every group whole across the page, the right column's included.
    auto* page = preferences->findChild<QScrollArea*>(QStringLiteral("page"));
    ASSERT_NE(page, nullptr);
    const QList<QGroupBox*> groups = preferences->findChildren<QGroupBox*>();
    ASSERT_EQ(groups.size(), 4);
    for (QGroupBox* group : groups) {
        // Each group's rect in viewport coordinates must start at or after 0 and end within the
        // viewport's width, so no column is cut.
        const QRect onViewport(group->mapTo(page->viewport(), QPoint(0, 0)), group->size());
        EXPECT_GE(onViewport.left(), 0) << group->title().toStdString();
        EXPECT_LE(onViewport.right(), page->viewport()->width()) << group->title().toStdString();
    }
    // Made wide again, the columns stand side by side.
    preferences->resize(1400, 600);
    // At 1400 wide, the first group ends before the fourth begins, which shows the two columns
    // side by side. This relies on the order findChildren returns the groups.
    ASSERT_TRUE(waitForRepaint(*preferences));
    EXPECT_LT(groups[0]->mapTo(preferences, QPoint(0, 0)).x() + groups[0]->width(),
              groups[3]->mapTo(preferences, QPoint(0, 0)).x());
}

// Esc and Ctrl+W closed the preferences but not the acknowledgments, the inspector or
// live view.
TEST_F(WindowFitTest, SecondaryWindowsCloseWithEscapeAndCtrlW) {
    ScopedEnvironment noCamera("GLIMMERBOX_SIM_CAMERA", "");
    ApplicationDelegate delegate(defaults);
    MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);
    window.show();
    const struct {
        const char* name;
        QWidget* window;
        std::function<void()> open;
    } cases[] = {
        {"Preferences", window.preferencesWindow(), [&] { window.showPreferences(); }},
        {"Acknowledgments", window.acknowledgmentsWindow(), [&] { window.acknowledgments(); }},
        {"Inspector", window.inspectorPanel(), [&] { window.toggleInspector(); }},
        {"Live View", window.liveViewPanel(), [&] { window.toggleLiveView(); }},
    };
    for (const auto& c : cases) {
        for (QKeySequence keys :
             {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            SCOPED_TRACE(std::string(c.name) + " " + keys.toString().toStdString());
            c.open();
            // Every open function must show its window, including the toggles, since the window
            // was hidden at the end of the previous pass.
            ASSERT_TRUE(c.window->isVisible());
            c.window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(c.window, kEventWaitMs));
            // The keys go to the secondary window itself. It must close on its own, without help
            // from the main window.
            QTest::keySequence(c.window, keys);
            EXPECT_FALSE(c.window->isVisible());
            // Hidden even if the key failed to close it, so the toggles open it again on the next
            // pass.
            c.window->hide();
        }
    }
    // Closing the secondary windows leaves the main window open.
    EXPECT_TRUE(window.isVisible()) << "the main window stays";
}

// "Unable to capture…": the title bar cut the alert's title short.
TEST_F(WindowFitTest, AlertIsWideEnoughForItsTitle) {
    ScopedEnvironment noCamera("GLIMMERBOX_SIM_CAMERA", "");
    ApplicationDelegate delegate(defaults);
    MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);
    window.show();
    // The capture-failure handler is called directly, with no camera, and shows the alert named
    // "alert" on the main window.
    delegate.controlDidNotCaptureImageWithOutOfFocus(delegate.control(), false);
    QMessageBox* alert = window.findChild<QMessageBox*>(QStringLiteral("alert"));
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(waitUntil([&] { return alert->isVisible(); }));
    // The title font is estimated as the alert's font, bold and 1.2 times its point size; 120
    // pixels are added for the title bar's buttons.
    QFont titleFont = alert->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    // Room for the title in a large bold title-bar font and the title bar's buttons.
    EXPECT_GE(alert->width(),
              QFontMetrics(titleFont).horizontalAdvance(alert->windowTitle()) + 120);
    // Closing the alert here leaves no dialog open when the window is destroyed.
    alert->done(QMessageBox::Ok);
}

} // namespace
