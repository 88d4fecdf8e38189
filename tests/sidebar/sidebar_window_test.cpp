/*
 * Runs a real MainWindow on the fixture's state and checks what two sidebar controls lead to:
 * which connection the sheet presenter edits after a button click, and which route the background
 * menu takes to show the project folder. Changes made on the state reach the sidebar with a delay,
 * so the tests wait before they click or check.
 */
#include "app/dialogs/connection_sheet.h"
#include "app/dialogs/connection_sheet_presenter.h"
#include "app/workspace/content_view.h"
#include "app/windows/main_window.h"
#include "app/tree/sidebar_view.h"
#include "platform/file_manager.h"
#include "state/project_lifecycle.h"
#include "support/fake_file_manager.h"
#include "support/window_test.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QMenu>
#include <QTest>
#include <QToolButton>

namespace {

class SidebarWindowTest : public WindowTest {
protected:
    // The returned reference lives only as long as window does; a second call replaces the window
    // and leaves earlier references dangling.
    SidebarView &showWindow() {
        window = std::make_unique<MainWindow>(state);
        window->show();
        return *window->contentView()->sidebarView();
    }
};

// Runs the background menu's "Show in File Manager".
void showProjectInFileManager(SidebarView &sidebar) {
    QMenu *menu = sidebar.makeBackgroundMenu(&sidebar);
    for (QAction *action : menu->actions())
        if (action->text() == "Show in File Manager") action->trigger();
    delete menu;
}

} // namespace

TEST_F(SidebarWindowTest, theSidebarsButtonsPresentTheWindowsConnectionSheet) {
    SidebarView &sidebar = showWindow();
    state->lifecycle().openLocalFolder(url(makeProject("shop")));
    ASSERT_TRUE(waitUntil([&] { return sidebar.newConnectionButton()->isVisible(); }));
    ConnectionSheetPresenter *presenter = window->connectionSheet();
    // Seeds a connection first, so that nullopt after the click proves the click cleared it rather
    // than that nothing was ever set.
    presenter->setEditingConnection(ConnectionConfig{});
    QTest::mouseClick(sidebar.newConnectionButton(), Qt::LeftButton);
    EXPECT_TRUE(presenter->isPresentingConnectionSheet());
    EXPECT_EQ(presenter->editingConnection(), std::nullopt) << "a new connection";
    ASSERT_TRUE(presenter->sheet());
    presenter->setIsPresentingConnectionSheet(false);
    ASSERT_TRUE(waitUntil([&] { return !presenter->sheet(); }));

    ConnectionConfig saved;
    saved.id = QUuid::createUuid();
    saved.name = "Shop server";
    saved.host = "example.test";
    saved.projectID = state->activeProjectID();
    state->connections().add(saved);
    ASSERT_TRUE(waitUntil([&] { return sidebar.connectionButton()->isVisible(); }));
    EXPECT_EQ(sidebar.connectionButton()->toolTip(), "Edit FTP connection");
    QTest::mouseClick(sidebar.connectionButton(), Qt::LeftButton);
    EXPECT_TRUE(presenter->isPresentingConnectionSheet());
    ASSERT_TRUE(presenter->editingConnection());
    EXPECT_EQ(presenter->editingConnection()->id, saved.id);
}

TEST_F(SidebarWindowTest, showInFileManagerAsksTheFileManagerOverDBusElseOpensTheFolder) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // With the variable set to 1 a run without a bus fails; otherwise it is skipped.
        if (qEnvironmentVariable("CORVALLO_TEST_REQUIRE_SERVICES") == QLatin1String("1")) FAIL() << "no session bus";
        GTEST_SKIP() << "no session bus";
    }
    const QString folder = makeProject("shop");
    state->lifecycle().openLocalFolder(url(folder));
    SidebarView &sidebar = showWindow();

    FakeFileManager manager;
    const QString service = "org.freedesktop.FileManager1";
    const QString path = "/org/freedesktop/FileManager1";
    // The object is exported before the name is claimed, so whoever finds the name also finds the
    // object behind it.
    ASSERT_TRUE(bus.registerObject(path, &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(service));
    UrlRecorder recorder;
    // Catches file URLs that would otherwise launch a desktop program.
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    showProjectInFileManager(sidebar);
    ASSERT_TRUE(waitUntil([&] { return !manager.shown.isEmpty(); }));
    // The outer list holds calls and the inner one the URLs of a call: one call, one encoded
    // folder.
    EXPECT_EQ(manager.shown, QList<QStringList>{{url(folder).toString(QUrl::FullyEncoded)}});
    EXPECT_EQ(manager.startupIds, QStringList{""});
    EXPECT_TRUE(recorder.opened.isEmpty());

    bus.unregisterService(service);
    bus.unregisterObject(path);
    showProjectInFileManager(sidebar);
    // Checked without waiting, so the fallback has to run before the menu action returns.
    EXPECT_EQ(recorder.opened, QList<QUrl>{url(folder)}) << "without a file manager the folder opens";
    EXPECT_EQ(manager.shown.size(), 1);
    // The recorder is a local, so the handler must go before it does.
    QDesktopServices::unsetUrlHandler("file");
}
