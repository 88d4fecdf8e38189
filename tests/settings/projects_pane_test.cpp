// The Projects pane over the process's real bookmark store and two folders on disk.

#include "app/settings/projects_pane.h"
#include "state/project_lifecycle.h"
#include "workspace/project_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The pane gets its AppState from the fixture, while the bookmark store is shared by the whole
// process. Tests therefore empty the store themselves before they link the folders they need.
class ProjectsPaneTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        state = AppState::create();
    }
    // The pane was built on the state, so it goes first.
    void TearDown() override {
        pane.reset();
        state.reset();
        ProjectTest::TearDown();
    }
    ProjectsPane &makePane() {
        pane = std::make_unique<ProjectsPane>(state);
        // A fixed size makes the layout the same on each run. It matters for the path label, which
        // shortens its text to fit the width.
        pane->resize(560, 300);
        pane->show();
        return *pane;
    }
    // findChildren also returns rows that are hidden. isVisibleTo keeps those that would show
    // whenever the pane does, whether or not the pane itself is on screen.
    QList<QWidget *> rows() const {
        QList<QWidget *> shown;
        for (QWidget *row : pane->findChildren<QWidget *>("projectRow"))
            if (row->isVisibleTo(pane.get())) shown.append(row);
        return shown;
    }
    // Finds a row by the project it stands for, or returns null. Look the row up again after each
    // click, as the tests do, because the pane may have replaced its rows and an older pointer
    // would be stale.
    QWidget *row(const QUuid &id) const {
        for (QWidget *r : rows())
            if (r->property("projectID").toUuid() == id) return r;
        return nullptr;
    }
    // The badge and the Open button are told apart by being there or not, so a row that merely hid
    // one of them would still count as having it.
    static bool hasChild(QWidget *row, const char *name) { return row->findChild<QWidget *>(name) != nullptr; }

    std::shared_ptr<AppState> state;
    std::unique_ptr<ProjectsPane> pane;
};

} // namespace

TEST_F(ProjectsPaneTest, withNothingLinkedThePaneSaysSo) {
    ProjectBookmarkStore::shared().setProjects({});
    makePane();
    EXPECT_TRUE(rows().isEmpty());
    auto *none = pane->findChild<QLabel *>("noProjects");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->text(), "No projects linked.");
}

TEST_F(ProjectsPaneTest, theActiveRowHasTheBadge_openMovesIt_andUnlinkingTheActiveOneDetachesItAndKeepsTheFolders) {
    const QString first = makeProject("first site");
    const QString second = makeProject("second");
    ProjectBookmarkStore &store = ProjectBookmarkStore::shared();
    store.setProjects({});
    state->lifecycle().openLocalFolder(url(first));
    // add only links the second folder, while openLocalFolder above made the first one the active
    // project. That gives one row of each kind.
    const ProjectBookmark other = store.add(url(second));
    ASSERT_TRUE(state->activeProjectID());
    const QUuid firstID = *state->activeProjectID();
    makePane();
    ASSERT_EQ(rows().size(), 2);

    QWidget *active = row(firstID);
    ASSERT_TRUE(active);
    EXPECT_TRUE(hasChild(active, "openBadge"));
    EXPECT_FALSE(hasChild(active, "openProject"));
    EXPECT_EQ(active->findChild<QLabel *>("projectName")->text(), "first site");
    auto *path = active->findChild<TRVHeadElidedLabel *>("projectPath");
    EXPECT_EQ(path->toolTip(), store.projects().first().path);
    // The label cuts at the head, so the folder name at the end can still be read. The tool tip
    // checked above holds the whole path.
    EXPECT_TRUE(path->text().endsWith("first site")) << "a long path keeps its end: " << path->text().toStdString();
    QWidget *inactive = row(other.id);
    EXPECT_FALSE(hasChild(inactive, "openBadge"));
    ASSERT_TRUE(hasChild(inactive, "openProject"));
    EXPECT_EQ(inactive->findChild<QToolButton *>("unlinkProject")->toolTip(),
              "Unlink \u2014 remove from the list and revoke the permission (files are not deleted)");

    // Open on the other row makes it the project; the badge follows.
    inactive->findChild<QPushButton *>("openProject")->click();
    // The click must change the shared state itself and not just the look of the rows, which are
    // checked next.
    EXPECT_EQ(state->activeProjectID(), other.id);
    EXPECT_TRUE(hasChild(row(other.id), "openBadge"));
    EXPECT_FALSE(hasChild(row(other.id), "openProject"));
    EXPECT_TRUE(hasChild(row(firstID), "openProject"));

    // Unlinking the active project, without a question: detached, folders kept.
    row(other.id)->findChild<QToolButton *>("unlinkProject")->click();
    // An alert would have been recorded in this list, so an empty list shows that unlinking went
    // ahead without asking.
    EXPECT_TRUE(dialogs->alerts.isEmpty()) << "no question";
    EXPECT_EQ(state->activeProjectID(), std::nullopt);
    // Unlinking the active project must clear the folder along with the ID, or the state would go
    // on working in a folder that is no longer linked.
    EXPECT_EQ(state->localFolder(), std::nullopt);
    ASSERT_EQ(rows().size(), 1);
    EXPECT_TRUE(row(firstID));
    // Unlinking touches the list only, so the files of both projects must still be on disk,
    // including those of the one just removed.
    EXPECT_TRUE(QFileInfo::exists(first + "/index.html"));
    EXPECT_TRUE(QFileInfo::exists(second + "/index.html"));
    EXPECT_EQ(store.projects().size(), 1);
}

TEST_F(ProjectsPaneTest, aProjectOpenOnlyInAWindowOfItsOwnIsNotActiveHere) {
    const QString first = makeProject("first");
    ProjectBookmarkStore::shared().setProjects({});
    // Another window's model holds the project; the main window's has none.
    std::shared_ptr<AppState> other = AppState::create();
    // The folder enters the shared store through this other state, so the pane lists it. The badge
    // depends on the state the pane was given, which has no active project.
    other->lifecycle().openLocalFolder(url(first));
    ASSERT_TRUE(other->activeProjectID());
    makePane();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_FALSE(hasChild(rows().first(), "openBadge"));
    EXPECT_TRUE(hasChild(rows().first(), "openProject"));
}
