// The floating image preview: the card as drawn (offscreen, grabbed), and the
// window's owners, fade, placement and right-click on the two screens of the
// fixture, with the waits on a clock the test moves.
#include "app/palettes/image_preview_card_view.h"
#include "app/palettes/image_preview_window.h"
#include "support/async_helpers.h"
#include "support/manual_clock.h"
#include "tree/image_thumbnail.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The size reaches the card's detail line, where 12000 reads as 12 KB. The name also makes up the
// path under /site/.
RemoteFile previewFile(qint64 size, const QString &name = "photo.png") {
    return RemoteFile{name, "/site/" + name, false, size, std::nullopt};
}

QImage solidImage(int w, int h, QColor colour = QColor(200, 0, 0)) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A thumbnail of a picture of that size, as the tree and the editor make it.
QImage thumbnailOf(int width, int height) {
    // makeImageThumbnail reads a file, so the picture goes through the temporary directory. The
    // size in the name keeps pictures of different sizes apart.
    const QString path = QDir::temp().filePath(QStringLiteral("preview-%1x%2.png").arg(width).arg(height));
    solidImage(width, height).save(path);
    const std::optional<QImage> thumbnail = makeImageThumbnail(path, 128);
    QFile::remove(path);
    // A failed thumbnail becomes a null image, whose width is 0. The detail text then lacks the
    // picture's size and the caller's comparison fails.
    return thumbnail.value_or(QImage());
}

// grab() draws the widget even while it is hidden. Converting to one format lets the tests read
// plain QRgb values and compare whole images.
QImage grabCard(ImagePreviewCardView &view) { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); }

bool isRed(QRgb pixel) { return qRed(pixel) > 180 && qGreen(pixel) < 40 && qBlue(pixel) < 40; }
// White or the checkerboard's grey.
bool isChecker(QRgb pixel) {
    // Equal channels mean a neutral colour, 230 or more a light one. The symbol's warm tint fails
    // the first part, a dark grey the second.
    return qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel) && qRed(pixel) >= 230;
}

// The window presents its card in a later turn of the event loop, so this goes between show() and
// a check that needs it visible.
void nextTurn() { QCoreApplication::processEvents(); }

} // namespace

