// The tabs model on its own: no window model, no widgets.
#include "platform/preferences.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "support/async_helpers.h"
#include "support/tab_records.h"
#include "support/test_environment.h"
#include "workspace/local_preview_context.h"
#include "workspace/session_store.h"
#include "workspace/tabs.h"
#include "workspace/window_project.h"
#include "workspace/window_status.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Surrounds a real tabs model with a real session store, server session and project. The project
// gets its folder and identifier before the model is built, so every test starts with a project
// open and no tabs set by the fixture.
class TabsTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        folder = makeFolder("site");
        sessions = std::make_unique<TRVSessionStore>(Preferences::standard());
        session = std::make_unique<ServerSession>(status, ConnectionStore::shared());
        project.setLocalFolder(QUrl::fromLocalFile(folder));
        project.setActiveProjectID(projectID);
        tabs = std::make_unique<Tabs>(status, *session, *sessions, project);
    }
    void TearDown() override {
        // The model was handed the session and the store by reference, so it has to go before
        // them, and all three go before the base class tears down its environment.
        tabs.reset();
        session.reset();
        sessions.reset();
        IsolatedTest::TearDown();
    }

    // Builds a tab record without touching the disk, so the path need not exist. Text and saved
    // text start equal, which makes the tab unmodified, and each call draws a new identifier, so
    // two tabs of one path stay distinct.
    static TRVNewTab textTab(const QString &path, bool local = true) {
        TRVNewTab tab;
        tab.id = QUuid::createUuid();
        tab.name = QFileInfo(path).fileName();
        tab.source = local ? FileSource::local(QUrl::fromLocalFile(path)) : FileSource::remote(path);
        tab.kind = TRVFileKind::text;
        tab.text = QStringLiteral("<p>hello</p>");
        tab.savedText = tab.text;
        return tab;
    }
    // The file is closed when the local QFile goes out of scope, so the bytes are on disk by the
    // time a caller opens the returned path.
    QString write(const QString &name, const QByteArray &bytes) const {
        const QString path = folder + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QList<QUuid> ids() const {
        QList<QUuid> list;
        for (const OpenFile &tab : tabs->openFiles()) list.append(tab.id);
        return list;
    }

    QString folder;
    WindowProject project;
    // Clears the folder and the identifier together: the preview takes its root from the folder,
    // and sessions are recorded under the identifier.
    void closeProject() {
        project.setLocalFolder(std::nullopt);
        project.setActiveProjectID(std::nullopt);
    }
    QUuid projectID = QUuid::createUuid();
    WindowStatus status;
    std::unique_ptr<TRVSessionStore> sessions;
    std::unique_ptr<ServerSession> session;
    std::unique_ptr<Tabs> tabs;
};

TEST_F(TabsTest, theSelectionAlwaysNamesATabOfTheList) {
    const TRVNewTab a = textTab(folder + "/a.html"), b = textTab(folder + "/b.html"), c = textTab(folder + "/c.html");
    setTabs(*tabs, {a, b, c});
    tabs->setSelectedFileID(b.id);

    struct Step {
        QUuid closed;
        std::optional<QUuid> selectedAfter;
    };
    // Closing the selected tab moves to the one after it, else the one before;
    // closing another leaves the selection alone.
    for (const Step &step : {Step{b.id, c.id}, Step{a.id, c.id}, Step{c.id, std::nullopt}}) {
        // The steps share one list, so their order matters: [a, b, c] with b selected becomes [a,
        // c], then [c], then empty, where no selection is left to name a tab.
        tabs->closeFile(step.closed);
        EXPECT_FALSE(ids().contains(step.closed));
        EXPECT_EQ(tabs->selectedFileID(), step.selectedAfter);
        EXPECT_EQ(tabs->selectedFile().has_value(), step.selectedAfter.has_value());
    }

    setTabs(*tabs, {a, b, c});
    tabs->setSelectedFileID(c.id);
    // Both the selected tab c and its neighbour b go in one call, so neither a following tab nor b
    // can take over.
    tabs->closeTabs({b.id, c.id});
    EXPECT_EQ(ids(), QList<QUuid>{a.id});
    EXPECT_EQ(tabs->selectedFileID(), a.id) << "the first tab left takes the selection";
    tabs->closeFile(QUuid::createUuid());
    EXPECT_EQ(ids(), QList<QUuid>{a.id}) << "an unknown tab closes nothing";
}

