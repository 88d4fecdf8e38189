// The Project Configuration window, its Save rule and the project section.
#include "app/dialogs/connection_sheet.h"
#include "app/windows/project_section.h"
#include "app/windows/site_settings_view.h"
#include "app/windows/site_settings_window_controller.h"
#include "app/windows/window_services.h"
#include "platform/json_coding.h"
#include "preview/preview_server.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "publishing/site_settings_store.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "state/server_operations.h"
#include "support/async_helpers.h"
#include "support/scripted_dialogs.h"
#include "support/test_environment.h"
#include "workspace/project_bookmark_store.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The tests compare this text in full, so rewording the message in the view means changing it here
// too. The upper bound is inclusive: the table below accepts 65535 and refuses 70000 and 1023.
const QString kPortMessage = QStringLiteral("Invalid port: choose a number between 1024 and 65535.");
const QString kAddressMessage =
    QStringLiteral("Invalid address: a full http or https URL is required, such as https://www.example.com.");

// ---- Rules ----

TEST(SiteSettingsRules, saveChecksTheAddressThenThePortOfAProjectSite) {
    // One call of evaluateSave with its expected outcome. An empty error means the input is
    // accepted, and settings is compared only then, so refused rows leave it as {}.
    struct Case {
        const char *key;
        const char *baseURL;
        bool useLocalServer;
        const char *port;
        std::optional<QString> error;
        TRVSiteSettings settings;
    };
    // The prefix of the key selects the rules: "p:" is a project site, whose port is checked, and
    // "c:" is a connection site, whose port and switch are ignored. No store is set up here, so
    // neither id belongs to a saved site.
    const char *project = "p:00000000-0000-4000-8000-000000000001";
    const char *connection = "c:00000000-0000-4000-8000-000000000002";
    // The row with "example.org" and port "80" breaks both rules and expects the address message,
    // which fixes the order of the checks. Surrounding spaces and a leading plus are accepted, so
    // " 8081 " and "+8081" both give 8081. Connection rows pass with port "80" or "" and return
    // (true, 8080) although the switch was given as false.
    const Case cases[] = {
        {project, "", true, "80", kPortMessage, {}},
        {project, "", true, "70000", kPortMessage, {}},
        {project, "", true, "", kPortMessage, {}},
        {project, "", true, "8a", kPortMessage, {}},
        {project, "", false, "1023", kPortMessage, {}}, // tested while the switch is off too
        {project, "", true, "99999999999999999999", kPortMessage, {}},
        {project, "", true, "+8081", std::nullopt, {QString(), true, 8081}},
        {project, "", false, " 8081 ", std::nullopt, {QString(), false, 8081}},
        {project, "", true, "65535", std::nullopt, {QString(), true, 65535}},
        {project, "  https://example.org/site/  ", true, "8080", std::nullopt, {"https://example.org/site/", true, 8080}},
        {project, "https://example.org", true, "8080", std::nullopt, {"https://example.org", true, 8080}},
        {project, "example.org", true, "8080", kAddressMessage, {}},
        {project, "ftp://example.org", true, "8080", kAddressMessage, {}},
        {project, "example.org", true, "80", kAddressMessage, {}}, // one message at a time
        {connection, "", false, "80", std::nullopt, {QString(), true, 8080}},
        {connection, " http://shop.example/ ", false, "", std::nullopt, {"http://shop.example/", true, 8080}},
        {connection, "shop", false, "", kAddressMessage, {}},
    };
    for (const Case &c : cases) {
        const auto outcome = SiteSettingsView::evaluateSave(QString::fromUtf8(c.key), QString::fromUtf8(c.baseURL),
                                                            c.useLocalServer, QString::fromUtf8(c.port));
        EXPECT_EQ(outcome.error, c.error) << c.key << " \"" << c.baseURL << "\" \"" << c.port << "\"";
        // A refused input promises nothing about outcome.settings, so callers have to look at
        // error first.
        if (!c.error) {
            EXPECT_EQ(outcome.settings, c.settings) << c.key << " \"" << c.baseURL << "\" \"" << c.port << "\"";
        }
    }
}