TEST(ImagePreviewCardTest, detailText) {
    struct Case {
        const char *title;
        ImagePreviewCard card;
        QString detail;
    };
    // The rows fix the precedence: a reason beats an image and loading, and loading beats the
    // measurements. A width or size of 0 drops out together with the separator, and a dash remains
    // when both are missing. Sizes count in thousands: 12000 bytes give 12 KB, where 1024 would
    // give 11.7.
    const std::vector<Case> cases{
        {"a reason beats loading", {previewFile(10), std::nullopt, true, QString("Too large to preview")}, "Too large to preview"},
        {"an image and a reason give the reason", {previewFile(10), solidImage(4, 4), false, QString("Preview unavailable")}, "Preview unavailable"},
        {"loading", {previewFile(10), std::nullopt, true, std::nullopt}, "Loading…"},
        {"width 0 and size 0", {previewFile(0), QImage(), false, std::nullopt}, "—"},
        {"640×480 with size 0", {previewFile(0), QImage(640, 480, QImage::Format_RGB32), false, std::nullopt}, "640×480"},
        {"size only", {previewFile(12000), std::nullopt, false, std::nullopt}, "12 KB"},
        {"both", {previewFile(2300000), QImage(16, 8, QImage::Format_RGB32), false, std::nullopt}, "16×8 · 2.3 MB"},
        {"a thumbnail tells the whole picture's size", {previewFile(12000), thumbnailOf(640, 480), false, std::nullopt}, "640×480 · 12 KB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.card.detailText(), c.detail);
    }
}

TEST(ImagePreviewCardTest, aWideImageIsFittedAndCentredWithTheCheckerboardAboveAndBelow) {
    ImagePreviewCardView view;
    // Fitting 1000 × 500 into 128 × 128 scales by 0.128. That gives 128 × 64 and leaves (128 - 64)
    // / 2 = 32 rows above and below.
    view.setCard({previewFile(1000), solidImage(1000, 500), false, std::nullopt});
    const QImage shot = grabCard(view);
    const QRect well = view.wellRect();
    ASSERT_EQ(well.size(), QSize(128, 128));
    const int x = well.center().x();
    // 128 × 64, rows 32 to 95 of the well.
    EXPECT_TRUE(isChecker(shot.pixel(x, well.top() + 20)));
    // Rows 30 and 33 bracket the upper edge at 32, rows 94 and 97 the lower one after 95. The
    // slack keeps smoothing at the edges out of the result.
    EXPECT_TRUE(isChecker(shot.pixel(x, well.top() + 30)));
    EXPECT_TRUE(isRed(shot.pixel(x, well.top() + 33)));
    EXPECT_TRUE(isRed(shot.pixel(x, well.top() + 94)));
    EXPECT_TRUE(isChecker(shot.pixel(x, well.top() + 97)));
    EXPECT_TRUE(isChecker(shot.pixel(x, well.top() + 110)));
    EXPECT_TRUE(isRed(shot.pixel(well.left() + 2, well.top() + 64))) << "the picture spans the well's width";
    EXPECT_TRUE(isRed(shot.pixel(well.left() + 125, well.top() + 64)));
}

TEST(ImagePreviewCardTest, aSmallImageFillsTheWell) {
    ImagePreviewCardView view;
    // At its own size, 16 × 16 centred in the well would cover about 56 to 71. Points 8 pixels in
    // from the corners are red only if the image is scaled up.
    view.setCard({previewFile(100), solidImage(16, 16), false, std::nullopt});
    const QImage shot = grabCard(view);
    const QRect well = view.wellRect();
    for (const QPoint &p : {QPoint(well.left() + 8, well.top() + 8), QPoint(well.right() - 8, well.bottom() - 8),
                            well.center(), QPoint(well.left() + 8, well.bottom() - 8)})
        EXPECT_TRUE(isRed(shot.pixel(p))) << p.x() << "," << p.y();
}

TEST(ImagePreviewCardTest, whileLoadingTheSpinnerTurns) {
    ImagePreviewCardView view;
    view.setCard({previewFile(100), std::nullopt, true, std::nullopt});
    EXPECT_FALSE(view.isSpinning()) << "not while hidden";
    // The loading card was set while the view was hidden, so it is being shown that starts the
    // spinner.
    view.show();
    ASSERT_TRUE(view.isSpinning());
    const QRect well = view.wellRect();
    const QImage first = grabCard(view).copy(well);
    EXPECT_TRUE(waitUntil([&] { return grabCard(view).copy(well) != first; }, 10000)) << "the drawn spinner moves";
    view.setCard({previewFile(100), solidImage(8, 8), false, std::nullopt});
    EXPECT_FALSE(view.isSpinning()) << "the image is in";
}

TEST(ImagePreviewCardTest, withoutAnImageThePhotoSymbolShowsInTheDetailColour) {
    ImagePreviewCardView view;
    view.setCard({previewFile(100), std::nullopt, false, std::nullopt});
    const QImage shot = grabCard(view);
    // center() rounds down to column and row 63 of the well; 11 pixels to either side make the 23
    // × 23 square.
    const QRect symbol(view.wellRect().center() - QPoint(11, 11), QSize(23, 23));
    int tinted = 0, other = 0;
    for (int y = symbol.top(); y <= symbol.bottom(); ++y)
        for (int x = symbol.left(); x <= symbol.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            if (isChecker(p)) continue;
            // The tint is 152/147/140, red 12 above blue. Mixing it with white or neutral grey
            // keeps the order of the channels and can only shrink that distance; the limit of 13
            // below adds one for rounding.
            if (p == qRgb(0x98, 0x93, 0x8C)) ++tinted;
            // Edge pixels blend the tint with the checkerboard: never another hue.
            else if (!(qRed(p) >= qGreen(p) && qGreen(p) >= qBlue(p) && qRed(p) - qBlue(p) <= 13)) ++other;
        }
    EXPECT_GT(tinted, 10);
    EXPECT_EQ(other, 0);
}

TEST(ImagePreviewCardTest, aDarkApplicationPaletteDrawsTheSameCard) {
    ImagePreviewCardView view;
    view.setCard({previewFile(12000), solidImage(40, 30), false, std::nullopt});
    // The palette belongs to the whole application, so it is saved here and put back before the
    // comparison. Later tests start from the usual colours whatever the result.
    const QPalette saved = QApplication::palette();
    const QImage light = grabCard(view);
    QPalette dark = saved;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) dark.setColor(role, QColor(30, 30, 32));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) dark.setColor(role, QColor(235, 235, 235));
    QApplication::setPalette(dark);
    const QImage darkShot = grabCard(view);
    QApplication::setPalette(saved);
    EXPECT_EQ(light, darkShot);
}

