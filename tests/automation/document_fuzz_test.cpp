// Fixed-seed fuzz over two open files in a real window offscreen: typing,
// automation writes through the loopback server, changes on disk, palette
// edits (into the tab the editor shows, into the one it doesn't, and with the
// preview alone on screen), undo, redo, saves, Publish, and the editor
// switching between the tabs and the layouts, interleaved. After every save the disk holds what the tab
// says it saved; at the end the disk holds the last write, and undoing every
// step gives back each file's original text: no text went without an undo
// step that brings it back.
#include "app/windows/main_window.h"
#include "support/tab_records.h"
#include "editor/code_document.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/palettes/element_insertion.h"
#include "publishing/publisher.h"
#include "state/outside_changes.h"
#include "tool_call_fixture.h"
#include "workspace/open_document.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

class DocumentFuzzTest : public ToolCallTest {
protected:
    void TearDown() override {
        if (window) closeAllTabs(window->state().tabs());
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ToolCallTest::TearDown();
    }
    std::unique_ptr<MainWindow> window;
};

QString randomWord(QRandomGenerator &random) {
    static const QStringList words{"<p>", "</p>", "tea", "café", "\r\n", "\n", "x", "  ", "<b>ö</b>"};
    QString text;
    const int n = random.bounded(1, 4);
    for (int i = 0; i < n; ++i) text += words.at(random.bounded(qsizetype(words.size())));
    return text;
}

