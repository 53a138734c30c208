// The pop-up control on a dark bar: arrows, title, and the log lines of the modes it
// does not draw.
#include "ViewTestSupport.h"

#include "BarGeometry.h"
#include "GMPopUpButton.h"
#include "SettingsBarView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>

#include <algorithm>
#include <cmath>

using namespace glimmerbox;
using namespace glimmerbox::viewtest;

namespace {

// Global because the handler is a plain function with no context; null outside a LogCapture, so
// messages arriving then are dropped.
QStringList* capturedLog = nullptr;

// Type and context are ignored: a message of any level is recorded, as its text alone.
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (capturedLog)
        *capturedLog << message;
}

// Captures Qt's log while it lives.
class LogCapture {
public:
    // The target list is set before the handler is installed, so the very first message already
    // has a place to go; the destructor puts the previous handler back.
    LogCapture() {
        capturedLog = &lines;
        previous = qInstallMessageHandler(captureMessage);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous);
        capturedLog = nullptr;
    }
    QStringList lines;

private:
    QtMessageHandler previous = nullptr;
};

TEST(GMPopUpButtonCellTest, ArrowsPointAwayFromEachOtherNearTheRightEdge) {
    // With bounds (10, 20, 100, 18), m = 20 + 18 / 2 = 29 and a = 10 + 100 - 8 = 102. Each arrow
    // is 5 wide, from 102 to 107 with its tip at 104.5: the up arrow has its base at m - 1 = 28
    // and its tip 4 rows above at 24, the down arrow its base at m + 2 = 31 and its tip at 35.
    const auto arrows = GMPopUpButtonCell::arrowsForDrawingRect(QRectF(10, 20, 100, 18));
    // m = 29, a = 102
    EXPECT_EQ(arrows[0], QPolygonF({QPointF(102, 28), QPointF(107, 28), QPointF(104.5, 24)}));
    EXPECT_EQ(arrows[1], QPolygonF({QPointF(102, 31), QPointF(107, 31), QPointF(104.5, 35)}));
    const QRectF title = GMPopUpButtonCell::titleRectForBounds(QRectF(10, 20, 100, 18));
    EXPECT_LT(title.right(), 102);
    EXPECT_GT(title.left(), 10);
    EXPECT_EQ(title.height(), 18);
    // Too narrow for a title: an empty rectangle, never a negative one.
    EXPECT_GE(GMPopUpButtonCell::titleRectForBounds(QRectF(0, 0, 6, 18)).width(), 0);
    // The regular size uses a larger title font than the mini size, and the small size a bold one.
    EXPECT_GT(GMPopUpButtonCell::titleFont(ControlSize::Regular).pointSizeF(),
              GMPopUpButtonCell::titleFont(ControlSize::Mini).pointSizeF());
    EXPECT_TRUE(GMPopUpButtonCell::titleFont(ControlSize::Small).bold());
}

struct PopUpCase {
    const char* name;
    bool enabled;
    bool pullsDown;
    ControlSize size;
    bool arrows;
    const char* logLine; // null: none
};

class GMPopUpButtonTest : public ::testing::TestWithParam<PopUpCase> {};