// Builds a bookmark in memory without touching a store or the disk. Only the id and the date
// matter to the selection rule. The id must be a well-formed UUID, because QUuid::fromString gives
// the null id for anything else and two such bookmarks would compare as the same project.
ProjectBookmark bookmark(const char *id, const char *name, qint64 secondsSince2001) {
    return ProjectBookmark{QUuid::fromString(QString::fromLatin1(id)), QString::fromLatin1(name), QStringLiteral("/x"),
                           {}, json::dateFromReferenceSeconds(double(secondsSince2001))};
}

// The dates are 100, 300 and 300, so a is the oldest while b and c tie. That makes each
// expectation separate one rule from the others: a can win only by being the current choice.
TEST(ProjectSectionRules, afterAPickTheCurrentChoiceStaysElseTheNewestWins) {
    const ProjectBookmark a = bookmark("00000000-0000-4000-8000-00000000000a", "a", 100);
    const ProjectBookmark b = bookmark("00000000-0000-4000-8000-00000000000b", "b", 300);
    const ProjectBookmark c = bookmark("00000000-0000-4000-8000-00000000000c", "c", 300);
    EXPECT_EQ(TRVProjectSection::selectAfterPick({a, b, c}, a.id), a.id);
    EXPECT_EQ(TRVProjectSection::selectAfterPick({a, b, c}, std::nullopt), b.id) << "the first of equal dates";
    // A random id is not in the list and counts as no choice. With c now ahead of b the tie goes
    // to c, which shows that list position decides between equal dates and not the id or name.
    EXPECT_EQ(TRVProjectSection::selectAfterPick({a, c, b}, QUuid::createUuid()), c.id);
    // With nothing to choose from, the current id is dropped and not handed back.
    EXPECT_EQ(TRVProjectSection::selectAfterPick({}, a.id), std::nullopt);
}

// The bookmark store is shared by the whole process, so it is reset before each test and again
// afterwards. Both resets run while the base fixture's environment is in place, hence the mirrored
// order in SetUp and TearDown.
class ProjectSectionTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        resetSharedStores();
    }
    void TearDown() override {
        resetSharedStores();
        IsolatedTest::TearDown();
    }
};

// Drives the section directly, without a window. The store changes underneath it, and the section
// may redraw itself but must keep the project id it was given.
TEST_F(ProjectSectionTest, anUnlistedChoiceShowsNoSelection_andTheSectionNeverChangesTheBindingItself) {
    ProjectBookmarkStore &store = ProjectBookmarkStore::shared();
    const ProjectBookmark a = store.add(QUrl::fromLocalFile(makeFolder(QStringLiteral("a"))));
    const ProjectBookmark b = store.add(QUrl::fromLocalFile(makeFolder(QStringLiteral("b"))));
    const QUuid stranger = QUuid::createUuid();
    // Declared before the section, so it outlives it: the lambda holds a reference to this counter
    // and could still be called while the section is being destroyed.
    int changes = 0;
    TRVProjectSection section(store, stranger, QStringLiteral("caption"), QStringLiteral("empty"), nullptr, nullptr);
    QObject::connect(&section, &TRVProjectSection::projectIDChanged, [&] { ++changes; });
    EXPECT_EQ(section.picker()->count(), 2);
    EXPECT_EQ(section.picker()->itemText(0), a.name);
    EXPECT_EQ(section.picker()->itemText(1), b.name);
    // In a QComboBox, -1 means no selection. Falling back to row 0 would show project a for a site
    // that is bound to another id.
    EXPECT_EQ(section.picker()->currentIndex(), -1);
    EXPECT_EQ(section.footer()->text(), QStringLiteral("caption"));
    EXPECT_TRUE(section.footer()->wordWrap());

    section.setProjectID(b.id);
    EXPECT_EQ(section.picker()->currentIndex(), 1);
    // The setProjectID call above is not under test for signals, so the count restarts here and
    // covers only the removals that follow.
    changes = 0;
    // No event loop runs between this call and the checks, so the section has to follow the store
    // within the call itself.
    store.remove(b.id);
    EXPECT_EQ(section.picker()->currentIndex(), -1);
    EXPECT_EQ(section.projectID(), b.id) << "a project unlinked elsewhere leaves the binding alone";
    // Removing the last project switches the section to its empty form, with the open button and
    // the second of the two texts passed to the constructor.
    store.remove(a.id);
    EXPECT_TRUE(section.openFolderButton()->isVisibleTo(&section));
    EXPECT_EQ(section.footer()->text(), QStringLiteral("empty"));
    EXPECT_EQ(changes, 0);
    // An index of -1 must not be read as the user choosing no project, or clearing the picker
    // would erase the id.
    section.picker()->setCurrentIndex(-1);
    EXPECT_EQ(section.projectID(), b.id);
}

