// The status and settings bars: where they paint and in which colours.
#include "ViewTestSupport.h"

#include "BarGeometry.h"
#include "SettingsBarView.h"
#include "StatusBarView.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPixmap>

using namespace glimmerbox;
using namespace glimmerbox::viewtest;

namespace {

// Each bar is a 24-row gradient and a one-row border. At height 40 the status gradient starts at
// 40 - 1 - 24 = 15 with the border at 39, and the settings border sits at 15 with the gradient
// from 16. Any height beyond 25 is left above the bar.
TEST(BarGeometryTest, BarsSpanTheWholeWidthAndSitOnTheBottom) {
    const struct {
        const char* name;
        BarLayout layout;
        QRectF gradient, border;
    } cases[] = {
        {"status 25", statusBarLayout(QSizeF(300, 25)), QRectF(0, 0, 300, 24),
         QRectF(0, 24, 300, 1)},
        {"settings 25", settingsBarLayout(QSizeF(300, 25)), QRectF(0, 1, 300, 24),
         QRectF(0, 0, 300, 1)},
        {"status 40", statusBarLayout(QSizeF(80, 40)), QRectF(0, 15, 80, 24), QRectF(0, 39, 80, 1)},
        {"settings 40", settingsBarLayout(QSizeF(80, 40)), QRectF(0, 16, 80, 24),
         QRectF(0, 15, 80, 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.layout.gradient, c.gradient) << c.name;
        EXPECT_EQ(c.layout.border, c.border) << c.name;
    }
}

struct BarCase {
    const char* name;
    int borderRow, topRow, bottomRow; // rows of a 25-high bar
    QColor border;
};

template <typename Bar> void checkBar(const BarCase& c) {
    SCOPED_TRACE(c.name);
    Bar bar;
    bar.resize(240, kBarHeight);
    EXPECT_EQ(bar.sizeHint().height(), kBarHeight);
    const QImage image = grabbed(bar, QLatin1String(c.name));
    ASSERT_EQ(image.size(), QSize(240, kBarHeight));
    // Integer division gives row 11 for the status bar (rows 0 to 23) and row 12 for the settings
    // bar (rows 1 to 24): the 12th row of each gradient.
    const int middle = (c.topRow + c.bottomRow) / 2;
    // The left edge, the centre and the last column of the 240-wide bar, so the colours must hold
    // across its whole width.
    for (int x : {0, 120, 239}) {
        const struct {
            int row;
            QColor expected;
            int tolerance;
        } points[] = {
            {c.borderRow, c.border, 1},
            {c.bottomRow, kBarGradientBottomColor, 8},
            {c.topRow, kBarGradientTopColor, 8},
            // 11.5 of 24 rows from the gradient's bottom edge at the centre of `middle`
            {middle, mix(kBarGradientBottomColor, kBarGradientTopColor, 12.5 / 24), 4},
        };
        for (const auto& p : points) {
            const QColor actual = image.pixelColor(x, p.row);
            EXPECT_TRUE(near(actual, p.expected, p.tolerance))
                << "x " << x << " row " << p.row << ": " << describe(actual) << " expected "
                << describe(p.expected);
        }
    }
}

TEST(BarViewsTest, StatusBarHasItsBorderBelowTheGradient) {
    checkBar<StatusBarView>({"status-bar", 24, 0, 23, kStatusBarBorderColor});
}

TEST(BarViewsTest, SettingsBarHasItsBorderAboveTheGradient) {
    checkBar<SettingsBarView>({"settings-bar", 0, 1, 24, kSettingsBarBorderColor});
}

TEST(BarViewsTest, APartialRepaintPaintsTheSameAsAFullOne) {
    StatusBarView bar;
    bar.resize(200, kBarHeight);
    const QImage full = bar.grab().toImage();
    QPixmap partial(bar.size());
    partial.fill(Qt::black);
    // The pixmap starts black, so any pixel the partial render leaves untouched stays black. Rows
    // 0, 12, 23 and 24 cover the first, middle and last gradient rows and the status bar's border.
    bar.render(&partial, QPoint(150, 0), QRegion(150, 0, 20, kBarHeight));
    const QImage part = partial.toImage();
    for (int y : {0, 12, 23, 24})
        EXPECT_EQ(part.pixelColor(160, y), full.pixelColor(160, y)) << y;
    EXPECT_EQ(part.pixelColor(10, 12), QColor(Qt::black)); // outside the asked part
}

} // namespace