// The pop-up is a child of the bar, so grabbing the bar paints the pop-up over the bar's own
// gradient, as it would appear on screen.
TEST_P(GMPopUpButtonTest, DrawsArrowsAndTitleOnTheBar) {
    const PopUpCase& c = GetParam();
    SettingsBarView bar;
    bar.resize(200, kBarHeight);
    auto* popUp = new GMPopUpButton(&bar);
    popUp->addItems({QStringLiteral("1/250"), QStringLiteral("1/125")});
    popUp->setCurrentIndex(1);
    popUp->setControlSize(c.size);
    popUp->setPullsDown(c.pullsDown);
    popUp->setEnabled(c.enabled);
    popUp->setGeometry(20, 2, 120, 21);
    EXPECT_EQ(popUp->title(), QStringLiteral("1/125"));

    // Started just before the grab, so the lines collected are those logged while painting.
    // Regular and mini still draw their arrows but log a line; pull-down logs a line and draws
    // none; disabled draws none and logs nothing.
    LogCapture log;
    const QImage image = grabbed(bar, QStringLiteral("popup-") + QLatin1String(c.name));
    if (c.logLine)
        EXPECT_TRUE(log.lines.contains(QLatin1String(c.logLine)))
            << log.lines.join('\n').toStdString();
    else
        EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();

    // In the bar m = 2 + 10.5 and a = 20 + 120 - 8: pixels fully inside each arrow,
    // one row off its base.
    const int m = 12, a = 132;
    // At x = 134, next to the tips at a + 2.5; y 10 lies within the up arrow and y 15 within the
    // down arrow.
    const QPoint up(a + 2, m - 2), down(a + 2, m + 3);
    EXPECT_EQ(isWhitish(image.pixelColor(up)), c.arrows) << describe(image.pixelColor(up));
    EXPECT_EQ(isWhitish(image.pixelColor(down)), c.arrows) << describe(image.pixelColor(down));
    // Between the arrows, and everywhere without a title: the bar shows through.
    for (const QPoint& p : {QPoint(a + 2, m), QPoint(a + 2, 1), QPoint(150, 12)})
        EXPECT_FALSE(isWhitish(image.pixelColor(p))) << p.x() << "," << p.y();
    // Right of the pop-up, which ends at x 140, the helper's image must equal a direct grab of the
    // bar exactly.
    EXPECT_TRUE(near(image.pixelColor(150, 12), bar.grab().toImage().pixelColor(150, 12), 0));

    // The title is white (bold text has fully white pixels) and stays left of the arrows.
    int whiteInTitle = 0;
    // Rows 2 to 22 span the pop-up's 21-pixel height; columns 20 to 127 end before the arrows at
    // 132, so only title pixels are counted here.
    for (int y = 2; y < 23; ++y)
        for (int x = 20; x < 128; ++x)
            whiteInTitle += isWhitish(image.pixelColor(x, y));
    EXPECT_GT(whiteInTitle, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, GMPopUpButtonTest,
    ::testing::Values(PopUpCase{"small", true, false, ControlSize::Small, true, nullptr},
                      PopUpCase{"regular", true, false, ControlSize::Regular, true,
                                "GMPopUpButtonCell: NSRegularControlSize not implemented!"},
                      PopUpCase{"mini", true, false, ControlSize::Mini, true,
                                "GMPopUpButtonCell: NSMiniControlSize not implemented!"},
                      PopUpCase{"disabled", false, false, ControlSize::Small, false, nullptr},
                      PopUpCase{"pull-down", true, true, ControlSize::Small, false,
                                "GMPopUpButtonCell: Pull-down menu mode not implemented!"}),
    [](const ::testing::TestParamInfo<PopUpCase>& param) {
        // Test parameter names may hold only letters, digits and underscores, so "pull-down"
        // becomes "pull_down".
        std::string name = param.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(GMPopUpButtonTitleTest, LongTitleIsTruncatedBeforeTheArrows) {
    SettingsBarView bar;
    bar.resize(200, kBarHeight);
    auto* popUp = new GMPopUpButton(&bar);
    popUp->addItem(QStringLiteral("Auto white balance with a very long name indeed"));
    // Bounds at x 10 and 70 wide put the arrows at 10 + 70 - 8 = 72 to 77, which is why the checks
    // scan up to 71 and resume at 78.
    popUp->setGeometry(10, 2, 70, 21);
    const QImage image = grabbed(bar, QStringLiteral("popup-truncated"));
    // Nothing white from the title's end to the arrows (x 62 to 71), nor right of them.
    const QRectF title = GMPopUpButtonCell::titleRectForBounds(QRectF(10, 2, 70, 21));
    for (int y = 2; y < 23; ++y) {
        for (int x = int(std::ceil(title.right())) + 1; x < 72; ++x)
            EXPECT_FALSE(isWhitish(image.pixelColor(x, y))) << x << "," << y;
        for (int x = 78; x < 200; ++x)
            EXPECT_FALSE(isWhitish(image.pixelColor(x, y))) << x << "," << y;
    }
    // The truncated title keeps the minimum size hint no wider than the preferred one, even with a
    // title far longer than the control.
    EXPECT_LE(popUp->minimumSizeHint().width(), popUp->sizeHint().width());
}

} // namespace
