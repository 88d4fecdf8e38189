// Inline SVGs of an open page moved into assets/ files, in a real window with
// the editor showing the page: names, skipped markup, one undo step, the
// window's texts, and the same through editor.extractInlineSVGs over curl.
#include "app/editor/code_editor_view.h"
#include "support/tab_records.h"
#include "app/windows/main_window.h"
#include "editor/code_document.h"
#include "state/inline_svg_extraction.h"
#include "support/menu_items.h"
#include "tool_call_fixture.h"
#include "tree/project_trees.h"
#include "workspace/open_document.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

// Shows a page in a real main window, extracts its inline SVGs and compares what must agree
// afterwards: the tab's text, the editor's document, the files in assets/ and the status line.
// Most tests call the extraction directly through extract(); the last two reach it through the
// tool server and the Tools menu. Each test gets its own project folder and window, and the server
// is pointed at that window's state. Posted work has to run after a tab or folder change before
// the editor or menu is looked at.
class InlineSvgExtractionTest : public ToolCallTest {
protected:
    void SetUp() override {
        ToolCallTest::SetUp();
        project = makeFolder("site");
        window = std::make_unique<MainWindow>(AppState::create());
        window->show();
        // The tool call test acts on this window only because the server is given its state here.
        server->setMainState(&window->state());
        state().setLocalFolder(url(project));
    }
    void TearDown() override {
        // The tabs belong to the window's state, so they are closed while it still exists. The
        // window is missing if SetUp stopped early.
        if (window) closeAllTabs(window->state().tabs());
        window.reset();
        // Objects handed to deleteLater() wait for an event loop that no longer turns here; this
        // destroys them before the base fixture takes down the rest.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ToolCallTest::TearDown();
    }
    AppState &state() { return window->state(); }
    // Opens the page with that text in the window; the editor shows it.
    void openPage(const QString &relative, const QString &text) {
        // The tab is opened by path, so the text must be on disk first. The posted work then
        // brings the editor to the new tab.
        writeFile(project + "/" + relative, text.toUtf8());
        openTab(state(), project + "/" + relative);
        ASSERT_TRUE(runPostedWork());
    }
    // Needs a selected tab; value() throws without one.
    QString tabText() { return state().tabs().selectedFile().value().text; }
    QString editorText() {
        // What the editor shows: the selected tab's document, its view in step with its text.
        CodeEditorView *editor = window->editor();
        // The editor may still show another tab's document. The texts in parentheses match no
        // page, so a comparison fails and names the reason.
        if (!editor || !editor->shownDocument() || editor->shownDocument()->id() != state().tabs().selectedFileID())
            return QString("(no editor)");
        return editor->activeDocument()->isInStep() ? editor->activeDocument()->exactText() : QString("(out of step)");
    }
    QStringList assets() {
        QStringList names = QDir(project + "/assets").entryList(QDir::Files);
        // Plain sorting puts capitals first, so Icon.svg comes before a-b.svg whatever order the
        // folder listing uses. A missing assets folder gives an empty list.
        names.sort();
        return names;
    }
    QString extract() {
        // Both messages are cleared first, so the text returned comes from this extraction and not
        // an earlier one. An error wins over a status; with neither the result is empty.
        state().status().setStatusMessage(std::nullopt);
        state().status().setErrorMessage(std::nullopt);
        extractInlineSVGs(state());
        return state().status().errorMessage().value_or(state().status().statusMessage().value_or(QString()));
    }

    QString project;
    std::unique_ptr<MainWindow> window;
};

// What an XML parser with namespaces (as a browser reads an .svg file) makes
// of a file: its root element and namespace, how many xlink:href attributes
// it read in the XLink namespace, and its error (an undeclared prefix, say).
struct ParsedSVG {
    QString root;
    QString rootNamespace;
    int xlinkHrefs = 0;
    QString error;
};

ParsedSVG parseSVG(const QByteArray &bytes) {
    QXmlStreamReader reader(bytes);
    ParsedSVG parsed;
    // atEnd() also turns true at the first error, so broken markup ends the loop and what was read
    // before it is kept.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) continue;
        // The first start element is the root; later ones leave these two fields alone.
        if (parsed.root.isEmpty()) {
            parsed.root = reader.name().toString();
            parsed.rootNamespace = reader.namespaceUri().toString();
        }
        // Looked up by namespace, not by prefix: an xlink:href counts only if its prefix is bound
        // to the XLink address.
        if (!reader.attributes().value("http://www.w3.org/1999/xlink", "href").isEmpty()) ++parsed.xlinkHrefs;
    }
    if (reader.hasError()) parsed.error = reader.errorString();
    return parsed;
}

} // namespace

