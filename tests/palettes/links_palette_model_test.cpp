// The Projects palette's model over a real window model, the process's real
// bookmark and connection stores (fresh preferences per test) and real folders.
#include "palettes/links_palette_model.h"
#include "publishing/server_session.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "state/project_lifecycle.h"
#include "support/fake_file_manager.h"
#include "state/links_palette_binding.h"
#include "workspace/project_fixture.h"

#include <QDBusConnection>
#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Gives each test a new window state with a model bound to it. Requests for the connection sheet
// are recorded in order in requests, where an invalid QVariant means the sheet was asked for
// without a connection, that is, for a new one.
class LinksPaletteModelTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        state = AppState::create();
        model = std::make_unique<TRVLinksPaletteModel>(linksPaletteWindow(*state));
        // The listener is the context object of this connection, so the lambda, which captures the
        // fixture, is disconnected when the listener is destroyed.
        QObject::connect(&state->session(), &ServerSession::connectionSheetRequested, &listener,
                         [this](const std::optional<ConnectionConfig> &connection) {
                             requests.append(connection ? QVariant::fromValue(*connection) : QVariant());
                         });
    }
    // Undone in the reverse order of SetUp: the model was built on the state, so it goes before
    // it, and the base fixture comes last.
    void TearDown() override {
        model.reset();
        state.reset();
        ProjectTest::TearDown();
    }

    // Adds to the shared store directly and not through the model, so the model learns of the
    // folder only from the store's change, which also starts a check.
    ProjectBookmark link(const QString &name) { return ProjectBookmarkStore::shared().add(url(makeProject(name))); }
    // Each call makes a new id, so two connections of one project stay distinct. The project id
    // may name a project that is not linked at all.
    static ConnectionConfig connection(const QString &name, std::optional<QUuid> projectID) {
        ConnectionConfig c;
        c.id = QUuid::createUuid();
        c.name = name;
        c.host = "example.com";
        c.projectID = projectID;
        return c;
    }
    // Runs a check and waits for an outcome to be taken. A check started by a
    // change of the store meanwhile may end after this one and drop it as
    // outdated; its own outcome is then the one taken.
    void refresh() {
        // The spy has to exist before the check starts, or an early outcome would be missed. The
        // signal's first argument is true when the outcome was taken and false when it was
        // dropped.
        QSignalSpy checked(model.get(), &TRVLinksPaletteModel::reachabilityChecked);
        model->refreshReachability();
        // Waits until no check is left running instead of for the first signal, because checks can
        // overlap. A failed ASSERT in here leaves only this helper; the calling test carries on.
        ASSERT_TRUE(waitUntil([&] { return model->reachabilityChecksRunning() == 0; }));
        ASSERT_TRUE(std::any_of(checked.cbegin(), checked.cend(), [](const QList<QVariant> &outcome) {
            return outcome.first().toBool();
        })) << "every check's outcome was dropped";
    }
    // Returns a copy out of the current list, so an item fetched earlier does not follow later
    // changes; fetch it again after each step. An unknown name fails the test without stopping it
    // and gives an empty item.
    TRVLinkItem itemNamed(const QString &name) const {
        for (const TRVLinkItem &item : model->items())
            if (item.name == name) return item;
        ADD_FAILURE() << "no item " << name.toStdString();
        return {};
    }
    void select(const QString &name) { model->select(itemNamed(name)); }

    std::shared_ptr<AppState> state;
    std::unique_ptr<TRVLinksPaletteModel> model;
    QObject listener;
    QList<QVariant> requests;
};

} // namespace

