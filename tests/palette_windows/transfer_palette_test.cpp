// The Transfers palette over a registry of its own: the list model following
// the registry row by row, the footer's texts and buttons, the rows' menus,
// the palette the manager makes for "Transfer", and the top bar's item that
// shows it.
#include "app/common/chrome_button.h"
#include "app/windows/main_window.h"
#include "app/palettes/palette_chrome.h"
#include "app/windows/palette_panel.h"
#include "app/palettes/palette_roots.h"
#include "app/palettes/transfer_palette.h"
#include "app/workspace/window_top_bar.h"
#include "palettes/palette_manager.h"
#include "publishing/server_session.h"
#include "support/async_helpers.h"
#include "workspace/project_fixture.h"

#include <QAction>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QSignalSpy>
#include <QTimeZone>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A fixed UTC start keeps the order of rows independent of the clock and the local time zone.
const QDateTime kTransferEpoch = QDateTime(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc());

// The start time is overwritten after creation, so a test decides the sort order through the
// seconds alone. The path is "/site/" plus the name, which is what the detail text shows later.
TRVTransfer transferAt(int second, const QString &name, TRVTransfer::Direction direction = TRVTransfer::Direction::upload) {
    TRVTransfer t = TRVTransfer::started(name, "/site/" + name, direction);
    t.startedAt = kTransferEpoch.addSecs(second);
    return t;
}

QStringList shownNames(const TRVTransferListModel &model) {
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row) names << model.index(row).data().toString();
    return names;
}

// Takes ownership: the menu is deleted once its texts are read, so the caller can't use it
// afterwards. A null menu gives an empty list, which lets a row without a menu be compared with
// QStringList().
QStringList menuItems(QMenu *menu) {
    QStringList items;
    if (menu)
        for (QAction *action : menu->actions()) items << action->text();
    delete menu;
    return items;
}

} // namespace

// "b" and "c" share second 3 and keep the order in which they began, while the others sort by
// time. The model is created after the registry is filled, so this covers its initial load.
TEST(TransferListModelTest, rowsAreNewestFirstAndStableForEqualTimes) {
    TRVTransferRegistry registry;
    registry.begin(transferAt(1, "a"));
    registry.begin(transferAt(3, "b"));
    registry.begin(transferAt(3, "c"));
    registry.begin(transferAt(2, "d"));
    TRVTransferListModel model(registry);
    EXPECT_EQ(shownNames(model), QStringList({"b", "c", "d", "a"}));
}

// The model here stands alone, without the view, and its signals are counted straight after each
// registry call with no waiting. Views keep selection and scroll position through row-level
// signals, which a model reset would lose, so the reset count has to stay zero.
TEST(TransferListModelTest, eachChangeTouchesOnlyItsRows) {
    TRVTransferRegistry registry;
    TRVTransferListModel model(registry);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    QList<QUuid> ids;
    // Each transfer is a second newer than the one before, so it enters at row 0 and pushes the
    // rest down: after five, f4 is row 0 and f1 is row 3.
    for (int i = 0; i < 5; ++i) {
        TRVTransfer t = transferAt(i, QString("f%1").arg(i));
        ids << t.id;
        registry.begin(t);
    }
    ASSERT_EQ(inserted.size(), 5);
    // Argument 1 of rowsInserted is the first inserted row.
    for (const QList<QVariant> &call : inserted) EXPECT_EQ(call.at(1).toInt(), 0) << "the newest goes on top";
    EXPECT_EQ(shownNames(model), QStringList({"f4", "f3", "f2", "f1", "f0"}));

    registry.markDone(ids[1], 4096);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 3);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 3);
    EXPECT_EQ(model.index(3).data(TRVTransferListModel::detailRole).toString(), "4 KB · /site/f1");
    EXPECT_EQ(model.index(3).data(TRVTransferListModel::statusToolTipRole).toString(), "Completed");

    // Finished rows are now f4 and f3 at rows 0 and 1, and f1 at row 3. The adjacent pair leaves
    // as one run and f1 as another, which gives two removals; a cancelled transfer counts as
    // finished too.
    registry.markFailed(ids[3], QString());
    registry.cancel(ids[4]);
    registry.clearFinished(); // f1, f3 and f4 go
    EXPECT_EQ(shownNames(model), QStringList({"f2", "f0"}));
    EXPECT_EQ(removed.size(), 2) << "two runs of rows";
    EXPECT_EQ(reset.size(), 0);
}

