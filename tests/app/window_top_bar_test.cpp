#include "app/content_view.h"
#include "app/main_window.h"
#include "app/window_top_bar.h"
#include "editor/chrome_button.h"
#include "platform/icons.h"
#include "publishing/site_settings_store.h"
#include "publishing/sync_badges.h"
#include "publishing/transfer_registry.h"
#include "workspace/project_fixture.h"

#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class WindowTopBarTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        state = AppState::create();
    }
    void TearDown() override {
        for (const QUuid &id : std::as_const(started)) TRVTransferRegistry::shared().markDone(id);
        window.reset();
        state.reset();
        ProjectTest::TearDown();
    }
    WindowTopBar &show() {
        window = std::make_unique<MainWindow>(state);
        window->show();
        auto *bar = qobject_cast<WindowTopBar *>(window->contentView()->topBar());
        EXPECT_TRUE(bar);
        return *bar;
    }
    // Runs `count` transfers in the process-wide registry, and ends the ones started before.
    void runTransfers(int count) {
        for (const QUuid &id : std::as_const(started)) TRVTransferRegistry::shared().markDone(id);
        started.clear();
        for (int i = 0; i < count; ++i) {
            TRVTransfer transfer = TRVTransfer::started(QString("f%1.html").arg(i), "/f.html", TRVTransfer::Direction::upload);
            started << transfer.id;
            TRVTransferRegistry::shared().begin(transfer);
        }
    }
    static SyncStateMap states(int count, TRVSyncState syncState) {
        SyncStateMap map;
        for (int i = 0; i < count; ++i) map.insert(QString("/site/page%1.html").arg(i), syncState);
        return map;
    }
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
    state->openLocalFolder(url(folder));
    ASSERT_TRUE(waitUntil([&] { return !state->tabs().openFiles().isEmpty(); }));
    const QUuid local = state->tabs().openFiles().first().id;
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
    for (const auto &[connectionName, connection] : connections) {
        for (const auto &[tabName, tab] : tabs) {
            SCOPED_TRACE(connectionName.toStdString() + ", tab " + tabName.toStdString());
            state->session().setConnectionState(connection);
            state->tabs().setSelectedFileID(tab);
            const bool connected = connectionName == "connected";
            const bool transfers = connected && tab.has_value();
            EXPECT_EQ(bar.downloadButton()->isEnabled(), transfers);
            EXPECT_EQ(bar.uploadButton()->isEnabled(), transfers);
            EXPECT_EQ(bar.publishButton()->isEnabled(), transfers);
            EXPECT_EQ(bar.transferButton()->isEnabled(), connected);
            EXPECT_EQ(WindowTopBar::canPreviewInBrowser(*state), tabName == "local");
            // Waiting for their services: shown, disabled.
            for (QWidget *item : QList<QWidget *>{bar.projectsButton(), bar.previewInBrowserButton(),
                                                  bar.browserMenuButton(), bar.feedbackButton()}) {
                EXPECT_TRUE(item->isVisible());
                EXPECT_FALSE(item->isEnabled());
            }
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
    state->openLocalFolder(url(makeProject("site")));
    struct Case {
        bool connected;
        int uploads;
        int downloads;
        int running;
        QString badge;
        QString tooltip;
    };
    const QString prefix = "Show or hide the Transfer palette — ";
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
        state->badges().setSyncStates(states(c.uploads, TRVSyncState::localNewer));
        state->badges().setRemoteSyncStates(states(c.downloads, TRVSyncState::remoteNewer));
        runTransfers(c.running);
        EXPECT_EQ(bar.transferButton()->toolTip(), c.tooltip);
        EXPECT_EQ(bar.uploadBadge()->text(), c.badge);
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
    dialogs->folderAnswers = {url(folder)};
    QTest::mouseClick(bar.linkFolderButton(), Qt::LeftButton);
    EXPECT_EQ(state->localFolder(), url(folder));
    EXPECT_FALSE(bar.isItemShown(bar.linkFolderButton())) << "gone once a folder is open";

    const std::optional<QString> key = state->currentSiteKey();
    ASSERT_TRUE(key);
    struct Case {
        QString baseURL;
        bool checking;
        bool shown;
    };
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
        EXPECT_EQ(WindowTopBar::hasSiteAddress(*state),
                  TRVSiteSettings::normalizedBaseURL(c.baseURL).has_value());
        EXPECT_EQ(bar.isItemShown(bar.checkOnlineButton()), c.shown);
        EXPECT_FALSE(bar.checkOnlineButton()->isEnabled()) << "the online check is not wired yet";
    }

    for (const bool busy : {true, false, true}) {
        state->status().setIsBusy(busy);
        EXPECT_EQ(bar.isItemShown(bar.busyIndicator()), busy);
        EXPECT_EQ(bar.busyIndicator()->maximum(), 0) << "indeterminate";
    }
}

TEST_F(WindowTopBarTest, clickingPublishRunsIt_andClickingADisabledItemDoesNothing) {
    WindowTopBar &bar = show();
    state->openLocalFolder(url(makeProject("site")));
    ASSERT_TRUE(waitUntil([&] { return state->tabs().selectedFile().has_value(); }));
    state->status().setStatusMessage(QString("before"));
    state->session().setConnectionState(ConnectionState::disconnected());
    for (QAbstractButton *item : QList<QAbstractButton *>{bar.publishButton(), bar.downloadButton(), bar.uploadButton(),
                                                          bar.transferButton(), bar.projectsButton(),
                                                          bar.previewInBrowserButton(), bar.feedbackButton()}) {
        ASSERT_FALSE(item->isEnabled());
        QTest::mouseClick(item, Qt::LeftButton);
    }
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(state->status().statusMessage(), "before");
    EXPECT_FALSE(state->status().errorMessage());

    state->session().setConnectionState(ConnectionState::connected());
    ASSERT_TRUE(bar.publishButton()->isEnabled());
    QTest::mouseClick(bar.publishButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state->status().statusMessage() == "No changes to publish"; }));
}

TEST_F(WindowTopBarTest, everySymbolOfTheColumnAndTheBarHasAnIcon) {
    const QStringList symbols{"xmark", "chevron.up", "chevron.left.forwardslash.chevron.right", "macwindow.on.rectangle",
                              "globe", "folder.badge.plus", "safari", "chevron.down", "arrow.down", "arrow.up",
                              "arrow.up.arrow.down", "exclamationmark.bubble", "exclamationmark.bubble.fill",
                              "checkmark.icloud"};
    TRVIcons::installThemeFallback();
    for (const QString &symbol : symbols) {
        SCOPED_TRACE(symbol.toStdString());
        const auto name = TRVIcons::iconName(symbol);
        ASSERT_TRUE(name);
        EXPECT_FALSE(QIcon::fromTheme(*name).isNull());
    }
}
