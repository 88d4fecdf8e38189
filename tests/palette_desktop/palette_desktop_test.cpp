// The palettes of the built program on a real X server with a window
// manager (Xvfb and openbox): shown from the Window menu's keys, moved,
// remembered across a restart, stepping aside while another application is
// active, and passing Ctrl+S to the document.
#include "app/workspace/window_top_bar.h"
#include "palettes/palette_geometry.h"
#include "platform/preferences.h"
#include "publishing/connection_store.h"
#include "workspace/project_bookmark_store.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

#include <QDir>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

namespace {

class PaletteDesktopTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        for (const char *tool : {"xdotool", "xmessage", "xwininfo"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                FAIL() << tool << " is missing (scripts/install-deps installs it).";
        display = std::make_unique<XvfbDisplay>(400 + int(getpid() % 200), 5, "1600x1000x24",
                                                XvfbDisplay::WindowManager::openbox);
        ASSERT_FALSE(display->name().isEmpty()) << display->failure().toStdString();
        ASSERT_TRUE(display->failure().isEmpty()) << display->failure().toStdString();
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display->name());
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
        environment.insert("QT_LOGGING_RULES", "ferrowick.app.info=true");
        // No welcome window over the main window.
        Preferences::standard().setBool("trv.showSplashAtLaunch", false);
        project = makeFolder("site");
        QFile page(project + "/index.html");
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("<!doctype html>\n<p>Hello</p>\n");
    }
    void TearDown() override {
        for (QProcess *process : std::as_const(processes)) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(30000);
            }
            delete process;
        }
        display.reset();
        IsolatedTest::TearDown();
    }

    QProcess *start(const QString &program, const QStringList &arguments) {
        auto *process = new QProcess;
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(30000));
        processes.append(process);
        return process;
    }
    QProcess *startApp() { return start(testBinaryDir() + "/src/corvallo", {project}); }
    // The app's main window, once its launch has finished (palettes restored among it).
    QString launchedMainWindow(QProcess *app) {
        const QString window = mainWindow();
        if (!waitUntil([&] { return QString::fromUtf8(app->peek(1 << 20)).contains("Launch finished."); }, 60000))
            return {};
        return window;
    }
    // The app's windows on screen (a menu is one of them while it is open).
    QStringList appWindows(QProcess *app) {
        return run({"xdotool", "search", "--onlyvisible", "--pid", QString::number(app->processId()), "--class", "."})
            .split('\n', Qt::SkipEmptyParts);
    }

    QString run(const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(arguments.first(), arguments.mid(1));
        if (!process.waitForFinished(30000)) process.kill();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    // The visible window titled exactly `title`, or empty.
    QString visibleWindow(const QString &title) {
        return run({"xdotool", "search", "--onlyvisible", "--name", "^" + QRegularExpression::escape(title) + "$"})
            .section('\n', 0, 0);
    }
    QString waitForWindow(const QString &title, int timeoutMs = 30000) {
        QString id;
        waitUntil([&] { return !(id = visibleWindow(title)).isEmpty(); }, timeoutMs);
        return id;
    }
    QString mainWindow() { return waitForWindow(QString::fromUtf8("site — Corvallo Pro")); }
    QString activeWindow() { return run({"xdotool", "getactivewindow"}); }
    QRect geometry(const QString &window) {
        const QString info = run({"xwininfo", "-id", window});
        auto value = [&](const char *label) {
            const auto match = QRegularExpression(QString("%1:\\s*(-?\\d+)").arg(label)).match(info);
            return match.hasMatch() ? match.captured(1).toInt() : -1;
        };
        return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
    }
    // The frame stored for a palette, as another run would read it.
    QRect storedFrame(const QString &name) {
        Preferences stored(Preferences::standardFilePath());
        const auto frame =
            TRVPaletteGeometry::parseFrame(stored.stringValue(TRVPaletteGeometry::frameKey(name)).value_or(QString()));
        return frame ? frame->toRect() : QRect();
    }
    void keys(const QString &window, const QString &sequence) {
        run({"xdotool", "windowactivate", "--sync", window});
        run({"xdotool", "key", "--clearmodifiers", sequence});
    }
    bool quit(QProcess *app, const QString &window) {
        keys(window, "ctrl+q");
        return app->waitForFinished(60000);
    }

    // The colour of a pixel of the screen, as "srgb(r,g,b)".
    QString pixel(int x, int y) {
        return run({"sh", "-c",
                    QString("xwd -root -display %1 | convert xwd:- -format '%[pixel:p{%2,%3}]' info:-")
                        .arg(display->name())
                        .arg(x)
                        .arg(y)});
    }
    // How many colours the screen's rectangle holds (1: nothing drawn on a plain background).
    int colours(const QRect &area) {
        return run({"sh", "-c",
                    QString("xwd -root -display %1 | convert xwd:- -crop %2x%3+%4+%5 +repage -format %k info:-")
                        .arg(display->name())
                        .arg(area.width())
                        .arg(area.height())
                        .arg(area.x())
                        .arg(area.y())})
            .toInt();
    }
    // Where the Projects palette's rows begin below its window's top, and their height.
    static constexpr int rowsTop = 42;
    static constexpr int rowHeight = 57;
    // The height of a window's menu bar, above its top bar.
    static constexpr int menuBarHeight = 28;

    std::unique_ptr<XvfbDisplay> display;
    QProcessEnvironment environment;
    QList<QProcess *> processes;
    QString project;
};

} // namespace