TEST(ImagePreviewCardTest, aLongNameKeepsItsStartAndEnd) {
    ImagePreviewCardView view;
    const QString name = QString("holiday-start-") + QString(35, 'x') + QString("-end-final.png");
    ASSERT_EQ(name.size(), 63);
    view.setCard({previewFile(100, name), std::nullopt, false, std::nullopt});
    const QString shown = view.displayedTitle();
    EXPECT_LT(shown.size(), name.size());
    EXPECT_TRUE(shown.startsWith("holiday")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("final.png")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_LE(view.fittingSize().width(), ImagePreviewCardView::labelWidth + 2 * 10);
}

// The shared window on a clock the test moves, and the system clock back after.
class ImagePreviewWindowTest : public ::testing::Test {
protected:
    // The window is one shared object, so a card left by an earlier test is hidden before the
    // clock is swapped. The pointer starts on the first screen, as the second begins at x 1440.
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the two-screen fixture was not read";
        window().hide();
        window().setClock(clock);
        QCursor::setPos(200, 300);
    }
    void TearDown() override {
        window().hide();
        window().setClock(TRVClock::system());
    }
    static ImagePreviewWindow &window() { return ImagePreviewWindow::shared(); }
    static ImagePreviewCard card(qint64 size = 1) { return {previewFile(size), std::nullopt, false, std::nullopt}; }
    // Moves the clock and lets the woken work run.
    void advance(std::chrono::milliseconds step) {
        clock->advance(step);
        // Advancing the clock wakes the waits that are due, and their posted work runs here. A
        // failed ASSERT leaves just this helper; the calling test goes on.
        ASSERT_TRUE(runPostedWork());
    }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(ImagePreviewWindowTest, theLatestOwnerWinsAndOnlyItCanHideIt) {
    // The ids are tokens: the window remembers the latest one and ignores a hide() that carries
    // another.
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    window().show(card(1), a);
    window().show(card(2), b); // before A's present ran
    nextTurn();
    EXPECT_EQ(window().owner(), b);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().card()->file.size, 2);
    EXPECT_EQ(clock->sleeping(), 1) << "one wait, B's";
    window().hide(a);
    EXPECT_TRUE(window().isVisible()) << "no longer A's";
    window().hide(b);
    EXPECT_FALSE(window().isVisible());
    EXPECT_FALSE(window().owner());

    window().show(card(1), a);
    window().hide(a); // before the present
    nextTurn();
    EXPECT_FALSE(window().isVisible());
}

TEST_F(ImagePreviewWindowTest, itFadesTwoSecondsAfterThePresentOverAQuarterSecond) {
    const QUuid a = QUuid::createUuid();
    window().show(card(), a);
    nextTurn();
    ASSERT_TRUE(window().isVisible());
    // 1999 ms and then 1 ms pin the display time to exactly two seconds.
    advance(1999ms);
    EXPECT_EQ(window().owner(), a);
    // Following the mouse doesn't put the end off.
    window().followMouse(a);
    advance(1ms);
    EXPECT_FALSE(window().owner()) << "the fade has begun";
    EXPECT_TRUE(window().isVisible());
    // The fade is a second wait on the same clock, requested once the first has ended. The steps
    // of 249 and 1 ms below pin its length.
    ASSERT_EQ(clock->requested.back(), 250ms);
    window().followMouse(a);
    QCursor::setPos(900, 500);
    window().followMouse(a);
    EXPECT_NE(window().panel()->geometry().center().x(), 900 + 2 + window().panel()->width() / 2)
        << "followMouse does nothing while fading";
    advance(249ms);
    EXPECT_TRUE(window().isVisible());
    advance(1ms);
    EXPECT_FALSE(window().isVisible());
    // The opacity is put back when the fade ends; otherwise the next card would start out
    // transparent.
    EXPECT_DOUBLE_EQ(window().panel()->windowOpacity(), 1.0);
    window().followMouse(a);
    nextTurn();
    EXPECT_FALSE(window().isVisible()) << "it doesn't come back";
}

