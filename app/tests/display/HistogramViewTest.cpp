// The histogram: its measurement, its scale and curves, and the view's
// drawing, menu, feeding and bindings.

#include "HistogramView.h"
#include "DisplayTestSupport.h"
#include "HistogramComputation.h"
#include "HistogramGeometry.h"
#include "HistogramOverlay.h"
#include "SimImages.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <numeric>

using namespace glimmerbox;
using namespace displaytest;

namespace {

// Tests the histogram from measurement to screen. histogramImageSize and countLevels turn a
// picture into per-level counts for L, R, G and B. histogramScale and histogramCurve turn those
// counts into a vertical scale and an outline, and compositeOverlay mixes the channel masks.
// HistogramView draws the result, offers a mode menu, and takes pictures from a URL or from its
// image binding. The view tests feed pictures whose rows carry chosen levels, wait for
// countsChanged, then grab the widget and sample pixels at known levels and heights.
uint64_t total(const LevelCounts& counts) {
    // The 64-bit initial value makes accumulate add in 64 bits.
    return std::accumulate(counts.begin(), counts.end(), uint64_t(0));
}

TEST(HistogramComputation, MeasuredSizeOfAnImage) {
    const struct {
        QSize image;
        QSize measured;
    } cases[] = {
        {{10, 5}, {1024, 512}},
        {{1000, 3}, {1024, 3}},
        {{3, 4}, {768, 1024}},
        {{4000, 4000}, {1024, 1024}},
        // Would truncate to no rows at all; one row is measured instead.
        {{5000, 1}, {1024, 1}},
        {{0, 0}, QSize()},
    };
    // The longer side becomes 1024 and the other is scaled and truncated. 10 x 5 gives 1024 x 512,
    // 1000 x 3 gives 3 x 1024 / 1000 = 3.07, so 3, and 3 x 4 gives 768 x 1024; small pictures are
    // enlarged too.
    for (const auto& c : cases)
        EXPECT_EQ(histogramImageSize(c.image), c.measured)
            << c.image.width() << "x" << c.image.height();
}

TEST(HistogramComputation, CountsOfASmallPictureByHand) {
    QImage image(2, 3, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgb(255, 0, 0));         // L = 7650 / 100 = 76
    image.setPixel(1, 0, qRgb(0, 255, 0));         // L = 15045 / 100 = 150
    image.setPixel(0, 1, qRgb(0, 0, 255));         // L = 2805 / 100 = 28
    image.setPixel(1, 1, qRgb(100, 150, 200));     // L = 14050 / 100 = 140
    image.setPixel(0, 2, qRgba(255, 255, 255, 0)); // premultiplied: all 0
    image.setPixel(1, 2, qRgb(255, 255, 255));     // L = 255
    // The transparent white pixel counts as level 0 in all four channels. So R has 3 zeros: the
    // green pixel, the blue pixel and the transparent one.
    const HistogramCounts counts = countLevels(image);

    const struct {
        const char* channel;
        const LevelCounts& counts;
        std::vector<std::pair<int, uint32_t>> levels;
    } expected[] = {
        {"L", counts.l, {{76, 1}, {150, 1}, {28, 1}, {140, 1}, {0, 1}, {255, 1}}},
        {"R", counts.r, {{255, 2}, {0, 3}, {100, 1}}},
        {"G", counts.g, {{255, 2}, {0, 3}, {150, 1}}},
        {"B", counts.b, {{255, 2}, {0, 3}, {200, 1}}},
    };
    // Every channel must hold all 6 pixels, and each listed level its exact count.
    for (const auto& e : expected) {
        SCOPED_TRACE(e.channel);
        EXPECT_EQ(total(e.counts), 6u);
        for (const auto& [level, count] : e.levels)
            EXPECT_EQ(e.counts[level], count) << "level " << level;
    }
}

TEST(HistogramComputation, AnImageIsMeasuredEnlargedToItsMeasuredSize) {
    QImage image(2, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgb(0, 0, 255));
    // The 2 x 1 picture is measured at 1024 x 512, so each source pixel covers 512 x 512 samples
    // and green is 0 in all 524288.
    const auto counts = histogramOfImage(image);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->r[255], 512u * 512u);
    EXPECT_EQ(counts->b[255], 512u * 512u);
    EXPECT_EQ(counts->g[0], 1024u * 512u);
    // A null image gives no counts at all rather than zero counts.
    EXPECT_FALSE(histogramOfImage(QImage()));
}

