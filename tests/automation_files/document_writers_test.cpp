// Every writer of an open file goes through its document as one undo step:
// after a write the tab shows the written text and the saved text follows or
// stays as the writer says, and one undo gives back what the tab held, byte
// for byte, whatever its line breaks or encoding and whether an editor shows
// the tab or it was never shown.
#include "automation_fixture.h"
#include "support/tab_records.h"
#include "editor/code_document.h"
#include "app/editor/code_editor_view.h"
#include "editor/undo_manager.h"
#include "publishing/publisher.h"
#include "state/outside_changes.h"
#include "workspace/open_document.h"
#include "workspace/tabs.h"

#include <memory>

namespace {

// Puts each writer of open tabs through the tab states and encodings it applies to, and checks the
// tab, the file and the undo history after the write, after one undo and after a redo. openTab
// builds the tab in the wanted state, and an editor is attached only for the states that show one.
// The tab's document is the shared point: writers change it, editors display it, and undo runs on
// it. Two shorter tests cover an editor attached after the write and a write that changes nothing.
enum class Writer { filesWrite, outsideReload, projectReplace, downloadAgain };
// The first two states have an editor on the tab, the last two have none. All but clean start with
// text that differs from the saved text.
enum class TabState { clean, modifiedInEditor, restoredNeverShown, serverTab };

const char *writerName(Writer w) {
    switch (w) {
    case Writer::filesWrite: return "files.write";
    case Writer::outsideReload: return "outside change";
    case Writer::projectReplace: return "project replace";
    case Writer::downloadAgain: return "download again";
    }
    return "?";
}

const char *stateName(TabState s) {
    switch (s) {
    case TabState::clean: return "clean";
    case TabState::modifiedInEditor: return "modified in the editor";
    case TabState::restoredNeverShown: return "restored, never shown";
    case TabState::serverTab: return "server tab";
    }
    return "?";
}

struct Encoding {
    const char *name;
    // Raw bytes as they lie on disk; the tab's text and encoding are decoded from them.
    QByteArray original; // the file's bytes
    QString written;     // what the writer puts in
};

// The CRLF row also adds a line, so the new text differs in length and line count. In the Latin-1
// row the single bytes e9 and ef are no valid UTF-8, so the file can't be taken for UTF-8, and the
// text written to it still fits into Latin-1.
const QList<Encoding> &encodings() {
    static const QList<Encoding> list{
        {"LF", "<p>one</p>\n<p>two</p>\n", "<p>one</p>\n<p>new</p>\n"},
        {"CRLF", "<p>one</p>\r\n<p>two</p>\r\n", "<p>one</p>\r\n<p>new</p>\r\n<p>three</p>\r\n"},
        {"Latin-1", "<p>caf\xe9</p>\n<p>na\xefve</p>\n", QString::fromUtf8("<p>café</p>\n<p>naïve ünïcode</p>\n")},
    };
    return list;
}

class DocumentWritersTest : public FakeServerTest {
protected:
    // Opens the file as a tab: local (shown in an editor or not) or a server tab.
    QUuid openTab(const QString &path, const QByteArray &bytes, TabState tabState) {
        const DecodedText decoded = decodeTextFile(bytes);
        // A tab never shown comes with edits (a restored session's), made before it was opened.
        const bool restored = tabState == TabState::restoredNeverShown || tabState == TabState::serverTab;
        // The prefix makes the tab's text differ from its saved text from the start, without any
        // step in an undo history.
        const QString text = restored ? QStringLiteral("unsaved ") + decoded.text : decoded.text;
        TRVNewTab tab = tabState == TabState::serverTab ? serverTab("/www/page.html", text, decoded.text)
                                                       : localTab(path, text, decoded.text);
        tab.encoding = decoded.encoding;
        // The stamp is taken from the file on disk at this moment, so callers write the file
        // before they open the tab.
        if (tab.source.isLocal()) tab.diskStamp = fileStamp(tab.source.url());
        addAndSelect(*state, tab);
        if (tabState == TabState::clean || tabState == TabState::modifiedInEditor) showInEditor(tab.id);
        // Typed through the editor's own document, so these edits do have an undo step, unlike the
        // "unsaved " prefix.
        if (tabState == TabState::modifiedInEditor) editor->activeDocument()->replace(0, 0, QStringLiteral("typed "));
        return tab.id;
    }
    // The editor works on the tab's own document, not on a copy of its text. A new call replaces
    // the editor shown before.
    void showInEditor(const QUuid &id) {
        CodeEditorView::Value value;
        value.document = state->tabs().document(id);
        editor = std::make_unique<CodeEditorView>(std::move(value));
    }
    // The id must belong to an open tab, as the result is read without a check.
    TRVNewTab tab(const QUuid &id) const { return *tabWithID(*state, id); }