// ---- The window ----

// A server session that accepts everything and holds nothing.
class NothingClient : public FileTransferClient {
public:
    // The co_return is what makes each of these bodies a coroutine that yields a finished task. An
    // empty body would be an ordinary function that returns no Task.
    QCoro::Task<> connect(ConnectionConfig, QString) override { co_return; }
    QCoro::Task<> disconnect() override { co_return; }
    QCoro::Task<QString> currentDirectory() override { co_return QStringLiteral("/"); }
    QCoro::Task<RemoteFileList> list(QString) override { co_return RemoteFileList{}; }
    QCoro::Task<QByteArray> download(QString) override { co_return QByteArray(); }
    QCoro::Task<> upload(QByteArray, QString) override { co_return; }
    QCoro::Task<> deleteFile(QString) override { co_return; }
    QCoro::Task<> makeDirectory(QString) override { co_return; }
    QCoro::Task<> removeDirectory(QString) override { co_return; }
    QCoro::Task<> rename(QString, QString) override { co_return; }
};

class SiteSettingsWindowTest : public IsolatedTest {
protected:
    // The order matters: the stores are reset before AppState is built, and the state and host
    // widget both exist before the WindowHost that joins them.
    void SetUp() override {
        IsolatedTest::SetUp();
        resetSharedStores();
        dialogs = ScriptedDialogs::install();
        state = std::make_unique<AppState>();
        host = std::make_unique<QWidget>();
        new WindowHost(*state, host.get());
    }
    // Undoes SetUp in reverse. The window is closed first, while the state and host it was opened
    // with are still alive, and only then are they destroyed.
    void TearDown() override {
        TRVSiteSettingsWindowController::shared().close();
        // Qt normally delivers deferred deletions when control returns to an event loop, and a
        // test has none running. Delivering them here destroys the closed window before the host
        // and state go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host.reset();
        state.reset();
        ScriptedDialogs::uninstall();
        resetSharedStores();
        IsolatedTest::TearDown();
    }

    // The project is named after its folder, which is why tests can look for "Shop" in titles and
    // pickers after passing it here.
    ProjectBookmark linkProject(const QString &name) {
        return ProjectBookmarkStore::shared().add(QUrl::fromLocalFile(makeFolder(name)));
    }
    // Stores a connection with predictable values, so that "Live" gets the host live.example.
    // Protocol and port are left as freshConfiguration sets them. Pass std::nullopt for a
    // connection that belongs to no project. The returned copy supplies the id for connectionKey.
    ConnectionConfig saveConnection(const QString &name, std::optional<QUuid> project) {
        ConnectionConfig c = ConnectionSheet::freshConfiguration();
        c.name = name;
        c.host = name.toLower() + QStringLiteral(".example");
        c.username = QStringLiteral("me");
        c.remotePath = QStringLiteral("/www");
        c.projectID = project;
        ConnectionStore::shared().add(c);
        return c;
    }
    // Settings are looked up by the whole key string, so the tests have to spell ids through
    // json::uuidText and not with QUuid's own text form, which has braces by default.
    static QString projectKey(const ProjectBookmark &p) { return QStringLiteral("p:") + json::uuidText(p.id); }
    static QString connectionKey(const ConnectionConfig &c) { return QStringLiteral("c:") + json::uuidText(c.id); }