TEST(HistogramComputation, AFileIsMeasuredOnAReducedCopy) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("grey.jpg"));
    QImage image(3000, 1500, QImage::Format_RGB32);
    image.fill(qRgb(128, 128, 128));
    ASSERT_TRUE(writeFile(path, jpegBytes(image)));
    // 3000 x 1500 is measured at 1024 x 512, and the green peak may move up to 2 levels through
    // JPEG loss.
    const auto counts = histogramOfFile(path);
    ASSERT_TRUE(counts);
    EXPECT_EQ(total(counts->l), 1024u * 512u);
    const auto peak = std::max_element(counts->g.begin(), counts->g.end()) - counts->g.begin();
    EXPECT_NEAR(peak, 128, 2);

    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("bad.jpg")), "not a picture"));
    // An undecodable file and a missing file both give no counts.
    EXPECT_FALSE(histogramOfFile(dir.filePath(QStringLiteral("bad.jpg"))));
    EXPECT_FALSE(histogramOfFile(dir.filePath(QStringLiteral("missing.jpg"))));
}

TEST(HistogramGeometry, ScaleOfEachMode) {
    HistogramCounts counts;
    counts.l[0] = 5000; // the ends never count
    counts.l[255] = 5000;
    counts.l[10] = 50;
    counts.r[20] = 100;
    counts.g[30] = 40;
    counts.b[40] = 10;
    counts.r[30] = 30; // RGB sum at level 30: 70
    // The scale is the height divided by the tallest count within levels 1-254. For luminance that
    // is 200/50. RGB sum adds r + g + b per level, 100 at level 20 against 70 at level 30.
    const struct {
        unsigned mode;
        float scale;
    } cases[] = {
        {kModeLuminance, 200.0f / 50},
        {kModeRgbSum, 200.0f / 100},
        // max(min(100, 40), min(40, 10)) = 40 for every colour mode
        {kModeRed, 200.0f / 40},
        {kModeGreen, 200.0f / 40},
        {kModeBlue, 200.0f / 40},
        {kModeRgbOverlay, 200.0f / 40},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(histogramScale(counts, c.mode, 200), c.scale) << "mode " << c.mode;

    HistogramCounts ends;
    ends.l[0] = ends.r[0] = ends.g[255] = ends.b[255] = 1000;
    // Modes run from 1 to 6. With nothing between the ends there is no count to scale to, and the
    // scale is 0.
    for (unsigned mode = 1; mode <= 6; ++mode) {
        EXPECT_EQ(histogramScale(HistogramCounts{}, mode, 200), 0.0f) << "empty, mode " << mode;
        EXPECT_EQ(histogramScale(ends, mode, 200), 0.0f) << "only 0 and 255, mode " << mode;
    }
}

TEST(HistogramGeometry, CurveOutline) {
    LevelSeries series{};
    series[0] = 7;
    series[128] = 10;
    series[255] = 3;
    // Scale 2 over width 510 puts level i at x = 2i with a height of count x 2 - 1: 7 gives 13, 10
    // gives 19 and 3 gives 5. The 260 points are the 256 levels plus two at each end, which close
    // the outline 10 beyond the edges at x = -10 and x = 520.
    const QPolygonF curve = histogramCurve(series, 2.0f, 510);
    ASSERT_EQ(curve.size(), 260);
    EXPECT_EQ(curve[0], QPointF(-10, -10));
    EXPECT_EQ(curve[1], QPointF(-10, 13));
    EXPECT_EQ(curve[2], QPointF(0, 13));
    EXPECT_EQ(curve[2 + 128], QPointF(256, 19));
    EXPECT_EQ(curve[2 + 1], QPointF(2, -1)) << "a level without pixels lies one below the edge";
    EXPECT_EQ(curve[2 + 255], QPointF(510, 5));
    EXPECT_EQ(curve[258], QPointF(520, 5));
    EXPECT_EQ(curve[259], QPointF(520, -10));
}

TEST(HistogramOverlay, EachPointGetsTheMixOfTheChannelsAboveIt) {
    // One-pixel-wide masks of 4 rows; the gradient runs over a height of 4.
    const struct {
        int r, g, b; // mask coverage 0-255
        QRgb top;    // premultiplied colour of the top row
    } cases[] = {
        {0, 0, 0, qRgba(0, 0, 0, 0)},
        {255, 0, 0, qRgba(179, 0, 0, 191)},
        {255, 255, 0, qRgba(179, 179, 0, 191)},
        {0, 255, 255, qRgba(0, 179, 179, 191)},
        {255, 0, 255, qRgba(179, 0, 179, 191)},
        {255, 255, 255, qRgba(179, 179, 179, 191)},
        // An edge pixel, half covered by red, fully by green: half-strength green,
        // then half-strength yellow over it.
        {128, 255, 0, qRgba(90, 146, 0, 155)},
    };
    for (const auto& c : cases) {
        QImage masks[3];
        const int coverage[3] = {c.r, c.g, c.b};
        for (int i = 0; i < 3; ++i) {
            masks[i] = QImage(1, 4, QImage::Format_Alpha8);
            // Format_Alpha8 keeps only alpha, so fill stores the coverage in each of the four
            // rows.
            masks[i].fill(QColor(0, 0, 0, coverage[i]));
        }
        const QImage out = compositeOverlay(masks, 4);
        const QRgb top = out.pixel(0, 0);
        SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
        EXPECT_NEAR(qRed(top), qRed(c.top), 2);
        EXPECT_NEAR(qGreen(top), qGreen(c.top), 2);
        EXPECT_NEAR(qBlue(top), qBlue(c.top), 2);
        EXPECT_NEAR(qAlpha(top), qAlpha(c.top), 2);
        // Darker towards the bottom, by the gradient.
        EXPECT_LE(qRed(out.pixel(0, 3)), qRed(top));
    }
}

// ---- The view ----

constexpr int kWidth = 510; // level i lies at x = 2 i
constexpr int kHeight = 120;

// Sum of the three channels, 0 to 765, used to compare a pixel against the background.
int brightness(QRgb p) {
    return qRed(p) + qGreen(p) + qBlue(p);
}

// Gives the view counts through its "image" binding: a picture whose columns
// carry the wanted levels.
class HistogramViewTest : public ::testing::Test {
protected:
    HistogramView view;
    ImageSource source;

    void SetUp() override {
        // 510 wide, so level i lands at column 2i. Binding in SetUp means every test starts with
        // source feeding the view.
        view.resize(kWidth, kHeight);
        ASSERT_TRUE(view.bind(QStringLiteral("image"), &source, QStringLiteral("image")));
    }

    // A 1024-wide picture (measured as it is) of one row per pixel column:
    // column x has red, green and blue levels from the three functions.
    void feed(const std::function<int(int)>& red, const std::function<int(int)>& green,
              const std::function<int(int)>& blue) {
        // Row y is a level, so each nonzero level from a function appears in 1024 pixels. At 1024
        // wide, the picture is measured at its own size.
        QImage picture(1024, 256, QImage::Format_RGB32);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 1024; ++x)
                picture.setPixel(x, y, qRgb(red(y), green(y), blue(y)));
        // The spy exists before setImage so that the later countsChanged is not missed, and
        // exactly one emission must arrive.
        QSignalSpy taken(&view, &HistogramView::countsChanged);
        source.setImage(picture);
        ASSERT_TRUE(waitUntil([&] { return taken.count() == 1; }));
    }

    QRgb at(const QImage& image, int level, int heightFraction) {
        // Level l sits at column 2l, and heightFraction is a percentage up from the bottom: 50
        // gives row 120 - 60 = 60.
        return image.pixel(2 * level, kHeight - kHeight * heightFraction / 100);
    }
};