TEST_F(LinksPaletteModelTest, aFolderMovedAwayReadsUnreachableAfterTheNextCheck_andTheWindowsOwnProjectStaysOpen) {
    const QString own = makeProject("own");
    state->lifecycle().openLocalFolder(url(own));
    const ProjectBookmark second = link("second");
    link("third");
    // Two folders were linked and one was only opened: opening a local folder puts it on the list
    // too, which makes three.
    EXPECT_EQ(model->countText(), "3 projects");
    refresh();
    for (const TRVLinkItem &item : model->items()) {
        EXPECT_FALSE(item.warning) << item.name.toStdString();
        EXPECT_EQ(item.status, "Local folder");
    }

    const QString elsewhere = makeFolder("elsewhere");
    // The move happens on disk only. The store does not change, so nothing starts a check until
    // refresh does.
    ASSERT_TRUE(QDir().rename(second.path, elsewhere + "/second"));
    EXPECT_FALSE(itemNamed("second").warning) << "the status changes only with a check";
    refresh();
    QStringList names, statuses;
    for (const TRVLinkItem &item : model->items()) {
        names << item.name;
        statuses << item.status;
        EXPECT_EQ(item.warning, item.name == "second");
    }
    EXPECT_EQ(names, QStringList({"own", "second", "third"})) << "the order linked";
    EXPECT_EQ(statuses, QStringList({"Local folder", "Folder no longer reachable", "Local folder"}));

    // Being open and being reachable are independent: the window's own project keeps its badge,
    // its id and its old path while its status turns into a warning.
    ASSERT_TRUE(QDir().rename(own, elsewhere + "/own"));
    refresh();
    const TRVLinkItem ownItem = itemNamed("own");
    EXPECT_TRUE(ownItem.warning);
    EXPECT_EQ(ownItem.status, "Folder no longer reachable");
    EXPECT_TRUE(ownItem.isOpen);
    EXPECT_EQ(ownItem.badge, "open");
    // The id is "p:" followed by the project's UUID without braces in upper case. QUuid prints
    // lower case, hence the toUpper.
    EXPECT_EQ(ownItem.id, "p:" + ownItem.project.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(ownItem.path, own);
    EXPECT_FALSE(itemNamed("third").isOpen);
    EXPECT_EQ(itemNamed("third").badge, std::nullopt);
}

TEST_F(LinksPaletteModelTest, anOutcomeForAnOutdatedListIsDropped) {
    const ProjectBookmark first = link("first");
    const ProjectBookmark second = link("second");
    // The checks the two links started.
    ASSERT_TRUE(waitUntil([&] { return model->reachabilityChecksRunning() == 0; }, 30000));
    // Moved rather than deleted: a deleted folder's inode may be handed to the
    // next folder made beside it, which would then read as the same folder
    // renamed.
    ASSERT_TRUE(QDir().rename(second.path, makeFolder("elsewhere") + "/second"));
    // The first list holds the ids a check covered, the second those it found unreachable. The
    // outcome is taken only if the first equals the store's present list, order included; a
    // refused one returns false and leaves unreachable() as it was.
    EXPECT_FALSE(model->applyReachability({first.id}, {first.id})) << "a list that is no longer the store's";
    EXPECT_FALSE(model->applyReachability({second.id, first.id}, {second.id})) << "another order";
    EXPECT_TRUE(model->unreachable().isEmpty());
    EXPECT_TRUE(model->applyReachability({first.id, second.id}, {second.id}));
    EXPECT_EQ(model->unreachable(), QSet<QUuid>({second.id}));

    // A check still running when a folder is linked is dropped; the one the
    // link starts is taken.
    QSignalSpy checked(model.get(), &TRVLinksPaletteModel::reachabilityChecked);
    // The order of these two calls makes the race: this check starts with two ids, and the link
    // then makes the list three long, so its outcome no longer fits.
    model->refreshReachability();
    link("third");
    // The link's own check may start only once the store's change arrives.
    // Generous: the checks run on worker threads of a machine that may be busy.
    ASSERT_TRUE(waitUntil([&] { return checked.size() >= 2 && model->reachabilityChecksRunning() == 0; }, 30000));
    ASSERT_EQ(checked.size(), 2);
    // Which check ends first is not fixed, so the test asks only that the two outcomes differ.
    EXPECT_NE(checked.at(0).first().toBool(), checked.at(1).first().toBool()) << "one dropped, one taken";
    // The second folder really was moved above, so the check that was taken finds on disk the same
    // answer that was passed in by hand before.
    EXPECT_EQ(model->unreachable(), QSet<QUuid>({second.id}));
}

TEST_F(LinksPaletteModelTest, connectionsMarkTheirProjectOnce_andTheEditedOneIsTheActiveOneElseTheFirstSaved) {
    const ProjectBookmark site = link("site");
    link("plain");
    const ConnectionConfig first = connection("first", site.id);
    const ConnectionConfig second = connection("second", site.id);
    ConnectionStore::shared().add(first);
    ConnectionStore::shared().add(second);
    const QList<TRVLinkItem> before = model->items();
    // The project id is freshly made and matches no bookmark, so the list must stay equal to the
    // copy taken just before.
    ConnectionStore::shared().add(connection("stray", QUuid::createUuid()));
    EXPECT_EQ(model->items(), before) << "a connection of no linked project changes nothing";
    ASSERT_EQ(before.size(), 2);
    EXPECT_TRUE(before[0].hasConnection);
    EXPECT_FALSE(before[1].hasConnection);

    select("site");
    EXPECT_TRUE(model->canEditConnection());
    // With no active connection the first one saved for the project is requested; once the second
    // is active, the same call requests that one instead.
    model->editSelectedConnection();
    state->session().setActiveConnection(second);
    model->editSelectedConnection();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].value<ConnectionConfig>(), first);
    EXPECT_EQ(requests[1].value<ConnectionConfig>(), second);

    // A project without a connection asks for a new one.
    select("plain");
    // The model says no here, since this project is neither connected nor open in the window, yet
    // calling the edit anyway still sends a request, one without a connection.
    EXPECT_FALSE(model->canEditConnection());
    model->editSelectedConnection();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_FALSE(requests[2].isValid());
}

