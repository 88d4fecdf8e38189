// The Transfers palette, shown, while a window puts and pulls files to and
// from the test suite's vsftpd on 127.0.0.1: rows newest first as the put
// goes, failed rows when the server goes away, Retry All once it is back,
// Clear, and Cancel on a slow download.
#include "app/palettes/palette_chrome.h"
#include "app/windows/palette_panel.h"
#include "app/palettes/transfer_palette.h"
#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "server_harness.h"
#include "state/server_operations.h"
#include "support/async_helpers.h"

#include <QAction>
#include <QListView>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QToolButton>

namespace {

// Back-offs pass at once; the sync poll's long waits run on the real clock.
class QuickBackOffClock : public TRVClock {
public:
    // A wait of exactly 2 s still counts as short. A short wait gives true at once unless a stop
    // was already requested, so cancelling a back-off still works.
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, std::stop_token stop) override {
        if (duration > std::chrono::seconds(2)) co_return co_await TRVClock::system()->sleep(duration, stop);
        co_return !stop.stop_requested();
    }
};

// Reads the registry and not the palette, so the number is current even while the palette lags
// behind. The comparison adds 1 or 0 for each record.
int countWithStatus(TRVTransfer::Status status) {
    int n = 0;
    for (const TRVTransfer &t : TRVTransferRegistry::shared().transfers()) n += t.status == status;
    return n;
}

QString paletteCount(TRVTransferListView &view) { return view.footer()->countLabel()->text(); }

// Fixture that shows the palette before the test body runs. The registry behind it is shared by
// the whole process, so finished records are cleared before the palette is made and again after
// the test, or one test's rows would show up in the next. The palette follows the registry with a
// delay, so tests call caughtUp before they read its rows or its count.
class TransferPaletteServerTest : public ServerHarness {
protected:
    void SetUp() override {
        ServerHarness::SetUp();
        TRVTransferRegistry::shared().clearFinished();
        // The palette in its chrome, as the palette manager frames it.
        root = new TRVTransferPaletteRoot;
        palette = std::make_unique<TRVPalettePanel>("Transfer", makePaletteContainer("Transfer", root));
        palette->resize(palette->sizeHint().width(), 420);
        palette->show();
    }
    void TearDown() override {
        // The palette goes first, so that it no longer listens while the harness is torn down and
        // the registry is cleared.
        palette.reset();
        ServerHarness::TearDown();
        TRVTransferRegistry::shared().clearFinished();
    }
    TRVTransferListView &view() { return *root->listView(); }
    // The palette catches up with the registry within a frame.
    bool caughtUp() {
        // Gives false after 2 s, which is far more than a frame, so a palette that never catches
        // up fails the test and does not hang it.
        return waitUntil([&] { return !view().model()->isBehind(); }, 2000);
    }
    // Only for looking inside the palette: nothing here deletes it, and it must not be used once
    // the panel has been reset.
    TRVTransferPaletteRoot *root = nullptr;
    std::unique_ptr<TRVPalettePanel> palette;
};

} // namespace

