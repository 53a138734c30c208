// The viewer's background: its colour setting and its full-screen mode.
#include "ViewTestSupport.h"

#include "EventWait.h"

#include "ApplicationDefaults.h"
#include "BackgroundView.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace glimmerbox;
using namespace glimmerbox::viewtest;

namespace {

// Every wait in these tests uses the shared event wait, so one value sets how long a slow display
// may take before a check fails.
constexpr int kTimeoutMs = kEventWaitMs;

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    // Paints seen since the test last set this back to zero; the tests reset it themselves so that
    // only paints after a chosen moment count.
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false lets the paint go on to the widget, so counting never changes what the
        // view draws.
        return false;
    }
};

class BackgroundViewTest : public ::testing::Test {
protected:
    // Registering the application defaults gives the background colour key its registered value,
    // which the first test reads back and requires to be valid.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        registerApplicationDefaults(defaults);
    }
    // Stores the colour in its archived form under the viewer background key, the same form
    // colorForKey reads back.
    void setColor(const QColor& color) {
        defaults.setValue(QLatin1String(kViewerBackgroundColorKey),
                          UserDefaults::archivedColor(color));
    }

    // Declared before defaults so that it exists when defaults builds its file path from it:
    // members are built in declaration order.
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
};

// Tolerance 0 at the top-left corner, the centre and the bottom-right pixel of the 64 x 48 view:
// the registered colour, exactly, everywhere.
TEST_F(BackgroundViewTest, PaintsTheViewerBackgroundColor) {
    BackgroundView view(defaults);
    view.resize(64, 48);
    const QColor registered = defaults.colorForKey(QLatin1String(kViewerBackgroundColorKey));
    ASSERT_TRUE(registered.isValid());
    const QImage image = grabbed(view, QStringLiteral("background-default"));
    for (const QPoint& p : {QPoint(0, 0), QPoint(32, 24), QPoint(63, 47)})
        EXPECT_TRUE(near(image.pixelColor(p), registered, 0)) << describe(image.pixelColor(p));
}

TEST_F(BackgroundViewTest, AColorChangeRepaintsAtOnceAndOtherSettingsDoNot) {
    // Beside the view, a widget of the same window that the test repaints: a pass that
    // paints it paints every part of the window marked for repainting before.
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* view = new BackgroundView(defaults);
    view->setFixedSize(64, 48);
    auto* beside = new QWidget;
    beside->setFixedSize(16, 48);
    layout->addWidget(view);
    layout->addWidget(beside);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kTimeoutMs));
    // Whatever showing the window left to repaint is painted first.
    PaintCounter besideCounter;
    beside->installEventFilter(&besideCounter);
    // A full repaint of the window, waited for through the counter on beside, clears whatever
    // showing the window left pending before counting begins.
    window.update();
    QTRY_VERIFY_WITH_TIMEOUT(besideCounter.paints > 0, kTimeoutMs);
    besideCounter.paints = 0;
    PaintCounter counter;
    view->installEventFilter(&counter);

    // Once beside has painted after the self-timer change, any repaint that change had asked of
    // the view would have come in the same pass, so a count of zero shows none was asked.
    defaults.setValue(QLatin1String(kSelfTimerDelayKey), 3);
    beside->update();
    QTRY_VERIFY_WITH_TIMEOUT(besideCounter.paints > 0, kTimeoutMs);
    EXPECT_EQ(counter.paints, 0);

    // No update call follows the colour change: the new setting alone must make the view paint,
    // within the timeout.
    setColor(QColor(10, 120, 200));
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints > 0, kTimeoutMs);
    const QImage image = grabbed(*view, QStringLiteral("background-changed"));
    EXPECT_TRUE(near(image.pixelColor(10, 10), QColor(10, 120, 200), 0))
        << describe(image.pixelColor(10, 10));
}

