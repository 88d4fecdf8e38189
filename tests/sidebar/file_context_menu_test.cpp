/*
 * Checks the context menu of the sidebar's file rows on two levels: as a list of item values from
 * buildFileMenu, and as the rendered TRVFileMenu that a right-click brings up. Most tests describe
 * a row with a TRVFileTarget, hand it with the fixture's state to buildFileMenu, then compare the
 * items as text or run one item's action and read the effect from the status, clipboard, tabs or
 * disk. Tests of a connected server call connectMirror() before target(), because target() copies
 * the connection state at the moment it is called.
 */
#include "publishing/server_session.h"
#include "support/fake_file_manager.h"
#include "sidebar/sidebar_fixture.h"

#include "app/tree/file_context_menu.h"
#include "app/common/theme.h"
#include "platform/desktop_apps.h"
#include "support/fake_browsers.h"
#include "tree/file_icon.h"
#include "tree/project_trees.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QImage>

namespace {

// The name is cut from the path as text, so "/www/img/a.png" gives "a.png" without any such file
// on disk. A folder's path must not end in a slash, since QFileInfo::fileName() would then be
// empty.
RemoteFile item(const QString &path, bool isDirectory = false, qint64 size = 0) {
    return RemoteFile{QFileInfo(path).fileName(), path, isDirectory, size, std::nullopt};
}

// The menu as the table reads: "id Title", " (off)" when disabled, " [help]"
// when it has one, and "|" between sections.
QStringList describe(const QList<TRVFileMenuItem> &items) {
    QStringList lines;
    // Unset until the first item, so the list never starts with "|". After that only a change
    // between neighbours writes one; a section split in two places would show up as an extra "|".
    std::optional<TRVFileMenuItem::Section> section;
    for (const TRVFileMenuItem &entry : items) {
        if (section && *section != entry.section) lines << "|";
        section = entry.section;
        QString line = entry.id + " " + entry.title;
        if (!entry.isEnabled) line += " (off)";
        // Help is printed for enabled items too, so unexpected help on a working item also fails
        // the comparison.
        if (entry.help) line += " [" + *entry.help + "]";
        lines << line;
    }
    return lines;
}

// The result points into the list passed in and is valid only as long as that list. Calls of the
// form menuItem(buildFileMenu(...), id)->action() work because the temporary list lives to the end
// of the statement. A missing id gives null, which is how tests check that a section is absent.
const TRVFileMenuItem *menuItem(const QList<TRVFileMenuItem> &items, const QString &id) {
    for (const TRVFileMenuItem &entry : items)
        if (entry.id == id) return &entry;
    return nullptr;
}

// Searches the whole tree of children below the view and takes the last match, so one call serves
// both the first and a later right-click in a test.
TRVFileMenu *openMenuOf(const SidebarView &view) {
    const auto menus = view.findChildren<TRVFileMenu *>();
    return menus.isEmpty() ? nullptr : menus.last();
}

} // namespace

// A project "site" with index.html, b.css and img/, mirrored on a connected
// server under /www with an unlisted, non-empty folder img/.
class FileMenuTest : public SidebarTest {
protected:
    // Both sides get their files before the project is opened and the server connected, so neither
    // has to be refreshed to know them.
    void connectMirror() {
        for (const char *name : {"index.html", "b.css", "c.js"}) writeFile(local(name), "x");
        QDir().mkpath(local("img"));
        server = attachServer("/www");
        for (const char *name : {"index.html", "b.css", "c.js"}) server->addFile(QString("/www/") + name, "x");
        server->addFile("/www/img/a.png", "x");
        openProject();
        connectServer(server, "/www");
    }
    // Expansion and connection are snapshots: a later change in the state does not reach a target
    // already built. The selection stays empty for a click on a single row; otherwise it holds all
    // the selected items, the clicked one included.
    TRVFileTarget target(const RemoteFile &file, bool isLocal, RemoteFileList selection = {}) const {
        return TRVFileTarget{file, isLocal, state->trees().expanded().contains(file.path),
                             state->session().isConnected(), std::move(selection)};
    }
    // Null until connectMirror() runs.
    std::shared_ptr<FakeTransferClient> server;
};

