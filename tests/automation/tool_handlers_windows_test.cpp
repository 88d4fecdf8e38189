// The window and project tools, called over 127.0.0.1 by curl, with a real
// main window and the project windows it opens.

#include "state/project_lifecycle.h"
#include "tool_call_fixture.h"

#include "app/windows/main_window.h"
#include "app/windows/project_window_controller.h"
#include "platform/json_coding.h"
#include "publishing/server_session.h"
#include "support/project_windows.h"
#include "transfer/connection_config.h"
#include "workspace/project_bookmark.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QRegularExpression>

namespace {

// Calls the window and project tools and checks both the JSON answer and the app state behind it.
// A project is made on disk and put into the shared bookmark store, and its bookmark id gives the
// key by which the tools name it. The server learns of the main window when a test calls
// setMainState, so the answers given before that can be checked too. Project windows are reached
// through a shared controller outside the fixture, so they have to be closed before the fixture
// goes.
class WindowToolsTest : public ToolCallTest {
protected:
    // The base set-up comes first because the main window is built on the test environment it
    // prepares. The window isn't handed to the server here; each test does that at the point it
    // needs.
    void SetUp() override {
        ToolCallTest::SetUp();
        mainWindow = std::make_unique<MainWindow>(AppState::create());
    }
    // Undoes SetUp in reverse. Project windows go first, while dialogs is still there for the
    // close. The main window is reset by hand because as a member it would otherwise outlive the
    // base TearDown.
    void TearDown() override {
        closeProjectWindowsDroppingEdits(*dialogs);
        mainWindow.reset();
        ToolCallTest::TearDown();
    }
    AppState &main() { return mainWindow->state(); }
    // Makes the project folder and adds it to the shared store without opening it in a window. The
    // folder's path is handed out through the optional pointer, for tests that compare it with an
    // answer.
    ProjectBookmark link(const QString &name, QString *folder = nullptr) {
        const QString path = makeProject(name);
        if (folder) *folder = path;
        return ProjectBookmarkStore::shared().add(url(path));
    }
    // The key is "p:" followed by the bookmark's id as text. The same string serves as the "key"
    // argument, as the "window" argument and as the project window controller's key.
    static QString keyOf(const ProjectBookmark &b) { return "p:" + json::uuidText(b.id); }

    std::unique_ptr<MainWindow> mainWindow;
};

// Keeps the order of the answer, so comparing the result checks the order of the windows as well.
// An answer without a "windows" array gives an empty list, which then differs from the expected
// keys.
QStringList keys(const ToolAnswer &a) {
    QStringList list;
    for (const QJsonValue &w : a.object().value("windows").toArray()) list.append(w.toObject().value("key").toString());
    return list;
}

} // namespace

