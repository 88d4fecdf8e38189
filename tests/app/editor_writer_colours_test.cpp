// Text that a writer (the assistant, an agent, a reload) puts into an open
// tab is coloured like text typed there: in the shown tab at once, and in a
// tab shown later without a keystroke.
#include "app/editor/code_editor_view.h"
#include "editor/code_document.h"
#include "state/project_lifecycle.h"
#include "state/tree_opening.h"
#include "support/async_helpers.h"
#include "support/window_test.h"
#include "workspace/tabs.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

class EditorWriterColoursTest : public WindowTest {
protected:
    // Opens the project file in the shown window and selects its tab.
    QUuid open(const QString &name) {
        runTask(
            state->treeOpening().openFile(RemoteFile{name, project + "/" + name, false, 0, std::nullopt}, true, true));
        EXPECT_TRUE(waitUntil([&] { return window->editor() && state->tabs().selectedFile()->name == name; }));
        runPostedWork();
        return state->tabs().selectedFileID().value();
    }
    // The colour of every character of the tab's document, line by line: the
    // foreground colour's name, "-" for none.
    QStringList colours(const QUuid &id) {
        QStringList lines;
        QTextDocument *document = state->tabs().document(id)->codeDocument()->textDocument();
        for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
            document->documentLayout()->blockBoundingRect(block); // colours wait for the layout
            QStringList line(block.length() - 1, "-");
            for (const QTextLayout::FormatRange &range : block.layout()->formats())
                for (int i = std::max(range.start, 0); i < std::min(range.start + range.length, int(line.size())); ++i)
                    line[i] = range.format.foreground().color().name();
            lines << block.text() + " " + line.join(',');
        }
        return lines;
    }

    QString project;
};

TEST_F(EditorWriterColoursTest, aWritersTextIsColouredInTheShownTab_andInAHiddenOneWhenItIsShown) {
    const QString shownText = "<p class=\"x\">words</p>\n<!-- note -->\n";
    const QString hiddenText = "<div>x</div>\n<!-- c -->\n<b>y</b>\n<style>p { color: red; }</style>\n";
    project = QDir(makeFolder("site")).canonicalPath();
    writeFile(project + "/page.html", "plain words here\nmore plain\n");
    writeFile(project + "/other.html", "other\n");
    // The same texts opened from disk: coloured whole as they load.
    writeFile(project + "/shown.html", shownText.toUtf8());
    writeFile(project + "/hidden.html", hiddenText.toUtf8());
    state->lifecycle().openLocalFolder(url(project));
    window = std::make_unique<MainWindow>(state);
    window->resize(1000, 700);
    window->show();
    const QStringList shownColours = colours(open("shown.html"));
    const QStringList hiddenColours = colours(open("hidden.html"));
    ASSERT_NE(shownColours, hiddenColours);

    const QUuid page = open("page.html");
    state->tabs().document(page)->write(shownText, TRVSavedText::stays);
    EXPECT_EQ(colours(page), shownColours);

    open("other.html");
    state->tabs().document(page)->write(hiddenText, TRVSavedText::stays);
    state->tabs().selectTab(page);
    ASSERT_TRUE(waitUntil([&] { return window->editor()->shownDocument() == state->tabs().document(page); }));
    EXPECT_EQ(colours(page), hiddenColours);
}

} // namespace