// Covers a local and a server row, each as a file, a folder and a selection of three. Counts come
// from the selection but edit or toggle from the clicked row: with index.html clicked and img/
// among the three local items, the menu says "Put 3 Items" and still "Edit", not "Expand".
TEST_F(FileMenuTest, theSixMenusOfATreeRow) {
    connectMirror();
    const QString trashBlocked =
        "Only empty folders can be deleted from the server: expand the folder and delete its contents first.";
    struct Case {
        QString name;
        TRVFileTarget target;
        QStringList expected;
    };
    const RemoteFileList localThree{item(local("index.html")), item(local("b.css")), item(local("img"), true)};
    const RemoteFileList serverThree{item("/www/index.html"), item("/www/b.css"), item("/www/c.js")};
    // Set by hand because the tree itself has not expanded /www/img, so target() would report
    // false and the title would be "Expand". This is the one case that covers "Collapse".
    TRVFileTarget expandedServerFolder = target(item("/www/img", true), false);
    expandedServerFolder.isExpanded = true;
    const QList<Case> cases{
        {"local file",
         target(item(local("index.html")), true),
         {"put Put", "get Get", "|", "edit Edit", "reveal Show in File Manager", "|", "new-file New File…",
          "new-folder New Folder…", "rename Rename…", "duplicate Duplicate", "|", "copy-name Copy Name",
          "copy-path Copy Path", "|", "delete Move to Trash"}},
        {"local folder",
         target(item(local("img"), true), true),
         {"put Put", "get Get", "|", "toggle Expand", "reveal Show in File Manager", "|", "new-file New File…",
          "new-folder New Folder…", "reload Refresh", "rename Rename…", "duplicate Duplicate", "|",
          "copy-name Copy Name", "copy-path Copy Path", "|", "delete Move to Trash"}},
        {"server file",
         target(item("/www/index.html"), false),
         {"pull Pull", "|", "edit Edit", "reveal Show in File Manager (off)", "|", "new-folder New Folder…",
          "rename Rename…", "duplicate Duplicate", "|", "copy-name Copy Name", "copy-path Copy Path", "|",
          "delete Delete…"}},
        {"server folder",
         expandedServerFolder,
         {"pull Pull", "|", "toggle Collapse", "reveal Show in File Manager (off)", "|", "new-folder New Folder…",
          "reload Refresh", "rename Rename…", "duplicate Duplicate (off)", "|", "copy-name Copy Name",
          "copy-path Copy Path", "|", "delete Delete… (off) [" + trashBlocked + "]"}},
        {"several local items, clicked row a file",
         target(item(local("index.html")), true, localThree),
         {"put Put 3 Items", "get Get 3 Items", "|", "edit Edit", "reveal Show in File Manager", "|",
          "new-file New File…", "new-folder New Folder…", "rename Rename…", "duplicate Duplicate 3 Items", "|",
          "copy-name Copy 3 Names", "copy-path Copy 3 Paths", "|", "delete Move to Trash 3 Items"}},
        {"several server items, clicked row a file",
         target(item("/www/index.html"), false, serverThree),
         {"pull Pull 3 Items", "|", "edit Edit", "reveal Show in File Manager (off)", "|", "new-folder New Folder…",
          "rename Rename…", "duplicate Duplicate 3 Items", "|", "copy-name Copy 3 Names", "copy-path Copy 3 Paths",
          "|", "delete Delete 3 Items…"}},
    };
    for (const Case &c : cases) {
        // Names the case in any failure below, as the same checks run for all six.
        SCOPED_TRACE(c.name.toStdString());
        const QList<TRVFileMenuItem> menu = buildFileMenu(c.target, *state);
        EXPECT_EQ(describe(menu), c.expected);
        for (const TRVFileMenuItem &entry : menu) {
            // Comparing the two conditions checks both directions: delete must be destructive, and
            // no other item may be.
            EXPECT_EQ(entry.isDestructive, entry.id == "delete") << entry.id.toStdString();
            // Holds for disabled items as well, such as reveal on a server row.
            EXPECT_TRUE(bool(entry.action)) << entry.id.toStdString();
        }
    }
}