TEST_F(PaletteDesktopTest, palettesOpenBesideTheWindowComeBackWhereTheyWereAndStepAsideForAnotherApplication) {
    QProcess *app = startApp();
    QString main = launchedMainWindow(app);
    ASSERT_FALSE(main.isEmpty()) << app->readAll().toStdString();

    // Window menu: DOM (Ctrl+3), Log (Ctrl+2), Transfer (Ctrl+9).
    keys(main, "ctrl+3");
    QString dom = waitForWindow("DOM");
    ASSERT_FALSE(dom.isEmpty()) << app->readAll().toStdString();
    keys(main, "ctrl+2");
    keys(main, "ctrl+9");
    QString log = waitForWindow("Log");
    const QString transfer = waitForWindow("Transfer");
    ASSERT_FALSE(log.isEmpty());
    ASSERT_FALSE(transfer.isEmpty());
    // The main window keeps the keyboard while palettes show.
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(activeWindow(), main);

    // DOM on the left, Log and Transfer stacked on the right, 12 from the edges.
    const QRect area(0, 0, 1600, 1000);
    EXPECT_TRUE(waitUntil([&] { return geometry(dom).x() == area.x() + 12; }, 30000)) << geometry(dom).x();
    const QRect logFrame = geometry(log), transferFrame = geometry(transfer);
    EXPECT_EQ(logFrame.x() + logFrame.width(), area.x() + area.width() - 12);
    EXPECT_EQ(transferFrame.x() + transferFrame.width(), area.x() + area.width() - 12);
    EXPECT_EQ(transferFrame.y(), logFrame.y() + logFrame.height() + 12);

    // Moved by the window manager, DOM's frame is remembered.
    run({"xdotool", "windowmove", "--sync", dom, "300", "200"});
    EXPECT_TRUE(waitUntil([&] { return storedFrame("DOM").topLeft() == QPoint(300, 200); }, 30000))
        << storedFrame("DOM").x() << "," << storedFrame("DOM").y();
    const QRect domFrame = geometry(dom);
    const QRect logBefore = geometry(log);
    ASSERT_TRUE(quit(app, main)) << app->readAll().toStdString();

    // The next run shows both where they were.
    app = startApp();
    main = launchedMainWindow(app);
    ASSERT_FALSE(main.isEmpty()) << app->readAll().toStdString();
    dom = waitForWindow("DOM");
    log = waitForWindow("Log");
    ASSERT_FALSE(dom.isEmpty());
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return geometry(dom) == domFrame; }, 30000))
        << geometry(dom).x() << "," << geometry(dom).y() << " " << geometry(dom).width() << "x" << geometry(dom).height();
    EXPECT_EQ(geometry(log), logBefore);

    // Another application in front hides the palettes; coming back shows them.
    start("xmessage", {"-title", "Elsewhere", "Another application"});
    const QString other = waitForWindow("Elsewhere");
    ASSERT_FALSE(other.isEmpty());
    run({"xdotool", "windowactivate", "--sync", other});
    EXPECT_TRUE(waitUntil([&] { return visibleWindow("DOM").isEmpty() && visibleWindow("Log").isEmpty(); }, 30000));
    run({"xdotool", "windowactivate", "--sync", main});
    EXPECT_TRUE(waitUntil([&] { return !visibleWindow("DOM").isEmpty() && !visibleWindow("Log").isEmpty(); }, 30000));

    // Ctrl+S typed with a palette in front saves the document (clicked and typed
    // into the editor, clear of the palettes).
    const QRect mainFrame = geometry(main);
    run({"xdotool", "mousemove", QString::number(mainFrame.x() + 700), QString::number(mainFrame.y() + 600), "click", "1"});
    run({"xdotool", "windowactivate", "--sync", main});
    run({"xdotool", "key", "--clearmodifiers", "ctrl+End"});
    run({"xdotool", "type", "--delay", "20", "saved"});
    // The palette takes the focus only for a moment: the key follows at once.
    run({"xdotool", "windowfocus", dom, "key", "--clearmodifiers", "ctrl+s"});
    auto saved = [&] {
        QFile page(project + "/index.html");
        return page.open(QIODevice::ReadOnly) && page.readAll().contains("saved");
    };
    EXPECT_TRUE(waitUntil(saved, 30000)) << app->readAll().toStdString();
    ASSERT_TRUE(quit(app, main));
}