    std::unique_ptr<CodeEditorView> editor;
};

TEST_F(DocumentWritersTest, everyWriterIsOneUndoStepAndSaysWhetherTheSavedTextFollows) {
    // Ties the project folder to "/www" on the server, so page.html here and /www/page.html there
    // stand for the same page.
    attach(*state, server, project, "/www");
    const QString path = project + "/page.html";
    for (const Writer writer : {Writer::filesWrite, Writer::outsideReload, Writer::projectReplace, Writer::downloadAgain}) {
        for (const TabState tabState :
             {TabState::clean, TabState::modifiedInEditor, TabState::restoredNeverShown, TabState::serverTab}) {
            // Local writers don't touch server tabs, nor the server's writer local ones.
            if ((writer == Writer::downloadAgain) != (tabState == TabState::serverTab)) continue;
            for (const Encoding &encoding : encodings()) {
                const std::string label =
                    std::string(writerName(writer)) + " / " + stateName(tabState) + " / " + encoding.name;
                // Each round starts without tabs or an editor, so no document or undo step is left
                // over from the round before.
                closeAllTabs(state->tabs());
                editor.reset();
                writeFile(path, encoding.original);
                const QUuid id = openTab(path, encoding.original, tabState);
                // Taken after openTab, so the text includes the "typed " or "unsaved " prefix.
                // This is what one undo must bring back.
                const TRVNewTab before = tab(id);
                // A project replace changes only the tab and leaves saving to the user; the other
                // writers leave text and saved text equal.
                const bool saves = writer != Writer::projectReplace;
                // The new text in the encoding of the original file, for the writers that start
                // from bytes. UTF-8 is the fallback when encodeText gives no result.
                const QByteArray writtenBytes = encodeText(encoding.written, decodeTextFile(encoding.original).encoding)
                                                    .value_or(encoding.written.toUtf8());

                switch (writer) {
                case Writer::filesWrite:
                    writeProjectFile(*state, "page.html", encoding.written);
                    break;
                case Writer::outsideReload:
                    writeFile(path, writtenBytes);
                    dialogs->alertAnswers = {1}; // "Reload and Discard Mine" when the tab has edits
                    // The path is reported directly, so the test doesn't depend on when the system
                    // would notice the change.
                    state->outsideChanges().handle({path});
                    break;
                case Writer::projectReplace:
                    state->tabs().setOpenTabText(standardizedPath(QUrl::fromLocalFile(path)), encoding.written);
                    break;
                case Writer::downloadAgain:
                    server->addFile("/www/page.html", writtenBytes);
                    // Works on the selected tab, which is the one openTab has just added and
                    // selected.
                    runTask(state->publisher().downloadSelectedFileAgain());
                    break;
                }

                const TRVNewTab after = tab(id);
                EXPECT_EQ(after.text, encoding.written) << label;
                EXPECT_EQ(after.isModified(), !saves) << label;
                // After a project replace the saved text must still be the old one, so the tab
                // counts as modified.
                EXPECT_EQ(after.savedText, saves ? encoding.written : before.savedText) << label;
                if (writer == Writer::filesWrite) {
                    // The file becomes UTF-8 whatever it was before: in the Latin-1 row "é" goes
                    // from the byte e9 to c3 a9.
                    EXPECT_EQ(readFile(path), encoding.written.toUtf8()) << label;
                } else if (writer == Writer::projectReplace || writer == Writer::downloadAgain) {
                    // The outside change is left out here because the test itself wrote that file.
                    EXPECT_EQ(readFile(path), encoding.original) << label << ": the file on disk stays";
                }
                if (editor) {
                    EXPECT_EQ(editor->activeDocument()->exactText(), after.text) << label;
                }

                OpenDocument *document = state->tabs().document(id);
                ASSERT_TRUE(document) << label;
                document->undo();
                const TRVNewTab undone = tab(id);
                EXPECT_EQ(undone.text, before.text) << label << ": one undo gives back what the tab held";
                EXPECT_EQ(undone.text.toUtf8(), before.text.toUtf8()) << label;
                // The flag must follow from the texts again: undoing a project replace in a clean
                // tab returns to the saved text, so the tab isn't modified.
                EXPECT_EQ(undone.isModified(), undone.text != undone.savedText) << label;
                if (saves) {
                    // These writers moved the saved text on, so going back to the older text
                    // leaves something unsaved.
                    EXPECT_TRUE(undone.isModified()) << label;
                }
                if (tabState == TabState::clean) {
                    // Encoded with the tab's former encoding, the undone text must give the file's
                    // first bytes again, CR LF pairs and Latin-1 letters included. The other
                    // states began with a prefix and can't match the file.
                    EXPECT_EQ(encodeText(undone.text, before.encoding), encoding.original) << label;
                }
                if (editor) {
                    EXPECT_EQ(editor->activeDocument()->exactText(), undone.text) << label;
                    // The editor's document and the tab's document must still agree after the undo
                    // was made on the tab's side.
                    EXPECT_TRUE(editor->activeDocument()->isInStep()) << label;
                }
                document->redo();
                EXPECT_EQ(tab(id).text, encoding.written) << label << ": redo puts the write back";
            }
        }
    }
}

TEST_F(DocumentWritersTest, aWriteToATabNeverShownIsUndoneInTheEditorThatShowsItLater) {
    const QString path = project + "/page.html";
    writeFile(path, "<p>disk</p>\n");
    state->setLocalFolder(QUrl::fromLocalFile(project));
    // The tab opens with "unsaved <p>disk</p>\n" over the saved "<p>disk</p>\n", and no editor has
    // shown it.
    const QUuid id = openTab(path, "<p>disk</p>\n", TabState::restoredNeverShown);
    writeProjectFile(*state, "page.html", "<p>agent</p>\n");
    EXPECT_FALSE(tab(id).isModified());

    showInEditor(id);
    EXPECT_EQ(editor->activeDocument()->exactText(), "<p>agent</p>\n");
    ASSERT_TRUE(editor->activeUndoManager()->canUndo()) << "the write is in the history the editor undoes";
    // The undo runs through the editor this time, and the tab's text must follow it.
    editor->activeUndoManager()->undo();
    EXPECT_EQ(tab(id).text, "unsaved <p>disk</p>\n");
    // The write moved the saved text to the agent's version, so the restored text now differs from
    // it.
    EXPECT_TRUE(tab(id).isModified());
    EXPECT_FALSE(editor->activeUndoManager()->canUndo()) << "the restored edits came with the tab";
    EXPECT_TRUE(editor->activeDocument()->isInStep());
}

TEST_F(DocumentWritersTest, aWriteOfTheSameTextChangesNoByteAndAddsNoStep) {
    const QString path = project + "/page.html";
    writeFile(path, "<p>same</p>\n");
    state->setLocalFolder(QUrl::fromLocalFile(project));
    const QUuid id = openTab(path, "<p>same</p>\n", TabState::clean);
    int changes = 0;
    // Connected after the tab was opened, so only changes made by the write are counted.
    QObject::connect(state->tabs().document(id), &OpenDocument::textChanged, state.get(), [&] { ++changes; });
    writeProjectFile(*state, "page.html", "<p>same</p>\n");
    EXPECT_EQ(changes, 0);
    // A step that changes nothing would cost the user an undo without effect.
    EXPECT_FALSE(state->tabs().document(id)->canUndo());
    EXPECT_FALSE(tab(id).isModified());
}

} // namespace
