/*
 * Checks a main window's top bar: which items are enabled, shown or badged for a given connection,
 * tab, site address and set of installed browsers, and what clicking them sets off. A test calls
 * show(), opens a project, and calls widen() where the items must fit in the bar; it then changes
 * the model and reads the bar, often with no event loop turn between. The fixture gives each test
 * its own model and browser environment, while transfers go into a registry shared by the process
 * and must be ended again. The last test takes the feedback button alone and counts its paint
 * events.
 */
#include "app/workspace/content_view.h"
#include "app/common/chrome_button.h"
#include "app/windows/main_window.h"
#include "app/common/window_fit.h"
#include "app/workspace/window_top_bar.h"
#include "feedback/feedback_chat_vm.h"
#include "palettes/palette_manager.h"
#include "app/common/icons.h"
#include "preview/site_preview.h"
#include "publishing/server_session.h"
#include "publishing/site_settings_store.h"
#include "publishing/sync_badges.h"
#include "state/project_lifecycle.h"
#include "state/window_sites.h"
#include "support/fake_browsers.h"
#include "support/status_server.h"
#include "transfer/transfer_registry.h"
#include "workspace/open_file.h"
#include "workspace/project_fixture.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QImage>
#include <QMenu>
#include <QPaintEvent>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class WindowTopBarTest : public ProjectTest {
protected:
    // The base class goes first because the browser environment is built under root(). That
    // environment is in place before the model is created, so the model and the bar start with no
    // installed browsers.
    void SetUp() override {
        ProjectTest::SetUp();
        // No browsers until a test writes some.
        xdg = std::make_unique<XdgFixture>(root());
        state = AppState::create();
    }
    // The transfer registry outlives the test, so transfers begun here are ended first or they
    // would count in later tests. The window is destroyed before this fixture lets go of the model
    // it shows, and the browser environment goes after both.
    void TearDown() override {
        for (const QUuid &id : std::as_const(started)) TRVTransferRegistry::shared().markDone(id);
        window.reset();
        state.reset();
        xdg.reset();
        ProjectTest::TearDown();
    }
    // The window as wide as on a desktop, once it has stopped filling the
    // narrow test screen (it fills it at its first show and when a project
    // opens, and follows the framing for a while after): every item in the bar.
    void widen() {
        // A failed assertion returns from widen() alone. Callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE, so that the test stops too and doesn't go on with a narrow bar.
        ASSERT_TRUE(waitUntil([&] { return !TRVWindowFit::isSettling(window.get()); }, 30000));
        window->resize(1200, 760);
        ASSERT_TRUE(runPostedWork());
        // Confirms that the width held after the queued work ran, as a late fit to the screen
        // would have changed it again.
        ASSERT_EQ(window->width(), 1200);
    }
    WindowTopBar &show() {
        window = std::make_unique<MainWindow>(state);
        window->show();
        auto *bar = qobject_cast<WindowTopBar *>(window->contentView()->topBar());
        // EXPECT is used because the ASSERT macros work only in functions that return void.
        EXPECT_TRUE(bar);
        return *bar;
    }
    // Runs `count` transfers in the process-wide registry, and ends the ones started before.
    void runTransfers(int count) {
        // Ending the earlier transfers makes `count` the total that is running. Otherwise the
        // cases with 1, 1, 4 and 2 transfers would add up to 1, 2, 6 and 8.
        for (const QUuid &id : std::as_const(started)) TRVTransferRegistry::shared().markDone(id);
        started.clear();
        for (int i = 0; i < count; ++i) {
            TRVTransfer transfer = TRVTransfer::started(QString("f%1.html").arg(i), "/f.html", TRVTransfer::Direction::upload);
            // The id is kept so that the next call or TearDown() can end this transfer.
            started << transfer.id;
            TRVTransferRegistry::shared().begin(transfer);
        }
    }
    // Gives `count` different paths the same state. Uploads and downloads may use the same paths,
    // because a test puts them into two separate maps.
    static SyncStateMap states(int count, TRVSyncState syncState) {
        SyncStateMap map;
        for (int i = 0; i < count; ++i) map.insert(QString("/site/page%1.html").arg(i), syncState);
        return map;
    }
    // Names each browser's titles as the menu shows them, after a click on its button.
    static QStringList menuTitles(WindowTopBar &bar) {
        // The menu is filled when it opens, so the titles can be read only after the click. It is
        // hidden again afterwards, because an open popup would take the next mouse click for
        // itself.
        QTest::mouseClick(bar.browserMenuButton(), Qt::LeftButton);
        QStringList titles;
        for (const QAction *action : bar.browserMenu()->actions()) titles << action->text();
        bar.browserMenu()->hide();
        return titles;
    }
    std::unique_ptr<XdgFixture> xdg;
    std::shared_ptr<AppState> state;
    std::unique_ptr<MainWindow> window;
    QList<QUuid> started;
};

} // namespace

