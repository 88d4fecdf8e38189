// The Snippets palette offscreen: its rows and counts, the flow of a new
// folder and snippet typed key by key, delete and its undo, and the library
// file's export and import through the file panels' test answers.

#include "app/palettes/snippets_panel_view.h"
#include "palettes/snippet_store.h"
#include "palettes/snippets_panel_model.h"
#include "platform/preferences.h"
#include "state/app_state.h"
#include "support/scripted_dialogs.h"
#include "support/test_environment.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <random>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each call makes a new id, so two snippets with the same texts are still different snippets.
TRVSnippet makeSnippet(const QString &name, const QString &trigger, const QString &body) {
    return {QUuid::createUuid(), name, trigger, body};
}

// The library as another reader of the preferences file finds it, once the
// saves asked for are in (or as it is now).
TRVSnippetLibrary libraryOnDisk(bool afterTheSaves = true) {
    // Without the flush, the function shows only what has reached the file so far, which lets a
    // test wait for the delayed save to happen by itself.
    if (afterTheSaves) TRVSnippetStore::shared().flush();
    // A second Preferences object over the same file, so the answer doesn't come from what the
    // running store holds in memory.
    Preferences other(Preferences::standardFilePath());
    const std::optional<QByteArray> data = other.dataValue(TRVSnippetStore::preferenceKey);
    if (!data) return {};
    // A missing value and an unreadable one both come back as an empty library, so a comparison
    // with a library that has content fails in either case.
    return TRVSnippetStore::decode(*data).value_or(TRVSnippetLibrary{});
}

// Counts root snippets and those in folders, but not the folders themselves: the small library
// below gives 1 + 2 + 0 = 3.
qsizetype snippetCount(const TRVSnippetLibrary &library) {
    qsizetype n = library.rootSnippets.size();
    for (const TRVSnippetFolder &folder : library.folders) n += folder.snippets.size();
    return n;
}

// Returns void because the ASSERT macros need it. A failed one leaves only this helper, and the
// calling test goes on. The file is closed, and so fully written, when the function ends.
void writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// An unreadable file gives the same empty array as an empty one; a test for which that matters
// checks for it.
QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class SnippetsPanelTest : public IsolatedTest {
protected:
    // The scripted dialogs take the place of real file panels before a test makes its model or
    // view, so no panel waits for a user.
    void SetUp() override {
        IsolatedTest::SetUp();
        TRVSnippetStore::resetShared();
        dialogs = ScriptedDialogs::install();
    }
    // Undoes SetUp() in reverse order, with the base class last.
    void TearDown() override {
        ScriptedDialogs::uninstall();
        TRVSnippetStore::resetShared();
        IsolatedTest::TearDown();
    }
    TRVSnippetStore &store() { return TRVSnippetStore::shared(); }
    // A library of folder A (two snippets), folder B (none) and one root snippet.
    void useSmallLibrary() {
        // The folder without snippets and the snippet without a trigger are there on purpose. New
        // ids are made on each call, so ids taken from an earlier small library no longer apply.
        store().setLibrary({{{QUuid::createUuid(), "A", {makeSnippet("a1", "one", "1"), makeSnippet("a2", "", "2")}},
                             {QUuid::createUuid(), "B", {}}},
                            {makeSnippet("root", "r", "R")}});
        store().save();
    }
    // A test puts paths into fileAnswers before it opens a panel, and finds the panels that were
    // shown in filePanels.
    std::shared_ptr<ScriptedDialogs> dialogs;
};