    // Opens through the project lifecycle and then asks the controller what is showing, so a key
    // that opens nothing gives null when no window was open before. The caller does not own the
    // result, and the pointer may dangle once the window closes or another site opens.
    SiteSettingsView *open(const QString &key, bool focus = false) {
        state->lifecycle().openProjectConfiguration(key, focus);
        return TRVSiteSettingsWindowController::shared().window();
    }

    std::shared_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<AppState> state;
    // Declared after state so that, even without TearDown, the host would be destroyed before the
    // state.
    std::unique_ptr<QWidget> host;
};

TEST_F(SiteSettingsWindowTest, aProjectSiteShowsBaseURLConnectionLocalServerAndLocation) {
    const ProjectBookmark project = linkProject(QStringLiteral("Shop"));
    // Stored before the window opens, with values that differ from the defaults (true, 8080), so
    // the fields can show them only by reading the store.
    TRVSiteSettingsStore::shared().setSettings({QStringLiteral("https://shop.example/"), false, 9000},
                                               projectKey(project));
    SiteSettingsView *window = open(projectKey(project));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Project Configuration — Shop"));
    EXPECT_EQ(window->size(), QSize(460, 480));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(window->baseURLField()->text(), QStringLiteral("https://shop.example/"));
    EXPECT_EQ(window->baseURLField()->placeholderText(), QStringLiteral("https://www.example.com"));
    EXPECT_EQ(window->projectSection(), nullptr);
    EXPECT_FALSE(window->connectionSection()->isHidden());
    const QStringList texts = window->connectionSectionTexts();
    // No connection was saved for this project, so the section stays visible and offers to add
    // one. A connection site hides the section instead when its connection is gone.
    EXPECT_TRUE(texts.contains(QStringLiteral("No connection yet — add the server this project publishes to.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Add Connection…")));
    ASSERT_NE(window->localServerSection(), nullptr);
    EXPECT_FALSE(window->useLocalServerSwitch()->isChecked());
    EXPECT_EQ(window->portField()->text(), QStringLiteral("9000"));
    EXPECT_FALSE(window->portField()->isEnabled()) << "the port follows the switch";
    EXPECT_TRUE(window->locationFooter()->text().startsWith(
        QStringLiteral("This configuration belongs to the project “Shop”, not to the folder path")));
    EXPECT_TRUE(window->saveButton()->isEnabled());

    // The port is checked also while the switch is off, and nothing is written.
    window->portField()->setText(QStringLiteral("80"));
    window->saveButton()->click();
    EXPECT_EQ(window->error(), kPortMessage);
    EXPECT_TRUE(window->errorLabel()->isVisibleTo(window));
    EXPECT_EQ(TRVSiteSettingsStore::shared().settings(projectKey(project)).previewPort, 9000);
    EXPECT_TRUE(window->saveButton()->isEnabled()) << "Save is never disabled for a project site";
    // Combines both tolerated forms, spaces and a plus sign. The message has to go as soon as the
    // text changes, before Save is pressed again.
    window->portField()->setText(QStringLiteral(" +8081 "));
    EXPECT_EQ(window->error(), std::nullopt) << "editing the port removes the message";
    window->baseURLField()->setText(QStringLiteral("  https://shop.example/new  "));
    window->saveButton()->click();
    // The address is stored trimmed and the port as 8081. The switch was not touched, so false
    // must survive the save.
    EXPECT_EQ(TRVSiteSettingsStore::shared().settings(projectKey(project)),
              (TRVSiteSettings{QStringLiteral("https://shop.example/new"), false, 8081}));
    EXPECT_EQ(TRVSiteSettingsWindowController::shared().window(), nullptr) << "Save closes the window";
}