TEST_F(WindowTopBarTest, theItemsFollowTheConnectionAndTheSelectedTab) {
    WindowTopBar &bar = show();
    EXPECT_EQ(bar.height(), 50);
    EXPECT_FALSE(bar.isMovable());
    EXPECT_FALSE(bar.isFloatable());
    EXPECT_EQ(bar.contextMenuPolicy(), Qt::PreventContextMenu);
    const QString folder = makeProject("site");
    state->lifecycle().openLocalFolder(url(folder));
    // The project opens a tab by itself, and that tab serves as the local one below.
    ASSERT_TRUE(waitUntil([&] { return !state->tabs().openFiles().isEmpty(); }));
    ASSERT_NO_FATAL_FAILURE(widen());
    const QUuid local = state->tabs().openFiles().first().id;
    // A server tab made by hand: its remote source is what sets it apart from the local tab, and
    // no file is fetched for it.
    OpenFile remoteTab;
    remoteTab.id = QUuid::createUuid();
    remoteTab.name = "about.html";
    remoteTab.kind = TRVFileKind::text;
    remoteTab.source = FileSource::remote("/site/about.html");
    state->tabs().appendAndSelectTab(remoteTab);

    const QList<std::pair<QString, ConnectionState>> connections{{"disconnected", ConnectionState::disconnected()},
                                                                 {"connecting", ConnectionState::connecting()},
                                                                 {"failed", ConnectionState::failed("refused")},
                                                                 {"connected", ConnectionState::connected()}};
    const QList<std::pair<QString, std::optional<QUuid>>> tabs{{"none", std::nullopt}, {"local", local}, {"remote", remoteTab.id}};
    // Four connections by three tabs give twelve combinations on one and the same bar. Each step
    // therefore also checks that the bar drops what the step before had enabled.
    for (const auto &[connectionName, connection] : connections) {
        for (const auto &[tabName, tab] : tabs) {
            SCOPED_TRACE(connectionName.toStdString() + ", tab " + tabName.toStdString());
            state->session().setConnectionState(connection);
            state->tabs().setSelectedFileID(tab);
            const bool connected = connectionName == "connected";
            // Transfers need a connection and a selected tab, local or remote. Preview needs a
            // local tab and ignores the connection, so "failed, tab local" has the transfer items
            // off and preview on.
            const bool transfers = connected && tab.has_value();
            EXPECT_EQ(bar.downloadButton()->isEnabled(), transfers);
            EXPECT_EQ(bar.uploadButton()->isEnabled(), transfers);
            EXPECT_EQ(bar.publishButton()->isEnabled(), transfers);
            EXPECT_EQ(bar.transferButton()->isEnabled(), connected);
            EXPECT_EQ(WindowTopBar::canPreviewInBrowser(*state), tabName == "local");
            EXPECT_EQ(bar.previewInBrowserButton()->isEnabled(), tabName == "local");
            EXPECT_TRUE(bar.browsers().isEmpty());
            EXPECT_FALSE(bar.browserMenuButton()->isEnabled()) << "no browser is installed";
            // Without a browser the button is disabled but keeps its place in the bar.
            EXPECT_TRUE(bar.browserMenuButton()->isVisible());
            // Opens the Feedback palette.
            EXPECT_TRUE(bar.feedbackButton()->isVisible());
            EXPECT_TRUE(bar.feedbackButton()->isEnabled());
            EXPECT_TRUE(bar.projectsButton()->isVisible());
            EXPECT_TRUE(bar.projectsButton()->isEnabled());
            EXPECT_TRUE(bar.publishButton()->isVisible());
            EXPECT_FALSE(bar.isItemShown(bar.linkFolderButton())) << "a folder is open";
        }
    }
    EXPECT_EQ(bar.projectsButton()->toolTip(),
              "Show or hide the Projects palette — saved connections and local folders (F8)");
    EXPECT_EQ(bar.previewInBrowserButton()->toolTip(),
              "Open the preview in the browser chosen in Settings, or in your system default browser, served by the "
              "local web server (Ctrl+Shift+B)");
    EXPECT_EQ(bar.browserMenuButton()->toolTip(), "Open the preview in a specific browser");
    EXPECT_EQ(bar.publishButton()->toolTip(), "Upload all modified files (Ctrl+Return)");
    EXPECT_EQ(bar.feedbackButton()->toolTip(),
              "Send Feedback — click to open, or drop images and files here to attach them to your next report");
    EXPECT_EQ(bar.checkOnlineButton()->toolTip(), "Check whether the site is published and reachable at its public URL");
}

