/*
 * Runs the inspector's page script in a real web view and checks what it reports back. A test
 * shows HTML in a preview pane, turns inspecting on, and then clicks an element or calls the
 * script directly. The report arrives through onInspectSelect into hits, and hitAfter waits for
 * it. The details also pass through the shared inspector bridge, which outlives each pane. Page
 * code and the inspector script run in separate JavaScript worlds, so each has its own helper for
 * evaluation.
 */
#include "app/palettes/inspector_bridge.h"
#include "app/preview/preview_pane_view.h"
#include "editor/html_outline.h"
#include "support/async_helpers.h"
#include "support/page_script.h"
#include "support/test_environment.h"
#include "workspace/project_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>

namespace {

// An outline ID is a dotted list of child indexes, so "0.1.0" becomes [0, 1, 0].
QList<qint64> pathOf(const QString &outlineID) {
    QList<qint64> path;
    for (const QString &index : outlineID.split('.')) path << index.toLongLong();
    return path;
}

// The outline id of the element with the HTML id; empty when there is none.
QString outlineIDOf(const QList<TRVDOMNode> &nodes, const QString &elementID) {
    for (const TRVDOMNode &node : nodes) {
        if (node.elementID == elementID) return node.id;
        if (const QString found = outlineIDOf(node.children, elementID); !found.isEmpty()) return found;
    }
    return {};
}

// The preview pane on a page, with the reports of its page script collected.
class PageScriptTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        site = QDir(root()).canonicalPath() + "/site";
        ProjectTest::writeFile(site + "/other.html", "<!doctype html><p id=other>other page</p>");
    }
    void TearDown() override {
        // The pane goes before the base tear-down, the reverse of the order in which they were set
        // up.
        pane.reset();
        IsolatedTest::TearDown();
    }

    // Each call replaces the pane but keeps the hits collected so far. A local page gets the site
    // folder as its context, so relative links resolve to files such as other.html; otherwise it
    // has only a base URL.
    void show(const QString &html, bool local = true) {
        PreviewPaneView::Inputs inputs;
        inputs.html = html;
        inputs.title = "index.html · local";
        if (local) inputs.localContext = TRVLocalPreviewContext{QUrl::fromLocalFile(site), "index.html"};
        else inputs.baseURL = QUrl("https://example.com/");
        inputs.isHTMLDocument = true;
        inputs.onInspectSelect = [this](const TRVInspectHit &hit) { hits << hit; };
        pane = std::make_unique<PreviewPaneView>(std::move(inputs));
        pane->resize(800, 600);
        // The spy is connected before the pane is shown, so the end of the load cannot be missed.
        QSignalSpy finished(pane->webView()->page(), &QWebEnginePage::loadFinished);
        pane->show();
        ASSERT_TRUE(finished.wait(30000));
        ASSERT_TRUE(waitUntil([&] { return isolated("return !!window.__trvInspect;").toBool(); }, 10000));
    }

    QVariant page(const QString &script) { return evaluateInPage(pane->webView()->page(), script); }
    // The application world shares the DOM with the page but not its variables, so __trvInspect
    // can be reached only from here.
    QVariant isolated(const QString &script) {
        return evaluateInPage(pane->webView()->page(), script, QWebEngineScript::ApplicationWorld);
    }
    // Clicks the element near its left edge, or near its right one (for one that starts off the page).
    void click(const QString &id, bool right = false) {
        // An element that starts at x = -10 would be clicked at -7, outside the view, so its right
        // edge is used instead. The viewport coordinates serve directly as widget coordinates.
        const QVariantList rect = page("const r = document.getElementById('" + id + "').getBoundingClientRect(); return [" +
                                       (right ? "r.right - 3" : "r.x + 3") + ", r.y + r.height / 2];")
                                      .toList();
        ASSERT_EQ(rect.size(), 2);
        // The focus proxy is the child widget that takes the input; a click sent to the view
        // itself would not reach the page.
        QTest::mouseClick(pane->webView()->focusProxy(), Qt::LeftButton, {}, QPoint(rect[0].toInt(), rect[1].toInt()));
    }
    // Runs the action and waits for the report it makes; none when nothing comes.
    std::optional<TRVInspectHit> hitAfter(const std::function<void()> &action, int timeoutMs = 10000) {
        // The count is taken before the action, so earlier reports are not mistaken for its
        // result.
        const qsizetype seen = hits.size();
        action();
        if (!waitUntil([&] { return hits.size() > seen; }, timeoutMs)) return std::nullopt;
        return hits.last();
    }

    QString site;
    QList<TRVInspectHit> hits;
    std::unique_ptr<PreviewPaneView> pane;
};

