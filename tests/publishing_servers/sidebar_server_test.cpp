// The sidebar against the real FTP server: connecting from a connection row,
// listing a server folder and pulling a file newer on the server from its badge.
#include "server_harness.h"

#include "app/tree/connection_row.h"
#include "app/tree/file_row_delegate.h"
#include "app/tree/sidebar_view.h"
#include "editor/theme.h"
#include "publishing/sync_badges.h"
#include "tree/tree_row_model.h"

#include <QListView>
#include <QScrollArea>
#include <QTest>

namespace {

class SidebarServerTest : public ServerHarness {
protected:
    void TearDown() override {
        delete sidebar;
        sidebar = nullptr;
        ServerHarness::TearDown();
    }
    QRect rowRect(bool isLocal, const QString &path) const {
        TRVTreeRowModel *model = sidebar->rowModel(isLocal);
        model->applyPendingChanges();
        const int row = model->rowOfPath(path);
        EXPECT_GE(row, 0) << "no row " << path.toStdString();
        return sidebar->treeView(isLocal)->visualRect(model->index(row));
    }
    bool hasRow(bool isLocal, const QString &path) const {
        sidebar->rowModel(isLocal)->applyPendingChanges();
        return sidebar->rowModel(isLocal)->rowOfPath(path) >= 0;
    }
    SidebarView *sidebar = nullptr;
};

TEST_P(SidebarServerTest, aConnectionRowConnectsAndAServerBadgePullsTheNewerFile) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/page.html", "<p>from the server</p>");
    writeServerFile(work + "/blog/post.html", "post");
    writeFile(project + "/page.html", "<p>old</p>");
    setModified(project + "/page.html", QDateTime::currentDateTimeUtc().addDays(-30));
    state->openLocalFolder(QUrl::fromLocalFile(project));
    const ConnectionConfig saved = savedConnection(work);

    sidebar = new SidebarView(*state);
    sidebar->resize(280, 800);
    sidebar->show();
    runPostedWork();
    ASSERT_EQ(sidebar->connectionRows().size(), 1);
    QTest::mouseClick(sidebar->connectionRows().first(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state->session().isConnected(); }, 15000))
        << state->session().connectionState().message().toStdString();
    ASSERT_TRUE(waitUntil([&] { return hasRow(false, work + "/page.html"); }, 15000)) << "the server tree";
    runPostedWork();
    ASSERT_EQ(sidebar->connectionRows().size(), 1);
    ConnectionRow *row = sidebar->connectionRows().first();
    EXPECT_TRUE(row->isActive());
    EXPECT_EQ(row->connection().id, saved.id);
    const QImage rowPixels = row->grab().toImage();
    int green = 0;
    for (int y = 0; y < rowPixels.height(); ++y)
        for (int x = 0; x < rowPixels.width(); ++x)
            if (rowPixels.pixelColor(x, y).rgb() == TRVTheme::brightGreen().rgb()) ++green;
    EXPECT_GT(green, 4) << "the green dot of a connected row";

    QTest::mouseClick(sidebar->treeView(false)->viewport(), Qt::LeftButton, {},
                      rowRect(false, work + "/blog").center());
    ASSERT_TRUE(waitUntil([&] { return hasRow(false, work + "/blog/post.html"); }, 15000)) << "the folder is listed";

    runTask(state->badges().computeSyncStates(true));
    const TreeRow serverRow =
        sidebar->rowModel(false)->treeRow(sidebar->rowModel(false)->rowOfPath(work + "/page.html"));
    const FileRowFacts facts = sidebar->rowFacts(serverRow, false);
    ASSERT_EQ(facts.syncState, TRVSyncState::remoteNewer);
    ASSERT_TRUE(facts.hasSyncAction);

    const TreeRow localRow = sidebar->rowModel(true)->treeRow(sidebar->rowModel(true)->rowOfPath(project + "/page.html"));
    bool spun = false;
    QObject::connect(&TRVTransferRegistry::shared(), &TRVTransferRegistry::transfersChanged, sidebar, [&] {
        if (sidebar->rowFacts(localRow, true).isTransferRunning) spun = true;
    });
    const QRect rect = rowRect(false, work + "/page.html");
    QTest::mouseClick(sidebar->treeView(false)->viewport(), Qt::LeftButton, {},
                      FileRowDelegate::badgeRect(rect, serverRow.depth).center());
    ASSERT_TRUE(waitUntil([&] { return readFile(project + "/page.html") == "<p>from the server</p>"; }, 15000));
    EXPECT_TRUE(spun) << "the spinner shows while the download runs";
    EXPECT_FALSE(sidebar->rowFacts(localRow, true).isTransferRunning);
}

const TestServer kSidebarServers[] = {
    {"vsftpd", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp},
};

std::string sidebarServerName(const ::testing::TestParamInfo<TestServer> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Servers, SidebarServerTest, ::testing::ValuesIn(kSidebarServers), sidebarServerName);

} // namespace