// Both connections belong to the same project. Opening by the key of one must show that one alone,
// whereas a project key lists the connections of the project.
TEST_F(SiteSettingsWindowTest, aConnectionSiteShowsItsProjectAndItsOneConnection) {
    const ProjectBookmark shop = linkProject(QStringLiteral("Shop"));
    const ProjectBookmark blog = linkProject(QStringLiteral("Blog"));
    const ConnectionConfig mine = saveConnection(QStringLiteral("Live"), shop.id);
    saveConnection(QStringLiteral("Other"), shop.id);
    SiteSettingsView *window = open(connectionKey(mine));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Project Configuration — Live"));
    ASSERT_NE(window->projectSection(), nullptr);
    EXPECT_EQ(window->projectSection()->picker()->currentText(), QStringLiteral("Shop"));
    EXPECT_EQ(window->projectID(), shop.id);
    const QStringList texts = window->connectionSectionTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Live")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Other")));
    EXPECT_TRUE(texts.contains(SiteSettingsView::connectionSummary(mine)));
    EXPECT_EQ(SiteSettingsView::connectionSummary(mine), QStringLiteral("FTP · me@live.example:21/www"));
    EXPECT_FALSE(texts.contains(QStringLiteral("Add Connection…")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Add Another Connection…")));
    EXPECT_EQ(window->connectionButtons().size(), 1) << "only Edit…";
    EXPECT_EQ(window->localServerSection(), nullptr);
    EXPECT_EQ(window->locationFooter()->text(),
              QStringLiteral("This configuration belongs to this site only. Every site and project keeps its own."));

    // Choosing another project links it on Save.
    window->projectSection()->picker()->setCurrentIndex(1);
    EXPECT_EQ(window->projectID(), blog.id);
    // Live was added before Other, so first() is the connection being edited.
    EXPECT_EQ(ConnectionStore::shared().connections().first().projectID, shop.id) << "nothing before Save";
    window->saveButton()->click();
    EXPECT_EQ(ConnectionStore::shared().connections().first().projectID, blog.id);
}

TEST_F(SiteSettingsWindowTest, aConnectionSiteWithoutAProjectCannotBeSaved_andSavingStoresTheDefaults) {
    linkProject(QStringLiteral("Shop"));
    const ConnectionConfig loose = saveConnection(QStringLiteral("Loose"), std::nullopt);
    // Puts an entry in place that differs from the defaults. Without it the last check would pass
    // even if Save did nothing, and the assertion below makes sure it really was stored.
    TRVSiteSettingsStore::shared().setSettings({QString(), false, 9000}, connectionKey(loose));
    ASSERT_TRUE(TRVSiteSettingsStore::shared().sites().contains(connectionKey(loose)));
    SiteSettingsView *window = open(connectionKey(loose));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->projectSection()->picker()->currentIndex(), -1) << "no selection without a project";
    EXPECT_FALSE(window->saveButton()->isEnabled());
    // QAbstractButton ignores click() while disabled, so this never reaches the save code and the
    // window stays open.
    window->saveButton()->click();
    EXPECT_NE(TRVSiteSettingsWindowController::shared().window(), nullptr) << "a disabled Save does nothing";

    window->projectSection()->picker()->setCurrentIndex(0);
    EXPECT_TRUE(window->saveButton()->isEnabled());
    // A connection site saves (true, 8080) whatever was stored, so the old false and 9000 are not
    // carried over.
    window->saveButton()->click();
    EXPECT_FALSE(TRVSiteSettingsStore::shared().sites().contains(connectionKey(loose)))
        << "(true, 8080) with an empty address are the defaults: the entry goes";
}

