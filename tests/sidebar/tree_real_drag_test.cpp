// A real mouse drag under Xvfb: this program runs one of its own tests again
// on a private X display, where xdotool drags a tree row onto a folder row.
#include "sidebar/sidebar_fixture.h"

#include "support/xvfb_display.h"

#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

class TreeRealDrag : public SidebarTest {};

TEST_F(TreeRealDrag, aRowDraggedWithTheMouseOntoAFolderRowMovesTheFileOnDisk) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty()) {
        // A missing tool fails the test only when the variable is exactly "1"; otherwise the test
        // is skipped.
        if (qEnvironmentVariable("CORVALLO_TEST_REQUIRE_SERVICES") == QLatin1String("1"))
            FAIL() << "This test needs Xvfb and xdotool (scripts/install-deps installs them).";
        GTEST_SKIP() << "no Xvfb or xdotool";
    }
    // The process id spreads concurrent runs over displays 900 to 996: id 1000 gives 930. Declared
    // before the child, the display also outlives it.
    const XvfbDisplay display(900 + int(getpid() % 97), 11, "1024x768x24");
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb didn't start";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display.name());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter repeats the suite and test name below, so a rename must change both. The
    // DISABLED_ prefix keeps that test out of ordinary runs, hence the extra flag.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=TreeRealDrag.DISABLED_dragOnTheDisplay"});
    ASSERT_TRUE(child.waitForFinished(90000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // An exit code of 0 isn't enough, since a filter that matches no test can also end with it.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// Runs only on the display the test above starts.
TEST_F(TreeRealDrag, DISABLED_dragOnTheDisplay) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    writeFile(local("a.html"), "moved by the mouse");
    writeFile(local("img/logo.txt"), "x");
    openProject();
    show();
    parent->move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(parent));
    settle();
    // xdotool takes screen coordinates, so the row centres are mapped from the viewport, and only
    // once the window is in place and settled.
    const QPoint from = tree(true)->viewport()->mapToGlobal(rowRect(true, local("a.html")).center());
    const QPoint to = tree(true)->viewport()->mapToGlobal(rowRect(true, local("img")).center());
    const auto at = [](const QPoint &p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
    QProcess mouse;
    // The pointer goes down 8 pixels, on to the folder row, then 2 pixels right before the
    // release, with pauses so that the application can handle each step. The process is started
    // without waiting for it, because the drag needs this process's event loop, which the wait
    // below keeps turning.
    mouse.start("xdotool", QStringList{"mousemove"} + at(from) + QStringList{"sleep", "0.3", "mousedown", "1", "sleep", "0.2", "mousemove"} +
                               at(from + QPoint(0, 8)) + QStringList{"sleep", "0.3", "mousemove"} + at(to) +
                               QStringList{"sleep", "0.3", "mousemove"} + at(to + QPoint(2, 0)) +
                               QStringList{"sleep", "0.3", "mouseup", "1"});
    // The file's arrival ends the wait, not xdotool's exit.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(local("img/a.html")); }, 20000))
        << QString::fromUtf8(mouse.readAll()).toStdString();
    // The source must be gone too, which tells a move from a copy.
    EXPECT_FALSE(QFileInfo::exists(local("a.html")));
    EXPECT_EQ(readFile(local("img/a.html")), "moved by the mouse");
    mouse.waitForFinished(5000);
}
