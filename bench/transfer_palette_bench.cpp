// The Transfers palette under load, and the hover preview's show cycles.
// 1. A window's put of 1,000 files of 4 KiB to vsftpd on 127.0.0.1 with the
//    Transfers palette shown, beside the same put with it hidden, in
//    alternating rounds of one run (target: at most 1.05 times).
// 2. Main-thread time per registry change while the palette shows 500
//    records, beside the bare registry's (target: under 1 ms).
// 3. 10,000 cycles of show, followMouse and hide of the image preview,
//    timed per show, beside a bare frameless Qt::Tool window moved, shown and
//    hidden the same way; and the resident memory before and after.
// Run through bench/run-transfer-palette-bench, which starts vsftpd.
#include "app/palettes/image_preview_window.h"
#include "app/palettes/transfer_palette.h"
#include "bench_environment.h"
#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "transfer/connection_config.h"
#include "transfer/ftp_client.h"
#include "transfer/transfer_registry.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// Fills the file with random bytes, making parent folders as needed. The generator writes whole
// 32-bit words, so size has to be a multiple of 4: 4096 bytes are 1024 words. A failed open or
// short write ends the whole run.
void writeBenchFile(const QString &path, qsizetype size) {
    QDir().mkpath(QFileInfo(path).path());
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != size) {
        std::fprintf(stderr, "Can't write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// The folder was made by this process and belongs to its user, so the account that logs in to the
// server couldn't upload into it without this. An unknown user name leaves the owner unchanged,
// silently.
void handToUser(const QString &path, const QString &user) {
    const passwd *pw = ::getpwnam(user.toLocal8Bit().constData());
    if (pw && ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0)
        std::fprintf(stderr, "Can't hand %s to %s\n", qPrintable(path), qPrintable(user));
}

// Takes a copy, so the caller's order survives the sort. The list must not be empty; for an even
// count this is the upper of the two middle values, index 5000 of 10,000.
double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The second field of statm counts resident pages, so with 4096-byte pages 250 pages give 1000
// KiB. Returns 0 if the file can't be read.
long residentKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (::sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// A fixed number of passes, not a wait for idle: whatever a timer or another thread delivers later
// is not covered.
void settleEvents() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// 1: the put with the palette shown and hidden.
void putUnderLoad(const QString &scratch, int rounds) {
    const QString user = qEnvironmentVariable("CORVALLO_TEST_USER");
    const QString password = qEnvironmentVariable("CORVALLO_TEST_PASSWORD");
    const QString home = qEnvironmentVariable("CORVALLO_TEST_USER_HOME");
    // An unset or non-numeric variable converts to 0, which takes the skip branch below.
    const quint16 port = quint16(qEnvironmentVariable("CORVALLO_TEST_VSFTPD_PORT").toUInt());
    if (user.isEmpty() || port == 0) {
        std::printf("put of 1,000 files: skipped (no test server; run through bench/run-transfer-palette-bench)\n");
        return;
    }
    const QString site = scratch + QStringLiteral("/put-site");
    // Ten folders of 100 files each: page-123 goes to f3.
    for (int i = 0; i < 1000; ++i) writeBenchFile(QStringLiteral("%1/f%2/page-%3.html").arg(site).arg(i % 10).arg(i), 4096);
    // Built once, before the rounds, so the palette exists in the hidden rounds too and only its
    // visibility differs.
    TRVTransferPaletteRoot palette;
    palette.resize(320, 380);
    std::vector<double> shown, hidden;
    // Even rounds run hidden and odd ones shown, so 3 rounds make six puts, three of each kind,
    // and a slow drift of the machine falls on both.
    for (int round = 0; round < 2 * rounds; ++round) {
        const bool visible = round % 2 == 1;
        palette.setVisible(visible);
        // The shared registry outlives the rounds, so the records of the previous put have to go
        // first.
        TRVTransferRegistry::shared().clearFinished();
        const QString remote = home + QStringLiteral("/palette-put");
        // The server runs on this machine, so its folder is emptied directly on disk. The new
        // folder must be handed over afresh each time, since removing it also dropped its owner.
        QDir(remote).removeRecursively();
        QDir().mkpath(remote);
        handToUser(remote, user);
        AppState window;
        ConnectionConfig config;
        config.id = QUuid::createUuid();
        config.name = QStringLiteral("bench");
        config.host = QStringLiteral("127.0.0.1");
        config.port = port;
        config.username = user;
        config.remotePath = remote;
        config.proto = TransferProtocol::ftp;
        auto client = std::make_shared<FTPClient>();
        // The client is connected before the session is told so, and all of this stays outside the
        // timed part.
        runTask(client->connect(config, password));
        window.setLocalFolder(QUrl::fromLocalFile(site));
        window.session().setActiveConnection(config);
        window.session().setClient(client);
        window.session().setConnectionState(ConnectionState::connected());
        settleEvents();
        QElapsedTimer timer;
        timer.start();
        runTask(window.publisher().putProject());
        // Inside the timed part, so updates the put left queued for the main thread count towards
        // its time.
        settleEvents();
        (visible ? shown : hidden).push_back(double(timer.elapsed()));
        if (TRVTransferRegistry::shared().transfers().size() != 500) // the list keeps the newest 500
            std::fprintf(stderr, "unexpected list of %lld records\n", qlonglong(TRVTransferRegistry::shared().transfers().size()));
        runTask(client->disconnect());
    }
    const double a = medianOf(shown), b = medianOf(hidden);
    std::printf("%-56s shown %7.0f ms   hidden %7.0f ms   ratio %.3f\n", "put of 1,000 files of 4 KiB, palette", a, b, a / b);
}

// 2: main-thread time per registry change with 500 records in the list.
void changesWithAFullList() {
    // Returns microseconds per registry change. Mode 0 is the bare registry, 1 adds a shown
    // palette, 2 only a list model, and 3 a shown palette that is made to catch up after each
    // change.
    auto timeChanges = [](int withPalette) {
        // A registry of its own keeps the shared one out of the figures. Declared first, it is
        // destroyed after the palette and model built on it.
        TRVTransferRegistry registry;
        std::unique_ptr<TRVTransferPaletteRoot> palette;
        std::unique_ptr<TRVTransferListModel> model;
        if (withPalette == 2) model = std::make_unique<TRVTransferListModel>(registry);
        if (withPalette == 1 || withPalette == 3) {
            palette = std::make_unique<TRVTransferPaletteRoot>(registry);
            palette->resize(320, 380);
            palette->show();
        }
        // Fills the list before the clock starts, so the timed loop works at full length from its
        // first transfer.
        for (int i = 0; i < 500; ++i) {
            TRVTransfer t = TRVTransfer::started(QStringLiteral("page-%1.html").arg(i), QStringLiteral("/site/page-%1.html").arg(i),
                                                 TRVTransfer::Direction::upload);
            t.bytes = 4096;
            registry.begin(t);
            registry.markDone(t.id);
        }
        settleEvents();
        // Each new transfer: begin (the oldest finished one goes) and done: two changes.
        constexpr int transfers = 1000;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < transfers; ++i) {
            TRVTransfer t = TRVTransfer::started(QStringLiteral("more-%1.html").arg(i), QStringLiteral("/site/more-%1.html").arg(i),
                                                 TRVTransfer::Direction::upload);
            t.bytes = 4096;
            registry.begin(t);
            // Called before events run, so the view can't gather several changes into one update.
            // Mode 1 leaves that timing to the view.
            if (withPalette == 3) palette->listView()->catchUp();
            QCoreApplication::processEvents();
            registry.markDone(t.id);
            if (withPalette == 3) palette->listView()->catchUp();
            QCoreApplication::processEvents();
        }
        // Nanoseconds to microseconds, then over 2000 changes: a total of 100 ms gives 50 us per
        // change.
        return double(timer.nsecsElapsed()) / 1000.0 / (2 * transfers);
    };
    const double bare = timeChanges(0);
    const double shown = timeChanges(1);
    // The variable only has to exist; its value isn't read.
    if (qEnvironmentVariableIsSet("CORVALLO_BENCH_MODEL_ONLY"))
        std::printf("model alone: %.1f us\n", timeChanges(2));
    const double isolated = timeChanges(3);
    std::printf("%-56s shown %7.1f us   bare registry %5.1f us   ratio %.1f\n",
                "main-thread time per registry change, 500 rows", shown, bare, shown / bare);
    std::printf("%-56s shown %7.1f us   bare registry %5.1f us   ratio %.1f\n",
                "  the same, each change caught up and drawn at once", isolated, bare, isolated / bare);
}

// 3: the hover preview's cycles.
void hoverCycles() {
    constexpr int cycles = 10000;
    ImagePreviewWindow &preview = ImagePreviewWindow::shared();
    // The picture is already in memory, so reading and decoding a file are no part of a show's
    // time.
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    const ImagePreviewCard card{RemoteFile{QStringLiteral("photo.png"), QStringLiteral("/site/photo.png"), false, 12000, {}},
                                picture, false, std::nullopt};
    const QUuid owner = QUuid::createUuid();
    // The first show makes the window.
    preview.show(card, owner);
    settleEvents();
    preview.hide(owner);
    settleEvents();

    auto run = [&](const std::function<void(int)> &show, const std::function<void()> &follow,
                   const std::function<void()> &hide) {
        // The list of times is 10,000 doubles, about 78 KiB, filled after this reading, so it can
        // appear in the memory difference of both windows.
        const long before = residentKiB();
        std::vector<double> perShow;
        perShow.reserve(cycles);
        for (int i = 0; i < cycles; ++i) {
            // Each show gets a different cursor position from the one before; cycle 250 uses (350,
            // 350). Both windows go through the same positions.
            QCursor::setPos(300 + i % 200, 300 + i % 100);
            QElapsedTimer timer;
            timer.start();
            show(i);
            QCoreApplication::processEvents(); // the present
            perShow.push_back(double(timer.nsecsElapsed()) / 1000.0);
            // Moves the cursor 5 right and 2 down so that following has a real distance to cover.
            // Following and hiding are not timed, but they do count in the memory difference.
            QCursor::setPos(305 + i % 200, 302 + i % 100);
            follow();
            hide();
        }
        return std::make_pair(medianOf(perShow), residentKiB() - before);
    };
    const auto ours = run([&](int) { preview.show(card, owner); }, [&] { preview.followMouse(owner); },
                          [&] { preview.hide(owner); });
    // This window isn't shown beforehand as the preview was, so its creation falls into the first
    // cycle. The median hides that one slow show, but the memory difference includes it.
    QWidget bare(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                               Qt::WindowTransparentForInput);
    bare.setAttribute(Qt::WA_ShowWithoutActivating);
    bare.setAttribute(Qt::WA_TranslucentBackground);
    // Read after the preview's cycles, so that both windows have the same size.
    const QSize size = preview.panel()->size();
    const auto peer = run([&](int) {
        // Puts the window 2 pixels right of the cursor and centred on it vertically: a height of
        // 200 starts 100 pixels above.
        bare.setGeometry(QRect(QCursor::pos() + QPoint(2, -size.height() / 2), size));
        bare.show();
    }, [&] { bare.move(QCursor::pos() + QPoint(2, -size.height() / 2)); }, [&] { bare.hide(); });
    std::printf("%-56s ours %7.1f us   bare window %5.1f us   ratio %.2f\n", "hover preview show (median of 10,000 cycles)",
                ours.first, peer.first, ours.first / peer.first);
    std::printf("%-56s ours %+6ld KiB   bare window %+5ld KiB\n", "resident memory over the 10,000 cycles", ours.second,
                peer.second);
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir scratch;
    prepareBenchEnvironment(scratch.path());
    QApplication app(argc, argv);
    // QApplication has already taken its own options out of argv, so the first argument left is
    // the number of rounds. Text that isn't a number converts to 0 and is raised to 1.
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 3;
    hoverCycles();
    changesWithAFullList();
    putUnderLoad(scratch.path(), rounds);
    return 0;
}