// The targets are built by hand with the connection flag false. No transfer section is expected at
// all, so the menu starts with edit instead of a disabled pull.
TEST_F(FileMenuTest, aDisconnectedServerRowOffersOnlyItsNamesAndSaysWhyItCantBeEdited) {
    openProject();
    // Gives the tree a server folder without a session, so the rows lie under a known root while
    // nothing is connected.
    state->trees().setRemoteRoot(QString("/www"));
    const QStringList file = describe(buildFileMenu(TRVFileTarget{item("/www/page.html"), false, false, false, {}}, *state));
    EXPECT_EQ(file, (QStringList{"edit Edit (off) [Connect to the server to edit this file.]",
                                 "reveal Show in File Manager (off)", "|", "new-folder New Folder… (off)",
                                 "rename Rename… (off)", "duplicate Duplicate (off)", "|", "copy-name Copy Name",
                                 "copy-path Copy Path", "|",
                                 "delete Delete… (off) [Connect to the server to delete files on it.]"}));
    // Two reasons apply here, the missing connection and the image being on the server. The
    // image's message is the one expected, since connecting alone would not make it editable.
    const QStringList image = describe(buildFileMenu(TRVFileTarget{item("/www/a.png"), false, false, false, {}}, *state));
    EXPECT_EQ(image.first(),
              "edit Edit (off) [This image is on the server. Pull it into the project folder to edit it.]");
    const QStringList folder = describe(buildFileMenu(TRVFileTarget{item("/www/img", true), false, false, false, {}}, *state));
    // Compares only the start of the menu, five items and one separator, which is where a folder
    // differs through toggle and reload.
    EXPECT_EQ(folder.mid(0, 6), (QStringList{"toggle Expand (off)", "reveal Show in File Manager (off)", "|",
                                             "new-folder New Folder… (off)", "reload Refresh (off)",
                                             "rename Rename… (off)"}));
}

TEST_F(FileMenuTest, whatEnablesDuplicateEditAndTheTransferSection) {
    connectMirror();
    // Gives nullopt for an item that is not in the menu. That equals neither true nor false, so a
    // vanished duplicate cannot pass for a disabled one.
    const auto enabled = [&](const TRVFileTarget &t, const QString &id) {
        const QList<TRVFileMenuItem> menu = buildFileMenu(t, *state);
        const TRVFileMenuItem *entry = menuItem(menu, id);
        return entry ? std::optional<bool>(entry->isEnabled) : std::nullopt;
    };
    // Duplicate: a server folder in the selection disables it; local folders don't.
    EXPECT_EQ(enabled(target(item("/www/index.html"), false, {item("/www/index.html"), item("/www/img", true)}),
                      "duplicate"),
              false);
    EXPECT_EQ(enabled(target(item(local("index.html")), true, {item(local("index.html")), item(local("img"), true)}),
                      "duplicate"),
              true);
    // One item that maps to no server path empties the whole transfer section.
    const QString outside = makeFolder("elsewhere") + "/x.html";
    // The clicked index.html alone would offer put and get; the second item is what removes them.
    // Edit looks at the clicked row and therefore stays.
    const QList<TRVFileMenuItem> unmapped =
        buildFileMenu(target(item(local("index.html")), true, {item(local("index.html")), item(outside)}), *state);
    EXPECT_FALSE(menuItem(unmapped, "put"));
    EXPECT_FALSE(menuItem(unmapped, "get"));
    EXPECT_TRUE(menuItem(unmapped, "edit"));
    // Raster images by extension in any case; svg is text.
    struct Case {
        QString path;
        bool isLocal;
        std::optional<QString> help;
    };
    const QString onServer = "This image is on the server. Pull it into the project folder to edit it.";
    // None of these files is created, so the outcome rests on the name and the side. Photo.PNG
    // appears on both sides to show that only the server copy is refused.
    for (const Case &c : QList<Case>{{local("Photo.PNG"), true, std::nullopt},
                                     {"/www/Photo.PNG", false, onServer},
                                     {"/www/shot.jpeg", false, onServer},
                                     {local("logo.svg"), true, std::nullopt},
                                     {"/www/logo.svg", false, std::nullopt}}) {
        SCOPED_TRACE(c.path.toStdString());
        const QList<TRVFileMenuItem> menu = buildFileMenu(target(item(c.path), c.isLocal), *state);
        EXPECT_EQ(menuItem(menu, "edit")->help, c.help);
        // Edit must be enabled exactly when it has no help, so it is never disabled without a
        // reason.
        EXPECT_EQ(menuItem(menu, "edit")->isEnabled, !c.help);
    }
    EXPECT_TRUE(isRasterImageName("Photo.PNG"));
    EXPECT_FALSE(isRasterImageName("logo.svg"));
    // The whole name equals an extension, but without a dot it has none.
    EXPECT_FALSE(isRasterImageName("png"));
    // The editor's own refusal for a file too large.
    const QList<TRVFileMenuItem> large = buildFileMenu(target(item("/www/big.html", false, kEditorSizeLimit + 1), false), *state);
    // One byte over kEditorSizeLimit is enough. Taking the expected text from editorRefusalMessage
    // keeps this check valid when the message is reworded.
    EXPECT_EQ(menuItem(large, "edit")->help, editorRefusalMessage(TRVEditorEligibility::tooLarge));
}