TEST_F(InlineSvgExtractionTest, writtenFilesAreSVGDocuments_andEachSrcLeadsFromThePageToItsFile) {
    struct Svg {
        QString markup;
        QString file;
        int xlinkHrefs;
    };
    // The cases cover no declaration at all, the SVG namespace already there, an xlink prefix used
    // but not declared, and xlink declared without the SVG namespace. The third file parses only
    // if the extraction adds the missing prefix.
    const QList<Svg> svgs{
        {"<svg id=\"plain\" viewBox=\"0 0 1 1\"><rect width=\"1\" height=\"1\"/></svg>", "plain.svg", 0},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"declared\"><circle r=\"1\"/></svg>", "declared.svg", 0},
        {"<svg id=\"linked\"><defs><path id=\"p\" d=\"M0 0\"/></defs><use xlink:href=\"#p\"/></svg>", "linked.svg", 1},
        {"<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\" class=\"both\"><use xlink:href=\"#p\"/></svg>", "both.svg", 1},
    };
    static const QRegularExpression source("<img src=\"([^\"]*)\"");
    // The second page lies two folders down, so its src has to climb with ../../ to reach the same
    // assets folder.
    for (const QString &page : {QString("index.html"), QString("blog/2024/post.html")}) {
        SCOPED_TRACE(page.toStdString());
        // Files left from the first page would push the second page's names on to plain-1.svg and
        // so on.
        QDir(project + "/assets").removeRecursively();
        QString text = "<body>\n";
        for (const Svg &svg : svgs) text += svg.markup + "\n";
        openPage(page, text + "</body>");
        ASSERT_EQ(extract(), "Extracted 4 inline SVGs to assets/.");

        QList<Svg>::const_iterator expected = svgs.cbegin();
        // The img tags and the expected SVGs advance together, in page order. The check inside
        // stops before reading past the list if there are too many tags; the one after the loop
        // catches too few.
        for (auto it = source.globalMatch(tabText()); it.hasNext(); ++expected) {
            const QString src = it.next().captured(1);
            ASSERT_NE(expected, svgs.cend()) << "one img per SVG";
            // Resolved against the page's address, as a browser does.
            const QUrl resolved = QUrl::fromLocalFile(project + "/" + page).resolved(QUrl(src));
            EXPECT_EQ(resolved.toLocalFile(), project + "/assets/" + expected->file) << src.toStdString();
            const QByteArray bytes = readFile(project + "/assets/" + expected->file);
            const ParsedSVG parsed = parseSVG(bytes);
            EXPECT_EQ(parsed.error, "") << bytes.toStdString();
            EXPECT_EQ(parsed.root, "svg");
            EXPECT_EQ(parsed.rootNamespace, "http://www.w3.org/2000/svg") << bytes.toStdString();
            EXPECT_EQ(parsed.xlinkHrefs, expected->xlinkHrefs) << bytes.toStdString();
        }
        EXPECT_EQ(expected, svgs.cend());
        EXPECT_EQ(readFile(project + "/assets/declared.svg"), svgs[1].markup.toUtf8()) << "a declared namespace stays as it is";
    }
}