TEST_F(WindowTopBarTest, theTransferTooltipAndTheUploadBadgeCountWhatWaits) {
    WindowTopBar &bar = show();
    state->lifecycle().openLocalFolder(url(makeProject("site")));
    ASSERT_NO_FATAL_FAILURE(widen());
    struct Case {
        bool connected;
        int uploads;
        int downloads;
        int running;
        QString badge;
        QString tooltip;
    };
    const QString prefix = "Show or hide the Transfer palette — ";
    // The badge counts uploads alone and stops at 99: 99 shows "99", while 100 and 150 show "99+".
    // The tooltip gives the full numbers in the order uploads, downloads, running transfers,
    // leaves out those that are zero, and uses the singular for 1. With all three at zero it falls
    // back to a general text.
    const QList<Case> cases{
        {true, 0, 0, 0, "", prefix + "uploads and downloads to the server (Ctrl+9)"},
        {true, 150, 0, 0, "99+", prefix + "150 files to upload (Ctrl+9)"},
        {true, 99, 0, 0, "99", prefix + "99 files to upload (Ctrl+9)"},
        {true, 100, 0, 0, "99+", prefix + "100 files to upload (Ctrl+9)"},
        {true, 0, 0, 1, "", prefix + "1 transfer running (Ctrl+9)"},
        {true, 1, 1, 1, "1", prefix + "1 file to upload, 1 file to download, 1 transfer running (Ctrl+9)"},
        {true, 2, 3, 4, "2", prefix + "2 files to upload, 3 files to download, 4 transfers running (Ctrl+9)"},
        // Not connected, nothing is pending; running transfers are the process's.
        {false, 5, 5, 2, "", prefix + "2 transfers running (Ctrl+9)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tooltip.toStdString());
        state->session().setConnectionState(c.connected ? ConnectionState::connected() : ConnectionState::disconnected());
        // Files to upload are counted from the local map and files to download from the remote
        // one, so the two numbers can be set independently.
        state->badges().setSyncStates(states(c.uploads, TRVSyncState::localNewer));
        state->badges().setRemoteSyncStates(states(c.downloads, TRVSyncState::remoteNewer));
        runTransfers(c.running);
        EXPECT_EQ(bar.transferButton()->toolTip(), c.tooltip);
        EXPECT_EQ(bar.uploadBadge()->text(), c.badge);
        // An empty text must also hide the badge, or a blank mark would stay over the button.
        EXPECT_EQ(bar.uploadBadge()->isVisible(), !c.badge.isEmpty());
        if (!c.badge.isEmpty()) {
            // Over the button's top-right corner.
            const QRect button = bar.transferButton()->geometry();
            const QRect badge = bar.uploadBadge()->geometry();
            EXPECT_EQ(badge.right(), button.right() + 5);
            EXPECT_EQ(badge.top(), button.top() - 6);
            EXPECT_GE(badge.height(), 14);
        }
    }
}

TEST_F(WindowTopBarTest, linkFolderCheckOnlineAndTheBusyIndicatorShowByTheirRules) {
    WindowTopBar &bar = show();
    EXPECT_TRUE(bar.isItemShown(bar.linkFolderButton()));
    EXPECT_EQ(bar.linkFolderButton()->toolTip(), "Choose a local folder to work in");
    const QString folder = makeProject("site");
    // The answer is laid out before the click, because the click asks for the folder at once and
    // the result is read on the next line.
    dialogs->folderAnswers = {url(folder)};
    QTest::mouseClick(bar.linkFolderButton(), Qt::LeftButton);
    EXPECT_EQ(state->localFolder(), url(folder));
    EXPECT_FALSE(bar.isItemShown(bar.linkFolderButton())) << "gone once a folder is open";

    // Settings are stored per site, so the key is read after the folder has been opened and is the
    // one the bar looks up.
    const std::optional<QString> key = state->windowSites().currentSiteKey();
    ASSERT_TRUE(key);
    struct Case {
        QString baseURL;
        bool checking;
        bool shown;
    };
    // Only http and https addresses bring the item up; an empty text, plain words and another
    // scheme don't. The last case has a check running, which leaves the item shown but disabled.
    const QList<Case> cases{{"", false, false},
                            {"not an address", false, false},
                            {"ftp://example.org", false, false},
                            {"https://example.org", false, true},
                            {"http://example.org/site", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.baseURL.toStdString());
        TRVSiteSettings settings;
        settings.baseURL = c.baseURL;
        state->sites().setSettings(settings, *key);
        state->status().setIsCheckingOnline(c.checking);
        // The bar's own rule has to agree with the normalizer on each address; the next check ties
        // the item to the table.
        EXPECT_EQ(WindowTopBar::hasSiteAddress(*state),
                  TRVSiteSettings::normalizedBaseURL(c.baseURL).has_value());
        EXPECT_EQ(bar.isItemShown(bar.checkOnlineButton()), c.shown);
        if (c.shown) {
            EXPECT_EQ(bar.checkOnlineButton()->isEnabled(), !c.checking) << "one check at a time";
        }
    }

    // The second true checks that the indicator comes back after it has been hidden once.
    for (const bool busy : {true, false, true}) {
        state->status().setIsBusy(busy);
        EXPECT_EQ(bar.isItemShown(bar.busyIndicator()), busy);
        // Qt draws a progress bar whose minimum and maximum are both 0 as a moving bar without a
        // percentage.
        EXPECT_EQ(bar.busyIndicator()->maximum(), 0) << "indeterminate";
    }
}

TEST_F(WindowTopBarTest, clickingPublishRunsIt_andClickingADisabledItemDoesNothing) {
    WindowTopBar &bar = show();
    state->lifecycle().openLocalFolder(url(makeProject("site")));
    ASSERT_NO_FATAL_FAILURE(widen());
    ASSERT_TRUE(waitUntil([&] { return state->tabs().selectedFile().has_value(); }));
    // Remembered because the selection is cleared for the disabled clicks and has to be back
    // before publishing, which needs a selected tab.
    const std::optional<QUuid> selected = state->tabs().selectedFileID();
    // A known text, so that a click which set any other status message would show up below.
    state->status().setStatusMessage(QString("before"));
    state->session().setConnectionState(ConnectionState::disconnected());
    state->tabs().setSelectedFileID(std::nullopt);
    for (QAbstractButton *item : QList<QAbstractButton *>{bar.publishButton(), bar.downloadButton(), bar.uploadButton(),
                                                          bar.transferButton(),
                                                          bar.previewInBrowserButton(), bar.browserMenuButton()}) {
        // Checked for each item before its click; an enabled one would run its action and make the
        // rest of the test meaningless.
        ASSERT_FALSE(item->isEnabled());
        QTest::mouseClick(item, Qt::LeftButton);
    }
    // Runs what a click may have queued, so that a late effect is seen before the status is
    // compared.
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(state->status().statusMessage(), "before");
    EXPECT_FALSE(state->status().errorMessage());
    EXPECT_FALSE(bar.browserMenu()->isVisible());
    state->tabs().setSelectedFileID(selected);

    state->session().setConnectionState(ConnectionState::connected());
    ASSERT_TRUE(bar.publishButton()->isEnabled());
    QTest::mouseClick(bar.publishButton(), Qt::LeftButton);
    // With nothing modified, publishing ends in this message. It may come from a later event, so
    // it is waited for.
    ASSERT_TRUE(waitUntil([&] { return state->status().statusMessage() == "No changes to publish"; }));

    // The feedback button opens the Feedback palette.
    QTest::mouseClick(bar.feedbackButton(), Qt::LeftButton);
    EXPECT_TRUE(TRVPaletteManager::shared().isVisible(QStringLiteral("Feedback")));
    // The palette manager is shared by the process, so the palette is hidden again for the tests
    // that follow.
    TRVPaletteManager::shared().hide(QStringLiteral("Feedback"));
}

TEST_F(WindowTopBarTest, theBrowserMenuListsTheInstalledBrowsers_andMarksTheOneThatWouldOpen) {
    WindowTopBar &bar = show();
    const QString folder = makeProject("site");
    state->lifecycle().openLocalFolder(url(folder));
    ASSERT_NO_FATAL_FAILURE(widen());
    ASSERT_TRUE(waitUntil([&] { return state->tabs().selectedFile().has_value(); }));
    ASSERT_FALSE(bar.browserMenuButton()->isEnabled()) << "none installed yet";

    // In a desktop entry's command, %u is the place where the address to open is put in.
    xdg->writeBrowsers(xdg->recorder("browser") + " %u");
    // Makes beta the system's default for http and takes removed.desktop off the list of its
    // handlers.
    XdgFixture::write(xdg->userConfig(), "mimeapps.list",
                      "[Default Applications]\nx-scheme-handler/http=beta.desktop\n"
                      "[Removed Associations]\nx-scheme-handler/http=removed.desktop;\n");
    // Installed browsers show when the menu opens; the button needs the list
    // of the last refresh, which a change of the chosen browser also makes.
    TRVBrowser::setPreferredBundleID(std::nullopt);
    ASSERT_TRUE(bar.browserMenuButton()->isEnabled());
    struct Case {
        std::optional<QString> chosen;
        QString marked;
    };
    // A chosen browser gets the mark only if it is installed and is a browser. Otherwise the mark
    // falls back to the system default, beta.
    const QList<Case> cases{{std::nullopt, "beta"},
                            {QString("gamma.desktop"), "gamma"},
                            {QString("uninstalled.desktop"), "beta"}, // back to the system default
                            {QString("editor.desktop"), "beta"}};     // not a browser
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chosen.value_or("none").toStdString());
        TRVBrowser::setPreferredBundleID(c.chosen);
        // Built from installed() in each case, so the comparison covers the order of the menu as
        // well as its names.
        QStringList expected;
        for (const TRVBrowser &browser : TRVBrowser::installed())
            expected << browser.name + (browser.name == c.marked ? " (Default)" : "");
        EXPECT_EQ(menuTitles(bar), expected);
        // The order follows the system default and not the choice: with gamma chosen, beta still
        // comes first, but without the mark.
        EXPECT_EQ(expected.first(), "beta" + QString(c.marked == "beta" ? " (Default)" : "")) << "the default first";
        EXPECT_EQ(expected.filter(" (Default)").size(), 1);
    }

    // A server tab disables both browser items.
    OpenFile remoteTab;
    remoteTab.id = QUuid::createUuid();
    remoteTab.name = "about.html";
    remoteTab.kind = TRVFileKind::text;
    remoteTab.source = FileSource::remote("/site/about.html");
    // Read before the server tab is added, since adding it also changes the selection.
    const std::optional<QUuid> local = state->tabs().selectedFileID();
    state->tabs().appendAndSelectTab(remoteTab);
    EXPECT_FALSE(bar.previewInBrowserButton()->isEnabled());
    EXPECT_FALSE(bar.browserMenuButton()->isEnabled());
    state->tabs().setSelectedFileID(local);
    EXPECT_TRUE(bar.browserMenuButton()->isEnabled());
}