TEST_F(SnippetsPanelTest, rowsFollowTheLibraryAndCollapsedFolders) {
    useSmallLibrary();
    TRVSnippetsPanelModel model(store());
    // Draws the visible rows as text, with one ">" for each level of depth, so order and nesting
    // are compared at once.
    auto shape = [&] {
        QStringList out;
        for (const SnipRow &row : model.rows()) out.append(QString(row.depth, QLatin1Char('>')) + row.name());
        return out;
    };
    EXPECT_EQ(shape(), QStringList({"A", ">a1", ">a2", "B", "root"}));
    const QUuid a = store().library().folders.at(0).id;
    model.toggleFolder(a);
    EXPECT_EQ(shape(), QStringList({"A", "B", "root"}));
    EXPECT_EQ(model.countText(), "3 snippets"); // the collapsed folder's snippets count too

    // A new snippet with a snippet of the collapsed folder selected lands at its end and opens it.
    model.toggleFolder(a);
    // The folder is opened to select a1 and then closed again. The selection survives the closing,
    // so the new snippet's place comes from a row that isn't visible.
    model.setSelection(TRVSnippetSelection::snippet(store().library().folders.at(0).snippets.at(0).id));
    model.toggleFolder(a);
    const QUuid added = model.newSnippet();
    // The folder has to open, or the name field of the new snippet would belong to a hidden row.
    EXPECT_FALSE(model.isCollapsed(a));
    EXPECT_EQ(store().library().folders.at(0).snippets.last().id, added);
    EXPECT_EQ(model.selection(), TRVSnippetSelection::snippet(added));
    // Making a snippet also starts its renaming, with the default name already in the field.
    EXPECT_EQ(model.renamingID(), added);
    EXPECT_EQ(model.renameText(), "New Snippet");
    // With a root snippet selected it goes to the end of the root snippets.
    model.commitRename();
    // The rename is committed before the selection moves, so the next new snippet starts without
    // one under way.
    model.setSelection(TRVSnippetSelection::snippet(store().library().rootSnippets.at(0).id));
    EXPECT_EQ(store().library().rootSnippets.size(), 1);
    const QUuid atRoot = model.newSnippet();
    EXPECT_EQ(store().library().rootSnippets.size(), 2);
    EXPECT_EQ(store().library().rootSnippets.last().id, atRoot);
}

TEST_F(SnippetsPanelTest, countTextSaysOneInTheSingular) {
    store().setLibrary({});
    TRVSnippetsPanelModel model(store());
    // An empty library gives no text at all, not "0 snippets".
    EXPECT_EQ(model.countText(), std::nullopt);
    // The model was made before this change and still counts correctly, so it reads the store
    // anew.
    store().setLibrary({{}, {makeSnippet("x", "", "")}});
    EXPECT_EQ(model.countText(), "1 snippet");
}

TEST_F(SnippetsPanelTest, renameTrimsIgnoresBlankAndCommitsOnce) {
    useSmallLibrary();
    TRVSnippetsPanelModel model(store());
    // Taken once, before the first rename. Its name is out of date from the second round on, yet
    // the row still leads to the right folder.
    const SnipRow folder = model.rows().at(0);
    struct Case {
        QString typed;
        QString stored;
    };
    // The order matters: the blank entries come after "Renamed" and must leave that name in place,
    // and "Again" shows that a rename still works after them.
    for (const Case &c : {Case{"  Renamed  ", "Renamed"}, Case{"   ", "Renamed"}, Case{"\n", "Renamed"},
                          Case{"Again", "Again"}}) {
        model.startRename(folder);
        model.setRenameText(c.typed);
        model.commitRename();
        model.commitRename(); // Return, then the focus going: the second does nothing
        EXPECT_EQ(store().library().folders.at(0).name, c.stored);
        // A blank entry ends the renaming just as a valid one does, although nothing is stored.
        EXPECT_FALSE(model.renamingID().has_value());
    }
}

TEST_F(SnippetsPanelTest, insertTellsWhereTheBodyWent) {
    TRVSnippetsPanelModel model(store());
    QString editor;
    QString clipboard;
    auto into = [&](bool editable) {
        // The returned function tells insert() whether an editor took the body; false sends the
        // body to the copy function. It captures editable by value, because the outer call's
        // parameter is gone by the time it runs.
        return [&, editable](const QString &body) {
            if (editable) editor = body;
            return editable;
        };
    };
    auto copy = [&](const QString &body) { clipboard = body; };
    model.insert(makeSnippet("Empty", "", ""), into(true), copy);
    EXPECT_EQ(model.status(), "This snippet has no body yet.");
    // An empty body is never offered to the editor, even though one is open.
    EXPECT_TRUE(editor.isEmpty());
    model.insert(makeSnippet("Nav", "", "<nav>\r\n</nav>"), into(true), copy);
    EXPECT_EQ(model.status(), QString::fromUtf8("Inserted \u201CNav\u201D."));
    // The CR LF breaks arrive unchanged; insert() doesn't normalise them.
    EXPECT_EQ(editor, "<nav>\r\n</nav>");
    model.insert(makeSnippet("Nav", "", "<nav>\r\n</nav>"), into(false), copy);
    EXPECT_EQ(model.status(), QString::fromUtf8("No text file open \u2014 copied \u201CNav\u201D to the clipboard."));
    EXPECT_EQ(clipboard, "<nav>\r\n</nav>");
}