// A level function: `level` for rows in [first, last], 0 elsewhere.
std::function<int(int)> band(int first, int last) {
    // Rows outside the band give level 0, which the scale ignores, so only the band's levels shape
    // the curve.
    return [first, last](int row) { return row >= first && row <= last ? row : 0; };
}

TEST_F(HistogramViewTest, NewViewDrawsOnlyBackgroundGridAndBadge) {
    EXPECT_EQ(view.mode(), uint(kModeRgbOverlay));
    // Without any counts, only the background, the grid lines and the menu badge are drawn; the
    // snapshot is saved for inspection.
    const QImage image = grab(view);
    saveSnapshot(image, QStringLiteral("histogram-new"));
    const QRgb background = image.pixel(200, 60);
    EXPECT_NEAR(qRed(background), 16, 2);
    EXPECT_EQ(qRed(background), qBlue(background));
    // The bottom row and a point well inside the plot must be exactly background, so no curve is
    // drawn.
    for (const QPoint p : {QPoint(200, kHeight - 1), QPoint(1, kHeight - 1), QPoint(300, 100)})
        EXPECT_EQ(image.pixel(p), background) << p.x() << "," << p.y();
    // Quarter grid at x = 127.5 (straddling two columns) and 255.
    EXPECT_GT(brightness(image.pixel(255, 60)), brightness(background) + 30);
    // The badge's triangle, half-transparent white: layout (22, 7) of the badge.
    EXPECT_GT(brightness(image.pixel(27, 12)), brightness(background) + 150);
    EXPECT_EQ(image.pixel(60, 12), background);
}