TEST_P(TransferPaletteServerTest, aPutListsEveryFile_failsWhenTheServerGoes_andRetryAllFinishesIt) {
    REQUIRE_TEST_SERVER();
    // The numbers are padded to two digits, file00 to file19, so order by name is also order by
    // number and file19 is the last to go up. Each file is 2048 bytes of one letter, from a to t.
    for (int i = 0; i < 20; ++i)
        writeFile(project + QString("/batch/file%1.html").arg(i, 2, 10, QChar('0')), QByteArray(2048, 'a' + i % 26));
    // The client connects to the relay's port and not to the server's, so the test can cut the
    // line and bring it back while the server keeps running.
    TcpRelay relay(port);
    state->setLocalFolder(QUrl::fromLocalFile(project));
    // Set before the connect, so that the retries made once the relay has stopped do not slow the
    // test down.
    state->session().setClock(std::make_shared<QuickBackOffClock>());
    runTask(state->serverOperations().connectServer(savedConnection(work, relay.port())));
    ASSERT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected));
    // A local folder, so a single put sends all the files in it; the 20 rows expected below show
    // that the folder gets no row of its own.
    const RemoteFile batch{"batch", project + "/batch", true, 0, {}};

    // The whole put, with the palette showing it as it goes.
    QStringList seenCounts;
    // Context object for the connection. It is declared after seenCounts and so is destroyed
    // before it, which ends the connection while the list still exists.
    QObject watcher;
    QObject::connect(&TRVTransferRegistry::shared(), &TRVTransferRegistry::transfersChanged, &watcher,
                     [&] { seenCounts << paletteCount(view()); });
    runTask(state->publisher().put(batch));
    ASSERT_TRUE(caughtUp());
    ASSERT_EQ(view().model()->rowCount(), 20) << state->status().errorMessage().value_or("").toStdString();
    EXPECT_EQ(paletteCount(view()), "20 transfers");
    // While it ran the palette counted the running one (its count catches up within a frame).
    EXPECT_FALSE(seenCounts.filter(QRegularExpression("^([2-9]|1[0-9]|20) transfers · 1 running$")).isEmpty())
        << seenCounts.join(" | ").toStdString();
    for (int row = 0; row < 20; ++row) {
        SCOPED_TRACE(row);
        const TRVTransfer *t = view().model()->transferAt(row);
        EXPECT_EQ(t->status, TRVTransfer::Status::done);
        // Row 0 has no row above it to compare with. Equal start times are allowed, since two
        // files may start within the same clock tick.
        if (row) {
            EXPECT_GE(view().model()->transferAt(row - 1)->startedAt, t->startedAt) << "newest first";
        }
    }
    // The top row is the file sent last, and its 2048 bytes read as 2 KB, followed by the path on
    // the server.
    EXPECT_EQ(view().model()->index(0).data(TRVTransferListModel::detailRole).toString(),
              "2 KB · " + work + "/batch/file19.html");
    EXPECT_FALSE(view().retryAllButton()->isEnabled());
    EXPECT_TRUE(view().clearButton()->isEnabled());

    // The server goes away while the files go up again.
    view().clearButton()->click();
    ASSERT_TRUE(caughtUp());
    // The first put's 20 done records have to be gone: the count of done records below covers the
    // whole registry and would otherwise start at 20 and never be 5.
    ASSERT_EQ(view().model()->rowCount(), 0);
    QObject stopper;
    QObject::connect(&TRVTransferRegistry::shared(), &TRVTransferRegistry::transfersChanged, &stopper, [&] {
        // The line is cut once five files are through, so this put has some files finished and
        // some left to fail.
        if (countWithStatus(TRVTransfer::Status::done) == 5) relay.stop();
    });
    runTask(state->publisher().put(batch));
    // The registry still holds the done records when the retry starts, so with this hook left in
    // place a change at a count of 5 would stop the relay again.
    QObject::disconnect(&TRVTransferRegistry::shared(), nullptr, &stopper, nullptr);
    ASSERT_TRUE(caughtUp());
    // How many files fail is not fixed by the test, so the number is kept and the retry is
    // measured against it.
    const int failed = countWithStatus(TRVTransfer::Status::failed);
    ASSERT_GE(failed, 1);
    EXPECT_EQ(countWithStatus(TRVTransfer::Status::running), 0);
    EXPECT_TRUE(view().retryAllButton()->isEnabled());
    const int failedRow = [&] {
        for (int row = 0; row < view().model()->rowCount(); ++row)
            if (view().model()->transferAt(row)->status == TRVTransfer::Status::failed) return row;
        return -1;
    }();
    ASSERT_GE(failedRow, 0);
    const QString tip = view().model()->index(failedRow).data(TRVTransferListModel::statusToolTipRole).toString();
    EXPECT_EQ(tip, *view().model()->transferAt(failedRow)->errorMessage);
    EXPECT_FALSE(tip.isEmpty());
    // The caller owns the menu that makeContextMenu gives back, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(view().makeContextMenu(failedRow));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions().first()->text(), "Retry");

    // Back again, Retry All sends the failed files as new records that complete.
    ASSERT_TRUE(relay.restart());
    // The put may have ended with the session connected or not. If it is lost, the active
    // connection is used again; it names the relay's old port, so the relay has to come back on
    // that port.
    if (!state->session().isConnected()) {
        runTask(state->serverOperations().connectServer(*state->session().activeConnection()));
    }
    const int before = view().model()->rowCount();
    view().retryAllButton()->click();
    // No running transfer is also true before the retry has begun, so the row count is checked as
    // well. With 15 of 20 rows failed, for example, the list has to grow to 35, because the failed
    // rows stay and each retry adds one.
    EXPECT_TRUE(waitUntil([&] { return countWithStatus(TRVTransfer::Status::running) == 0 && caughtUp() && view().model()->rowCount() == before + failed; }, 20000))
        << paletteCount(view()).toStdString();
    // Newest first puts the retries in the top rows, as many as had failed; the old failed rows
    // lie below them and are not looked at.
    for (int row = 0; row < failed; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(view().model()->transferAt(row)->status, TRVTransfer::Status::done)
            << view().model()->transferAt(row)->errorMessage.value_or("").toStdString();
    }
    // Read straight from the server's folder, so a file cut short by the lost connection would
    // show here by its size.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(readFile(work + QString("/batch/file%1.html").arg(i, 2, 10, QChar('0'))).size(), 2048) << i;


    // Clear leaves only what runs.
    TRVTransfer running = TRVTransfer::started("still.html", work + "/still.html", TRVTransfer::Direction::upload);
    // A record made by hand with no transfer behind it, so it stays running for as long as the
    // test needs it to.
    TRVTransferRegistry::shared().begin(running);
    view().clearButton()->click();
    ASSERT_TRUE(caughtUp());
    ASSERT_EQ(view().model()->rowCount(), 1);
    EXPECT_EQ(view().model()->transferAt(0)->id, running.id);
    // Marked done so that clearFinished in TearDown can take it away; a running record would stay
    // in the shared registry for the next test.
    TRVTransferRegistry::shared().markDone(running.id);
}

