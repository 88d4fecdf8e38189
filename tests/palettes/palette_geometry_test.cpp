// Where palettes stand, as pure functions over screen rectangles (y down).
#include "palettes/palette_geometry.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds PrintTo through the namespace of the printed type. These Qt types are global,
// so the functions must stay outside the unnamed namespace below; without them a failure would
// show raw bytes instead of coordinates.
inline void PrintTo(const QPointF &p, std::ostream *os) { *os << '(' << p.x() << ", " << p.y() << ')'; }
inline void PrintTo(const QRectF &r, std::ostream *os) {
    *os << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}

using namespace TRVPaletteGeometry;

namespace {

// Two screens side by side, less a 25 px top bar on the first.
const QRectF left(0, 25, 1440, 875);
// Starts at x 1440, exactly where the first screen ends. The tops and bottoms differ, 0 and 800
// here against 25 and 900 there, so a result shows which screen was used.
const QRectF right(1440, 0, 1280, 800);

} // namespace

TEST(PaletteGeometry, aNewPaletteTakesTheFirstFreePlaceAlongItsSideThenTheOther_clearOfTheToolbar) {
    const QRectF area(0, 0, 1440, 1200);
    const QSizeF size(200, 320);
    const QRectF toolbar(0, 20, 1440, 50);
    struct Case {
        const char *title;
        TRVPaletteSide side;
        QList<QRectF> taken;
        QList<QRectF> keepClear;
        QPointF place;
    };
    // Palettes keep 12 px from the edges and from each other. On the right x is 1440 - 200 - 12 =
    // 1228, and below a first palette y is 12 + 320 + 12 = 344. The wide one ends at 512, which
    // gives 524. The short gap would need 124 to 444 but ends at 300, so the place is 620 + 12 =
    // 632. The toolbar ends at 70, which gives 82. The next column inward is 1228 - 200 - 12 =
    // 1016.
    const QList<Case> cases{
        {"an empty right side", TRVPaletteSide::right, {}, {}, {1228, 12}},
        {"an empty left side, the screen's own top counts", TRVPaletteSide::left, {}, {}, {12, 12}},
        {"below the one on top", TRVPaletteSide::right, {{1228, 12, 200, 320}}, {}, {1228, 344}},
        {"third of a column", TRVPaletteSide::right, {{1228, 12, 200, 320}, {1228, 344, 200, 320}}, {}, {1228, 676}},
        {"a wider one above pushes it down as far as its bottom",
         TRVPaletteSide::right, {{1100, 12, 330, 500}}, {}, {1228, 524}},
        {"a gap too short for it is skipped",
         TRVPaletteSide::right, {{1228, 12, 200, 100}, {1228, 300, 200, 320}}, {}, {1228, 632}},
        {"the main window's toolbar stays clear", TRVPaletteSide::right, {}, {toolbar}, {1228, 82}},
        {"a full side sends it to the other",
         TRVPaletteSide::right, {{1228, 12, 200, 1180}}, {toolbar}, {12, 82}},
        {"both edges full: the column beside its own edge",
         TRVPaletteSide::right, {{1228, 12, 200, 1180}, {12, 12, 200, 1180}}, {toolbar}, {1016, 82}},
        {"a toolbar off this screen is no obstacle", TRVPaletteSide::left, {}, {{2000, 0, 500, 50}}, {12, 12}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(findPlace(area, size, c.side, c.taken, c.keepClear), c.place);
    }
}

TEST(PaletteGeometry, withEveryColumnFullTheyCascade_eachTitleInSight_andAllOnTheScreen) {
    // A short screen: one palette per column, the rest cascade below the toolbar.
    const QRectF area(0, 25, 1280, 775);
    // The toolbar ends at 85, so the first free top is 97. A palette 420 high then ends at 517,
    // and a second below it would reach 949, past the area's bottom at 800. Hence one palette per
    // column.
    const QRectF toolbar(0, 45, 1280, 40);
    QList<QRectF> taken;
    for (int n = 0; n < 14; ++n) {
        // The widths go round 180, 200 and 220, so columns do not line up by accident. Every
        // fourth palette, starting with the first, asks for the left side.
        const QSizeF size(180 + 20 * (n % 3), 420);
        const TRVPaletteSide side = n % 4 == 0 ? TRVPaletteSide::left : TRVPaletteSide::right;
        const QRectF frame(findPlace(area, size, side, taken, {toolbar}), size);
        SCOPED_TRACE(n);
        EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y();
        EXPECT_GE(frame.top(), toolbar.bottom() + 12) << "there is room below the toolbar";
        for (const QRectF &other : std::as_const(taken)) {
            if (other.intersects(frame)) {
                // A palette may cover an earlier one only if it starts at least 26 px below that
                // one's top, which leaves a strip of its title visible.
                EXPECT_GE(frame.top(), other.top() + 26) << "over the title of " << other.x() << "," << other.y();
            }
        }
        // Each frame becomes an obstacle for the next, so every place depends on all those before
        // it.
        taken.append(frame);
    }
    // The first of each side stand at the edge; the next on the right in the
    // column beside it, not over it.
    EXPECT_EQ(taken[0].topLeft(), QPointF(12, 97));
    EXPECT_EQ(taken[1].topLeft(), QPointF(1280 - 200 - 12, 97));
    // A column inward is counted in the palette's own width plus the 12 px gap, 220 + 12 = 232,
    // not in the width of its neighbour. It therefore stands at 816 and ends at 1036, 32 px short
    // of the one at 1068.
    EXPECT_EQ(taken[2].topLeft(), QPointF(1280 - 220 - 12 - 232, 97));
    // While the screen has columns free, none covers another.
    for (int n = 0; n < 5; ++n)
        for (int m = 0; m < n; ++m) EXPECT_FALSE(taken[n].intersects(taken[m])) << n << " over " << m;
    // Taller than the room below the toolbar, with no place at all: the top of its side.
    const QSizeF tall(200, 740);
    // 97 + 740 = 837 does not fit above 800, and the taken block leaves only 100 px on either
    // side. With no place left, the toolbar and the overlap are both disregarded and the result is
    // the top of the side, 25 + 12 = 37.
    EXPECT_EQ(findPlace(area, tall, TRVPaletteSide::left, {{100, 25, 1080, 775}}, {toolbar}), QPointF(12, 37));
}

TEST(PaletteGeometry, theBestScreenShowsTheLargerPart_equalPartsGoToTheEarlierScreen_noneToTheFallback) {
    const QList<QRectF> screens{left, right};
    const std::optional<QRectF> main = left;
    // The screens meet at x 1440. A palette from 1400 to 1600 has 40 px on the left screen and 160
    // on the right; one from 1340 to 1540 has 100 on each, so the earlier screen in the list wins.
    // The fallback serves only when no screen shows any part.
    const struct {
        const char *what;
        QRectF rect;
        std::optional<QRectF> fallback;
        std::optional<QRectF> expected;
    } rows[] = {
        {"mostly right", QRectF(1400, 100, 200, 300), main, right},
        {"mostly left", QRectF(1300, 100, 200, 300), main, left},
        {"equal parts", QRectF(1340, 100, 200, 300), main, left},
        {"beyond every screen", QRectF(5000, 100, 200, 300), main, left},
        {"beyond, no fallback", QRectF(5000, 100, 200, 300), std::nullopt, std::nullopt},
        {"a line touching only", QRectF(1440, 100, 0, 300), right, right},
    };
    for (const auto &row : rows) EXPECT_EQ(bestVisibleFrame(row.rect, screens, row.fallback), row.expected) << row.what;
    EXPECT_EQ(bestVisibleFrame(QRectF(10, 10, 50, 50), {}, std::nullopt), std::nullopt);
}

TEST(PaletteGeometry, aDraggedPaletteHangsAtMost16PastTheSidesAndBottom_butNeverAboveTheTop) {
    const QList<QRectF> screens{left, right};
    // The bottom limit is 900 + 16 - 400 = 516 and the right one 2720 + 16 - 300 = 2436. If a
    // frame is too tall to satisfy both the top and the bottom, the top wins, which keeps the
    // title reachable. At -16.4 the correction would be 0.4 px, under the one pixel needed to move
    // anything.
    const struct {
        const char *what;
        QRectF frame;
        std::optional<QPointF> expected;
    } rows[] = {
        {"30 past the left edge", QRectF(-30, 200, 300, 400), QPointF(-16, 200)},
        {"above the top", QRectF(100, -60, 300, 400), QPointF(100, 25)},
        {"30 below the bottom", QRectF(100, 530, 300, 400), QPointF(100, 516)},
        {"30 past the right edge", QRectF(2720 - 270, 200, 300, 400), QPointF(2720 - 300 + 16, 200)},
        {"taller than the screen", QRectF(100, 300, 300, 1000), QPointF(100, 25)},
        {"beyond every screen, onto the main one", QRectF(6000, 200, 300, 400), QPointF(1440 - 300 + 16, 200)},
        {"inside: left alone", QRectF(100, 200, 300, 400), std::nullopt},
        {"under a pixel: left alone", QRectF(-16.4, 200, 300, 400), std::nullopt},
    };
    for (const auto &row : rows) EXPECT_EQ(clampAfterDrag(row.frame, screens, left), row.expected) << row.what;
    // No result means "leave the frame alone", also when there is neither a screen nor a fallback
    // to measure against.
    EXPECT_EQ(clampAfterDrag(QRectF(0, 0, 10, 10), {}, std::nullopt), std::nullopt);
}

TEST(PaletteGeometry, keptPalettesStay8Inside_andTooLargeOnesKeepTheirTopLeftOnTheArea) {
    const QList<QRectF> screens{left};
    // This frame begins beyond the only screen, so the fallback area applies, and its right edge
    // is brought to 1440 - 8.
    EXPECT_EQ(keepOnScreen(QRectF(1500, 100, 300, 400), screens, left), QPointF(1440 - 8 - 300, 100));
    // Holding the bottom 8 px inside would put the top at 900 - 8 - 1400 = -508. The top limit of
    // 25 + 8 = 33 takes precedence.
    EXPECT_EQ(keepOnScreen(QRectF(100, 100, 300, 1400), screens, left), QPointF(100, 33));
    EXPECT_EQ(keepOnScreen(QRectF(100, 100, 2000, 400), screens, left), QPointF(8, 100));
    EXPECT_EQ(keepOnScreen(QRectF(100, 100, 300, 400), screens, left), std::nullopt);
    EXPECT_EQ(keepOnScreen(QRectF(100, 100, 300, 400), {}, std::nullopt), std::nullopt);
}

TEST(PaletteGeometry, savedFramesAreReadOnlyWhenBothSidesAreOver10) {
    // The limit is strict: 11 is accepted and 10 is not. Blanks after the commas are allowed,
    // while braces, a missing number or letters give no frame.
    const struct {
        const char *text;
        std::optional<QRectF> expected;
    } rows[] = {
        {"100,100,300,500", QRectF(100, 100, 300, 500)},
        {"-40, 25, 11, 11", QRectF(-40, 25, 11, 11)},
        {"100,100,10,500", std::nullopt},
        {"100,100,300,10", std::nullopt},
        {"{{100, 100}, {300, 500}}", std::nullopt},
        {"100,100,300", std::nullopt},
        {"a,b,c,d", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &row : rows) EXPECT_EQ(parseFrame(QString::fromLatin1(row.text)), row.expected) << row.text;
    // Text holds whole numbers only, so a fraction such as the .4 here is lost when a frame is
    // stored.
    EXPECT_EQ(frameText(QRectF(-16, 25, 300.4, 500)), QStringLiteral("-16,25,300,500"));
}

TEST(PaletteGeometry, fittingTakesTheContentsWidthAndKeepsAResizablePalettesHeightWithinItsLimits) {
    // The width is the hint's plus 16, for example 340 + 16 = 356. A resizable palette keeps its
    // own height within 280 to 1400, so 2000 becomes 1400 and 200 becomes 280. "Foo" is not
    // resizable: it takes the hint's height of 140 as it is and gets no limits.
    const struct {
        const char *name;
        QSizeF frame;
        QSizeF hint;
        QSizeF size;
        bool limits;
    } rows[] = {
        {"DOM", QSizeF(300, 500), QSizeF(340, 380), QSizeF(356, 500), true},
        {"DOM", QSizeF(300, 2000), QSizeF(340, 380), QSizeF(356, 1400), true},
        {"Log", QSizeF(300, 200), QSizeF(340, 380), QSizeF(356, 280), true},
        {"Feedback", QSizeF(64, 320), QSizeF(300, 450), QSizeF(316, 320), true},
        {"Foo", QSizeF(64, 320), QSizeF(200, 140), QSizeF(216, 140), false},
    };
    for (const auto &row : rows) {
        const auto fit = fitToContent(QString::fromLatin1(row.name), row.frame, row.hint);
        ASSERT_TRUE(fit) << row.name;
        EXPECT_EQ(fit->size, row.size) << row.name;
        EXPECT_TRUE(fit->resize) << row.name;
        EXPECT_EQ(fit->limits, row.limits) << row.name;
        if (row.limits) {
            EXPECT_EQ(fit->minimum, QSizeF(row.size.width(), 280)) << row.name;
            // The upper limit for later resizing is 4000, well above the 1400 that fitting itself
            // allows, so a palette can be dragged taller than a fit would make it.
            EXPECT_EQ(fit->maximum, QSizeF(row.size.width(), 4000)) << row.name;
        }
    }
    // The wanted width is 356 and the frame has 357. One pixel is not enough to resize for.
    EXPECT_FALSE(fitToContent("DOM", QSizeF(357, 501), QSizeF(340, 380))->resize);
    // A hint this narrow, or as low as the 24 px in the next check, is refused altogether, and the
    // caller gets no fit to apply.
    EXPECT_EQ(fitToContent("DOM", QSizeF(300, 500), QSizeF(44, 380)), std::nullopt);
    EXPECT_EQ(fitToContent("DOM", QSizeF(300, 500), QSizeF(340, 24)), std::nullopt);
}

TEST(PaletteGeometry, namesSidesAndResizing) {
    // The fixed count also keeps the loop below from passing over an empty list.
    EXPECT_EQ(paletteNames().size(), 10);
    for (const QString &name : paletteNames()) {
        EXPECT_TRUE(isResizable(name)) << name.toStdString();
        const bool onLeft = name == "Feedback" || name == "DOM" || name == "Snippets";
        EXPECT_EQ(defaultSide(name), onLeft ? TRVPaletteSide::left : TRVPaletteSide::right) << name.toStdString();
    }
    // An unknown name is no error: it counts as not resizable and goes to the right side.
    EXPECT_FALSE(isResizable("Foo"));
    EXPECT_EQ(defaultSide("Foo"), TRVPaletteSide::right);
    EXPECT_EQ(displayName("Links"), "Projects");
    EXPECT_EQ(displayName("DOM"), "DOM");
}

TEST(PaletteGeometry, storedFramesSurviveARoundTrip_andHostileTextNeverBecomesATinyFrame) {
    // A fixed seed gives the same sequence in every run, so a failure can be repeated.
    QRandomGenerator random(6201);
    for (int i = 0; i < 2000; ++i) {
        // The upper bound of bounded is exclusive, so sides run from 11 to 4000, just above the
        // size that parseFrame refuses. Whole numbers make the exact comparison valid.
        const QRectF frame(random.bounded(-5000, 5000), random.bounded(-5000, 5000), random.bounded(11, 4001),
                           random.bounded(11, 4001));
        ASSERT_EQ(parseFrame(frameText(frame)), frame) << frameText(frame).toStdString();
    }
    // Mixes digits and separators with bytes that are not valid UTF-8, so that some texts come
    // close to a frame and others are plain rubbish.
    const QByteArray alphabet = QByteArrayLiteral("0123456789,-+ .{}xe\xff\x80\t");
    for (int i = 0; i < 5000; ++i) {
        QByteArray bytes;
        for (int n = random.bounded(0, 24); n > 0; --n) bytes.append(alphabet.at(random.bounded(alphabet.size())));
        const std::optional<QRectF> frame = parseFrame(QString::fromUtf8(bytes));
        // Being refused is a fine outcome for random text; only a frame that was accepted has to
        // keep both sides above 10.
        if (frame) {
            EXPECT_GT(frame->width(), 10) << bytes.toHex().toStdString();
            EXPECT_GT(frame->height(), 10) << bytes.toHex().toStdString();
        }
    }
}

TEST(PaletteGeometry, theGripKeepsTheTopAndResizesBetween280AndTheScreensFloor) {
    // A palette at 100,100, 300 × 500 on the left screen (bottom at 900).
    const QRectF frame(100, 100, 300, 500);
    // Pressed 5 px above the bottom edge.
    const GripPress press = gripPress(frame, 595);
    EXPECT_EQ(press.fixedTop, 100);
    // The offset is the mouse minus the bottom edge, 595 - 600 = -5. Each drag subtracts it again,
    // so the edge does not jump to the pointer: at 695 the bottom is 700 and the height 600.
    EXPECT_EQ(press.grabOffsetToBottom, -5);
    const struct {
        const char *what;
        qreal mouseY;
        std::optional<QRectF> area;
        std::optional<qreal> height; // none: the frame is left alone
    } rows[] = {
        {"dragged 100 down", 695, left, 600},
        {"dragged far up stops at 280", -2000, left, 280},
        {"dragged below the screen stops 8 above its bottom", 5000, left, 900 - 8 - 100},
        {"off every screen it grows to 4000", 9000, std::nullopt, 4000},
        {"off every screen it still keeps 280", -9000, std::nullopt, 280},
        {"a change of 0.4 px sets nothing", 595.4, left, std::nullopt},
        {"a change of 1 px does", 596, left, 501},
    };
    for (const auto &row : rows) {
        const std::optional<QRectF> resized = gripDrag(frame, press, row.mouseY, row.area);
        ASSERT_EQ(resized.has_value(), row.height.has_value()) << row.what;
        // These rows expect the frame to be left alone, so there is nothing to dereference.
        if (!resized) continue;
        EXPECT_EQ(resized->topLeft(), frame.topLeft()) << row.what;
        EXPECT_EQ(resized->width(), frame.width()) << row.what;
        EXPECT_EQ(resized->height(), *row.height) << row.what;
    }
    // A palette whose top is already near the floor still gets its 280.
    const QRectF low(100, 800, 300, 300);
    // The floor at 892 would leave only 92 px below the top at 800. The minimum wins, and the
    // palette reaches down to 1080, past the screen.
    EXPECT_EQ(gripDrag(low, gripPress(low, 1095), 2000, left)->height(), 280);
}
