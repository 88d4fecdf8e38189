/*
 * Tests the single shared image preview window and the text its card shows. Callers show and hide
 * it under a QUuid, and the latest show decides the owner, whose id a later hide has to match.
 * Showing is deferred to the event loop, so the tests run one turn before they look at the result.
 * The window outlives each test, and what one leaves behind is still there for the next. Fading is
 * timed by a replaceable clock, so the two seconds pass without real waiting.
 */
#include "app/palettes/image_preview_window.h"
#include "support/async_helpers.h"
#include "support/manual_clock.h"

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

RemoteFile file(qint64 size) { return RemoteFile{"photo.png", "/site/photo.png", false, size, std::nullopt}; }

void nextTurn() { QCoreApplication::processEvents(); }

} // namespace

TEST(ImagePreviewCardTest, detailText) {
    struct Case {
        const char *title;
        ImagePreviewCard card;
        QString detail;
    };
    // Each part of the text appears only when it is known: a null image drops the dimensions, a
    // size of 0 drops the size, and the dash stands in when both are gone. 2000 bytes read as 2
    // KB. While loading, a given message replaces the loading text.
    const std::vector<Case> cases{
        {"loading with a reason", {file(10), std::nullopt, true, QString("Too large to preview")}, "Too large to preview"},
        {"loading", {file(10), std::nullopt, true, std::nullopt}, "Loading…"},
        {"nothing to say", {file(0), QImage(), false, std::nullopt}, "—"},
        {"dimensions only", {file(0), QImage(640, 480, QImage::Format_RGB32), false, std::nullopt}, "640×480"},
        {"size only", {file(2000), std::nullopt, false, std::nullopt}, "2 KB"},
        {"both", {file(2000), QImage(16, 8, QImage::Format_RGB32), false, std::nullopt}, "16×8 · 2 KB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.card.detailText(), c.detail);
    }
}

TEST(ImagePreviewWindowTest, oneOwnerAtATime) {
    ImagePreviewWindow &window = ImagePreviewWindow::shared();
    window.hide();
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    window.show({file(1), std::nullopt, true, std::nullopt}, a);
    window.show({file(2), std::nullopt, true, std::nullopt}, b); // before A's present ran
    // Both shows are pending here. The turn has to end with B's card of size 2, not with A's
    // present coming late and putting size 1 back.
    nextTurn();
    EXPECT_EQ(window.owner(), b);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.card()->file.size, 2);
    window.hide(a); // no longer A's
    EXPECT_TRUE(window.isVisible());
    // A former owner following the mouse must not take the window back: the hide for B right after
    // still matches.
    window.followMouse(a);
    window.hide(b);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.owner());
}

TEST(ImagePreviewWindowTest, aHideBeforeThePresentKeepsItHidden) {
    ImagePreviewWindow &window = ImagePreviewWindow::shared();
    const QUuid a = QUuid::createUuid();
    window.show({file(1), std::nullopt, true, std::nullopt}, a);
    // The hide has to cancel the pending present, or the turn below would bring up a preview its
    // owner has already given up.
    window.hide(a);
    nextTurn();
    EXPECT_FALSE(window.isVisible());
}

TEST(ImagePreviewWindowTest, aRightClickAnywhereHidesIt) {
    ImagePreviewWindow &window = ImagePreviewWindow::shared();
    // The click lands on an unrelated widget, so the window must notice right clicks outside
    // itself.
    QWidget target;
    target.show();
    const QUuid a = QUuid::createUuid();
    window.show({file(1), std::nullopt, false, std::nullopt}, a);
    nextTurn();
    ASSERT_TRUE(window.isVisible());
    QTest::mouseClick(&target, Qt::RightButton);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.owner());
}

// Puts a clock the test moves into the shared window, and the system clock back after.
class ImagePreviewClockTest : public ::testing::Test {
protected:
    void SetUp() override { ImagePreviewWindow::shared().setClock(clock); }
    void TearDown() override {
        // Hidden before the clocks are swapped, so that a fade wait ends while its own clock is
        // still in place.
        ImagePreviewWindow::shared().hide();
        ImagePreviewWindow::shared().setClock(TRVClock::system());
    }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(ImagePreviewClockTest, itFadesAwayAfterTwoSeconds) {
    using namespace std::chrono_literals;
    ImagePreviewWindow &window = ImagePreviewWindow::shared();
    const QUuid a = QUuid::createUuid();
    window.show({file(1), std::nullopt, false, std::nullopt}, a);
    nextTurn();
    ASSERT_TRUE(window.isVisible());
    ASSERT_EQ(clock->sleeping(), 1);
    EXPECT_EQ(clock->requested.back(), 2000ms);

    // 1999 ms is one short of the 2000 requested; the 1 ms below lands exactly on the deadline,
    // which counts as reached.
    clock->advance(1999ms);
    nextTurn();
    ASSERT_EQ(clock->sleeping(), 1) << "woken before its time";
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.owner(), a);

    clock->advance(1ms);
    EXPECT_EQ(clock->sleeping(), 0);
    // Only the wait runs on the manual clock, so the disappearance after it is polled for.
    EXPECT_TRUE(waitUntil([&] { return !window.isVisible(); }));
    EXPECT_FALSE(window.owner());
    // The opacity is back at full, or the next preview would come up transparent.
    EXPECT_DOUBLE_EQ(window.panel()->windowOpacity(), 1.0);
}

TEST_F(ImagePreviewClockTest, aNewShowOrAHideEndsTheWait) {
    using namespace std::chrono_literals;
    ImagePreviewWindow &window = ImagePreviewWindow::shared();
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    window.show({file(1), std::nullopt, false, std::nullopt}, a);
    nextTurn();
    clock->advance(1500ms);
    window.show({file(2), std::nullopt, false, std::nullopt}, b);
    EXPECT_EQ(clock->sleeping(), 0) << "the first wait ends with the new show";
    nextTurn();
    // This wait began at 1500 ms on the clock and is due at 3500. At 3000 a surviving first wait
    // would already have hidden B's preview.
    ASSERT_EQ(clock->sleeping(), 1);
    clock->advance(1500ms); // 3 s after the first show, 1.5 s after the second
    nextTurn();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.owner(), b);

    window.hide(b);
    EXPECT_EQ(clock->sleeping(), 0) << "a hide ends the wait";
}