TEST_F(FileMenuTest, editOpensTextInTheEditorAndReportsALocalImageGoneFromDisk) {
    writeFile(local("logo.svg"), "<svg/>");
    writeFile(local("photo.png"), "x");
    openProject();
    const TRVFileTarget gone = target(item(local("photo.png")), true);
    // The file goes before the menu is built, yet edit is still offered: its absence is reported
    // when the action runs, not when the menu is made.
    ASSERT_TRUE(QFile::remove(local("photo.png")));
    menuItem(buildFileMenu(gone, *state), "edit")->action();
    // Lets queued work run first, so that a tab opened late would still be caught by the empty
    // check below.
    runPostedWork();
    EXPECT_EQ(state->status().errorMessage(), "photo.png no longer exists in this folder.");
    EXPECT_TRUE(state->tabs().openFiles().isEmpty());

    // The size 6 is the length of "<svg/>" as written above. The tab may appear after the action
    // returns, hence the wait.
    menuItem(buildFileMenu(target(item(local("logo.svg"), false, 6), true), *state), "edit")->action();
    ASSERT_TRUE(waitUntil([&] { return tabPaths() == QStringList{local("logo.svg")}; }));
}

TEST_F(FileMenuTest, copyNamesAndPathsPutOneALineOnTheClipboard) {
    connectMirror();
    struct Case {
        QString id;
        RemoteFileList items;
        QString clipboard;
        QString status;
    };
    // Nothing exists under /site on disk or on the server; copying needs only the strings in the
    // target.
    const RemoteFileList two{item("/site/a.html"), item("/site/b.html")};
    for (const Case &c : QList<Case>{
             {"copy-path", two, "/site/a.html\n/site/b.html", "Copied 2 paths to the clipboard"},
             {"copy-name", two, "a.html\nb.html", "Copied 2 names to the clipboard"},
             {"copy-path", {item("/site/a.html")}, "/site/a.html", "Copied the path to the clipboard"},
             {"copy-name", {item("/site/a.html")}, "a.html", "Copied a.html to the clipboard"},
         }) {
        SCOPED_TRACE(c.status.toStdString());
        // Replaces what the previous case left behind, so an action that copies nothing cannot
        // pass.
        QGuiApplication::clipboard()->setText("before");
        state->status().setErrorMessage(QString("earlier error"));
        // A single item is passed as an empty selection, the form of a plain click, and must give
        // the singular status text. With two items the first one acts as the clicked row.
        const QList<TRVFileMenuItem> menu =
            buildFileMenu(target(c.items.first(), false, c.items.size() > 1 ? c.items : RemoteFileList{}), *state);
        menuItem(menu, c.id)->action();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard);
        EXPECT_EQ(state->status().statusMessage(), c.status);
        EXPECT_EQ(state->status().errorMessage(), "earlier error") << "the error text stays";
    }
}