// Of the four tabs only the first qualifies. Each of the others fails one condition: it lives on
// the server, lies outside the project folder, or is an image.
TEST_F(TabsTest, theSessionHoldsOnlyTheProjectsLocalTextTabs) {
    const TRVNewTab inside = textTab(folder + "/index.html");
    const TRVNewTab server = textTab("/www/index.html", false);
    const TRVNewTab outside = textTab(QDir::tempPath() + "/elsewhere.html");
    TRVNewTab picture = textTab(folder + "/logo.png");
    picture.kind = TRVFileKind::image;
    setTabs(*tabs, {inside, server, outside, picture});

    QSignalSpy chosen(tabs.get(), &Tabs::tabChosen);
    // Choosing the tab is enough to get the list and the selected path into the store; no explicit
    // recordSession call comes before the checks.
    tabs->selectTab(inside.id);
    EXPECT_EQ(chosen.count(), 1);
    ASSERT_TRUE(sessions->session(projectID));
    EXPECT_EQ(sessions->session(projectID)->openPaths, QStringList{folder + "/index.html"});
    EXPECT_EQ(sessions->session(projectID)->selectedPath, folder + "/index.html");

    // While this flag is set, closing the tab leaves the stored entry alone, even though that
    // entry now names a tab that is gone. Without it, a half-restored list could overwrite the
    // session being restored.
    tabs->setIsRestoringSession(true);
    tabs->closeFile(inside.id);
    EXPECT_TRUE(sessions->session(projectID)) << "nothing is recorded while a session is restored";
    tabs->setIsRestoringSession(false);
    // The explicit call catches up once the flag is off. The three remaining tabs do not qualify,
    // so the recorded list is empty and the entry is removed.
    tabs->recordSession();
    EXPECT_FALSE(sessions->session(projectID)) << "no local text tab left: the session goes";

    // The tab set next would qualify inside a project, so the empty store shows that the missing
    // project alone prevents recording.
    closeProject();
    setTabs(*tabs, {inside});
    tabs->recordSession();
    EXPECT_TRUE(sessions->sessions().isEmpty()) << "without a project nothing is recorded";
}

TEST_F(TabsTest, theSearchSeesAndRewritesOnlyLocalTextTabs) {
    TRVNewTab first = textTab(folder + "/a.html");
    first.text = first.savedText = "first";
    // The same file again, reached through a path that is not standardized.
    TRVNewTab again = textTab(folder + "/sub/../a.html");
    again.text = "again";
    TRVNewTab server = textTab(folder + "/a.html", false);
    server.text = "server";
    TRVNewTab picture = textTab(folder + "/logo.png");
    picture.kind = TRVFileKind::image;
    // The inner and the trailing space belong to the file name and must survive the trip through
    // the URL and the path standardization.
    const TRVNewTab other = textTab(folder + "/b c.html ");
    setTabs(*tabs, {first, again, server, picture, other});
    const QString a = standardizedPath(first.source.url());
    const QString bc = standardizedPath(other.source.url());

    const QHash<QString, QString> texts = tabs->openLocalTabTexts();
    // Five tabs give two entries: the second tab of a.html yields to the first, and the server tab
    // and the picture are left out, though the server tab has the same path.
    EXPECT_EQ(texts, (QHash<QString, QString>{{a, "first"}, {bc, other.text}}));

    QSignalSpy changed(tabs.get(), &Tabs::tabTextEdited);
    tabs->setOpenTabText(a, "replaced");
    ASSERT_EQ(changed.count(), 1);
    const QList<OpenDocument *> &now = tabs->documents();
    EXPECT_EQ(now.at(0)->text(), "replaced");
    EXPECT_EQ(now.at(0)->savedText(), "first") << "the tab is left modified";
    EXPECT_EQ(now.at(1)->text(), "again") << "only the first tab of the file";
    EXPECT_EQ(now.at(2)->text(), "server");

    struct Case {
        QString path;
        QString text;
        const char *what;
    };
    // None of these may announce an edit, so the count stays at the 1 from the replacement above.
    // The last path differs from an open tab only by the missing trailing space.
    for (const Case &c : {Case{a, "replaced", "the same text"}, Case{standardizedPath(picture.source.url()), "x", "a picture"},
                          Case{"/www/a.html", "x", "no tab of that file"}, Case{folder + "/b c.html", "x", "a different name"}}) {
        tabs->setOpenTabText(c.path, c.text);
        EXPECT_EQ(changed.count(), 1) << c.what;
    }
    EXPECT_EQ(tabs->openLocalTabTexts().value(a), "replaced");
}