TEST_F(HistogramViewTest, PictureOfOnlyBlackAndWhiteDrawsNoCurve) {
    // Half the rows are black and half white, so all counts lie at 0 and 255. The scale ignores
    // those, and no curve appears.
    feed([](int row) { return row < 128 ? 0 : 255; }, [](int row) { return row < 128 ? 0 : 255; },
         [](int row) { return row < 128 ? 0 : 255; });
    // 128 black rows of 1024 pixels each, so 128 x 1024 at level 0.
    EXPECT_EQ(view.counts().l[0], 128u * 1024u);
    const QImage image = grab(view);
    const QRgb background = image.pixel(200, 60);
    // Even the bottom row, where any curve would start, stays background.
    for (int x : {0, 2, 200, 508, 509})
        EXPECT_EQ(image.pixel(x, kHeight - 1), background) << x;
}

TEST_F(HistogramViewTest, OverlayGivesEachRegionTheMixOfItsChannels) {
    // R on the levels 1-100, G on 50-200, B on 150-254, all with equal counts.
    feed(band(1, 100), band(50, 200), band(150, 254));
    const QImage image = grab(view);
    saveSnapshot(image, QStringLiteral("histogram-overlay-bands"));
    // Samples a level halfway up, where a channel counts as present above 100.
    const auto expectMix = [&](int level, bool r, bool g, bool b) {
        const QRgb p = at(image, level, 50);
        SCOPED_TRACE(level);
        EXPECT_EQ(qRed(p) > 100, r) << qRed(p);
        EXPECT_EQ(qGreen(p) > 100, g) << qGreen(p);
        EXPECT_EQ(qBlue(p) > 100, b) << qBlue(p);
    };
    expectMix(25, true, false, false);  // red
    expectMix(75, true, true, false);   // yellow
    expectMix(125, false, true, false); // green
    expectMix(175, false, true, true);  // cyan
    expectMix(225, false, false, true); // blue
    // Brighter towards the top: the gradient runs by height.
    EXPECT_GT(qRed(at(image, 25, 90)), qRed(at(image, 25, 10)) + 40);
    // The peak of each band lies at H - 1: the top row stays background.
    EXPECT_LT(brightness(image.pixel(50, 0)), 60);
    EXPECT_GT(qRed(image.pixel(50, 2)), 150);
}

TEST_F(HistogramViewTest, OverlayMagentaAndWhiteRegions) {
    // R and B on 1-100 (magenta), G alone on 200-254 keeps the scale.
    feed(band(1, 100), band(200, 254), band(1, 100));
    // Every band level has 1024 pixels, so all curves reach the same height, and at level 50 only
    // red and blue lie under them.
    QImage image = grab(view);
    QRgb p = at(image, 50, 50);
    EXPECT_GT(qRed(p), 100);
    EXPECT_GT(qBlue(p), 100);
    EXPECT_LT(qGreen(p), 40);

    // All three channels share the same levels, so the mix must be grey, equal in each channel.
    feed(band(1, 254), band(1, 254), band(1, 254));
    image = grab(view);
    p = at(image, 128, 50);
    EXPECT_GT(qRed(p), 100);
    EXPECT_EQ(qRed(p), qGreen(p));
    EXPECT_EQ(qGreen(p), qBlue(p));
}