TEST_F(SiteSettingsWindowTest, aKeyNamingNoSiteOpensNothing_andASecondSiteClosesTheFirstUnsaved) {
    // The id is random, so no linked project matches it. No window was open before, so null shows
    // that none was created.
    EXPECT_EQ(open(QStringLiteral("p:") + json::uuidText(QUuid::createUuid())), nullptr);
    const ProjectBookmark first = linkProject(QStringLiteral("First"));
    const ProjectBookmark second = linkProject(QStringLiteral("Second"));
    // QPointer turns null when the widget is destroyed, which lets the test watch the first window
    // safely after the second has replaced it.
    QPointer<SiteSettingsView> one = open(projectKey(first));
    ASSERT_TRUE(one);
    one->baseURLField()->setText(QStringLiteral("https://first.example/"));
    QPointer<SiteSettingsView> two = open(projectKey(second));
    ASSERT_TRUE(two);
    EXPECT_NE(one.data(), two.data());
    // Closing hides the window at once but may leave its deletion for later, so either state is
    // accepted here. After the deferred deletions are delivered below, the pointer must be null.
    EXPECT_TRUE(!one || !one->isVisible()) << "the first window is closed";
    EXPECT_TRUE(two->isVisible());
    EXPECT_FALSE(TRVSiteSettingsStore::shared().sites().contains(projectKey(first))) << "nothing saved";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(one);
    two->close(); // the close button
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(TRVSiteSettingsWindowController::shared().window(), nullptr);
}

TEST_F(SiteSettingsWindowTest, focusBaseURLPutsTheCaretInTheField) {
    const ProjectBookmark project = linkProject(QStringLiteral("Shop"));
    SiteSettingsView *window = open(projectKey(project), true);
    ASSERT_NE(window, nullptr);
    // Focus can arrive through posted events after open has returned, so the test waits for it and
    // does not check once.
    EXPECT_TRUE(waitUntil([&] { return window->baseURLField()->hasFocus(); }));
    // Opening again may replace the window, so the pointer is taken anew.
    window = open(projectKey(project), false);
    // Lets queued work run before checking that focus is absent. A check made straight away would
    // also pass if a focus request were still waiting.
    ASSERT_TRUE(runPostedWork());
    EXPECT_FALSE(window->baseURLField()->hasFocus());
}

TEST_F(SiteSettingsWindowTest, openLocalFolderLinksTheFolderAndSelectsTheNewProject) {
    const ConnectionConfig loose = saveConnection(QStringLiteral("Loose"), std::nullopt);
    SiteSettingsView *window = open(connectionKey(loose));
    ASSERT_NE(window, nullptr);
    TRVProjectSection *section = window->projectSection();
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->openFolderButton()->isVisibleTo(window));
    EXPECT_FALSE(section->picker()->isVisibleTo(window));
    EXPECT_EQ(section->footer()->text(), QStringLiteral("A site belongs to a project, and no project folder is "
                                                        "linked yet. Open one to link this site to it."));

    // A cancelled panel changes nothing.
    section->openFolderButton()->click();
    ASSERT_EQ(dialogs->panels.size(), 1);
    EXPECT_EQ(dialogs->panels.first().prompt, QStringLiteral("Link"));
    EXPECT_TRUE(ProjectBookmarkStore::shared().projects().isEmpty());
    EXPECT_EQ(window->projectID(), std::nullopt);

    const QString folder = makeFolder(QStringLiteral("site"));
    // The next panel takes this answer. The pick then links the folder in the bookmark store at
    // once, while the connection itself stays unchanged until Save.
    dialogs->folderAnswers.append(QUrl::fromLocalFile(folder));
    section->openFolderButton()->click();
    ASSERT_EQ(ProjectBookmarkStore::shared().projects().size(), 1);
    // The store was empty after the cancelled panel and holds one project now, so first() is the
    // folder just picked.
    const ProjectBookmark linked = ProjectBookmarkStore::shared().projects().first();
    EXPECT_EQ(window->projectID(), linked.id);
    EXPECT_TRUE(section->picker()->isVisibleTo(window));
    EXPECT_EQ(section->picker()->currentText(), linked.name);
    EXPECT_FALSE(section->openFolderButton()->isVisibleTo(window));
    EXPECT_TRUE(section->footer()->text().startsWith(QStringLiteral("The site belongs to this project")));
    EXPECT_TRUE(window->saveButton()->isEnabled());
    EXPECT_EQ(ConnectionStore::shared().connections().first().projectID, std::nullopt) << "linked only on Save";
    window->saveButton()->click();
    EXPECT_EQ(ConnectionStore::shared().connections().first().projectID, linked.id);
}