TEST_F(DocumentFuzzTest, nothingTheUserTypedIsLostWhateverComesInBetween) {
    for (const quint32 seed : {1u, 7u, 42u}) {
        SCOPED_TRACE(seed);
        QRandomGenerator random(seed);
        const QString project = makeFolder(QStringLiteral("site%1").arg(seed));
        const QStringList names{"a.html", "b.html"};
        const QList<QByteArray> originals{"<h1>A</h1>\n<p>one</p>\n", "<h1>B</h1>\r\n<p>caf\xe9</p>\r\n"};
        QHash<QString, QByteArray> disk; // what each file holds, as the test wrote or saw it written
        for (qsizetype i = 0; i < names.size(); ++i) {
            writeFile(project + "/" + names[i], originals[i]);
            disk.insert(names[i], originals[i]);
        }
        window = std::make_unique<MainWindow>(AppState::create());
        window->show();
        AppState &state = window->state();
        server->setMainState(&state);
        state.setLocalFolder(url(project)); // no watcher: outside changes are told by the test
        QList<QUuid> ids;
        for (const QString &name : names) {
            openTab(state, project + "/" + name);
            ids.append(state.tabs().selectedFileID().value());
        }
        // A tab without unsaved edits shows what its file holds.
        const auto checkSaved = [&](qsizetype i, int step) {
            const OpenFile tab = state.tabs().openFiles().at(*state.tabs().tabIndex(ids[i]));
            if (tab.isModified()) return;
            disk[names[i]] = encodeText(tab.text, tab.encoding).value_or(tab.text.toUtf8());
            EXPECT_EQ(readFile(project + "/" + names[i]), disk[names[i]]) << "step " << step << ": the save is on disk";
        };
        QList<QString> originalTexts;
        for (const QUuid &id : ids) originalTexts.append(state.tabs().document(id)->text());

        for (int step = 0; step < 150; ++step) {
            const int which = random.bounded(2);
            const QUuid id = ids.at(which);
            const QString name = names.at(which);
            const QString path = project + "/" + name;
            OpenDocument *document = state.tabs().document(id);
            ASSERT_TRUE(document);
            dialogs->alertAnswers = {random.bounded(2), random.bounded(2)};
            switch (random.bounded(11)) {
            case 0:
            case 1: { // typing into the editor
                state.tabs().selectTab(id);
                state.layout().setEditorLayout(random.bounded(2) ? TRVEditorLayout::code : TRVEditorLayout::split);
                QCoreApplication::processEvents();
                CodeEditorView *editor = window->editor();
                ASSERT_TRUE(editor);
                const qsizetype length = document->text().size();
                editor->textView()->selectExactRange({random.bounded(length + 1), 0});
                QTest::keyClicks(editor->textView(), random.bounded(2) ? "ab" : "<i>");
                break;
            }
            case 2: { // an agent writes the file
                const QString text = randomWord(random) + document->text().left(random.bounded(20));
                const ToolAnswer answer = call("files.write", {{"path", name}, {"text", text}});
                ASSERT_TRUE(answer.ok()) << answer;
                disk[name] = text.toUtf8();
                break;
            }
            case 3: { // another program changes the file
                const QByteArray bytes = randomWord(random).toUtf8() + disk.value(name);
                writeFile(path, bytes);
                disk[name] = bytes;
                state.outsideChanges().handle({path});
                QCoreApplication::processEvents();
                break;
            }
            case 4: document->undo(); break;
            case 5: document->redo(); break;
            case 6: // save the tab
                state.tabs().selectTab(id);
                runTask(state.publisher().save());
                checkSaved(which, step);
                break;
            case 7: // publish both
                runTask(state.publisher().publishChanges());
                checkSaved(0, step);
                checkSaved(1, step);
                break;
            case 8: { // a palette edit of the tab the editor doesn't show
                const QUuid shown = ids.at(1 - which);
                state.tabs().selectTab(shown);
                QCoreApplication::processEvents();
                const qsizetype start = random.bounded(document->text().size() + 1);
                document->setSelection({start, random.bounded(document->text().size() - start + 1)});
                ASSERT_TRUE(random.bounded(2) ? document->insertAtSelection(randomWord(random))
                                              : document->wrapSelection("<em>", "</em>"));
                CodeEditorView *editor = window->editor();
                EXPECT_TRUE(!editor || editor->shownDocument() != document) << "step " << step;
                break;
            }
            case 9: { // a palette edit of the selected tab with the preview alone on screen
                state.tabs().selectTab(id);
                state.layout().setEditorLayout(TRVEditorLayout::preview);
                QCoreApplication::processEvents();
                document->setSelection({random.bounded(document->text().size() + 1), 0});
                ASSERT_TRUE(TRVElementInsertion::intoSelectedDocument(state, randomWord(random)));
                break;
            }
            case 10: // the editor switches tab and layout
                state.tabs().selectTab(ids.at(random.bounded(2)));
                state.layout().setEditorLayout(random.bounded(2) ? TRVEditorLayout::code : TRVEditorLayout::preview);
                QCoreApplication::processEvents();
                break;
            }
            if (CodeEditorView *editor = window->editor(); editor && editor->shownDocument()) {
                EXPECT_TRUE(editor->activeDocument()->isInStep()) << "step " << step << ": the editor shows the document's text";
            }
        }
        for (qsizetype i = 0; i < names.size(); ++i) {
            EXPECT_EQ(readFile(project + "/" + names[i]), disk.value(names[i])) << names[i].toStdString()
                << ": the disk holds the last write";
            OpenDocument *document = state.tabs().document(ids[i]);
            int undos = 0;
            for (; document->canUndo() && undos < 1000; ++undos) document->undo();
            EXPECT_GE(undos, 5) << names[i].toStdString() << ": the run made steps to undo";
            EXPECT_EQ(document->text(), originalTexts[i]) << names[i].toStdString() << ": every step undone";
            const TRVTextEncoding encoding = i == 1 ? TRVTextEncoding::latin1 : TRVTextEncoding::utf8;
            EXPECT_EQ(encodeText(document->text(), encoding), originals[i]) << names[i].toStdString() << ": byte for byte";
        }
        EXPECT_FALSE(dialogs->alerts.isEmpty()) << "the run met the keep-or-reload question";
        dialogs->alerts.clear();
        closeAllTabs(state.tabs());
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