TEST_F(WindowTopBarTest, previewInBrowserUsesTheChosenBrowser_andTheMenuOpensOnePreviewInAnother) {
    // The canonical folder keeps symbolic links out of the relative path that the opened address
    // is compared with further down.
    const QString folder = QDir(makeProject("site")).canonicalPath();
    xdg->writeBrowsers(xdg->recorder("browser") + " %u");
    // One solid colour, so a single pixel from the middle is enough to recognise the icon in the
    // menu.
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(root() + "/zed.png"));
    XdgFixture::write(xdg->userApps(), "zed.desktop",
                      XdgFixture::browserEntry("Zed", xdg->recorder("zed") + " %u", "Icon=" + root() + "/zed.png\n"));
    // Chosen before the window exists, so the bar starts out with this browser as the one to open.
    TRVBrowser::setPreferredBundleID(QString("zed.desktop"));
    WindowTopBar &bar = show();
    state->lifecycle().openLocalFolder(url(folder));
    ASSERT_NO_FATAL_FAILURE(widen());
    ASSERT_TRUE(waitUntil([&] { return state->tabs().selectedFile().has_value(); }));
    // The page is the tab that the project opened by itself; its path below the folder is what the
    // address must end with.
    const QString page = state->tabs().selectedFile()->source.url().toLocalFile();
    const QString path = QDir(folder).relativeFilePath(page);

    // The button: the browser chosen in Settings, through the local server.
    QTest::mouseClick(bar.previewInBrowserButton(), Qt::LeftButton);
    // Two recordings are compared: the arguments the browser was started with and the body of the
    // page it was sent to.
    const auto zed = XdgFixture::recordedArguments(xdg->argsFile("zed"));
    ASSERT_TRUE(zed);
    ASSERT_EQ(zed->size(), 1);
    // The address is checked at its start and its end only, which leaves the port free to differ
    // from run to run.
    EXPECT_TRUE(zed->first().startsWith("http://127.0.0.1:")) << zed->first().toStdString();
    EXPECT_TRUE(zed->first().endsWith("/" + path)) << zed->first().toStdString();
    QFile body(xdg->bodyFile("zed"));
    ASSERT_TRUE(body.open(QIODevice::ReadOnly));
    // The local server must hand out this page byte for byte as it is on disk.
    EXPECT_EQ(body.readAll(), readFile(page));

    // The menu: the picked browser, once; the choice stays.
    QTest::mouseClick(bar.browserMenuButton(), Qt::LeftButton);
    QAction *alpha = nullptr;
    QAction *zedEntry = nullptr;
    for (QAction *action : bar.browserMenu()->actions()) {
        if (action->text() == "Alpha") alpha = action;
        // Zed is matched by its beginning because " (Default)" follows the name. Alpha has to
        // match in full, so it is found only without the mark.
        if (action->text().startsWith("Zed")) zedEntry = action;
    }
    ASSERT_TRUE(alpha && zedEntry);
    EXPECT_EQ(zedEntry->text(), "Zed (Default)") << "the browser chosen in Settings is the one that would open";
    EXPECT_EQ(zedEntry->icon().pixmap(16).toImage().pixelColor(8, 8), QColor(Qt::red)) << "the entry's own icon";
    alpha->trigger();
    const auto picked = XdgFixture::recordedArguments(xdg->argsFile("browser"));
    ASSERT_TRUE(picked);
    // The whole address is equal, port included, so the second preview goes through the same local
    // server as the first.
    EXPECT_EQ(*picked, *zed) << "the same page, in the picked browser";
    EXPECT_EQ(TRVBrowser::preferredBundleID(), "zed.desktop");
    EXPECT_FALSE(state->status().errorMessage());
}