TEST_F(InlineSvgExtractionTest, namesComeFromIdClassOrPosition_andNeverReplaceAFile) {
    // Takes the name x.svg before the extraction, so the two SVGs with the id x must become
    // x-1.svg and x-2.svg.
    writeFile(project + "/assets/x.svg", "<svg>old</svg>");
    const QString logo = "<svg id=\"Logo Mark\" width=\"20\"><path d=\"M0 0\"/></svg>";
    const QString icon = "<svg class=\" glyph big\"><svg id=\"inner\"></svg></svg>";
    // This id has no character a file name keeps, so the name falls back to the position: first in
    // the page, svg-1.svg.
    const QString star = QString::fromUtf8("<svg id=\"☆\"></svg>");
    const QString quoted = "<svg id='a\"b'></svg>";
    // Icon and icon differ only in case and still must not share a name, as they would collide on
    // a file system that ignores case; the second becomes icon-1.svg.
    const QString page = "<html><body>\n<svg id=\"x\"></svg>" + logo + "<div>" + icon + "</div>" +
                         "<svg id=\"x\"></svg><svg id=\"Icon\"></svg><svg id=\"icon\"></svg>" + quoted + "</body></html>";
    openPage("index.html", star + page);

    EXPECT_EQ(extract(), "Extracted 8 inline SVGs to assets/.");
    // Nine files: the eight extracted and the old x.svg. The nested svg with the id inner has none
    // of its own.
    EXPECT_EQ(assets(), (QStringList{"Icon.svg", "Logo-Mark.svg", "a-b.svg", "glyph.svg", "icon-1.svg", "svg-1.svg",
                                      "x-1.svg", "x-2.svg", "x.svg"}));
    EXPECT_EQ(readFile(project + "/assets/x.svg"), "<svg>old</svg>") << "an existing file is never overwritten";
    // Each file is the element's text with the SVG namespace declared.
    EXPECT_EQ(readFile(project + "/assets/Logo-Mark.svg"),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"Logo Mark\" width=\"20\"><path d=\"M0 0\"/></svg>");
    EXPECT_EQ(readFile(project + "/assets/glyph.svg"),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\" glyph big\"><svg id=\"inner\"></svg></svg>")
        << "the nested svg stays inside the outer one";
    EXPECT_EQ(QString::fromUtf8(readFile(project + "/assets/svg-1.svg")),
              QString::fromUtf8("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"☆\"></svg>"));
    // Each img keeps the id, class and width of its SVG, between a leading src and an empty alt.
    // The id written in single quotes moves into double ones, so its own quote becomes &quot;.
    const QString expected =
        "<img src=\"assets/svg-1.svg\" id=\"☆\" alt=\"\"><html><body>\n"
        "<img src=\"assets/x-1.svg\" id=\"x\" alt=\"\">"
        "<img src=\"assets/Logo-Mark.svg\" id=\"Logo Mark\" width=\"20\" alt=\"\">"
        "<div><img src=\"assets/glyph.svg\" class=\" glyph big\" alt=\"\"></div>"
        "<img src=\"assets/x-2.svg\" id=\"x\" alt=\"\">"
        "<img src=\"assets/Icon.svg\" id=\"Icon\" alt=\"\">"
        "<img src=\"assets/icon-1.svg\" id=\"icon\" alt=\"\">"
        "<img src=\"assets/a-b.svg\" id=\"a&quot;b\" alt=\"\"></body></html>";
    EXPECT_EQ(tabText(), QString::fromUtf8(expected.toUtf8()));
    EXPECT_EQ(editorText(), tabText()) << "the editor shows the new text";
    EXPECT_TRUE(state().tabs().selectedFile()->isModified()) << "the page is changed, not saved";
    EXPECT_EQ(QString::fromUtf8(readFile(project + "/index.html")), star + page);
    EXPECT_TRUE(state().trees().expanded().contains(project + "/assets")) << "the first file is revealed";
}

TEST_F(InlineSvgExtractionTest, undoBringsTheInlineSVGsBack_inOneStep_andTheFilesStay) {
    const QString page = "<p>typed, not saved</p><svg id=\"a\"><circle r=\"1\"/></svg><svg id=\"b\"></svg>";
    // The disk holds other text than the tab will, so an extraction or undo that went back to the
    // file would show.
    writeFile(project + "/page.htm", "<p>on disk</p>");
    openTab(state(), project + "/page.htm");
    ASSERT_TRUE(runPostedWork());
    OpenDocument *document = state().tabs().document(state().tabs().selectedFileID().value());
    ASSERT_NE(document, nullptr);
    document->write(page, TRVSavedText::stays);
    ASSERT_EQ(editorText(), page);

    EXPECT_EQ(extract(), "Extracted 2 inline SVGs to assets/.");
    EXPECT_EQ(tabText(), "<p>typed, not saved</p><img src=\"assets/a.svg\" id=\"a\" alt=\"\">"
                         "<img src=\"assets/b.svg\" id=\"b\" alt=\"\">");
    EXPECT_EQ(state().status().statusMessage(), QString("Extracted 2 inline SVGs to assets/."));
    // A single undo must reverse both replacements; one step per SVG would leave the first img in
    // place.
    document->undo();
    EXPECT_EQ(tabText(), page) << "one undo step gives the user's text back";
    EXPECT_EQ(editorText(), page);
    EXPECT_EQ(state().status().statusMessage(), std::nullopt) << "the undone extraction is no longer reported";
    // Undo covers the page's text only, so the written files stay.
    EXPECT_EQ(assets(), (QStringList{"a.svg", "b.svg"}));
}

