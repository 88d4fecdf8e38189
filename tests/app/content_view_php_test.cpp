// The window's view keeps the PHP preview staged and hands the pane the
// staged page's address and the badge.
#include "app/workspace/content_view.h"
#include "support/tab_records.h"
#include "app/preview/preview_pane_view.h"
#include "preview/php_preview.h"
#include "preview/php_preview_staging.h"
#include "publishing/publishing_fixture.h"
#include "state/window_sites.h"
#include "workspace/editor_layout.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class ContentViewPHPTest : public FakeServerTest {
protected:
    void TearDown() override {
        view.reset();
        FakeServerTest::TearDown();
    }
    void editSelectedText(const QString &text) {
        editTabText(state->tabs(), *state->tabs().selectedFileID(), text);
    }
    std::unique_ptr<ContentView> view;
};

} // namespace

TEST_F(ContentViewPHPTest, thePaneLoadsTheStagedPageAndItsBadgeFollowsTheSwitch) {
    server->addFolder("/www");
    state->layout().setEditorLayout(TRVEditorLayout::split);
    state->phpPreview().setPhpServerPreviewEnabled(true);
    state->setActiveProjectID(QUuid::createUuid());
    attach(*state, server, project, "/www");
    TRVSiteSettings settings;
    settings.baseURL = "http://127.0.0.1:9/site/";
    state->sites().setSettings(settings, *state->windowSites().currentSiteKey());
    view = std::make_unique<ContentView>(*state);
    view->show();
    PreviewPaneView *pane = view->previewPane();
    ASSERT_NE(pane, nullptr);

    // Selecting a PHP page stages it; the pane gets its address and the serving badge.
    writeFile(project + "/page.php", "<?php echo 1;");
    addAndSelect(*state, localTab(project + "/page.php", "<?php echo 1;", "<?php echo 1;"));
    ASSERT_TRUE(waitUntil([&] { return pane->inputs().phpURL.has_value(); }));
    EXPECT_EQ(pane->inputs().phpURL, state->phpStaging().previewURL());
    EXPECT_EQ(pane->inputs().phpURL->host(), "127.0.0.1");
    EXPECT_FALSE(pane->phpBadgeButton()->isHidden());
    EXPECT_EQ(pane->phpBadgeButton()->toolTip(), "Running on 127.0.0.1 from a temporary staging folder.");
    const QString folder = *state->phpStaging().stagingFolderPath();
    EXPECT_EQ(server->fileData(folder + "/page.php"), QByteArray("<?php echo 1;"));

    // Typing in the page schedules its re-upload.
    EXPECT_FALSE(state->phpPreview().phpDebounceTask());
    // A refresh started when the window showed may still add a run of its
    // own: the pane follows the newest run, which comes after the edit.
    const qint64 before = state->phpStaging().syncCounter();
    editSelectedText("<?php echo 2;");
    EXPECT_TRUE(state->phpPreview().phpDebounceTask());
    clock->advance(PHPPreview::restageDelay);
    ASSERT_TRUE(waitUntil([&] { return server->fileData(folder + "/page.php") == "<?php echo 2;"; }));
    ASSERT_TRUE(waitUntil([&] {
        const qint64 newest = state->phpStaging().syncCounter();
        return newest > before && pane->inputs().phpURL &&
               pane->inputs().phpURL->query() == QStringLiteral("trvpreview=%1").arg(newest);
    }))
        << state->phpStaging().syncCounter() << " " << state->phpStaging().previewURL().value_or(QUrl()).toString().toStdString()
        << " " << pane->inputs().phpURL.value_or(QUrl()).toString().toStdString();

    // The badge's click turns the switch off: the source, and the folder goes.
    pane->phpBadgeButton()->click();
    EXPECT_FALSE(state->phpPreview().phpServerPreviewEnabled());
    EXPECT_FALSE(pane->inputs().phpURL);
    EXPECT_EQ(pane->phpBadgeButton()->toolTip(), "PHP server preview is off — showing source. Click to run it on your server.");
    ASSERT_TRUE(waitUntil([&] { return !server->nodes.contains(folder); }));

    // A page that is not PHP: no badge.
    writeFile(project + "/index.html", "<p>hi</p>");
    addAndSelect(*state, localTab(project + "/index.html", "<p>hi</p>", "<p>hi</p>"));
    EXPECT_TRUE(pane->phpBadgeButton()->isHidden());
}