TEST_F(WindowTopBarTest, checkOnlineAsksTheSiteAndShowsTheAnswer) {
    StatusServer server;
    // Serves the case where the connection is made but no reply comes, so that the check runs into
    // its timeout.
    StatusServer silent(true);
    ASSERT_TRUE(server.isListening() && silent.isListening());
    WindowTopBar &bar = show();
    state->lifecycle().openLocalFolder(url(makeProject("site")));
    ASSERT_NO_FATAL_FAILURE(widen());
    const std::optional<QString> key = state->windowSites().currentSiteKey();
    ASSERT_TRUE(key);
    // Keeps the silent case short and is the source of the "0.4 seconds" in its expected answer.
    state->sitePreview().setCheckTimeout(std::chrono::milliseconds(400));
    struct Case {
        QString address;
        QString answer;
    };
    // Three outcomes: a 204 counts as online, a 404 as not published yet, and no reply in time as
    // not reachable. Each answer repeats the address that was asked.
    const QList<Case> cases{
        {server.base() + "/s204", "Site is online. " + server.base() + "/s204 replied with HTTP 204."},
        {server.base() + "/s404", "Site is not published yet. " + server.base() + "/s404 replied with HTTP 404."},
        {silent.base() + "/", "Site is not reachable at " + silent.base() + "/: the server sent nothing for 0.4 seconds."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        // The new address takes effect at once; the item is checked on the next line and then
        // clicked.
        state->sites().setSettings(TRVSiteSettings{c.address, true, 8080}, *key);
        ASSERT_TRUE(bar.isItemShown(bar.checkOnlineButton()));
        ASSERT_TRUE(bar.checkOnlineButton()->isEnabled());
        // Alerts of the case before are dropped, so that waiting for a first alert means waiting
        // for this one.
        dialogs->alerts.clear();
        QTest::mouseClick(bar.checkOnlineButton(), Qt::LeftButton);
        // Read before the event loop turns again, so the click itself must disable the button. It
        // is enabled again by the time the alert has been recorded.
        EXPECT_FALSE(bar.checkOnlineButton()->isEnabled()) << "while the check runs";
        ASSERT_TRUE(waitUntil([&] { return !dialogs->alerts.isEmpty(); }));
        ASSERT_EQ(dialogs->alerts.size(), 1);
        EXPECT_EQ(dialogs->alerts.first().message, "Check Online");
        EXPECT_EQ(dialogs->alerts.first().informativeText, c.answer);
        EXPECT_TRUE(bar.checkOnlineButton()->isEnabled());
    }
}

TEST_F(WindowTopBarTest, everySymbolOfTheColumnAndTheBarHasAnIcon) {
    // The list is kept by hand, so a symbol newly used in the bar is checked only once it is added
    // here.
    const QStringList symbols{"xmark", "chevron.up", "chevron.left.forwardslash.chevron.right", "macwindow.on.rectangle",
                              "globe", "folder.badge.plus", "safari", "chevron.down", "arrow.down", "arrow.up",
                              "arrow.up.arrow.down", "exclamationmark.bubble", "exclamationmark.bubble.fill",
                              "checkmark.icloud"};
    for (const QString &symbol : symbols) EXPECT_TRUE(TRVIcons::hasIcon(symbol)) << symbol.toStdString();
}

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // Set back to 0 before each step, so that it holds only the paints which that step caused.
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // Returning false passes the event on. With true the button would never be painted.
        return false;
    }
};

} // namespace