TEST(TransferListModelTest, theOldestFinishedRowGoesBeyond500) {
    TRVTransferRegistry registry;
    TRVTransferListModel model(registry);
    TRVTransfer first = transferAt(0, "first");
    registry.begin(first);
    // This is the only finished entry; the 499 begun next stay running. That fills the list to
    // exactly 500, so one more transfer has to displace this one.
    registry.markDone(first.id);
    for (int i = 1; i < 500; ++i) registry.begin(transferAt(i, QString("r%1").arg(i)));
    ASSERT_EQ(model.rowCount(), 500);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    registry.begin(transferAt(600, "newest"));
    EXPECT_EQ(model.rowCount(), 500);
    // rowOf() answers -1 for an id that is no longer listed.
    EXPECT_EQ(model.rowOf(first.id), -1);
    EXPECT_EQ(model.index(0).data().toString(), "newest");
    EXPECT_EQ(reset.size(), 0);
}

// The loop never returns to the event loop, so the view can apply the first change at once but has
// to hold the other 29 until later. Counting rowsInserted shows that they arrive as one block, not
// one by one.
TEST(TransferPaletteTest, aBurstOfChangesShowsTheFirstAtOnceAndTheRestTogether) {
    TRVTransferRegistry registry;
    TRVTransferListView view(registry);
    QSignalSpy inserted(view.model(), &QAbstractItemModel::rowsInserted);
    QList<QUuid> ids;
    for (int i = 0; i < 30; ++i) {
        TRVTransfer t = transferAt(i, QString("f%1").arg(i));
        ids << t.id;
        registry.begin(t);
    }
    EXPECT_EQ(view.model()->rowCount(), 1) << "the first at once";
    EXPECT_EQ(view.footer()->countLabel()->text(), "1 transfers · 1 running");
    ASSERT_TRUE(waitUntil([&] { return view.model()->rowCount() == 30; }, 1000));
    // One signal for the first row and one for the remaining 29.
    EXPECT_EQ(inserted.size(), 2) << "the rest as one run of rows";
    EXPECT_EQ(view.model()->index(0).data().toString(), "f29");
    EXPECT_EQ(view.footer()->countLabel()->text(), "30 transfers · 30 running");
    // A menu asked for meanwhile offers what the row's record is now.
    registry.cancel(ids[29]);
    // The registry already knows of the cancellation while the model still shows the old row. The
    // menu must come from the registry's record, or it would offer "Cancel" for a transfer that
    // has ended.
    EXPECT_TRUE(view.model()->isBehind());
    EXPECT_EQ(menuItems(view.makeContextMenu(0)), QStringList()) << "cancelled, without a retry";
}