TEST_F(PaletteDesktopTest, aPaletteMovesByItsStripAndComesBackWithin16OfTheEdge_andItsGripChangesTheHeight) {
    QProcess *app = startApp();
    const QString main = launchedMainWindow(app);
    ASSERT_FALSE(main.isEmpty()) << app->readAll().toStdString();
    // Log (Ctrl+2) and Projects (F8, the palette named "Links", titled as it shows).
    keys(main, "ctrl+2");
    keys(main, "F8");
    const QString log = waitForWindow("Log");
    ASSERT_FALSE(log.isEmpty()) << app->readAll().toStdString();
    ASSERT_FALSE(waitForWindow("Projects").isEmpty());
    EXPECT_TRUE(visibleWindow("Links").isEmpty()) << "window lists show the palette's name";
    ASSERT_TRUE(runPostedWork());

    auto drag = [&](QPoint from, QPoint to) {
        // (--sync would wait forever for a pointer already in place.)
        run({"xdotool", "mousemove", QString::number(from.x()), QString::number(from.y()), "sleep", "0.1",
             "mousedown", "1", "sleep", "0.1"});
        // In steps, as a hand would.
        for (int step = 1; step <= 4; ++step) {
            const QPoint at = from + (to - from) * step / 4;
            run({"xdotool", "mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.1"});
        }
        run({"xdotool", "mouseup", "1", "sleep", "0.1"});
    };

    // Pressed on the strip, right of the close button, and dragged.
    const QRect start = geometry(log);
    ASSERT_GT(start.width(), 100);
    drag(start.topLeft() + QPoint(60, 5), start.topLeft() + QPoint(60 - 100, 5 + 60));
    EXPECT_TRUE(waitUntil([&] { return geometry(log).topLeft() == start.topLeft() + QPoint(-100, 60); }, 30000))
        << geometry(log).x() << "," << geometry(log).y();
    EXPECT_EQ(geometry(log).size(), start.size());
    EXPECT_TRUE(waitUntil([&] { return storedFrame("Log").topLeft() == geometry(log).topLeft(); }, 30000));

    // The grip in the lower right corner: 80 px taller, the top where it was.
    const QRect before = geometry(log);
    const QPoint corner = before.topLeft() + QPoint(before.width() - 5, before.height() - 5);
    drag(corner, corner + QPoint(0, 80));
    EXPECT_TRUE(waitUntil([&] { return geometry(log).height() == before.height() + 80; }, 30000))
        << geometry(log).height() << " after " << before.height();
    EXPECT_EQ(geometry(log).topLeft(), before.topLeft());
    EXPECT_EQ(geometry(log).width(), before.width());

    // Let go 30 px past the left edge: back to 16 past.
    const QRect moved = geometry(log);
    drag(moved.topLeft() + QPoint(60, 5), QPoint(60 - 30, moved.y() + 5));
    EXPECT_TRUE(waitUntil([&] { return geometry(log).x() == -16; }, 30000)) << geometry(log).x();
    EXPECT_EQ(geometry(log).y(), moved.y());
    ASSERT_TRUE(quit(app, main)) << app->readAll().toStdString();
}