TEST_F(SnippetsPanelTest, paletteFlowIsKeptKeyByKey) {
    // Replaces the starter folders with an empty library, so the empty text shows and the counts
    // below start from nothing.
    store().setLibrary({});
    store().save();
    SnippetsPanelView view(nullptr);
    view.resize(360, 480);
    view.show();
    // Keyboard focus is checked below, and that needs a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(view.emptyText()->isVisible());
    EXPECT_FALSE(view.findChild<QToolButton *>("deleteSnippet")->isEnabled());
    EXPECT_TRUE(view.countLabel()->text().isEmpty());

    // 1. New folder: its name field shows, focused and filled.
    QTest::mouseClick(view.findChild<QToolButton *>("newFolder"), Qt::LeftButton);
    // Valid only while the renaming lasts; after Return the view has no rename field, so later
    // steps ask for it again.
    QLineEdit *name = view.renameField();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "New Folder");
    EXPECT_TRUE(name->hasFocus());
    // 2. Renamed, Return.
    name->selectAll();
    // The default name is selected, so the first key replaces it instead of adding to it.
    QTest::keyClicks(name, "Pages");
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_EQ(store().library().folders.size(), 1);
    EXPECT_EQ(store().library().folders.at(0).name, "Pages");
    EXPECT_EQ(view.renameField(), nullptr);
    // 3. New snippet inside it.
    QTest::mouseClick(view.findChild<QToolButton *>("newSnippet"), Qt::LeftButton);
    // The new folder is still selected after its renaming, which is why the snippet lands inside
    // it and not at the root.
    ASSERT_EQ(store().library().folders.at(0).snippets.size(), 1);
    ASSERT_NE(view.renameField(), nullptr);
    // Return on the untouched field accepts the proposed name, which is checked as "New Snippet"
    // below.
    QTest::keyClick(view.renameField(), Qt::Key_Return);
    EXPECT_TRUE(view.editorArea()->isVisible());
    // 4. A trigger and a body typed key by key.
    QTest::keyClicks(view.triggerField(), "hero");
    view.bodyField()->setFocus();
    QTest::keyClicks(view.bodyField(), "<section>");
    QTest::keyClick(view.bodyField(), Qt::Key_Return);
    QTest::keyClicks(view.bodyField(), "</section>");
    // Read straight after the last key without waiting: the store follows each key at once, and
    // only the write to the file comes later.
    const TRVSnippet typed = store().library().folders.at(0).snippets.at(0);
    EXPECT_EQ(typed.name, "New Snippet");
    EXPECT_EQ(typed.trigger, "hero");
    // The Return key in the body field is stored as a single line feed.
    EXPECT_EQ(typed.body, "<section>\n</section>");
    EXPECT_EQ(view.itemFor(typed.id)->text(1), "hero");
    EXPECT_EQ(view.countLabel()->text(), "1 snippet");
    // Another reader of the preferences file sees all of it once the later save is due.
    QTRY_COMPARE_WITH_TIMEOUT(libraryOnDisk(false), store().library(), 5000);
}