// The zero margins put the first paragraph at the very top, with no room for a label above it, and
// the padding gives it a left of 30. The last paragraph starts 10 pixels off the left edge.
const QString kNested = "<!doctype html><html><head><title>t</title></head><body style=\"margin: 0\">"
                        "<div id=x style=\"margin: 0; padding-left: 30px\"><p id=first style=\"margin: 0\">a</p>"
                        "<section><p id=deep>b <span id=s>c</span></p></section></div>"
                        "<p id=low style=\"position: absolute; top: 200px; left: -10px\">low</p></body></html>";

TEST_F(PageScriptTest, ThePagesElementPathsAreTheOutlinesIDs) {
    show(kNested);
    pane->toggleInspecting();
    const QList<TRVDOMNode> outline = TRVHTMLOutline::domTree(kNested);
    for (const QString id : {"x", "deep", "s", "low"}) {
        const QString outlineID = outlineIDOf(outline, id);
        ASSERT_FALSE(outlineID.isEmpty()) << id.toStdString();
        const auto hit = hitAfter([&] { click(id, id == "low"); });
        ASSERT_TRUE(hit) << id.toStdString();
        // The page works out the path from the live DOM and the editor from the source text. The
        // two must agree, or a click would select the wrong element in the outline.
        EXPECT_EQ(hit->path, pathOf(outlineID)) << id.toStdString();
        ASSERT_TRUE(hit->panel);
        EXPECT_EQ(hit->panel->value("crumbs").toArray().last().toObject().value("label").toString(), hit->tag + "#" + id);
    }
    // Selecting by an outline path reports the element at it; the body is [0, 1].
    const auto body = hitAfter([&] { isolated("window.__trvInspect.selectByPath([0, 1]); return 1;"); });
    ASSERT_TRUE(body);
    EXPECT_EQ(body->tag, "body");
    EXPECT_EQ(body->path, (QList<qint64>{0, 1}));

    // That nothing is reported can only be shown by waiting, so this takes the full 800 ms.
    EXPECT_FALSE(hitAfter([&] { isolated("window.__trvInspect.selectByPath([0, 1, 9, 9]); return 1;"); }, 800))
        << "a dead path selects nothing";

    // The palette gets the details as data, and its breadcrumbs select through this preview.
    TRVInspectorBridge &bridge = TRVInspectorBridge::shared();
    ASSERT_TRUE(bridge.last_payload);
    const QJsonObject payload = QJsonDocument::fromJson(bridge.last_payload->toUtf8()).object();
    // The body was the last element selected, and the dead path left the payload as it was.
    EXPECT_EQ(payload.value("selector").toString(), "body");
    EXPECT_FALSE(payload.value("computed").toArray().isEmpty());
    ASSERT_TRUE(bridge.forward_select_by_path);
    const auto crumb = hitAfter([&] { bridge.forward_select_by_path(pathOf(outlineIDOf(outline, "deep"))); });
    ASSERT_TRUE(crumb);
    EXPECT_EQ(crumb->tag, "p");
    // The bridge is shared and still holds its select function, which must cope with the pane
    // being destroyed.
    pane.reset();
    bridge.forward_select_by_path({0, 1}); // the preview is gone: nothing happens
}

TEST_F(PageScriptTest, TheLabelSitsAboveTheElementInsideAtTheTopAndNeverLeftOfZero) {
    show(kNested);
    pane->toggleInspecting();
    struct Row {
        const char *id;
        const char *expected; // in the page: the label's top and left against the element's box
    };
    // A label normally ends 2 pixels above its element. The first element is at the top, so its
    // label goes 2 pixels inside. The last one has a left of -10, which is held at 0. The
    // tolerance allows for fractional positions.
    const Row rows[] = {
        {"first", "top === r.top + 2 && left === r.left"},
        {"deep", "Math.abs(top + badge.offsetHeight + 2 - r.top) < 0.01 && left === r.left"},
        {"low", "Math.abs(top + badge.offsetHeight + 2 - r.top) < 0.01 && left === 0"},
    };
    for (const Row &row : rows) {
        ASSERT_TRUE(hitAfter([&] { click(row.id, QString(row.id) == "low"); })) << row.id;
        // The label is the third element carrying the marker attribute, so this index depends on
        // the order in which the script adds its elements. On a mismatch the script returns the
        // measured values, which then show in the failure message.
        const QString check = QString("const badge = document.querySelectorAll('[data-trv-inspect]')[2];"
                                      "const r = document.getElementById('%1').getBoundingClientRect();"
                                      "const top = parseFloat(badge.style.top), left = parseFloat(badge.style.left);"
                                      "return (%2) ? 'ok' : [top, left, r.top, r.left, badge.offsetHeight].join(' ');")
                                  .arg(row.id, row.expected);
        EXPECT_EQ(isolated(check).toString(), "ok") << row.id;
    }
}