TEST_P(TransferPaletteServerTest, cancellingASlowDownloadMarksItCancelledAndOffersRetry) {
    CORVALLO_REQUIRE_SERVICE(slowPort, "CORVALLO_TEST_VSFTPD_SLOW_PORT");
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/big.bin", QByteArray(64 * 1024, 'x')); // about 4 s at 16 KiB/s
    state->setLocalFolder(QUrl::fromLocalFile(project));
    runTask(state->serverOperations().connectServer(savedConnection(work, quint16(slowPort.toUInt()))));
    ASSERT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected));

    // The task is kept and not waited for, so the test can work on the palette while the download
    // runs; it is run to its end at the bottom.
    auto pull = state->publisher().pull(RemoteFile{"big.bin", work + "/big.bin", false, 64 * 1024, {}});
    ASSERT_TRUE(waitUntil([&] { return view().model()->rowCount() == 1; }));
    ASSERT_TRUE(caughtUp());
    EXPECT_EQ(paletteCount(view()), "1 transfers · 1 running");
    EXPECT_TRUE(view().isSpinning());
    std::unique_ptr<QMenu> menu(view().makeContextMenu(0));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().first()->text(), "Cancel");
    menu->actions().first()->trigger();
    ASSERT_TRUE(caughtUp());
    // Being cancelled is not a status of its own: the record is failed with the message Cancelled,
    // which is why the menu then offers Retry like any other failure.
    EXPECT_EQ(view().model()->transferAt(0)->status, TRVTransfer::Status::failed);
    EXPECT_EQ(view().model()->index(0).data(TRVTransferListModel::statusToolTipRole).toString(), "Cancelled");
    EXPECT_EQ(paletteCount(view()), "1 transfer");
    menu.reset(view().makeContextMenu(0));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions().first()->text(), "Retry");

    // Only now is the pull let finish, well after its record was closed, so whatever it reports
    // arrives at a record that already has its outcome.
    runTask(std::move(pull));
    EXPECT_EQ(view().model()->transferAt(0)->errorMessage, QString("Cancelled")) << "the late outcome is ignored";
}

INSTANTIATE_TEST_SUITE_P(Servers, TransferPaletteServerTest,
                         ::testing::Values(TestServer{"vsftpd", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp}),
                         [](const auto &info) { return std::string(info.param.name); });