// The registry is filled before the view exists, so the footer is checked as first built and no
// waiting for batched updates is needed.
TEST(TransferPaletteTest, footerTextsAndButtonsFollowTheList) {
    struct Case {
        const char *title;
        std::function<void(TRVTransferRegistry &)> fill;
        QString count;
        bool retryAll;
        bool clear;
        bool emptyShown;
    };
    // The count uses the singular only when nothing runs: "1 transfer", but "1 transfers · 1
    // running". Clear needs at least one finished transfer. Retry All is enabled by a failed one,
    // even though the transfer in that case is given no retry function here.
    const std::vector<Case> cases{
        {"empty", [](TRVTransferRegistry &) {}, "", false, false, true},
        {"one running", [](TRVTransferRegistry &r) { r.begin(transferAt(1, "a")); }, "1 transfers · 1 running", false, false, false},
        {"one done", [](TRVTransferRegistry &r) {
             TRVTransfer t = transferAt(1, "a");
             r.begin(t);
             r.markDone(t.id);
         }, "1 transfer", false, true, false},
        {"one failed without a message", [](TRVTransferRegistry &r) {
             TRVTransfer t = transferAt(1, "a");
             r.begin(t);
             r.markFailed(t.id, QString());
         }, "1 transfer", true, true, false},
        {"three, one running", [](TRVTransferRegistry &r) {
             for (int i = 0; i < 3; ++i) {
                 TRVTransfer t = transferAt(i, "a");
                 r.begin(t);
                 // Only the first of the three, index 0, is left running.
                 if (i) r.markDone(t.id);
             }
         }, "3 transfers · 1 running", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        TRVTransferRegistry registry;
        c.fill(registry);
        TRVTransferListView view(registry);
        EXPECT_EQ(view.footer()->countLabel()->text(), c.count);
        EXPECT_EQ(view.retryAllButton()->isEnabled(), c.retryAll);
        EXPECT_EQ(view.clearButton()->isEnabled(), c.clear);
        // The view is never shown here, so isVisible() would be false for both widgets;
        // isVisibleTo() tells whether they would appear if the view did. The empty text and the
        // list exclude each other.
        EXPECT_EQ(view.emptyText()->isVisibleTo(&view), c.emptyShown);
        EXPECT_EQ(view.list()->isVisibleTo(&view), !c.emptyShown);
        EXPECT_EQ(view.emptyText()->text(), "No transfers yet");
        EXPECT_EQ(view.retryAllButton()->text(), "Retry All");
        EXPECT_EQ(view.retryAllButton()->toolTip(), "Retry all failed transfers");
        EXPECT_EQ(view.clearButton()->toolTip(), "Remove finished transfers");
        // A palette keeps separate colours for enabled and disabled widgets, so the group is
        // picked from the button's present state before its text colour is compared.
        const QColor text = view.retryAllButton()->palette().color(
            view.retryAllButton()->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
        EXPECT_EQ(text, c.retryAll ? QColor(14, 104, 50) : QColor(152, 147, 140));
    }
}

// The upload with a retry started later and is row 0; the download without one is row 1. The test
// takes both to failure, then uses the footer's buttons on them.
TEST(TransferPaletteTest, aRunningRowCancelsAndThenOffersItsRetry) {
    TRVTransferRegistry registry;
    int retried = 0;
    TRVTransfer withRetry = transferAt(2, "page.html");
    // The retry only counts its calls and starts no transfer, so the row stays failed and Retry
    // All can run it a second time.
    withRetry.retry = [&retried]() -> QCoro::Task<> {
        ++retried;
        co_return;
    };
    TRVTransfer without = transferAt(1, "logo.png", TRVTransfer::Direction::download);
    registry.begin(without);
    registry.begin(withRetry);
    TRVTransferListView view(registry);
    view.show();
    EXPECT_TRUE(view.isSpinning());

    QMenu *menu = view.makeContextMenu(0);
    // A second menu is made for the comparison because menuItems() deletes the one it is given;
    // the first is kept so that its action can be triggered.
    ASSERT_EQ(menuItems(view.makeContextMenu(0)), QStringList{"Cancel"});
    menu->actions().first()->trigger();
    delete menu;
    ASSERT_TRUE(waitUntil([&] { return !view.model()->isBehind(); })) << "caught up within a frame";
    const TRVTransfer *row = view.model()->transferAt(0);
    // A cancelled transfer shares the failed status; it is told apart by its tooltip, "Cancelled",
    // where the download below reads "Failed".
    EXPECT_EQ(row->status, TRVTransfer::Status::failed);
    EXPECT_EQ(view.model()->index(0).data(TRVTransferListModel::statusToolTipRole).toString(), "Cancelled");

    menu = view.makeContextMenu(0);
    ASSERT_EQ(menuItems(view.makeContextMenu(0)), QStringList{"Retry"});
    menu->actions().first()->trigger();
    delete menu;
    EXPECT_TRUE(waitUntil([&] { return retried == 1; }));

    registry.markFailed(without.id, QString());
    EXPECT_EQ(menuItems(view.makeContextMenu(1)), QStringList()) << "no retry, no menu";
    ASSERT_TRUE(waitUntil([&] { return !view.model()->isBehind(); }));
    EXPECT_EQ(view.model()->index(1).data(TRVTransferListModel::statusToolTipRole).toString(), "Failed");
    // With no size to show, the detail is the path alone, without the "4 KB · " kind of prefix.
    EXPECT_EQ(view.model()->index(1).data(TRVTransferListModel::detailRole).toString(), "/site/logo.png")
        << "a download's size is unknown";
    EXPECT_FALSE(view.isSpinning()) << "nothing runs";

    view.retryAllButton()->click();
    // Two rows have failed but only one has a retry, so the count rises by just one, from 1 to 2.
    EXPECT_TRUE(waitUntil([&] { return retried == 2; }));
    view.clearButton()->click();
    // Both transfers are finished by now, so clearing empties the list. The view was shown, so
    // isVisible() can be used here.
    EXPECT_TRUE(waitUntil([&] { return view.model()->rowCount() == 0 && view.emptyText()->isVisible(); }));
}

// The root is made through the registration under "Transfer", as opposed to being constructed
// directly, and has to end up on the shared registry.
TEST(TransferPaletteTest, theManagersTransferPaletteIsTheList_wideEnoughForALongCountBesideItsButtons) {
    registerPaletteRoot("Transfer", [](AppState *) -> QWidget * { return new TRVTransferPaletteRoot; });
    QWidget *root = makePaletteRoot("Transfer", nullptr);
    auto *transfers = qobject_cast<TRVTransferPaletteRoot *>(root);
    ASSERT_TRUE(transfers);
    // The width is 320 or whatever the footer needs for this long count, whichever is greater.
    // Minimum and maximum are both set to it, so the palette can't be resized sideways.
    const int width = std::max(320, transfers->listView()->footerWidthFor("999 transfers · 99 running"));
    EXPECT_EQ(transfers->minimumWidth(), width);
    EXPECT_EQ(transfers->maximumWidth(), width);
    EXPECT_EQ(transfers->minimumHeight(), 240);
    EXPECT_EQ(transfers->sizeHint(), QSize(width, 380));
    EXPECT_EQ(&transfers->listView()->model()->registry(), &TRVTransferRegistry::shared());
    // Made without a parent, the root is deleted by the test. The registration is taken back
    // afterwards because it would otherwise outlast this test.
    delete root;
    unregisterPaletteRoot("Transfer");
}

// The label keeps its full text apart from what it draws, so text() alone wouldn't reveal a
// shortened count; displayedText() has to match it.
TEST(TransferPaletteTest, theCountIsShownWhole) {
    TRVTransferRegistry registry;
    TRVTransferPaletteRoot root(registry);
    root.resize(320, 380);
    root.show();
    ASSERT_TRUE(runPostedWork());
    for (int i = 0; i < 7; ++i) {
        TRVTransfer t = transferAt(i, "a");
        registry.begin(t);
        // Posted work runs after each begin and each finish, so the label and its layout go
        // through the changing lengths, such as "1 transfers · 1 running" and then "1 transfer",
        // instead of being laid out just once at the end.
        ASSERT_TRUE(runPostedWork());
        registry.markDone(t.id);
        ASSERT_TRUE(runPostedWork());
    }
    TRVElidedLabel *count = root.listView()->footer()->countLabel();
    EXPECT_TRUE(waitUntil([&] { return count->text() == "7 transfers"; }));
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(count->displayedText(), "7 transfers") << count->width() << " of " << count->sizeHint().width();
    // One more, running: the longer count beside "Retry All" and "Clear" is drawn whole too.
    registry.begin(transferAt(7, "a"));
    EXPECT_TRUE(waitUntil([&] { return count->text() == "8 transfers · 1 running"; }));
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(count->displayedText(), count->text()) << count->width() << " of " << count->sizeHint().width();
    // The label has at least the width it asks for, so the match above isn't owed to a text that
    // happened to fit.
    EXPECT_GE(count->width(), count->sizeHint().width());
}

namespace {
// Adds nothing to ProjectTest; it only gives the tests a suite name of their own.
class TransferPaletteTopBarTest : public ProjectTest {};
} // namespace

// Follows the path from the top bar's button to the palette manager and its panel, and back again
// with a second click.
TEST_F(TransferPaletteTopBarTest, theTopBarsTransferItemTogglesThePalette) {
    auto main = std::make_unique<MainWindow>(AppState::create());
    TRVPaletteManager &palettes = TRVPaletteManager::shared();
    // The manager is shared by the whole process, so palettes left from earlier use are cleared
    // before this window's state is put in.
    palettes.performReset();
    palettes.app_state = &main->state();
    auto *bar = main->findChild<WindowTopBar *>();
    ASSERT_NE(bar, nullptr);
    // The button is expected to become enabled once the session is connected, and a click on a
    // disabled button does nothing, so the test connects first and waits.
    main->state().session().setConnectionState(ConnectionState::connected());
    ASSERT_TRUE(waitUntil([&] { return bar->transferButton()->isEnabled(); }));
    bar->transferButton()->click();
    runPostedWork();
    EXPECT_TRUE(palettes.isVisible("Transfer"));
    auto *panel = dynamic_cast<TRVPalettePanel *>(palettes.window("Transfer"));
    ASSERT_NE(panel, nullptr);
    // Finds the list inside the panel, which shows that the window holds the transfer palette's
    // content and not just an empty frame.
    EXPECT_NE(panel->findChild<TRVTransferPaletteRoot *>(), nullptr);
    bar->transferButton()->click();
    runPostedWork();
    EXPECT_FALSE(palettes.isVisible("Transfer"));
    palettes.performReset();
    // The manager holds a plain pointer to state reached through the main window, which is
    // destroyed at the end of this test. The palettes are reset and the pointer cleared while that
    // window still exists.
    palettes.app_state = nullptr;
    runPostedWork();
}