TEST_F(SnippetsPanelTest, selectingAnImportedCRLFSnippetWritesNothing) {
    store().setLibrary({});
    store().save();
    const QString file = root() + "/crlf.json";
    // The body ends its lines with CR LF, which a plain text field can't hand back, so a careless
    // write-back would show.
    TRVSnippetLibrary imported{{}, {makeSnippet("Windows", "win", "<p>\r\n</p>\r\n")}};
    writeBytes(file, TRVSnippetStore::encode(imported));
    SnippetsPanelView view(nullptr);
    view.show();
    dialogs->fileAnswers = {file};
    view.startImport();
    // The import runs after startImport() has returned, so the test polls the status before it
    // looks at the library.
    QTRY_COMPARE(view.model().status(), std::optional<QString>("Snippets imported."));
    // The import's own save has to be in the file before the bytes are recorded, or it would look
    // like a change caused by the selection.
    store().flush();
    const QByteArray before = fileBytes(Preferences::standardFilePath());
    ASSERT_FALSE(before.isEmpty());
    const QUuid id = store().library().rootSnippets.at(0).id;
    view.tree()->setCurrentItem(view.itemFor(id));
    ASSERT_EQ(view.model().selectedSnippetID(), id);
    // QPlainTextEdit gives back line feeds only, so the field's text differs from the stored body
    // although nobody has typed anything.
    EXPECT_EQ(view.bodyField()->toPlainText(), "<p>\n</p>\n");
    QApplication::processEvents();
    // Lets pending events run and forces out any save they asked for; without both, an unwanted
    // write could come after the comparison.
    store().flush();
    // Compares whole files, so a save anywhere in the preferences that alters them fails, not just
    // a changed body.
    EXPECT_EQ(fileBytes(Preferences::standardFilePath()), before);
    EXPECT_EQ(store().library().rootSnippets.at(0).body, "<p>\r\n</p>\r\n");
}