TEST_F(ImagePreviewWindowTest, aShowDuringTheFadeRestoresItAndTheOldFadeEndsNothing) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    window().show(card(), a);
    nextTurn();
    advance(2000ms);
    ASSERT_FALSE(window().owner());
    window().show(card(3), b);
    // The opacity is back before the event loop turns, so it is show() itself that breaks off the
    // fade.
    EXPECT_DOUBLE_EQ(window().panel()->windowOpacity(), 1.0);
    nextTurn();
    advance(250ms); // the old fade's end, had it gone on
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().owner(), b);
    // 250 + 1749 = 1999 ms since B was presented, so the next millisecond ends its two seconds.
    advance(1749ms);
    EXPECT_EQ(window().owner(), b) << "2 s from B's present";
    advance(1ms);
    EXPECT_FALSE(window().owner());
}

TEST_F(ImagePreviewWindowTest, itSitsBesideThePointerOnItsScreenAndFlipsAtTheRightEdge) {
    const QUuid a = QUuid::createUuid();
    const QRect right = QGuiApplication::screens().at(1)->availableGeometry();
    ASSERT_EQ(right, QRect(1440, 0, 1280, 800));
    QCursor::setPos(1440 + 300, 400);
    window().show(card(), a);
    // show() has already sized and placed the panel, so no turn is needed. The size depends on
    // text and font and is therefore read, not assumed.
    const QSize size = window().panel()->size();
    // The card itself 16 px from the pointer: no transparent margin around it.
    const int gap = ImagePreviewWindow::pointerGap;
    ASSERT_EQ(gap, 16);
    EXPECT_EQ(window().panel()->geometry(), QRect(QPoint(1440 + 300 + gap, 400 - size.height() / 2), size));

    struct Case {
        const char *title;
        int mouseX;
        int expectedX;
    };
    // One past the last column: 1440 + 1280 = 2720. QRect::right() would give 2719.
    const int edge = right.x() + right.width();
    // Placed to the right, a card of width w ends at mouse + 16 + w. With the mouse at 2720 - 16 -
    // w that is exactly 2720 and still fits. One pixel further it would end at 2721, so it goes to
    // the pointer's left, at mouse - 16 - w.
    const std::vector<Case> cases{
        {"exactly at the edge it stays right", edge - gap - size.width(), edge - size.width()},
        {"one pixel short it flips left", edge - gap + 1 - size.width(), edge - gap + 1 - size.width() - gap - size.width()},
        {"near the edge", edge - 10, edge - 10 - gap - size.width()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        QCursor::setPos(c.mouseX, 400);
        window().show(card(), a);
        EXPECT_EQ(window().panel()->x(), c.expectedX);
        EXPECT_GE(window().panel()->x(), right.x()) << "on the pointer's screen";
    }
}

TEST_F(ImagePreviewWindowTest, aCardTallerThanTheScreenKeepsItsBottomOnIt) {
    QString reason;
    // 150 × 26 = 3900 characters wrap into more lines than an 800-pixel screen can hold.
    for (int i = 0; i < 150; ++i) reason += QStringLiteral("Preview unavailable here. ");
    QCursor::setPos(1440 + 300, 100);
    window().show({previewFile(1), std::nullopt, false, reason}, QUuid::createUuid());
    const QRect frame = window().panel()->geometry();
    ASSERT_GT(frame.height(), 800);
    // A height above 800 with the bottom at 800 puts the top at a negative y: the end of the text
    // wins over its beginning.
    EXPECT_EQ(frame.y() + frame.height(), 800);
    EXPECT_EQ(frame.x(), 1440 + 300 + ImagePreviewWindow::pointerGap);
}

namespace {
// Counts the right presses that arrive. The base class isn't called, so the event stays accepted
// and goes no further.
class PressCounter : public QWidget {
public:
    int rightPresses = 0;

protected:
    void mousePressEvent(QMouseEvent *event) override {
        if (event->button() == Qt::RightButton) ++rightPresses;
    }
};
} // namespace

TEST_F(ImagePreviewWindowTest, aRightClickElsewhereHidesItAndStillReachesItsWidget) {
    PressCounter target;
    target.resize(100, 100);
    target.show();
    window().show(card(), QUuid::createUuid());
    nextTurn();
    ASSERT_TRUE(window().isVisible());
    QTest::mousePress(&target, Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_FALSE(window().isVisible());
    EXPECT_FALSE(window().owner());
    EXPECT_EQ(target.rightPresses, 1);
    EXPECT_EQ(clock->sleeping(), 0) << "no wait is left";
}