TEST_F(PaletteDesktopTest, palettesShownAgainAndAfterARelaunchStandApart) {
    // The palettes' keys: Feedback, Projects, then Log to Transfer.
    const QStringList allKeys{"F7", "F8", "ctrl+2", "ctrl+3", "ctrl+4", "ctrl+5", "ctrl+6", "ctrl+7", "ctrl+8", "ctrl+9"};
    const QStringList allTitles{"Feedback", "Projects", "Log", "DOM", "Snippets", "Elements", "CSS", "Inspector", "Chat",
                                "Transfer"};
    // No two of the palettes on screen overlap.
    const auto overlaps = [&](const QStringList &titles) {
        QStringList found;
        QList<QRect> frames;
        for (const QString &title : titles) {
            const QString id = visibleWindow(title);
            if (id.isEmpty()) return QString("%1 is not shown").arg(title);
            frames.append(geometry(id));
        }
        for (qsizetype i = 0; i < frames.size(); ++i)
            for (qsizetype j = 0; j < i; ++j)
                if (frames[i].intersects(frames[j]))
                    found << QString("%1 (%2,%3 %4x%5) over %6 (%7,%8 %9x%10)")
                                 .arg(titles[i]).arg(frames[i].x()).arg(frames[i].y()).arg(frames[i].width())
                                 .arg(frames[i].height()).arg(titles[j]).arg(frames[j].x()).arg(frames[j].y())
                                 .arg(frames[j].width()).arg(frames[j].height());
        return found.join(", ");
    };

    QProcess *app = startApp();
    QString main = launchedMainWindow(app);
    ASSERT_FALSE(main.isEmpty()) << app->readAll().toStdString();
    // As large as the screen lets it be.
    run({"xdotool", "windowsize", "--sync", main, "1600", "980"});
    run({"xdotool", "windowmove", "--sync", main, "0", "0"});
    for (const QString &key : allKeys) keys(main, key);
    for (const QString &title : allTitles) ASSERT_FALSE(waitForWindow(title).isEmpty()) << title.toStdString();
    // All closed, then four again.
    for (const QString &key : allKeys) keys(main, key);
    EXPECT_TRUE(waitUntil([&] {
        return std::all_of(allTitles.begin(), allTitles.end(), [&](const QString &t) { return visibleWindow(t).isEmpty(); });
    }, 30000));
    const QStringList four{"Elements", "CSS", "Inspector", "Chat"};
    for (const char *key : {"ctrl+5", "ctrl+6", "ctrl+7", "ctrl+8"}) keys(main, key);
    for (const QString &title : four) ASSERT_FALSE(waitForWindow(title).isEmpty()) << title.toStdString();
    EXPECT_TRUE(waitUntil([&] { return overlaps(four).isEmpty(); }, 30000)) << overlaps(four).toStdString();
    ASSERT_TRUE(quit(app, main)) << app->readAll().toStdString();

    // After a relaunch the four come back apart, and two more open beside
    // them, all of them clear of the window's menu and top bars.
    app = startApp();
    main = launchedMainWindow(app);
    ASSERT_FALSE(main.isEmpty()) << app->readAll().toStdString();
    for (const QString &title : four) ASSERT_FALSE(waitForWindow(title).isEmpty()) << title.toStdString();
    EXPECT_TRUE(waitUntil([&] { return overlaps(four).isEmpty(); }, 30000)) << overlaps(four).toStdString();
    for (const char *key : {"ctrl+9", "ctrl+4"}) keys(main, key);
    const QStringList six = four + QStringList{"Transfer", "Snippets"};
    for (const QString &title : six) ASSERT_FALSE(waitForWindow(title).isEmpty()) << title.toStdString();
    EXPECT_TRUE(waitUntil([&] { return overlaps(six).isEmpty(); }, 30000)) << overlaps(six).toStdString();
    const QRect client = geometry(main);
    const QRect bars(client.x(), client.y(), client.width(), menuBarHeight + WindowTopBar::barHeight);
    for (const QString &title : six) {
        const QRect frame = geometry(visibleWindow(title));
        EXPECT_FALSE(frame.intersects(bars)) << title.toStdString() << " at " << frame.x() << "," << frame.y()
                                             << " over the bars down to " << bars.bottom();
    }
    // Every place here was the application's choice: none is kept as the user's.
    const Preferences stored(Preferences::standardFilePath());
    for (const char *name : {"Elements", "CSS", "Inspector", "Chat", "Transfer", "Snippets"})
        EXPECT_FALSE(stored.boolValue(TRVPaletteGeometry::chosenKey(name)).value_or(false)) << name;
    ASSERT_TRUE(quit(app, main)) << app->readAll().toStdString();
}