TEST_F(LinksPaletteModelTest, theConnectionButtonFollowsTheSelection) {
    const ProjectBookmark withConnection = link("withConnection");
    ConnectionStore::shared().add(connection("c", withConnection.id));
    link("other");
    const QString ownFolder = makeProject("own");
    // The order of the rows matters. The first selects nothing and so must run before any
    // selection exists, and the last leaves "other" selected for the steps after the loop.
    const struct {
        const char *select;
        bool enabled;
        const char *help;
    } rows[] = {
        {nullptr, false, "Select a project first."},
        {"withConnection", true, "Edit FTP Connection…"},
        {"own", true, "New FTP Connection…"},
        {"other", false, "Open this project first: a connection belongs to a project."},
    };
    // Opening puts "own" on the list, so its row can be selected, and makes it the window's active
    // project. That is why its button is enabled without a connection while the one for "other" is
    // not.
    state->lifecycle().openLocalFolder(url(ownFolder));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.help);
        if (row.select) select(row.select);
        EXPECT_EQ(model->canEditConnection(), row.enabled);
        EXPECT_EQ(model->connectionHelp(), row.help);
    }
    // Opening the selected project in this window makes it the one a new connection goes to.
    model->openProject(itemNamed("other"));
    EXPECT_EQ(state->activeProjectID(), itemNamed("other").project.id);
    EXPECT_TRUE(model->canEditConnection());
    EXPECT_EQ(model->connectionHelp(), "New FTP Connection…");
}

TEST_F(LinksPaletteModelTest, anEmptyListCountsZero_andANewConnectionNeedsALocalFolder) {
    EXPECT_TRUE(model->items().isEmpty());
    EXPECT_EQ(model->countText(), "0 projects");
    EXPECT_FALSE(model->canRequestNewConnection());
    EXPECT_EQ(model->connectionHelp(), "Select a project first.");
    // Created after the checks on the empty list, so it records only what opening the folder
    // causes.
    QSignalSpy changed(model.get(), &TRVLinksPaletteModel::changed);
    state->lifecycle().openLocalFolder(url(makeProject("one")));
    // Tested without waiting, so the model has to announce the change before openLocalFolder
    // returns.
    EXPECT_FALSE(changed.isEmpty());
    EXPECT_TRUE(model->canRequestNewConnection());
    EXPECT_EQ(model->countText(), "1 project");
    model->requestNewConnection();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_FALSE(requests[0].isValid()) << "no object: a new connection";
}

TEST_F(LinksPaletteModelTest, removingTheSelectedProjectLeavesNoSelectedItem_andItsFolderOnDisk) {
    const ProjectBookmark gone = link("gone");
    link("kept");
    select("kept");
    // The selection was on "kept"; opening the other item in a new window moves it to that item.
    model->openInNewWindow(itemNamed("gone"));
    EXPECT_EQ(model->selectedID(), "p:" + gone.id.toString(QUuid::WithoutBraces).toUpper()) << "the command selects";
    // Opening the folder here enables the connection button, so that the refusal after the removal
    // is known to come from the removal.
    state->lifecycle().openLocalFolder(url(gone.path));
    ASSERT_TRUE(model->canEditConnection());
    model->removeProject(itemNamed("gone"));
    EXPECT_EQ(model->selectedItem(), std::nullopt);
    // The id stays while the lookup behind selectedItem finds nothing, so a set selectedID does
    // not prove that an item is selected.
    EXPECT_TRUE(model->selectedID().has_value()) << "the selection is left pointing at nothing";
    EXPECT_FALSE(model->canEditConnection());
    EXPECT_EQ(model->connectionHelp(), "Select a project first.");
    EXPECT_EQ(model->items().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(gone.path + "/index.html"));
}

