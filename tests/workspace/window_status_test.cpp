/*
 * Covers the state a window shows around its editor: the status line, the offered error recovery
 * and the layout settings. WindowStatus and WindowLayout are driven through their setters while
 * signal spies count the announcements. The document and project tests go through a whole
 * AppState, because there the status has to follow undo steps and project changes. The layout
 * tests go through Preferences, which separates the settings that outlive a WindowLayout from
 * those that start afresh.
 */
#include "state/project_lifecycle.h"
#include "support/test_environment.h"
#include "workspace/open_document.h"
#include "workspace/project_fixture.h"
#include "workspace/window_layout.h"
#include "workspace/window_status.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(WindowStatusTest, fieldsAnnounceOnlyChanges) {
    WindowStatus status;
    QSignalSpy message(&status, &WindowStatus::statusMessageChanged);
    QSignalSpy busy(&status, &WindowStatus::isBusyChanged);
    status.setStatusMessage(QStringLiteral("Saved"));
    status.setStatusMessage(QStringLiteral("Saved"));
    // A new status is not busy, so this assignment changes nothing and stays silent. The single
    // busy signal counted below comes from the switch to true.
    status.setIsBusy(false);
    status.setIsBusy(true);
    EXPECT_EQ(message.count(), 1);
    EXPECT_EQ(busy.count(), 1);
    EXPECT_EQ(status.statusMessage(), QStringLiteral("Saved"));
    EXPECT_TRUE(status.isBusy());
}

TEST(WindowStatusTest, theRecoveryPairIsAnnouncedOnEveryAssignment) {
    WindowStatus status;
    QSignalSpy pair(&status, &WindowStatus::errorRecoveryPairChanged);
    // Unlike the fields above, this setter doesn't compare: two assignments of the same empty
    // value give two signals.
    status.setErrorRecoveryPair(std::nullopt);
    status.setErrorRecoveryPair(std::nullopt);
    EXPECT_EQ(pair.count(), 2);
}

TEST(WindowStatusTest, aRecoveryIsOfferedOnlyForTheErrorItWasMadeFor) {
    WindowStatus status;
    const QString text = QStringLiteral("The folder is gone.");
    // The pair may be set before its error is shown. errorRecovery() holds the pair's text against
    // the current error message each time, so the offer appears once the texts match and goes when
    // the message changes.
    status.setErrorRecoveryPair(TRVErrorRecoveryPair{text, TRVErrorRecovery::chooseProjectFolder});
    EXPECT_EQ(status.errorRecovery(), std::nullopt) << "no error shown";
    status.setErrorMessage(text);
    EXPECT_EQ(status.errorRecovery(), TRVErrorRecovery::chooseProjectFolder);
    status.setErrorMessage(QStringLiteral("Another error."));
    EXPECT_EQ(status.errorRecovery(), std::nullopt);
}

using StatusOfStepTest = ProjectTest;

// A status an edit made goes when that edit is undone, and only then: undoing
// later typing keeps it, a newer status isn't touched, redo doesn't bring it back.
TEST_F(StatusOfStepTest, aStatusGoesWhenTheEditThatMadeItIsUndone) {
    const QString folder = makeProject("site");
    AppState state;
    state.lifecycle().openLocalFolder(url(folder));
    openTab(state, folder + "/css/site.css");
    OpenDocument *document = state.tabs().document(*state.tabs().selectedFileID());
    ASSERT_NE(document, nullptr);
    WindowStatus &status = state.status();

    document->write("body { color: red; }", TRVSavedText::stays);
    // The message is tied to the document's latest undo step, so it has to be set after the write
    // that made the step. Set before it, the message would belong to an older step.
    status.setStatusMessageOfStep("Re-coloured site.css.", document);
    // This puts a second step on top of the write. The first undo takes back only the typing, and
    // the second reaches the step that carries the message.
    document->edit(0, 0, "/* typed */ ", TRVSavedText::stays);
    document->undo();
    EXPECT_EQ(status.statusMessage(), QString("Re-coloured site.css.")) << "the later edit was undone, not this one";
    document->undo();
    EXPECT_EQ(status.statusMessage(), std::nullopt);
    document->redo();
    EXPECT_EQ(status.statusMessage(), std::nullopt);

    document->write("body { color: blue; }", TRVSavedText::stays);
    status.setStatusMessageOfStep("Re-coloured site.css.", document);
    // A plain status takes the place of the tied one, so the undo below finds nothing of its own
    // to clear, even though it undoes the very step that had a message.
    status.setStatusMessage(QString("Saved site.css"));
    document->undo();
    EXPECT_EQ(status.statusMessage(), QString("Saved site.css")) << "a newer status stays";
}