TEST_F(PaletteDesktopTest, theProjectsPaletteListsEveryLinkedProject_andAClickSelectsARow) {
    // Three linked projects: the one the window opens, one with a connection,
    // one whose folder is gone.
    resetSharedStores();
    const QString blog = makeFolder("blog");
    const QString shop = makeFolder("shop");
    ProjectBookmarkStore::shared().add(QUrl::fromLocalFile(project));
    const ProjectBookmark blogLink = ProjectBookmarkStore::shared().add(QUrl::fromLocalFile(blog));
    ProjectBookmarkStore::shared().add(QUrl::fromLocalFile(shop));
    ConnectionConfig server;
    server.id = QUuid::createUuid();
    server.name = "blog server";
    server.host = "ftp.example.com";
    server.projectID = blogLink.id;
    ConnectionStore::shared().add(server);
    Preferences::standard().flush();
    ASSERT_TRUE(QDir(shop).removeRecursively());

    QProcess *app = startApp();
    const QString main = launchedMainWindow(app);
    ASSERT_FALSE(main.isEmpty()) << app->readAll().toStdString();
    keys(main, "F8");
    const QString links = waitForWindow("Projects");
    ASSERT_FALSE(links.isEmpty()) << app->readAll().toStdString();
    ASSERT_TRUE(runPostedWork());
    const QRect frame = geometry(links);
    // 270 wide, in the chrome's margins.
    EXPECT_GE(frame.width(), 270);
    EXPECT_LE(frame.width(), 300);

    // The rows begin below the palette's strip and header. The launch linked
    // the sample site as well, last: its context menu's last entry removes it.
    const int x = frame.x() + 150;
    const int firstRow = frame.y() + rowsTop + rowHeight / 2;
    const int secondRow = firstRow + rowHeight;
    const int fourthRow = firstRow + 3 * rowHeight;
    const QRect fourthRowArea(frame.x() + 20, fourthRow - 20, frame.width() - 40, 40);
    // (Drawn once the palette has read its list.)
    ASSERT_TRUE(waitUntil([&] { return colours(fourthRowArea) > 1; }, 30000)) << "the sample site's row";
    // Its context menu, once it is up: the last entry.
    const QStringList windowsBefore = appWindows(app);
    run({"xdotool", "mousemove", QString::number(x), QString::number(fourthRow), "click", "3"});
    ASSERT_TRUE(waitUntil([&] { return appWindows(app).size() > windowsBefore.size(); }, 30000)) << "the context menu opened";
    run({"xdotool", "key", "Up", "key", "Return"});
    EXPECT_TRUE(waitUntil([&] { return colours(fourthRowArea) == 1; }, 30000)) << "three rows are left";

    // A click selects the first row; the second stays unselected.
    const QString before = pixel(x, firstRow);
    run({"xdotool", "mousemove", QString::number(x), QString::number(firstRow), "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return pixel(x, firstRow) != before; }, 30000)) << before.toStdString();
    EXPECT_NE(pixel(x, firstRow), pixel(x, secondRow)) << "the selected row has the accent background";
    ASSERT_TRUE(quit(app, main)) << app->readAll().toStdString();
}

TEST_F(PaletteDesktopTest, restingOnAnImagePathShowsThePreviewBesideThePointer_andARightClickTakesItAway) {
    QImage photo(640, 480, QImage::Format_RGB32);
    photo.fill(QColor(40, 120, 200));
    ASSERT_TRUE(photo.save(project + "/photo.png"));
    QFile page(project + "/index.html");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The path everywhere in the editor's text, so any resting place is on it.
    for (int line = 0; line < 80; ++line) page.write(QByteArray("photo.png ").repeated(40) + "\n");
    page.close();

    QProcess *app = startApp();
    const QString main = launchedMainWindow(app);
    ASSERT_FALSE(main.isEmpty()) << app->readAll().toStdString();
    run({"xdotool", "windowactivate", "--sync", main});
    ASSERT_TRUE(runPostedWork());
    const QString active = activeWindow();
    const QRect mainFrame = geometry(main);
    const QPoint rest = mainFrame.topLeft() + QPoint(600, 300);

    QString preview;
    for (int attempt = 0; attempt < 3 && preview.isEmpty(); ++attempt) {
        run({"xdotool", "mousemove", QString::number(rest.x() - 6 + attempt), QString::number(rest.y()), "sleep", "0.05",
             "mousemove", QString::number(rest.x()), QString::number(rest.y())});
        preview = waitForWindow("Image Preview", 15000);
    }
    ASSERT_FALSE(preview.isEmpty()) << app->readAll().toStdString();
    const QRect frame = geometry(preview);
    // The card itself 16 px right of the pointer: no transparent margin, which
    // would show black without a compositor.
    EXPECT_EQ(frame.x(), rest.x() + 16);
    EXPECT_NEAR(frame.y() + frame.height() / 2, rest.y(), 1);
    EXPECT_EQ(activeWindow(), active) << "the preview never takes the keyboard";
    // (Mapped first, drawn a moment later.)
    QString edge;
    EXPECT_TRUE(waitUntil([&] { return (edge = pixel(frame.x() + 3, frame.y() + frame.height() / 2)) == "srgb(250,249,248)"; },
                          5000))
        << "the card's own colour at its edge, not " << edge.toStdString();

    // A right-click: the preview goes, the editor's context menu opens.
    const QStringList before = appWindows(app);
    run({"xdotool", "click", "3"});
    EXPECT_TRUE(waitUntil([&] { return visibleWindow("Image Preview").isEmpty(); }, 30000)) << "the preview went";
    QStringList opened;
    EXPECT_TRUE(waitUntil([&] {
        opened = appWindows(app);
        for (const QString &window : before) opened.removeAll(window);
        return !opened.isEmpty();
    }, 30000)) << "the context menu opened; before: " << before.join(' ').toStdString() << "\n"
                << app->readAll().toStdString();
    run({"xdotool", "key", "Escape"});
    ASSERT_TRUE(quit(app, main)) << app->readAll().toStdString();
}