TEST_F(BackgroundViewTest, EscLeavesFullScreenModeOnlyWhenTheViewItselfIsInIt) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* above = new QLabel(QStringLiteral("above"));
    auto* view = new BackgroundView(defaults);
    auto* below = new QLabel(QStringLiteral("below"));
    layout->addWidget(above);
    layout->addWidget(view);
    layout->addWidget(below);
    window.resize(320, 240);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kTimeoutMs));
    QSignalSpy changes(view, &BackgroundView::fullScreenModeChanged);

    // Not in full-screen mode: Esc changes nothing, also while the window is full screen.
    window.showFullScreen();
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_TRUE(window.isFullScreen());
    EXPECT_EQ(view->parentWidget(), &window);
    window.showNormal();

    // Entering takes the view out of the layout (index -1) but keeps its parent, and emits the
    // signal once with true.
    view->enterFullScreenMode();
    EXPECT_TRUE(view->isInFullScreenMode());
    EXPECT_TRUE(view->isWindow());
    EXPECT_TRUE(view->isFullScreen());
    EXPECT_EQ(view->parentWidget(), &window); // still owned by its window
    EXPECT_EQ(layout->indexOf(view), -1);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_TRUE(changes.takeFirst().at(0).toBool());

    // Other keys do nothing.
    QTest::keyClick(view, Qt::Key_A);
    QTest::keyClick(view, Qt::Key_F);
    EXPECT_TRUE(view->isInFullScreenMode());

    // Esc puts the view back at index 1 of the layout it left, with the layout's three items
    // intact, and emits false once.
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(view->isInFullScreenMode());
    EXPECT_FALSE(view->isWindow());
    EXPECT_EQ(view->parentWidget(), &window);
    EXPECT_EQ(layout->indexOf(view), 1); // back between the labels
    EXPECT_EQ(layout->count(), 3);
    EXPECT_TRUE(view->isVisible());
    ASSERT_EQ(changes.count(), 1);
    EXPECT_FALSE(changes.takeFirst().at(0).toBool());

    // Leaving twice is harmless.
    view->exitFullScreenMode();
    // The second exit emits nothing and adds nothing to the layout.
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(layout->count(), 3);
}

// With no layout to go back into, the view is restored to its parent and to the geometry it had
// before.
TEST_F(BackgroundViewTest, ViewWithoutLayoutReturnsToItsParentAndGeometry) {
    QWidget window;
    window.resize(320, 240);
    auto* view = new BackgroundView(defaults, &window);
    view->setGeometry(10, 20, 100, 50);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kTimeoutMs));
    view->enterFullScreenMode();
    EXPECT_TRUE(view->isFullScreen());
    view->exitFullScreenMode();
    EXPECT_EQ(view->parentWidget(), &window);
    EXPECT_EQ(view->geometry(), QRect(10, 20, 100, 50));
    EXPECT_FALSE(view->isWindow());
}

TEST_F(BackgroundViewTest, ClosingTheFullScreenWindowPutsTheViewBack) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new BackgroundView(defaults);
    layout->addWidget(view);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kTimeoutMs));
    view->enterFullScreenMode();
    // The close request itself comes back refused, yet full-screen mode has ended and the view is
    // visible at index 0 again.
    EXPECT_FALSE(view->close()); // the close is refused: the view goes back instead
    EXPECT_FALSE(view->isInFullScreenMode());
    EXPECT_EQ(layout->indexOf(view), 0);
    EXPECT_TRUE(view->isVisible());
}

TEST_F(BackgroundViewTest, DestroyedInFullScreenModeLeavesNothingBehind) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new BackgroundView(defaults);
    layout->addWidget(view);
    window.show();
    // Deleted while it is its own full-screen window, the view must take with it whatever the
    // layout holds in its place; a count of 0 means the layout is as empty as before the view was
    // added.
    view->enterFullScreenMode();
    delete view;
    EXPECT_EQ(layout->count(), 0); // the stand-in went with it
}

} // namespace