// The document path is relative to whichever root applies. For pages/a b.html the root is the site
// folder while the project is open; once it is closed the root becomes the pages folder and the
// path shrinks to the bare file name.
TEST_F(TabsTest, thePreviewServesTheSelectedTabFromTheProjectFolderElseItsOwnFolder) {
    const TRVNewTab page = textTab(folder + "/pages/a b.html ");
    TRVNewTab picture = textTab(folder + "/logo.png");
    picture.kind = TRVFileKind::image;
    const TRVNewTab server = textTab("/www/index.html", false);
    setTabs(*tabs, {page, picture, server});
    EXPECT_FALSE(tabs->previewContext()) << "no selection";

    tabs->setSelectedFileID(page.id);
    auto context = tabs->previewContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->root, QUrl::fromLocalFile(folder));
    EXPECT_EQ(context->documentPath, "pages/a b.html ");

    closeProject();
    context = tabs->previewContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->root, QUrl::fromLocalFile(folder + "/pages"));
    EXPECT_EQ(context->documentPath, "a b.html ");

    // Selecting a tab is not enough for a preview: an image and a server file give no context.
    for (const TRVNewTab &tab : {picture, server}) {
        tabs->setSelectedFileID(tab.id);
        EXPECT_FALSE(tabs->previewContext()) << tab.name.toStdString();
    }
}

TEST_F(TabsTest, aLocalFileIsFoundInTheFirstTabOfItsStandardizedPath) {
    const TRVNewTab server = textTab(folder + "/a.html", false);
    TRVNewTab picture = textTab(folder + "/logo.png");
    picture.kind = TRVFileKind::image;
    const TRVNewTab page = textTab(folder + "/a.html");
    const TRVNewTab again = textTab(folder + "/a.html");
    // The order is the point of this list: the server tab with the wanted path comes first and
    // must be passed over, and of the two local tabs for a.html the earlier one must win.
    setTabs(*tabs, {server, picture, page, again});
    const auto found = [&](const QString &path) {
        const auto tab = tabs->openTab(QUrl::fromLocalFile(path));
        // The explicit optional is needed because an identifier and nullopt have no common type
        // for the conditional operator.
        return tab ? std::optional<QUuid>(tab->id) : std::nullopt;
    };
    EXPECT_EQ(found(folder + "/sub/../a.html"), page.id) << "not the server's tab of the same path";
    EXPECT_EQ(found(folder + "/logo.png"), picture.id) << "a tab of any kind";
    EXPECT_EQ(found(folder + "/a.html "), std::nullopt) << "a trailing space names another file";
    EXPECT_EQ(found(folder + "/b.html"), std::nullopt);
}