TEST_F(WindowToolsTest, windowsListShowsTheMainWindowFirst_andOpenProjectAddsOneWindowPerKey) {
    // Without a main window the list is empty, and the call still answers instead of failing.
    EXPECT_EQ(call("windows.list").object(), QJsonObject({{"windows", QJsonArray()}}));
    server->setMainState(&main());
    QString alpineFolder, birchFolder;
    const ProjectBookmark alpine = link("alpine", &alpineFolder);
    const ProjectBookmark birch = link("birch", &birchFolder);
    main().lifecycle().openLinkedProject(alpine);
    ConnectionConfig connection;
    // The id has to be set here because the window's entry reports it as connectionId. No name is
    // set, and the entry is expected to show the host as connectionName.
    connection.id = QUuid::createUuid();
    connection.host = "example.test";
    // This makes the connection the active one without connecting, hence "connected" is false in
    // the entry below.
    main().session().setActiveConnection(connection);

    // Opening the project opened its home page in a tab, once the folder was listed.
    ASSERT_TRUE(waitUntil([&] { return main().tabs().openFiles().size() == 1; }));
    // Asked only after the wait above, since openTabs would still be 0 while the folder is being
    // listed.
    ToolAnswer a = call("windows.list");
    ASSERT_TRUE(a.ok()) << a;
    // The whole object is compared, so an extra or missing field shows up as well. Birch is linked
    // but has no window yet, so it must not appear.
    EXPECT_EQ(a.object(), QJsonObject({{"windows", QJsonArray({QJsonObject({{"key", "main"},
                                                                            {"kind", "main"},
                                                                            {"connected", false},
                                                                            {"openTabs", 1},
                                                                            {"projectPath", alpineFolder},
                                                                            {"name", "alpine"},
                                                                            {"connectionName", "example.test"},
                                                                            {"connectionId", json::uuidText(connection.id)},
                                                                            {"siteKey", keyOf(alpine)}})})}}))
        << QJsonDocument(a.object()).toJson().toStdString();

    a = call("windows.openProject", {{"key", keyOf(birch)}});
    ASSERT_TRUE(a.ok()) << a;
    // The main window stays first and the new project window follows it, which is why the entry is
    // read at index 1 below.
    EXPECT_EQ(keys(a), QStringList({"main", keyOf(birch)}));
    const QJsonObject birchEntry = a.object().value("windows").toArray().at(1).toObject();
    EXPECT_EQ(birchEntry.value("kind").toString(), "project");
    EXPECT_EQ(birchEntry.value("projectPath").toString(), birchFolder);
    // The pointer is kept to tell later whether a second open reuses this window's state or makes
    // another.
    AppState *birchWindow = TRVProjectWindowController::shared().state(keyOf(birch));
    ASSERT_NE(birchWindow, nullptr);
    // Its key picks the window for the other tools.
    a = call("files.read", {{"path", "index.html"}, {"window", keyOf(birch)}});
    // The heading holds the project's name, so this text shows that the read went to birch's
    // folder and not to alpine's, which the main window has open.
    EXPECT_EQ(a.object().value("text").toString(), "<h1>birch</h1>") << a;
    // Opening it again brings the same window forward.
    a = call("windows.openProject", {{"key", keyOf(birch)}, {"window", keyOf(birch)}});
    EXPECT_EQ(keys(a), QStringList({"main", keyOf(birch)}));
    // Equal keys alone could also come from a window that was closed and made again under the same
    // key; the same pointer rules that out.
    EXPECT_EQ(TRVProjectWindowController::shared().state(keyOf(birch)), birchWindow);

    // A missing key and a blank one are told apart, and a single space counts as empty. The last
    // row has a valid project key, so only its window can be refused: "Main" doesn't match "main",
    // as window keys are compared with regard to case.
    const struct Case {
        QJsonObject arguments;
        QString code;
        QString message;
    } cases[] = {
        {{}, "invalid_arguments", "\"key\" is required and must be a string."},
        {{{"key", " "}}, "invalid_arguments", "\"key\" can't be empty."},
        {{{"key", "p:nothing"}}, "not_found", "There is no linked project or saved connection with key \"p:nothing\"."},
        {{{"key", keyOf(birch)}, {"window", "Main"}}, "not_found", "There is no open window with key \"Main\"."},
    };
    for (const Case &c : cases) {
        // Prints the arguments with a failed check, since the rows share the same expectation
        // line.
        SCOPED_TRACE(QJsonDocument(c.arguments).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(call("windows.openProject", c.arguments).failure(), std::make_pair(c.code, c.message));
    }
    // None of the refused calls opened a window. The controller holds project windows only, so
    // "main" isn't among its keys.
    EXPECT_EQ(TRVProjectWindowController::shared().keys(), QStringList({keyOf(birch)}));
}

TEST_F(WindowToolsTest, projectToolsOpenDetachListAndForgetLinkedProjects) {
    // Listing needs no main window, while forgetting does.
    EXPECT_EQ(call("project.list").object(), QJsonObject({{"projects", QJsonArray()}}));
    // "abc" is no id of a project either, yet the answer is about the window: that check comes
    // before the id is looked up.
    EXPECT_EQ(call("project.forget", {{"id", "abc"}}).failure(),
              std::make_pair(QString("not_found"), QString("The app's main window isn't ready yet.")));
    server->setMainState(&main());
    QString alpineFolder, coveFolder;
    const ProjectBookmark alpine = link("alpine", &alpineFolder);
    const ProjectBookmark cove = link("cove", &coveFolder);

    // Linking alone opens nothing, so there is no current project although the store holds two.
    // The answer has the field with a null value rather than leaving it out.
    EXPECT_EQ(call("project.current").object(), QJsonObject({{"project", QJsonValue::Null}}));
    // The id goes out in lower case, while the answer is expected in the form json::uuidText
    // gives.
    ToolAnswer a = call("project.open", {{"id", json::uuidText(alpine.id).toLower()}});
    // Shared by two checks: project.open must answer with the same object that project.current
    // gives afterwards.
    const QJsonObject alpineCurrent{{"path", alpineFolder}, {"name", "alpine"}, {"id", json::uuidText(alpine.id)},
                                    {"key", keyOf(alpine)}};
    EXPECT_EQ(a.object(), QJsonObject({{"project", alpineCurrent}})) << a;
    EXPECT_EQ(call("project.current", {{"window", "main"}}).object(), QJsonObject({{"project", alpineCurrent}}));
    EXPECT_EQ(main().localFolder(), url(alpineFolder));

    // The list, with the dates in the Z form; a folder that is gone is unreachable.
    ASSERT_TRUE(QDir(coveFolder).removeRecursively());
    // The bookmark outlives its folder: cove is still listed, with its stored path, after the
    // folder was removed.
    a = call("project.list");
    const QJsonArray projects = a.object().value("projects").toArray();
    ASSERT_EQ(projects.size(), 2) << a;
    // Whole seconds followed by Z: a fraction such as ".123" or an offset such as "+02:00" doesn't
    // match.
    const QRegularExpression utc(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    // The entries are expected in the order in which the projects were linked, alpine and then
    // cove.
    for (int i = 0; i < 2; ++i) {
        const ProjectBookmark &b = i == 0 ? alpine : cove;
        const QJsonObject entry = projects.at(i).toObject();
        EXPECT_EQ(entry.value("id").toString(), json::uuidText(b.id));
        EXPECT_EQ(entry.value("key").toString(), keyOf(b));
        EXPECT_EQ(entry.value("name").toString(), b.name);
        EXPECT_EQ(entry.value("path").toString(), b.path);
        EXPECT_TRUE(utc.match(entry.value("addedAt").toString()).hasMatch());
        // Compared in seconds because the text form carries no milliseconds, which the stored date
        // may have.
        EXPECT_EQ(QDateTime::fromString(entry.value("addedAt").toString(), Qt::ISODate).toSecsSinceEpoch(),
                  b.addedAt.toSecsSinceEpoch());
        // Only alpine, at index 0, still has its folder.
        EXPECT_EQ(entry.value("reachable").toBool(), i == 0);
    }
    // Opening the missing one fails with the window's error text.
    a = call("project.open", {{"id", json::uuidText(cove.id)}});
    // The code is "failed" and not "not_found", because the id is known and it is the folder that
    // can't be opened.
    EXPECT_EQ(a.failure(), std::make_pair(QString("failed"),
                                          QString("The app can't open \"cove\" any more: the folder was moved, renamed or "
                                                  "deleted, or it no longer has access to it. Open the folder again to "
                                                  "give the app access.")));

    EXPECT_EQ(call("project.detach").object(), QJsonObject({{"project", QJsonValue::Null}}));
    EXPECT_EQ(call("project.current").object(), QJsonObject({{"project", QJsonValue::Null}}));
    // Detaching takes the project out of the window and leaves its files on disk.
    EXPECT_TRUE(QFileInfo::exists(alpineFolder + "/index.html"));

    // A well-formed id that belongs to no project, so the refusal can't come from its form. It has
    // no braces, and the message must repeat it exactly as it was sent.
    const QString unknown = QUuid::createUuid().toString(QUuid::WithoutBraces);
    for (const char *tool : {"project.open", "project.forget"}) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(call(tool, {{"id", unknown}}).failure(),
                  std::make_pair(QString("not_found"), QStringLiteral("There is no linked project with id %1.").arg(unknown)));
        EXPECT_EQ(call(tool).failure(),
                  std::make_pair(QString("invalid_arguments"), QString("\"id\" is required and must be a string.")));
    }
    // forget ignores the window argument.
    a = call("project.forget", {{"id", json::uuidText(cove.id)}, {"window", "p:elsewhere"}});
    // "p:elsewhere" names no open window and would be refused by a tool that looks at it. Cove can
    // be forgotten although its folder is gone.
    EXPECT_EQ(a.object(), QJsonObject({{"forgotten", json::uuidText(cove.id)}})) << a;
    EXPECT_EQ(ProjectBookmarkStore::shared().projects().size(), 1);
}

// Only folders the user linked, or folders inside them, can be linked by an agent.
TEST_F(WindowToolsTest, attachLinksOnlyFoldersInsideLinkedProjects_andLeavesTheWindowAsItWasOtherwise) {
    server->setMainState(&main());
    QString alpineFolder;
    const ProjectBookmark alpine = link("alpine", &alpineFolder);
    main().lifecycle().openLinkedProject(alpine);
    // An existing folder beside the linked project. It separates the two refusals: a folder that
    // exists but isn't covered gives "failed", a path that is no folder gives "not_found".
    const QString fresh = makeFolder("fresh");
    const QString sub = alpineFolder + "/css";
    // Makes "escape" inside alpine as a link to fresh. Its path begins with a linked project's
    // path while its target lies outside, so comparing the path text alone would let it through.
    ASSERT_TRUE(QFile::link(fresh, alpineFolder + "/escape"));
    // %1 is the path as the caller wrote it, with links and ".." left unresolved.
    const QString cantRead = "The app can't read %1: the app has access to a folder only when you pick that folder in "
                             "the app. Open it once in Corvallo with File ▸ Open Local Folder…, then link it again from here.";
    // In "css/../../fresh" the first ".." leads back to alpine and the second to its parent, so
    // the path ends at fresh although it starts inside the project. "alpine/css" is relative, and
    // it is refused although alpine is linked and has a css folder.
    const struct Case {
        QString path;
        QString code;
        QString message;
    } cases[] = {
        {fresh, "failed", cantRead.arg(fresh)},
        {QDir::homePath(), "failed", cantRead.arg(QDir::homePath())},
        {alpineFolder + "/escape", "failed", cantRead.arg(alpineFolder + "/escape")},
        {alpineFolder + "/css/../../fresh", "failed", cantRead.arg(alpineFolder + "/css/../../fresh")},
        {"alpine/css", "not_found", "alpine/css isn't a folder on this computer."},
        {alpineFolder + "/index.html", "not_found", alpineFolder + "/index.html isn't a folder on this computer."},
        {alpineFolder + "/missing", "not_found", alpineFolder + "/missing isn't a folder on this computer."},
        {" ", "invalid_arguments", "\"path\" can't be empty."},
    };
    const auto projectsBefore = ProjectBookmarkStore::shared().projects();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(call("project.attach", {{"path", c.path}}).failure(), std::make_pair(c.code, c.message));
        // Checked after every row, so a refused path that had already changed the window's folder
        // or project would be tied to its own trace.
        EXPECT_EQ(main().localFolder(), url(alpineFolder));
        EXPECT_EQ(main().activeProjectID(), alpine.id);
    }
    // The lists are compared whole: a refusal may neither add a bookmark nor change one.
    EXPECT_EQ(ProjectBookmarkStore::shared().projects(), projectsBefore);

    const ToolAnswer a = call("project.attach", {{"path", sub}});
    ASSERT_TRUE(a.ok()) << a;
    const QJsonObject project = a.object().value("project").toObject();
    EXPECT_EQ(project.value("path").toString(), sub);
    EXPECT_EQ(project.value("name").toString(), "css");
    EXPECT_EQ(main().localFolder(), url(sub));
    // Stops the test here if there is no active project, because the next check reads the
    // optional's value.
    ASSERT_TRUE(main().activeProjectID().has_value());
    EXPECT_EQ(project.value("id").toString(), json::uuidText(*main().activeProjectID()));
    // The subfolder gets a bookmark of its own beside alpine's instead of replacing it.
    EXPECT_EQ(ProjectBookmarkStore::shared().projects().size(), 2);
}