// Runs against the real session bus, with FakeFileManager answering under the desktop's file
// manager name and recording each call.
TEST_F(FileMenuTest, showInFileManagerShowsTheItemsThatStillExistInOneCall) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // With the variable set to 1 a missing bus fails the test instead of skipping it, so a
        // setup that promises the service cannot lose this coverage unnoticed.
        if (qEnvironmentVariable("CORVALLO_TEST_REQUIRE_SERVICES") == QLatin1String("1")) FAIL() << "no session bus";
        GTEST_SKIP() << "no session bus";
    }
    for (const char *name : {"a.html", "b.html", "c.html"}) writeFile(local(name), "x");
    openProject();
    FakeFileManager manager;
    const QString service = "org.freedesktop.FileManager1";
    const QString path = "/org/freedesktop/FileManager1";
    // The object is exported before the name is claimed, so whoever sees the name finds something
    // to call. Claiming it fails if another program already owns it, and the test stops there.
    ASSERT_TRUE(bus.registerObject(path, &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(service));
    const RemoteFileList three{item(local("a.html")), item(local("b.html")), item(local("c.html"))};
    const QList<TRVFileMenuItem> menu = buildFileMenu(target(three.first(), true, three), *state);
    // Removed after the menu was built from all three, so the action has to check the disk when it
    // runs.
    ASSERT_TRUE(QFile::remove(local("b.html")));
    menuItem(menu, "reveal")->action();
    ASSERT_TRUE(waitUntil([&] { return !manager.shown.isEmpty(); }));
    // The outer list holds one entry per call. A single entry with a.html and c.html therefore
    // proves one call, with b.html left out and the order kept.
    EXPECT_EQ(manager.shown, (QList<QStringList>{{QUrl::fromLocalFile(local("a.html")).toString(QUrl::FullyEncoded),
                                                   QUrl::fromLocalFile(local("c.html")).toString(QUrl::FullyEncoded)}}));
    EXPECT_EQ(state->status().errorMessage(), std::nullopt);

    // The same menu is run again with nothing left to show. The plural message belongs to the
    // selection of three, the one naming a.html to a new menu for a single row.
    for (const char *name : {"a.html", "c.html"}) ASSERT_TRUE(QFile::remove(local(name)));
    menuItem(menu, "reveal")->action();
    EXPECT_EQ(state->status().errorMessage(), "None of the selected items exist in this folder any more.");
    menuItem(buildFileMenu(target(three.first(), true), *state), "reveal")->action();
    EXPECT_EQ(state->status().errorMessage(), "a.html no longer exists in this folder.");
    // Still the one call from before: neither failed attempt reached the file manager.
    EXPECT_EQ(manager.shown.size(), 1);
    // The session bus connection is shared within the process and outlives the local manager, so
    // both registrations are given back.
    bus.unregisterService(service);
    bus.unregisterObject(path);
}

TEST_F(FileMenuTest, editOfALocalImageStartsTheDefaultImageEditorWithTheFileAsOneArgument) {
    XdgFixture xdg(root());
    const QString editor = xdg.recorder("editor");
    // Spaces and $(x) would be split or expanded if the command went through a shell, so the name
    // arrives intact only as a separate argument.
    const QString name = "my $(x) photo.png";
    // A real PNG header, so the type is found by content as well as by name.
    writeFile(local(name), QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"));
    openProject();
    const QList<TRVFileMenuItem> menu = buildFileMenu(target(item(local(name)), true), *state);

    // Cleared before each of the two attempts, so that each one looks at the desktop files as they
    // are at that point. No app handles PNG images yet, which gives the error below.
    DesktopApps::clearCache();
    menuItem(menu, "edit")->action();
    EXPECT_EQ(state->status().errorMessage(), "No app available to open " + name + ".");

    // %f is the desktop entry code for a single file path. The entry declares the type, and
    // mimeapps.list then makes it the default for image/png.
    XdgFixture::write(xdg.userApps(), "painter.desktop",
                      "[Desktop Entry]\nType=Application\nName=Painter\nExec=" + editor +
                          " %f\nMimeType=image/png;\n");
    XdgFixture::write(xdg.userConfig(), "mimeapps.list", "[Default Applications]\nimage/png=painter.desktop\n");
    DesktopApps::clearCache();
    // Drops the error of the first attempt, so the check below speaks for the second one alone.
    state->status().setErrorMessage(std::nullopt);
    menuItem(menu, "edit")->action();
    EXPECT_EQ(state->status().statusMessage(), "Opened " + name + " in the system image editor");
    EXPECT_EQ(state->status().errorMessage(), std::nullopt);
    const auto args = XdgFixture::recordedArguments(xdg.argsFile("editor"));
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, QStringList{local(name)});
    EXPECT_TRUE(state->tabs().openFiles().isEmpty()) << "an image never opens in the editor";
}