TEST_F(InlineSvgExtractionTest, refusalsAndSkipsAreTold_inTheWindowsTexts) {
    struct Case {
        const char *title;
        QString name;
        QString text;
        QString message;
        bool changed;
    };
    // The fourth and fifth rows leave an svg without its end tag: alone it makes the call fail,
    // beside a good one it is only counted as skipped. The last row also shows that the ending
    // .HTM counts as HTML.
    const QList<Case> cases{
        {"a php page", "a.php", "<svg id=\"a\"></svg>", "Open an HTML file to extract its inline SVGs.", false},
        {"an svg file", "b.svg", "<svg id=\"a\"></svg>", "Open an HTML file to extract its inline SVGs.", false},
        {"no svg", "c.html", "<p>none</p>", "No inline SVG found in this file.", false},
        {"every svg left open", "d.html", "<svg id=\"open\"><g>", 
         "Couldn't extract any inline SVG: the SVG markup looks malformed.", false},
        {"one of two left open", "e.html", "<body><svg id=\"good\"></svg><svg id=\"bad\"><g></g></body>",
         "Extracted 1 inline SVG to assets/. Skipped 1 malformed SVG.", true},
        {"a page in a subfolder", "sub/f.HTM", "<svg id=\"deep\"></svg>", "Extracted 1 inline SVG to assets/.", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        openPage(c.name, c.text);
        EXPECT_EQ(extract(), c.message);
        // Refused pages must keep their text exactly, not just show a message.
        EXPECT_EQ(tabText() != c.text, c.changed);
    }
    // Over all the rows only the two successful ones have left a file.
    EXPECT_EQ(assets(), (QStringList{"deep.svg", "good.svg"}));
    EXPECT_EQ(tabText(), "<img src=\"../assets/deep.svg\" id=\"deep\" alt=\"\">");

    // The last page is still open, so only the project folder is missing here.
    state().setLocalFolder(std::nullopt);
    EXPECT_EQ(extract(), "Open a project folder to extract inline SVGs to files.");
    // Now both the tab and the folder are missing, and the message about the HTML file comes
    // first.
    closeAllTabs(state().tabs());
    EXPECT_EQ(extract(), "Open an HTML file to extract its inline SVGs.");
}

TEST_F(InlineSvgExtractionTest, anAssetsFolderLinkedOutOfTheProjectGetsNoFile) {
    const QString outside = makeFolder("outside");
    // The project's assets is a symbolic link to a folder beside the project, so a file written
    // through it would land outside.
    ASSERT_TRUE(QFile::link(outside, project + "/assets"));
    openPage("index.html", "<svg id=\"a\"></svg>");
    EXPECT_EQ(extract(), "Couldn't extract any inline SVG: the SVG markup looks malformed.");
    // No file may appear behind the link, and the page must keep its markup: an img without its
    // file would lose the drawing.
    EXPECT_TRUE(QDir(outside).isEmpty());
    EXPECT_EQ(tabText(), "<svg id=\"a\"></svg>");
}

TEST_F(InlineSvgExtractionTest, theToolAnswersTheStatusText_orFailsWithTheErrorText) {
    openPage("index.html", "<svg id=\"a\"></svg><svg id=\"b\"></svg>");
    const ToolAnswer done = call("editor.extractInlineSVGs", {{"window", "main"}});
    ASSERT_TRUE(done.ok()) << done;
    EXPECT_EQ(done.object(), QJsonObject({{"result", "Extracted 2 inline SVGs to assets/."}}));
    EXPECT_EQ(assets(), (QStringList{"a.svg", "b.svg"}));
    EXPECT_EQ(editorText(), "<img src=\"assets/a.svg\" id=\"a\" alt=\"\"><img src=\"assets/b.svg\" id=\"b\" alt=\"\">");

    // The page now holds only img tags, so the second call finds nothing and returns the window's
    // error text as a failure.
    const ToolAnswer again = call("editor.extractInlineSVGs", {{"window", "main"}});
    EXPECT_EQ(again.failure(), std::make_pair(QString("failed"), QString("No inline SVG found in this file.")));
}

TEST_F(InlineSvgExtractionTest, theToolsMenuItemNeedsAnHTMLTabAndAProject_andExtracts) {
    QAction *item = menuItem(window->menuBar(), {"Tools", "Extract Inline SVGs to Files"});
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence("Ctrl+Alt+Shift+S"));
    openPage("style.css", "p{}");
    EXPECT_FALSE(item->isEnabled());
    openPage("index.html", "<svg id=\"menu\"></svg>");
    EXPECT_TRUE(item->isEnabled());
    state().setLocalFolder(std::nullopt);
    // The item's state follows the folder change only once posted work has run.
    ASSERT_TRUE(runPostedWork());
    EXPECT_FALSE(item->isEnabled()) << "no project folder: disabled, even with an HTML tab";
    state().setLocalFolder(url(project));
    ASSERT_TRUE(runPostedWork());
    // Triggering a disabled action does nothing, so the test stops here rather than fail later
    // with a puzzling message.
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    EXPECT_EQ(state().status().statusMessage(), QString("Extracted 1 inline SVG to assets/."));
    EXPECT_EQ(assets(), QStringList{"menu.svg"});
}