TEST_F(SnippetsPanelTest, ctrlZInThePaletteBringsBackTheDeletedFolder) {
    const TRVSnippetFolder folder{QUuid::createUuid(), "Three", {makeSnippet("1", "", "a"), makeSnippet("2", "", "b"), makeSnippet("3", "", "c")}};
    // The folder stands between two others, so the undo has to restore its position as well as its
    // content.
    store().setLibrary({{{QUuid::createUuid(), "Before", {}}, folder, {QUuid::createUuid(), "After", {}}}, {}});
    store().save();
    SnippetsPanelView view(nullptr);
    view.show();
    view.tree()->setCurrentItem(view.itemFor(folder.id));
    ASSERT_EQ(view.model().selection(), TRVSnippetSelection::folder(folder.id));
    QTest::mouseClick(view.findChild<QToolButton *>("deleteSnippet"), Qt::LeftButton);
    ASSERT_EQ(store().library().folders.size(), 2);
    EXPECT_FALSE(view.model().selection().has_value());
    // The shortcut belongs to the palette, so the focus goes into its tree before the key is sent.
    view.tree()->setFocus();
    QTest::keyClick(view.tree(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(store().library().folders.size(), 3);
    // The whole folder is compared, with its own id and its three snippets, and it is back at
    // index 1.
    EXPECT_EQ(store().library().folders.at(1), folder);
    // libraryOnDisk() flushes first, so this shows that the undo is saved like any other change.
    EXPECT_EQ(libraryOnDisk().folders.at(1), folder);
    EXPECT_EQ(view.countLabel()->text(), "3 snippets");
}

TEST_F(SnippetsPanelTest, importAndExportThroughTheFilePanels) {
    useSmallLibrary();
    SnippetsPanelView view(nullptr);
    view.show();
    // Turns an absent status into an empty string, so the polling macros can compare plain
    // strings.
    auto status = [&] { return view.model().status().value_or(QString()); };
    const QString exported = root() + "/snippets.json";

    // The palette's options menu offers both; export, then import the same
    // file through them: every count doubles.
    const QList<QAction *> menuItems = static_cast<TRVPaletteContent &>(view).paletteMenuActions();
    // Import stands first in the menu, but the export is triggered first, because it makes the
    // file that the import then reads.
    ASSERT_EQ(menuItems.size(), 2);
    EXPECT_EQ(menuItems.at(0)->text(), "Import…");
    EXPECT_EQ(menuItems.at(1)->text(), "Export…");
    dialogs->fileAnswers = {exported};
    menuItems.at(1)->trigger();
    QTRY_COMPARE(status(), QString("Snippets exported."));
    ASSERT_EQ(dialogs->filePanels.size(), 1);
    EXPECT_EQ(dialogs->filePanels.at(0).kind, TRVFilePanel::Kind::save);
    EXPECT_EQ(dialogs->filePanels.at(0).proposedName, "snippets.json");
    dialogs->fileAnswers = {exported};
    menuItems.at(0)->trigger();
    QTRY_COMPARE(status(), QString("Snippets imported."));
    // Importing adds to the library: the three snippets in the file join the same three already
    // there, which makes 6, and nothing is merged.
    EXPECT_EQ(snippetCount(store().library()), 6);
    EXPECT_EQ(view.countLabel()->text(), "6 snippets");

    // A cancelled panel does nothing.
    view.model().setStatus("unchanged");
    // No answer is left for this panel, as the export and the import have used theirs, and the
    // scripted panel then counts as cancelled.
    view.startImport();
    QApplication::processEvents();
    EXPECT_EQ(status(), "unchanged");

    const QString empty = root() + "/empty.json";
    writeBytes(empty, "{}");
    const QString huge = root() + "/huge.json";
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Sets the length without writing any content, so the file reads as 20 MiB of zeros.
        ASSERT_TRUE(file.resize(20 * 1024 * 1024));
    }
    const QString fifo = root() + "/pipe.json";
    // A named pipe without a writer: an ordinary blocking open for reading would wait here
    // forever, so the import has to turn it away.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString unreadable = root() + "/locked.json";
    writeBytes(unreadable, TRVSnippetStore::encode(store().library()));
    ::chmod(QFile::encodeName(unreadable).constData(), 0);
    // Root may read files whatever their mode, so the cases that rely on permissions run only for
    // other users.
    const bool root_user = ::geteuid() == 0;
    struct Case {
        QString path;
        QString status;
    };
    // /dev/zero has no end, so a reader that waited for one would never return. The size limit
    // alone leads to the same message as wrong content, while a path that isn't a readable regular
    // file gets the other one.
    QList<Case> cases{{empty, "That file is not a snippet library."},
                      {huge, "That file is not a snippet library."},
                      {"/dev/zero", "Could not read the file."},
                      {fifo, "Could not read the file."},
                      {root() + "/missing.json", "Could not read the file."}};
    if (!root_user) cases.append({unreadable, "Could not read the file."});
    const TRVSnippetLibrary kept = store().library();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Cleared because neighbouring cases expect the same text; a message left from the case
        // before would satisfy the wait too early.
        view.model().setStatus(QString());
        dialogs->fileAnswers = {c.path};
        view.startImport();
        QTRY_COMPARE(status(), c.status);
        // Whatever the reason for the refusal, the library must be equal to the copy taken before
        // the loop.
        EXPECT_EQ(store().library(), kept);
    }

    // An export that can't replace a read-only target leaves the old file whole.
    const QString lockedFolder = makeFolder("locked");
    const QString target = lockedFolder + "/snippets.json";
    // Written before the folder and the file lose their write permission, since afterwards the
    // test itself couldn't do it.
    writeBytes(target, "old library");
    ::chmod(QFile::encodeName(lockedFolder).constData(), 0555);
    ::chmod(QFile::encodeName(target).constData(), 0444);
    if (!root_user) {
        dialogs->fileAnswers = {target};
        view.startExport();
        QTRY_VERIFY(status().startsWith("Export failed: "));
        EXPECT_EQ(fileBytes(target), "old library");
    }
    // As root, permissions don't stop a write: a target inside a file stands in.
    dialogs->fileAnswers = {exported + "/inside.json"};
    // The path treats the exported file as a folder, which fails for every user, root included.
    view.startExport();
    QTRY_VERIFY(status().startsWith("Export failed: "));
    // A reason has to follow the fixed words; the wording depends on the system, so only its
    // presence is checked.
    EXPECT_GT(status().size(), QString("Export failed: ").size());
    // The file used as a folder in that path must still hold a readable library.
    EXPECT_TRUE(TRVSnippetStore::decode(fileBytes(exported)).has_value());
    ::chmod(QFile::encodeName(lockedFolder).constData(), 0755);
}