TEST_F(PageScriptTest, InstallingTwiceKeepsTheFirstInstallation) {
    show(kNested);
    QFile file(":/preview/page_script.js");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString source = QString::fromUtf8(file.readAll());
    // The first object is remembered in the same world, so the identity check after the second run
    // can tell whether it was replaced.
    isolated("window.firstInspect = window.__trvInspect; return 1;");
    pane->webView()->page()->runJavaScript(source, QWebEngineScript::ApplicationWorld);
    EXPECT_TRUE(isolated("return window.__trvInspect === window.firstInspect;").toBool());
    pane->toggleInspecting();
    ASSERT_TRUE(hitAfter([&] { click("first"); }));
    // The first report has been counted already, so a second set of listeners would show up as one
    // more within this wait.
    EXPECT_FALSE(hitAfter([] {}, 800)) << "one set of listeners: one report per click";
}

TEST_F(PageScriptTest, OnlyTheDocumentThePreviewLoadedMayReport) {
    show("<!doctype html><p id=p>text</p><p><a id=inside href=\"other.html\">inside</a></p>", false);
    pane->toggleInspecting();
    const auto hit = hitAfter([&] { click("p"); });
    ASSERT_TRUE(hit) << "a page shown from text reports";
    // The parser supplies the missing html, head and body: html is 0, body is 1 after the head,
    // and the paragraph is its first child.
    EXPECT_EQ(hit->path, (QList<qint64>{0, 1, 0}));

    // A link followed inside the preview shows another page of the site.
    show("<!doctype html><p id=p>text</p><p><a id=inside href=\"other.html\">inside</a></p>");
    // This spy is created after show has finished, so it sees only the load started by the link.
    QSignalSpy finished(pane->webView()->page(), &QWebEnginePage::loadFinished);
    click("inside");
    ASSERT_TRUE(finished.wait(30000));
    ASSERT_TRUE(waitUntil([&] { return page("return !!document.getElementById('other');").toBool(); }, 10000));
    // Inspecting is turned on only after the link was followed, as the click on it has to navigate
    // and not select.
    pane->toggleInspecting();
    EXPECT_FALSE(hitAfter([&] { click("other"); }, 1500)) << "another page of the site is not the tab's document";
}

} // namespace

namespace {

TEST_F(PageScriptTest, ThePaletteIsHandedThePayloadAsDataNeverAsCode) {
    QWebEngineView palette;
    QSignalSpy finished(palette.page(), &QWebEnginePage::loadFinished);
    // This small page stands in for the palette: apply collects what it is given, and ran turns
    // true only if the payload is executed.
    palette.setHtml("<!doctype html><script>window.got = []; window.__trvPanel = { apply: (p) => window.got.push(p) };"
                    "window.ran = false;</script>");
    ASSERT_TRUE(finished.wait(30000));
    TRVInspectorBridge &bridge = TRVInspectorBridge::shared();
    bridge.palette_web_view = &palette;
    // Pasted unescaped into a script, the quote and bracket would end the call and set window.ran.
    // The closing script tag and the line separator escape test two more ways in which text can
    // break out of code.
    const QString hostile = R"({"selector":"\"); window.ran = true; (\"","crumbs":[],"note":"</script>\u2028"})";
    bridge.push(hostile);
    const QVariantList got = evaluateInPage(palette.page(), "return window.got;").toList();
    // The palette is a local object and the bridge is shared, so the pointer is cleared before the
    // first ASSERT that could leave the test early.
    bridge.palette_web_view = nullptr;
    ASSERT_EQ(got.size(), 1);
    // The panel receives the payload as the same string, character for character, not as a parsed
    // object.
    EXPECT_EQ(got[0].toString(), hostile);
    EXPECT_FALSE(evaluateInPage(palette.page(), "return window.ran;").toBool());
    EXPECT_EQ(bridge.last_payload, hostile);
}

} // namespace