TEST_F(LinksPaletteModelTest, linkingAFolderTwiceKeepsItsPlace_andANewOneGoesLast) {
    const ProjectBookmark first = link("first");
    link("second");
    const QString third = makeProject("third");
    // One answer for each round: a folder already linked, a new folder, and a cancelled panel.
    dialogs->folderAnswers = {url(first.path), url(third), std::nullopt};
    for (int i = 0; i < 3; ++i) {
        QSignalSpy checked(model.get(), &TRVLinksPaletteModel::reachabilityChecked);
        model->linkFolder();
        // The number of panels tells the rounds apart. A cancelled round gives no other sign to
        // wait for, so the posted work is run afterwards to let any effect of the answer show.
        ASSERT_TRUE(waitUntil([&] { return dialogs->panels.size() == i + 1; }));
        runPostedWork();
        // Linking a folder that is already on the list starts a check as well, so both of the
        // first rounds wait for one.
        if (i < 2) {
            ASSERT_TRUE(waitUntil([&] { return !checked.isEmpty(); })) << "linking checks the folders";
        }
    }
    QStringList names;
    for (const TRVLinkItem &item : model->items()) names << item.name;
    EXPECT_EQ(names, QStringList({"first", "second", "third"})) << "a cancelled panel links nothing";
    EXPECT_EQ(dialogs->panels.first().prompt, "Link");
    // The folder linked last has become the window's project, and the cancelled panel after it did
    // not change that.
    EXPECT_EQ(state->activeProjectID(), itemNamed("third").project.id);
}

TEST_F(LinksPaletteModelTest, showInFileManagerSendsTheFoldersUriUnchanged_orTheStoredPathWhenItCantBeFound) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the test is skipped, unless the environment variable is set to 1,
    // which turns the missing bus into a failure.
    if (!bus.isConnected()) {
        if (qEnvironmentVariable("CORVALLO_TEST_REQUIRE_SERVICES") == QLatin1String("1")) FAIL() << "no session bus";
        GTEST_SKIP() << "no session bus";
    }
    FakeFileManager manager;
    const QString service = "org.freedesktop.FileManager1";
    const QString objectPath = "/org/freedesktop/FileManager1";
    // The object is registered before the name, so a call that arrives as soon as the name is
    // taken finds it. If another process already holds the name, registering it fails and the test
    // stops there.
    ASSERT_TRUE(bus.registerObject(objectPath, &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(service));
    // A folder name with outer spaces, quotes, a newline and a command substitution. If it ever
    // went through a shell, touch would create a file x, which the two checks for "x" below would
    // find.
    const QString odd = " a \"quoted\" $(touch x)\nsite ";
    const ProjectBookmark hostile = link(odd);
    const ProjectBookmark moved = link("moved");
    model->showInFinder(itemNamed(hostile.name));
    ASSERT_TRUE(waitUntil([&] { return manager.shown.size() == 1; }));
    EXPECT_EQ(manager.shown[0], QStringList{url(hostile.path).toString(QUrl::FullyEncoded)});
    // Decoding the URI has to give back the exact path, newline and outer spaces included.
    EXPECT_EQ(QUrl(manager.shown[0][0]).toLocalFile(), hostile.path);
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("x")));
    EXPECT_FALSE(QFileInfo::exists(root() + "/x"));

    // After this move the bookmark's path leads nowhere, and the URI sent is still built from that
    // path.
    ASSERT_TRUE(QDir().rename(moved.path, makeFolder("away") + "/moved"));
    model->showInFinder(itemNamed("moved"));
    ASSERT_TRUE(waitUntil([&] { return manager.shown.size() == 2; }));
    EXPECT_EQ(manager.shown[1], QStringList{url(moved.path).toString(QUrl::FullyEncoded)}) << "the stored path";
    EXPECT_EQ(model->selectedID(), std::nullopt) << "revealing selects nothing";
    // The name is given up first, so that no new call is directed here once the object is gone.
    bus.unregisterService(service);
    bus.unregisterObject(objectPath);
}