TEST_F(TabsTest, editsAreClampedAndAnnouncedInPlace) {
    TRVNewTab tab = textTab(folder + "/a.html");
    tab.text = QStringLiteral("abcdef");
    TRVNewTab picture = textTab(folder + "/b.png");
    picture.kind = TRVFileKind::image;
    setTabs(*tabs, {tab, picture});

    // When an edit is announced, the document holds the edited text already.
    QStringList textWhenAnnounced;
    // The text is read inside the handler, because checking it after the edit could not show
    // whether the signal came before or after the change.
    QObject::connect(tabs.get(), &Tabs::tabTextEdited,
                     [&](const QUuid &id) { textWhenAnnounced.append(tabs->document(id)->text()); });
    QSignalSpy listChanged(tabs.get(), &Tabs::openFilesChanged);
    QSignalSpy edited(tabs.get(), &Tabs::tabTextEdited);

    struct Edit {
        qsizetype position, length;
        QString replacement, expected;
    };
    // Each row edits the result of the row before, starting from abcdef, so rows cannot be
    // reordered alone. In the second row the position is raised to 0 and the length 1 still counts
    // from there, replacing just the a; in the third only ef is left after position 4.
    const Edit edits[] = {
        {2, 2, "XY", "abXYef"},
        {-5, 1, "_", "_bXYef"},  // a negative position starts at 0
        {4, 99, "!", "_bXY!"},   // a length past the end stops there
        {99, 0, ".", "_bXY!."},  // a position past the end appends
        {3, 0, "", "_bXY!."},    // nothing to do: nothing announced
    };
    // A writer's edit of a tab's document, by the tab's identifier.
    const auto edit = [&](const QUuid &id, qsizetype position, qsizetype length, const QString &replacement) {
        if (OpenDocument *document = tabs->document(id)) document->edit(position, length, replacement, TRVSavedText::stays);
    };
    for (const Edit &e : edits) {
        edit(tab.id, e.position, e.length, e.replacement);
        EXPECT_EQ(tabs->documents().first()->text(), e.expected) << e.replacement.toStdString();
    }
    edit(picture.id, 0, 0, "x");
    edit(QUuid::createUuid(), 0, 0, "x");
    // Four of the five table rows change the text. The empty edit, the picture and the unknown
    // identifier add no announcement.
    EXPECT_EQ(edited.count(), 4);
    EXPECT_EQ(textWhenAnnounced, (QStringList{"abXYef", "_bXYef", "_bXY!", "_bXY!."}));
    EXPECT_EQ(listChanged.count(), 0) << "edits in place are not changes of the list";
}

TEST_F(TabsTest, aFileOpensInOneTabAndOnlyInsideTheProject) {
    const QString path = write("index.html", "<p>hi</p>");
    RemoteFile file;
    file.name = "index.html";
    file.path = path;
    file.size = 9;
    runTask(tabs->openFile(file, true, true));
    // Opening the same file again must lead back to the existing tab instead of adding a second
    // one.
    runTask(tabs->openFile(file, true, true));
    ASSERT_EQ(tabs->openFiles().size(), 1);
    EXPECT_EQ(tabs->documents().first()->text(), "<p>hi</p>");
    EXPECT_EQ(tabs->selectedFileID(), tabs->openFiles().first().id);

    const QString otherFolder = makeFolder("other");
    QFile outside(otherFolder + "/x.html");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("x");
    // QFile buffers its writes, so the file is closed here to put its content on disk before the
    // model is asked to open it.
    outside.close();
    RemoteFile stranger;
    stranger.name = "x.html";
    stranger.path = otherFolder + "/x.html";
    stranger.size = 1;
    // A local file outside the project folder is refused with a status message, and the tab list
    // stays as it was.
    runTask(tabs->openFile(stranger, true, true));
    EXPECT_EQ(tabs->openFiles().size(), 1);
    EXPECT_EQ(status.statusMessage(), QString("x.html isn't inside this project. Open its folder as a project to edit it."));

    RemoteFile remote;
    remote.name = "r.html";
    remote.path = "/www/r.html";
    // The fixture never connects its server session. This refusal is reported as an error message,
    // unlike the one for the outside file, which uses the status message.
    runTask(tabs->openFile(remote, false, true));
    EXPECT_EQ(tabs->openFiles().size(), 1) << "no session: a server file doesn't open";
    EXPECT_TRUE(status.errorMessage().has_value());
}