TEST_F(SiteSettingsWindowTest, aConnectionRemovedElsewhereUpdatesTheSectionAtOnce) {
    const ProjectBookmark project = linkProject(QStringLiteral("Shop"));
    const ConnectionConfig live = saveConnection(QStringLiteral("Live"), project.id);
    SiteSettingsView *window = open(projectKey(project));
    ASSERT_NE(window, nullptr);
    QStringList texts = window->connectionSectionTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Live")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Add Another Connection…")));
    // The texts are read right after the removal with no events processed, so the window has to
    // refresh inside the store's own change notification.
    ConnectionStore::shared().remove(live.id);
    texts = window->connectionSectionTexts();
    EXPECT_FALSE(texts.contains(QStringLiteral("Live")));
    EXPECT_TRUE(texts.contains(QStringLiteral("No connection yet — add the server this project publishes to.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Add Connection…")));

    const ConnectionConfig loose = saveConnection(QStringLiteral("Loose"), project.id);
    // Opening this site closes the project's window, so the old pointer must be replaced before it
    // is used again.
    window = open(connectionKey(loose));
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->connectionSection()->isHidden());
    ConnectionStore::shared().remove(loose.id);
    EXPECT_TRUE(window->connectionSection()->isHidden()) << "a connection site's section goes with its connection";
}

TEST_F(SiteSettingsWindowTest, theSheetOpensOverTheWindow_andANewConnectionBelongsToTheProject) {
    const ProjectBookmark project = linkProject(QStringLiteral("Shop"));
    SiteSettingsView *window = open(projectKey(project));
    ASSERT_NE(window, nullptr);
    QPushButton *add = nullptr;
    // Finds the button by its caption. Without a match add stays null, and the assertion below
    // ends the test before the click.
    for (QPushButton *b : window->connectionButtons())
        if (b->text() == QStringLiteral("Add Connection…")) add = b;
    ASSERT_NE(add, nullptr);
    add->click();
    ConnectionSheet *sheet = window->connectionSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_GE(sheet->minimumHeight(), 560);
    ASSERT_NE(sheet->parentWidget(), nullptr);
    // window() climbs to the top-level ancestor, so the sheet may be parented to any widget inside
    // the configuration window.
    EXPECT_EQ(sheet->parentWidget()->window(), window);
    EXPECT_EQ(sheet->projectID(), project.id);
    // Gives the sheet unsaved input, so the empty store below shows that Cancel discards it.
    sheet->hostField()->setText(QStringLiteral("ftp.shop.example"));
    sheet->cancelButton()->click();
    EXPECT_TRUE(ConnectionStore::shared().connections().isEmpty());
    // The window lets go of the sheet only after events have run, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return window->connectionSheet() == nullptr; })) << "dismissing forgets the sheet";
}