// The conversation is shared by the process, so attachments left by other tests are removed first;
// the badge then starts from a count of zero.
TEST(FeedbackDotButtonTest, repaintsWhenTheBadgeCountChanges_andNotForOtherChangesOfTheConversation) {
    TRVFeedbackChatVM &chat = TRVFeedbackChatVM::shared();
    while (!chat.pending().isEmpty()) chat.removeAttachment(0);
    QWidget holder;
    holder.resize(200, 200);
    // The holder owns the button and deletes it at the end of the test.
    auto *button = new FeedbackDotButton(&holder);
    PaintCounter counter;
    button->installEventFilter(&counter);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    // The first paint has to be over, and the queued work done, before the counter is reset;
    // otherwise a late first paint would look like a repaint caused by the draft.
    ASSERT_TRUE(waitUntil([&] { return counter.paints > 0; }));
    ASSERT_TRUE(runPostedWork());

    // A report's state or the draft changing leaves the badge as it was.
    counter.paints = 0;
    chat.setDraft(QStringLiteral("a draft"));
    // Puts the draft back to empty, which is a second change that must not cause a paint.
    chat.setDraft(QString());
    ASSERT_TRUE(runPostedWork());
    // Qt delivers a requested repaint as a later event, so a short wait is needed before zero
    // paints means anything.
    QTest::qWait(50);
    EXPECT_EQ(counter.paints, 0);

    // An attachment joining or leaving the next report changes the count it shows.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    chat.addImages({image});
    ASSERT_EQ(chat.pending().size(), 1);
    // Any number above zero will do, because Qt may merge several repaint requests into one paint
    // event.
    EXPECT_TRUE(waitUntil([&] { return counter.paints > 0; }));
    counter.paints = 0;
    // Takes the count from 1 back to 0, the other direction of the change, and leaves the shared
    // conversation without attachments.
    chat.removeAttachment(0);
    EXPECT_TRUE(waitUntil([&] { return counter.paints > 0; }));
}