TEST_F(SnippetsPanelTest, starterFoldersWithOneOpenAndASnippetInTheEditorArea) {
    SnippetsPanelView view(nullptr);
    view.resize(380, 560);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // This test sets no library, so the view shows the starter folders of a new store.
    const TRVSnippetLibrary library = store().library();
    ASSERT_GE(library.folders.size(), 3);
    // Closes the folders from the second on and leaves the first open, so both states can be
    // compared in one tree.
    for (const TRVSnippetFolder &folder : library.folders.mid(1)) view.model().toggleFolder(folder.id);
    const TRVSnippet first = library.folders.at(0).snippets.at(0);
    view.tree()->setCurrentItem(view.itemFor(first.id));
    // The top level holds folders and root snippets, so equal counts mean the starter library has
    // no root snippets.
    EXPECT_EQ(view.tree()->topLevelItemCount(), library.folders.size());
    EXPECT_TRUE(view.itemFor(library.folders.at(0).id)->isExpanded());
    EXPECT_FALSE(view.itemFor(library.folders.at(1).id)->isExpanded());
    // A closed folder's snippets have no tree item at all; they aren't merely hidden. Code that
    // calls itemFor() has to expect null for them.
    EXPECT_EQ(view.itemFor(library.folders.at(1).snippets.at(0).id), nullptr);
    EXPECT_TRUE(view.editorArea()->isVisible());
    EXPECT_EQ(view.triggerField()->text(), first.trigger);
    EXPECT_EQ(view.bodyField()->toPlainText(), first.body);
}

// Library files from real texts, damaged exports and stray bytes, under names
// with spaces at the ends: an import adds exactly what the file holds or
// nothing, and what the library had stays in place.
TEST_F(SnippetsPanelTest, fuzzedLibraryFilesNeverCostTheLibraryAnything) {
    useSmallLibrary();
    TRVSnippetsPanelModel model(store());
    // One valid library always leads the seeds; the two licence texts join only where the system
    // has them, so the list is never empty.
    QList<QByteArray> seeds{TRVSnippetStore::encode(store().library())};
    for (const char *path : {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0"}) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) seeds.append(file.readAll().left(8000));
    }
    // The fixed seed repeats the same sequence on each run, so with the same seed files the traced
    // round number leads back to a failing input.
    std::mt19937 random(20261217);
    const QString file = root() + "/ library .json ";
    const QStringList outcomes{"Snippets imported.", "That file is not a snippet library."};
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = seeds.at(qsizetype(random() % seeds.size()));
        // Zero to five edits. With zero the seed stays whole, so valid imports occur among the
        // damaged ones.
        const int edits = int(random() % 6);
        for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
            const qsizetype at = qsizetype(random() % bytes.size());
            switch (random() % 4) {
            case 0: bytes[at] = char(random() % 256); break;            // any byte, non-UTF-8 too
            // Removes 0 to 15 bytes; near the end QByteArray removes only what is there. This can
            // empty the input, which is why the loop checks for that before it takes a remainder
            // by the size.
            case 1: bytes.remove(at, qsizetype(random() % 16)); break;
            case 2: bytes.insert(at, "\xff\xfe\r\n\"}"); break;
            // Repeats up to 40 bytes at the same place, which can produce doubled keys or
            // brackets.
            default: bytes.insert(at, bytes.mid(at, 40)); break;
            }
        }
        writeBytes(file, bytes);
        // A copy, taken before the import, because the store's own library changes underneath.
        const TRVSnippetLibrary before = store().library();
        // Decodes the same bytes separately, so the test knows what the import must do: add
        // exactly this document, or nothing if there is none.
        const std::optional<TRVSnippetLibrary> document = TRVSnippetStore::decodeImport(bytes);
        model.importLibrary(file);
        SCOPED_TRACE(round);
        // Unlike the view's import, this one has finished when the call returns, so the status is
        // read without polling.
        ASSERT_TRUE(outcomes.contains(model.status().value_or(QString()))) << model.status()->toStdString();
        const TRVSnippetLibrary &after = store().library();
        // What was there must still stand at the front in the same order; imported folders may
        // only follow it.
        ASSERT_EQ(after.folders.mid(0, before.folders.size()), before.folders);
        ASSERT_EQ(after.rootSnippets.mid(0, before.rootSnippets.size()), before.rootSnippets);
        const qsizetype added = snippetCount(after) - snippetCount(before);
        ASSERT_EQ(added, document ? snippetCount(*document) : 0);
        ASSERT_EQ(model.status() == QStringLiteral("Snippets imported."), document.has_value());
        // Successful imports keep adding copies, so a library past 400 snippets is replaced by the
        // small one, and the following rounds compare against that.
        if (snippetCount(after) > 400) useSmallLibrary();
    }
    // Every import saved what it added.
    EXPECT_EQ(libraryOnDisk(), store().library());
}