TEST_F(SiteSettingsWindowTest, aConnectionAddedFromTheWindowIsConnectedByTheWindowsModel) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    // Installed before anything connects, so the session gets a NothingClient for every protocol
    // and no real server is needed. Each call makes a new client.
    state->session().transferClientFactory = [](TransferProtocol) { return std::make_shared<NothingClient>(); };
    const ProjectBookmark project = linkProject(QStringLiteral("Shop"));
    SiteSettingsView *window = open(projectKey(project));
    ASSERT_NE(window, nullptr);
    // Passing no connection asks for a new one, and the sheet then starts with the window's
    // project.
    window->editConnection(std::nullopt);
    ConnectionSheet *sheet = window->connectionSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->hostField()->setText(QStringLiteral("ftp.shop.example"));
    sheet->usernameField()->setText(QStringLiteral("me"));
    sheet->passwordField()->setText(QStringLiteral("pw"));
    sheet->saveButton()->click();
    ASSERT_EQ(ConnectionStore::shared().connections().size(), 1);
    const ConnectionConfig made = ConnectionStore::shared().connections().first();
    EXPECT_EQ(made.projectID, project.id);
    // Saving has already put the connection in the store, but connecting runs as a coroutine and
    // finishes later, so this part has to wait.
    ASSERT_TRUE(waitUntil([&] { return state->session().activeConnection().has_value(); }));
    EXPECT_EQ(state->session().activeConnection()->id, made.id);
    // No name was typed in the sheet, so the row is looked up by the host.
    EXPECT_TRUE(window->connectionSectionTexts().contains(QStringLiteral("ftp.shop.example")))
        << "the new row shows while the window is open";
    EXPECT_TRUE(window->connectionSectionTexts().contains(QStringLiteral("Add Another Connection…")));
    EXPECT_NE(TRVSiteSettingsWindowController::shared().window(), nullptr) << "the sheet saves; the window stays";
    // Ends the session while the state is still alive, before TearDown destroys it.
    runTask(state->serverOperations().disconnectServer(false));
}

TEST_F(SiteSettingsWindowTest, theRunningPreviewServerShowsItsAddress) {
    const ProjectBookmark project = linkProject(QStringLiteral("Shop"));
    SiteSettingsView *window = open(projectKey(project));
    ASSERT_NE(window, nullptr);
    // Collects the labels afresh on each call and skips hidden ones, because a label may keep its
    // text while it is not shown.
    auto runningTexts = [&] {
        QStringList texts;
        for (QLabel *label : window->localServerSection()->findChildren<QLabel *>())
            if (label->isVisibleTo(window)) texts << label->text();
        return texts;
    };
    EXPECT_FALSE(runningTexts().contains(QStringLiteral("Running at")));
    // Port 0 lets the system pick a free port. The expected address is built from the port that
    // start returns.
    const quint16 port = runTask(state->previewServer().start(QUrl::fromLocalFile(project.path), 0));
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
    EXPECT_TRUE(runningTexts().contains(QStringLiteral("Running at")));
    EXPECT_TRUE(runningTexts().contains(address));
    state->previewServer().stop();
    EXPECT_FALSE(runningTexts().contains(address));
}

TEST_F(SiteSettingsWindowTest, withTheModelGoneSaveStillWritesTheSettingsAndCloses) {
    const ProjectBookmark shop = linkProject(QStringLiteral("Shop"));
    const ConnectionConfig live = saveConnection(QStringLiteral("Live"), shop.id);
    SiteSettingsView *window = open(connectionKey(live));
    ASSERT_NE(window, nullptr);
    window->baseURLField()->setText(QStringLiteral("https://live.example/"));
    // Destroys host and state in the same order as TearDown, whose later resets then act on empty
    // pointers. The window outlives both, so its Save must not depend on the model any more.
    host.reset();
    state.reset();
    window->saveButton()->click();
    EXPECT_EQ(TRVSiteSettingsStore::shared().settings(connectionKey(live)).baseURL,
              QStringLiteral("https://live.example/"));
    EXPECT_EQ(TRVSiteSettingsWindowController::shared().window(), nullptr);
}

} // namespace
