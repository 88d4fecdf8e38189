/*
 * Checks the static functions of ContentView that turn an open tab into preview HTML, a title and
 * a yes or no on being an HTML document. Each test builds its OpenFile in memory through tab(),
 * passes it in and compares the returned string, so no window is created here. Page checks mostly
 * look at the start, the end or a known fragment, which leaves the rest of the styling free to
 * change.
 */
#include "app/workspace/content_view.h"

#include <gtest/gtest.h>

namespace {

// Fields not set here, such as source and imageDataURI, keep their defaults until a test fills
// them in.
OpenFile tab(const QString &name, TRVFileKind kind, const QString &text = {}) {
    OpenFile file;
    file.name = name;
    file.kind = kind;
    file.text = text;
    file.byteSize = 1234;
    return file;
}

const TRVMarkdownResources kResources{"window.marked = {};", ".markdown-body { color: black; }"};
const QString kPageStart = "<!DOCTYPE html><html><head><meta charset=\"utf-8\">";

TEST(PreviewPages, EscapeReplacesAmpersandFirstThenAngles) {
    struct Row {
        QString in, out;
    };
    // Ampersands must go first: replacing "<" first would give "&lt;", and the later ampersand
    // pass would turn that into "&amp;lt;". Text that is already escaped is escaped again, as the
    // third row shows. Quotes pass through unchanged.
    const Row rows[] = {
        {"", ""},
        {"a < b && c > d", "a &lt; b &amp;&amp; c &gt; d"},
        {"&lt;", "&amp;lt;"},
        {"\"quoted\" 'single'", "\"quoted\" 'single'"},
    };
    for (const Row &row : rows) EXPECT_EQ(ContentView::escapeHTML(row.in), row.out) << row.in.toStdString();
}

TEST(PreviewPages, EachKindOfTabGetsItsPage) {
    EXPECT_EQ(ContentView::previewHTML(std::nullopt, kResources), "");

    // The bare ampersand would change if the page were escaped, so equality below proves HTML is
    // passed on untouched. The upper-case name shows that the suffix is matched without regard to
    // case.
    const QString html = "<p>raw & <b>unsaved</b></p>";
    EXPECT_EQ(ContentView::previewHTML(tab("INDEX.HTM", TRVFileKind::text, html), kResources), html);
    EXPECT_EQ(ContentView::previewHTML(tab("page.html", TRVFileKind::text, html), kResources), html);

    // Only the last suffix counts: "archive.md.bak" gets the plain text page, not the Markdown
    // one, and so does a name with no suffix.
    for (const QString name : {"README", "style.css", "notes.txt", "archive.md.bak"}) {
        const QString page = ContentView::previewHTML(tab(name, TRVFileKind::text, "a < b & c"), kResources);
        EXPECT_TRUE(page.startsWith(kPageStart)) << name.toStdString();
        EXPECT_TRUE(page.contains("white-space: pre-wrap;")) << name.toStdString();
        EXPECT_TRUE(page.endsWith("<body>a &lt; b &amp; c</body></html>")) << name.toStdString();
    }

    // SVG is markup, so it goes into the body unescaped; escaping it would show its source instead
    // of the drawing.
    const QString svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"4\" height=\"4\"/></svg>";
    const QString svgPage = ContentView::previewHTML(tab("Logo.SVG", TRVFileKind::text, svg), kResources);
    EXPECT_TRUE(svgPage.endsWith("<body>" + svg + "</body></html>"));
    EXPECT_TRUE(svgPage.contains("background-size: 20px 20px;"));

    OpenFile image = tab("dot.png", TRVFileKind::image);
    image.imageDataURI = "data:image/png;base64,AAAA";
    const QString imagePage = ContentView::previewHTML(image, kResources);
    EXPECT_TRUE(imagePage.endsWith("<body><img src=\"data:image/png;base64,AAAA\"></body></html>"));
    EXPECT_TRUE(imagePage.contains("linear-gradient(45deg, #e6e6e6 25%, transparent 25%)"));
    image.imageDataURI.clear();
    EXPECT_TRUE(ContentView::previewHTML(image, kResources).endsWith("<body><img src=\"\"></body></html>"))
        << "an empty data address still draws the checkerboard page";

    for (const TRVFileKind kind : {TRVFileKind::binary, TRVFileKind::oversize}) {
        const OpenFile card = tab("a<b>.bin", kind);
        const QString page = ContentView::previewHTML(card, kResources);
        EXPECT_TRUE(page.contains("<div class=\"name\">a&lt;b&gt;.bin</div>"));
        // The caption is compared with whatever placeholderText() returns, so its wording can
        // change without touching this test.
        EXPECT_TRUE(page.contains("<div class=\"caption\">" + ContentView::escapeHTML(card.placeholderText()) + "</div>"));
    }
}

TEST(PreviewPages, MarkdownEmbedsItsResourcesAndTheSourceAsBase64OrFallsBackToTheSource) {
    const QString source = "# Caf\u00e9 \U0001F600\n\n<b>&</b>";
    for (const QString name : {"README.md", "guide.Markdown"}) {
        const QString page = ContentView::previewHTML(tab(name, TRVFileKind::text, source), kResources);
        EXPECT_TRUE(page.contains("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"));
        EXPECT_TRUE(page.contains("<style>" + kResources.styleSheet));
        EXPECT_TRUE(page.contains("<article class=\"markdown-body\" id=\"trv-md\"></article>"));
        EXPECT_TRUE(page.contains("<script>" + kResources.script + "</script>"));
        // The source travels as Base64 of its UTF-8 bytes. That alphabet has no quote, backslash
        // or angle bracket, so no source text can end the string literal or the script element
        // around it.
        EXPECT_TRUE(page.contains("atob(\"" + QString::fromLatin1(source.toUtf8().toBase64()) + "\")"));
        EXPECT_TRUE(page.contains("document.getElementById(\"trv-md\").innerHTML = marked.parse(source);"));
    }
    // Without resources the Markdown source is shown as escaped plain text.
    const QString fallback = ContentView::previewHTML(tab("README.md", TRVFileKind::text, source), std::nullopt);
    EXPECT_TRUE(fallback.endsWith("<body># Caf\u00e9 \U0001F600\n\n&lt;b&gt;&amp;&lt;/b&gt;</body></html>"));
}

TEST(PreviewPages, TitleNamesTheServerPathWhileConnectedElseTheLocalName) {
    EXPECT_EQ(ContentView::previewTitle(std::nullopt, std::nullopt), "No file");
    OpenFile remote = tab("index.html", TRVFileKind::text);
    remote.source = FileSource::remote("/www/index.html");
    ConnectionConfig connection;
    connection.host = "ftp.example.com";
    // Host and server path are joined with nothing between them, because the path brings its own
    // leading slash.
    EXPECT_EQ(ContentView::previewTitle(remote, connection), "ftp.example.com/www/index.html · live");
    EXPECT_EQ(ContentView::previewTitle(remote, std::nullopt), "index.html · local");
    OpenFile local = tab("about.html", TRVFileKind::text);
    local.source = FileSource::local(QUrl::fromLocalFile("/tmp/site/about.html"));
    // An open connection alone doesn't make a tab live; its source must be remote too.
    EXPECT_EQ(ContentView::previewTitle(local, connection), "about.html · local");
}

TEST(PreviewPages, OnlyHTMLTextTabsAreHTMLDocuments) {
    EXPECT_FALSE(ContentView::isHTMLDocument(std::nullopt));
    EXPECT_TRUE(ContentView::isHTMLDocument(tab("a.HTML", TRVFileKind::text)));
    EXPECT_TRUE(ContentView::isHTMLDocument(tab("a.htm", TRVFileKind::text)));
    // The suffix isn't enough: an oversize tab gets a placeholder card, so it is no HTML document.
    EXPECT_FALSE(ContentView::isHTMLDocument(tab("a.html", TRVFileKind::oversize)));
    EXPECT_FALSE(ContentView::isHTMLDocument(tab("a.php", TRVFileKind::text)));
}

TEST(PreviewPages, TheBuiltInMarkdownResourcesArePresent) {
    const auto &resources = ContentView::markdownResources();
    // Stops the test here when there are no resources, since the lines below dereference the
    // optional.
    ASSERT_TRUE(resources.has_value());
    EXPECT_TRUE(resources->script.contains("marked"));
    EXPECT_TRUE(resources->styleSheet.contains(".markdown-body"));
}

} // namespace