TEST_F(FileMenuTest, aRightClickOpensTheRenderedMenuWhoseItemsRunOnTheClickedRow) {
    for (const char *name : {"a.html", "b.html"}) writeFile(local(name), "x");
    QDir().mkpath(local("img"));
    openProject();
    show();
    // Ctrl-clicks build a selection of both files. The right-click on b.html then falls inside it,
    // so the menu counts two items.
    click(true, local("a.html"), Qt::ControlModifier);
    click(true, local("b.html"), Qt::ControlModifier);
    // Sends the event straight to the viewport, which handles it before sendEvent returns, so the
    // menu can be looked up at once. The row's rectangle is in viewport coordinates, and only the
    // global position needs mapping.
    const auto rightClick = [&](const QString &path) {
        const QPoint at = rowRect(true, path).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree(true)->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(tree(true)->viewport(), &event);
        return openMenuOf(*view);
    };
    TRVFileMenu *menu = rightClick(local("b.html"));
    ASSERT_TRUE(menu);
    // QMenu hides its actions' tooltips by default, and the help of a disabled item is shown as
    // one.
    EXPECT_TRUE(menu->toolTipsVisible());
    QStringList titles;
    for (QAction *action : menu->actions()) {
        titles << (action->isSeparator() ? "|" : action->text());
        EXPECT_TRUE(action->shortcut().isEmpty());
        // Separators are exempt; any other action must have an icon.
        EXPECT_FALSE(action->isSeparator() ? false : action->icon().isNull()) << action->text().toStdString();
    }
    // No server is connected, so there is no transfer section and Edit comes first.
    EXPECT_EQ(titles, (QStringList{"Edit", "Show in File Manager", "|", "New File…", "New Folder…", "Rename…",
                                   "Duplicate 2 Items", "|", "Copy 2 Names", "Copy 2 Paths", "|",
                                   "Move to Trash 2 Items"}));
    // The destructive item's text is red; another's is not.
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    const QImage picture = menu->grab().toImage();
    const auto redIn = [&](const QString &id) {
        QAction *action = menu->findChild<QAction *>(id);
        const QRect rect = menu->actionGeometry(action);
        // Leaves out the left 28 pixels of the row, the icon's side, so that only the tint of the
        // text is counted.
        return countTinted(picture.copy(rect.adjusted(28, 0, 0, 0)), TRVTheme::red());
    };
    // A lower bound rather than an exact count, as the number of tinted pixels depends on the font
    // and its smoothing.
    EXPECT_GT(redIn("delete"), 10);
    EXPECT_EQ(redIn("rename"), 0);
    // Rename acts on the clicked row alone.
    dialogs->textAnswers = {QString("c.html")};
    // The answer is queued beforehand because the action asks for the new name through the
    // dialogs. Both files are selected, yet only b.html may change.
    menu->findChild<QAction *>("rename")->trigger();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(local("c.html")); }));
    EXPECT_TRUE(QFileInfo::exists(local("a.html")));
    EXPECT_FALSE(QFileInfo::exists(local("b.html")));
    menu->close();
    // Lets the rename and the closing menu finish before the next row's position is read.
    settle();

    // The toggle acts on the clicked folder.
    state->trees().setExpanded({});
    TRVFileMenu *folderMenu = rightClick(local("img"));
    ASSERT_TRUE(folderMenu);
    EXPECT_EQ(folderMenu->actions().first()->text(), "Expand");
    // Actions carry the item's id as object name, so they are found by id whatever their title
    // says.
    folderMenu->findChild<QAction *>("toggle")->trigger();
    ASSERT_TRUE(waitUntil([&] { return state->trees().expanded().contains(local("img")); }));
    folderMenu->close();
}

// Builds the menu directly from the items, without a view or a click. Rename is disabled as well
// but has no help, so only its state is checked.
TEST_F(FileMenuTest, aDisabledItemCarriesItsHelpAsItsTooltip) {
    openProject();
    TRVFileMenu menu(buildFileMenu(TRVFileTarget{item("/www/page.html"), false, false, false, {}}, *state));
    QAction *edit = menu.findChild<QAction *>("edit");
    ASSERT_TRUE(edit);
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_EQ(edit->toolTip(), "Connect to the server to edit this file.");
    EXPECT_FALSE(menu.findChild<QAction *>("rename")->isEnabled());
}