// A tab added without being shown has text but no engine; the first write creates it. The original
// text must be in place before that write is applied, or the undo below could not return to it.
TEST_F(TabsTest, aTabAddedUnshownHoldsNoEngine_untilAWriteWhichIsStillOneUndoStep) {
    OpenDocument *document = tabs->addTab(textTab(folder + "/a.html"));
    ASSERT_TRUE(document);
    EXPECT_FALSE(document->hasEngine());
    EXPECT_FALSE(document->canUndo());
    // The saved text stays as it was, so the tab counts as modified now and as unmodified again
    // once undo brings the old text back.
    document->write(QStringLiteral("<p>bye</p>"), TRVSavedText::stays);
    EXPECT_TRUE(document->hasEngine());
    EXPECT_EQ(document->text(), "<p>bye</p>");
    EXPECT_EQ(tabsNow(*tabs).first().text, "<p>bye</p>");
    EXPECT_TRUE(document->isModified());
    ASSERT_TRUE(document->canUndo());
    document->undo();
    EXPECT_EQ(document->text(), "<p>hello</p>");
    EXPECT_FALSE(document->isModified());
    EXPECT_TRUE(document->codeDocument()->isInStep());
}

// Unlike a tab that is merely added, a file opened from disk has its engine before any edit. The
// cases are texts that a conversion could alter: line endings must come back unchanged, and the
// single byte e9, which is not valid UTF-8 there, must be read as Latin-1.
TEST_F(TabsTest, anOpenedFileComesWithItsEngineMadeAhead_inStepWithItsText) {
    struct Case {
        const char *name;
        QByteArray bytes;
        QString text;
    };
    const QByteArray longLine = "<p>" + QByteArray(3000, 'x') + "</p>\n";
    const QList<Case> cases{{"line feeds", "<p>a</p>\n<b>b</b>\n", "<p>a</p>\n<b>b</b>\n"},
                            {"CR LF", "<p>a</p>\r\n<b>b</b>", "<p>a</p>\r\n<b>b</b>"},
                            {"a long line", longLine, QString::fromLatin1(longLine)},
                            {"Latin-1", "<p>caf\xe9</p>", QStringLiteral("<p>caf\u00e9</p>")}};
    int n = 0;
    for (const Case &c : cases) {
        RemoteFile file;
        // Each case needs its own file name, since opening a file that already has a tab would not
        // load the new bytes.
        file.name = QStringLiteral("page-%1.html").arg(n++);
        file.path = write(file.name, c.bytes);
        file.size = c.bytes.size();
        runTask(tabs->openFile(file, true, true));
        OpenDocument *document = tabs->selectedDocument();
        ASSERT_TRUE(document) << c.name;
        EXPECT_EQ(document->name(), file.name) << c.name;
        EXPECT_EQ(document->text(), c.text) << c.name;
        EXPECT_TRUE(document->hasEngine()) << c.name;
        EXPECT_TRUE(document->codeDocument()->isInStep()) << c.name;
        // An insertion at the very start followed by one undo must restore the text exactly,
        // including CR LF pairs, with the engine still in step afterwards.
        document->edit(0, 0, QStringLiteral("x"), TRVSavedText::stays);
        EXPECT_EQ(document->text(), "x" + c.text) << c.name;
        document->undo();
        EXPECT_EQ(document->text(), c.text) << c.name;
        EXPECT_TRUE(document->codeDocument()->isInStep()) << c.name;
    }
}

} // namespace