TEST_F(HistogramViewTest, SingleSeriesModesDrawTheirColourOnlyUnderTheirCurve) {
    feed(band(1, 100), band(50, 200), band(150, 254));
    const struct {
        int index; // position of the mode's item in the menu
        unsigned mode;
        int inside;  // a level under the mode's curve
        int outside; // a level above it
        bool r, g, b;
    } cases[] = {
        {2, kModeRed, 25, 175, true, false, false},  {3, kModeGreen, 125, 25, false, true, false},
        {4, kModeBlue, 225, 25, false, false, true}, {0, kModeLuminance, 0, 0, true, true, true},
        {1, kModeRgbSum, 0, 0, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Modes are chosen through the menu, and the index is the item's position in it.
        view.menu()->actions()[c.index]->trigger();
        EXPECT_EQ(view.mode(), c.mode);
        const QImage image = grab(view);
        saveSnapshot(image, QStringLiteral("histogram-mode-%1").arg(c.mode));
        // Luminance and RGB sum draw grey. One grey pixel bright enough in row 1 shows that the
        // peak reached H - 1.
        if (c.mode == kModeLuminance || c.mode == kModeRgbSum) {
            // Grey, and its highest point among the levels 1-254 at H - 1.
            bool sawGrey = false;
            for (int x = 4; x < kWidth - 4 && !sawGrey; ++x) {
                const QRgb top = image.pixel(x, 1);
                sawGrey = qRed(top) > 80 && qRed(top) == qGreen(top) && qGreen(top) == qBlue(top);
            }
            EXPECT_TRUE(sawGrey) << "peak reaches the row below the top";
            continue;
        }
        const QRgb in = at(image, c.inside, 50);
        EXPECT_EQ(qRed(in) > 100, c.r);
        EXPECT_EQ(qGreen(in) > 100, c.g);
        EXPECT_EQ(qBlue(in) > 100, c.b);
        // Above the mode's own curve only background remains, because the other channels are not
        // drawn.
        EXPECT_LT(brightness(at(image, c.outside, 50)), 60);
    }
}

TEST_F(HistogramViewTest, ModeItemsMoveTheCheckMark) {
    const QList<QAction*> items = view.menu()->actions();
    ASSERT_EQ(items.size(), 6);
    for (int i = 0; i < 6; ++i) {
        // Items carry modes 1 to 6 in menu order, and the last, RGB overlay, starts checked.
        EXPECT_EQ(items[i]->data().toUInt(), uint(i + 1));
        EXPECT_EQ(items[i]->isChecked(), i == 5);
    }
    items[5]->trigger(); // the shown mode: nothing changes
    EXPECT_EQ(view.mode(), 6u);
    EXPECT_TRUE(items[5]->isChecked());

    items[2]->trigger();
    EXPECT_EQ(view.mode(), 3u);
    EXPECT_TRUE(items[2]->isChecked());
    EXPECT_FALSE(items[5]->isChecked());
    // Exactly one item stays checked after the switch.
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](QAction* a) { return a->isChecked(); }),
              1);
}

TEST_F(HistogramViewTest, BadgeClickOpensTheMenuAndARightClickNothing) {
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // A right click on the badge and a left click away from it must both leave the menu closed.
    // Only a left click on the badge opens it, and that happens later, hence the wait.
    QTest::mouseClick(&view, Qt::RightButton, {}, QPoint(15, 12));
    EXPECT_FALSE(view.menu()->isVisible());
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(200, 60));
    EXPECT_FALSE(view.menu()->isVisible());
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(15, 12));
    EXPECT_TRUE(waitUntil([&] { return view.menu()->isVisible(); }));
    view.menu()->close();
}