// The status line speaks of the window's project: opening another one or
// closing it clears what it said.
TEST_F(StatusOfStepTest, theStatusGoesWhenTheProjectChangesOrCloses) {
    const QString alpha = makeProject("alpha");
    const QString beta = makeProject("beta");
    AppState state;
    state.lifecycle().openLocalFolder(url(alpha));
    openTab(state, alpha + "/css/site.css");
    EXPECT_EQ(state.status().statusMessage(), QString("Opened site.css"));
    // Opening the folder that is already open isn't a project change, so the message of the last
    // opened tab survives.
    state.lifecycle().openLocalFolder(url(alpha));
    EXPECT_EQ(state.status().statusMessage(), QString("Opened site.css")) << "the same project";

    state.lifecycle().openLocalFolder(url(beta));
    EXPECT_EQ(state.status().statusMessage(), std::nullopt);
    openTab(state, beta + "/css/site.css");
    ASSERT_EQ(state.status().statusMessage(), QString("Opened site.css"));
    // The first linked project is alpha, so this is a real change from beta. The old message is
    // dropped before the new project reports itself; otherwise the check could still find the
    // opened file's text.
    state.lifecycle().openLinkedProject(state.projects().projects().first());
    EXPECT_EQ(state.status().statusMessage(), QString("Project alpha")) << "only the new project's own status";

    openTab(state, alpha + "/css/site.css");
    ASSERT_TRUE(state.status().statusMessage());
    state.lifecycle().closeProject();
    EXPECT_EQ(state.status().statusMessage(), std::nullopt);
}

using WindowLayoutTest = IsolatedTest;

TEST_F(WindowLayoutTest, viewSettingsAreReadWrittenAndAnnouncedOnChange) {
    // Both texts are stored before the layout is built, so that it starts from them: one is a
    // known value, the other names no orientation.
    Preferences::standard().setString("TRVEditorLayout", "preview");
    Preferences::standard().setString("TRVSplitOrientation", "sideways");
    {
        // The inner scope ends this layout before the next one is built, so what the next one
        // shows can only have come through Preferences.
        WindowLayout layout;
        EXPECT_EQ(layout.editorLayout(), TRVEditorLayout::preview);
        EXPECT_EQ(layout.splitOrientation(), TRVSplitOrientation::vertical) << "an unknown text reads as the default";
        EXPECT_FALSE(layout.previewOnTop());
        QSignalSpy top(&layout, &WindowLayout::previewOnTopChanged);
        layout.setPreviewOnTop(false);
        EXPECT_EQ(top.count(), 0);
        EXPECT_EQ(Preferences::standard().boolValue("TRVPreviewOnTop"), false) << "written on every assignment";
        layout.setPreviewOnTop(true);
        layout.setSplitOrientation(TRVSplitOrientation::horizontal);
        EXPECT_EQ(top.count(), 1);
    }
    WindowLayout next;
    EXPECT_TRUE(next.previewOnTop());
    EXPECT_EQ(next.splitOrientation(), TRVSplitOrientation::horizontal);
}

TEST_F(WindowLayoutTest, panelFieldsStartAsTheWindowOpensAndAreNotStored) {
    WindowLayout layout;
    EXPECT_EQ(layout.bottomTab(), BottomTab::chat);
    EXPECT_TRUE(layout.isBottomPanelVisible());
    EXPECT_FALSE(layout.isBottomPanelFullyDetached());
    QSignalSpy tab(&layout, &WindowLayout::bottomTabChanged);
    // The second assignment repeats the first and must not signal again, hence a count of one.
    layout.setBottomTab(BottomTab::log);
    layout.setBottomTab(BottomTab::log);
    EXPECT_EQ(tab.count(), 1);
    EXPECT_EQ(rawValue(layout.bottomTab()), "Log");
    EXPECT_EQ(bottomTabFromRawValue("AI Chat"), BottomTab::chat);
    EXPECT_FALSE(Preferences::standard().contains("TRVBottomTab"));
}

} // namespace