TEST_F(HistogramViewTest, FilesAreMeasuredOnlyWhenTheyExist) {
    QTemporaryDir dir;
    QSignalSpy taken(&view, &HistogramView::countsChanged);
    // Empty URL, remote URL, missing file and undecodable file: none of them may produce counts,
    // even after all work has settled.
    view.setImageWithURL(QUrl());
    view.setImageWithURL(QUrl(QStringLiteral("https://example.com/a.jpg")));
    view.setImageWithURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.jpg"))));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("bad.jpg")), "not a picture"));
    view.setImageWithURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("bad.jpg"))));
    ASSERT_TRUE(settle());
    EXPECT_EQ(taken.count(), 0);

    // A picture from the simulated camera.
    const simcamera::Exposure exposure{{1, 125}, {8, 1}, 200, 35.0, "D200"};
    const std::vector<uint8_t> jpeg = simcamera::renderJpeg(1600, 1064, exposure, 90);
    const QString path = dir.filePath(QStringLiteral("shot.jpg"));
    ASSERT_TRUE(writeFile(
        path, QByteArray(reinterpret_cast<const char*>(jpeg.data()), qsizetype(jpeg.size()))));
    view.setImageWithURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(waitUntil([&] { return taken.count() == 1; }));
    // 1600 x 1064 is measured at 1024 x (1064 x 1024 / 1600) = 1024 x 681.
    EXPECT_EQ(total(view.counts().l), 1024u * 681u);
    saveSnapshot(grab(view), QStringLiteral("histogram-camera-jpeg"));
}

TEST_F(HistogramViewTest, LateResultOfAnOlderPictureDoesNotReplaceANewerOne) {
    QTemporaryDir dir;
    QImage large(6000, 4000, QImage::Format_RGB32);
    large.fill(qRgb(30, 30, 30));
    const QString path = dir.filePath(QStringLiteral("large.jpg"));
    ASSERT_TRUE(writeFile(path, jpegBytes(large)));

    for (int round = 0; round < 3; ++round) {
        // Each round starts the slow file measurement and then a quick image. The file's result
        // comes last but must be dropped, because the image is newer.
        view.setImageWithURL(QUrl::fromLocalFile(path)); // slow: a 24-megapixel decode
        QImage small(8, 8, QImage::Format_RGB32);
        small.fill(qRgb(200, 200, 200));
        source.setImage(small); // quick
        ASSERT_TRUE(settle());
        // The 8 x 8 image is measured enlarged to 1024 x 1024, all at red level 200.
        EXPECT_EQ(view.counts().r[200], 1024u * 1024u) << "round " << round;
    }
}

TEST_F(HistogramViewTest, ImageBindingStartsNothingAtOnceAndStopsWhenUnbound) {
    QSignalSpy taken(&view, &HistogramView::countsChanged);
    ImageSource other;
    other.setImage(QImage(4, 4, QImage::Format_RGB32));
    // Binding image again moves it from source to other, and a name other than image is refused.
    ASSERT_TRUE(view.bind(QStringLiteral("image"), &other, QStringLiteral("image")));
    EXPECT_FALSE(view.bind(QStringLiteral("picture"), &other, QStringLiteral("image")));
    ASSERT_TRUE(settle());
    // Binding alone measures nothing, even though other already holds an image.
    EXPECT_EQ(taken.count(), 0);

    source.setImage(QImage(4, 4, QImage::Format_RGB32)); // the first binding was replaced
    ASSERT_TRUE(settle());
    EXPECT_EQ(taken.count(), 0);

    view.unbind(QStringLiteral("image"));
    // After unbind the record is gone, and later changes of other are ignored.
    EXPECT_EQ(view.bindingInfo().record(QStringLiteral("image")), nullptr);
    other.setImage(QImage(4, 4, QImage::Format_RGB32));
    ASSERT_TRUE(settle());
    EXPECT_EQ(taken.count(), 0);
}

TEST_F(HistogramViewTest, ObjectWithoutAnImagePropertyIsMeasuredThroughTheBoundProperty) {
    PictureSource pictures;
    // The bound property need not be called image, because the view reads whichever property was
    // bound.
    ASSERT_TRUE(view.bind(QStringLiteral("image"), &pictures, QStringLiteral("picture")));
    QSignalSpy taken(&view, &HistogramView::countsChanged);
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(qRgb(0, 99, 0));
    pictures.setPicture(picture);
    ASSERT_TRUE(waitUntil([&] { return taken.count() == 1; }));
    // The 16 x 16 picture is measured at 1024 x 1024, all at green level 99.
    EXPECT_EQ(view.counts().g[99], 1024u * 1024u);
}

} // namespace
