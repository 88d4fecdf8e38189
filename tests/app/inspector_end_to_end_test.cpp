// The Inspector palette with the real preview of a main window: showing the
// palette turns inspecting on, a click in the preview shows the element in
// the palette, a breadcrumb click selects the ancestor in the preview and in
// the editor, and the palette shows the last selection when shown again.

#include "app/workspace/content_view.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/palettes/dom_outline_view.h"
#include "app/palettes/palette_chrome.h"
#include "app/palettes/inspector_bridge.h"
#include "app/palettes/inspector_palette.h"
#include "app/windows/palette_panel.h"
#include "app/preview/preview_pane_view.h"
#include "palettes/palette_manager.h"
#include "state/project_lifecycle.h"
#include "support/page_script.h"
#include "support/window_test.h"
#include "workspace/editor_layout.h"
#include "workspace/window_layout.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace {

// The details the test reads back are set here: the h1 has both an id and a class for the
// palette's head line, "Hello" is the source text the editor must select, and the lang attribute
// makes the root's start tag recognisable.
const QByteArray inspectedPage = "<!doctype html>\n<html lang=\"en\">\n<head><title>t</title></head>\n"
                                 "<body style=\"margin: 0\">\n<h1 id=\"title\" class=\"big\" style=\"margin: 0\">Hello</h1>\n"
                                 "<p>text</p>\n</body>\n</html>\n";

// Both tests store the palette's panel in the palette member, and inPalette and paletteHead then
// run their scripts in that panel's page.
class InspectorEndToEndTest : public WindowTest {
protected:
    // The palette manager and the bridge are process-wide and outlive the test. app_state is the
    // bare pointer from state.get(), so it is cleared before the base class tears down; otherwise
    // the next test would start with a pointer into this one's model.
    void TearDown() override {
        TRVPaletteManager::shared().performReset();
        TRVPaletteManager::shared().app_state = nullptr;
        TRVInspectorBridge::shared().forward_select_by_path = nullptr;
        WindowTest::TearDown();
    }

    // Clicks the element the selector finds, near its left edge, in the preview.
    void clickInPreview(PreviewPaneView *pane, const QString &selector) {
        // The page reports a point in its viewport, 10 pixels in from the left and halfway down: a
        // box at (0, 0) that is 40 high gives (10, 20). The numbers are used as widget coordinates
        // unchanged, which needs a page zoom of 1. The selector is pasted between single quotes,
        // so it must not contain one itself.
        const QVariantList point = evaluateInPage(pane->webView()->page(),
                                                  "const r = document.querySelector('" + selector +
                                                      "').getBoundingClientRect(); return [r.x + 10, r.y + r.height / 2];")
                                       .toList();
        // A failed assertion returns from this helper only, and the test carries on; its next wait
        // for the palette then fails as well.
        ASSERT_EQ(point.size(), 2);
        // The web view does not take mouse events itself; its focus proxy is the child widget that
        // receives input, so the click has to go there.
        QTest::mouseClick(pane->webView()->focusProxy(), Qt::LeftButton, {}, QPoint(point[0].toInt(), point[1].toInt()));
    }
    // Gives null if the window is not a palette panel or the root is not found in its content, so
    // callers must check the result.
    TRVInspectorPanelWebView *inspectorOf(TRVPaletteManager &palettes) {
        auto *panel = dynamic_cast<TRVPalettePanel *>(palettes.window("Inspector"));
        auto *root = panel ? panel->content()->findChild<TRVInspectorPaletteRoot *>() : nullptr;
        return root ? root->panel() : nullptr;
    }

    // Dereferences palette, so a test must set that first. The script is a function body and hands
    // its value back with return.
    QVariant inPalette(const QString &script) { return evaluateInPage(palette->webView()->page(), script); }
    QString paletteHead() { return inPalette("return document.getElementById('head').textContent;").toString(); }
    // QTextCursor gives line breaks as U+2029 rather than a newline, so comparing with a plain
    // literal works only for a selection within one line.
    QString selectedSource() const { return window->editor()->textView()->textCursor().selectedText(); }

    // Not owned: the panel belongs to the palette window. Null until a test has shown the
    // Inspector and looked the panel up.
    TRVInspectorPanelWebView *palette = nullptr;
};

} // namespace

TEST_F(InspectorEndToEndTest, aClickInThePreviewShowsInThePalette_andACrumbSelectsTheAncestorEverywhere) {
    // Split, because the test clicks in the preview and reads the selection in the editor of the
    // same window.
    state->layout().setEditorLayout(TRVEditorLayout::split);
    const QString project = makeFolder("site");
    writeFile(project + "/index.html", inspectedPage);
    window = std::make_unique<MainWindow>(state);
    window->resize(1200, 800);
    window->show();
    state->lifecycle().openLocalFolder(url(project));
    ASSERT_TRUE(waitUntil([&] { return window->editor() != nullptr; }));
    PreviewPaneView *pane = window->contentView()->previewPane();
    ASSERT_NE(pane, nullptr);
    // The pane exists before its page has loaded, so readiness is judged by the h1 itself.
    ASSERT_TRUE(waitUntil([&] {
        return evaluateInPage(pane->webView()->page(), "return !!document.getElementById('title');").toBool();
    }, 30000));

    TRVPaletteManager &palettes = TRVPaletteManager::shared();
    palettes.app_state = state.get();
    palettes.show("Inspector", window->windowHandle());
    // Checked without waiting: inspecting has to be on by the time show returns.
    ASSERT_TRUE(pane->isInspecting()) << "showing the palette turns inspecting on";
    auto *panel = dynamic_cast<TRVPalettePanel *>(palettes.window("Inspector"));
    ASSERT_NE(panel, nullptr);
    auto *root = panel->content()->findChild<TRVInspectorPaletteRoot *>();
    ASSERT_NE(root, nullptr);
    palette = root->panel();
    // Two sides load independently and both must be ready before the click: the bridge must hold
    // this palette's web view, and the preview page must have its inspecting script.
    ASSERT_TRUE(waitUntil([&] { return TRVInspectorBridge::shared().palette_web_view == palette->webView(); }, 30000));
    ASSERT_TRUE(waitUntil([&] {
        // The flag is set in the application's script world, which is isolated from the page's own
        // scripts; asked in the default world, it would not be seen.
        return evaluateInPage(pane->webView()->page(), "return !!window.__trvInspect;", QWebEngineScript::ApplicationWorld)
            .toBool();
    }, 10000));

    const QVariantList centre = evaluateInPage(pane->webView()->page(),
                                               "const r = document.getElementById('title').getBoundingClientRect();"
                                               "return [r.x + 10, r.y + r.height / 2];")
                                    .toList();
    ASSERT_EQ(centre.size(), 2);
    QTest::mouseClick(pane->webView()->focusProxy(), Qt::LeftButton, {}, QPoint(centre[0].toInt(), centre[1].toInt()));
    // The details travel from the preview page to the palette page asynchronously, hence the wait.
    // The head joins tag, id and class with spaces.
    ASSERT_TRUE(waitUntil([&] { return paletteHead() == "h1 #title .big"; }, 15000)) << paletteHead().toStdString();
    // A crumb is shorter than the head: the h1 has an id and a class, but its crumb carries the id
    // alone.
    EXPECT_EQ(inPalette("return Array.from(document.querySelectorAll('#crumbs .crumb')).map(e => e.textContent).join('/');")
                  .toString(),
              "html/body/h1#title");
    // For the h1 the editor selects the text between the tags, not the tags themselves.
    EXPECT_EQ(selectedSource(), "Hello");

    // Entry 0 is html, the outermost ancestor. The trailing return gives the evaluation a plain
    // value to answer with.
    inPalette("document.querySelectorAll(\"#crumbs span\")[0].click(); return 1;");
    // The preview selects the root and sends its details back.
    ASSERT_TRUE(waitUntil([&] { return paletteHead() == "html"; }, 15000)) << paletteHead().toStdString();
    // One string checks both facts: the number of crumbs, then the first one's inline colour as
    // the browser writes it out.
    EXPECT_EQ(inPalette("const c = document.querySelectorAll('#crumbs .crumb');"
                        "return c.length + ':' + c[0].style.color;")
                  .toString(),
              "1:rgb(255, 138, 0)")
        << "the root alone, marked current";
    // The root's selection is its start tag, unlike the h1's, which was its text.
    EXPECT_EQ(selectedSource(), "<html lang=\"en\">");

    // Closed and shown again, the palette shows the last selection at once.
    palettes.hide("Inspector");
    // Hiding keeps the panel alive, so the pointers to the palette and its window stay usable; the
    // check after the second show relies on that.
    ASSERT_FALSE(palette->isVisible());
    palettes.show("Inspector", window->windowHandle());
    EXPECT_EQ(palettes.window("Inspector"), panel);
    EXPECT_EQ(paletteHead(), "html");
}

TEST_F(InspectorEndToEndTest, theSamplePageInspectedBesideItsOutlineWithTheHeadFolded) {
    state->layout().setEditorLayout(TRVEditorLayout::split);
    window = std::make_unique<MainWindow>(state);
    window->resize(1060, 760);
    window->move(10, 10);
    window->show();
    state->lifecycle().openSampleSite();
    ASSERT_TRUE(waitUntil([&] {
        const auto tab = state->tabs().selectedFile();
        return window->editor() && tab && tab->name == "Home.dc.html";
    }, 10000));
    PreviewPaneView *pane = window->contentView()->previewPane();
    ASSERT_NE(pane, nullptr);
    // The link is the element clicked further down, so its presence is what the test needs from
    // the load.
    ASSERT_TRUE(waitUntil([&] {
        return evaluateInPage(pane->webView()->page(), "return !!document.querySelector('a.button');").toBool();
    }, 30000));

    TRVPaletteManager &palettes = TRVPaletteManager::shared();
    palettes.app_state = state.get();
    palettes.show("DOM", window->windowHandle());
    palettes.show("Inspector", window->windowHandle());
    auto *domPanel = dynamic_cast<TRVPalettePanel *>(palettes.window("DOM"));
    ASSERT_NE(domPanel, nullptr);
    DOMOutlineView *outline = domPanel->content()->findChild<DOMOutlineView *>();
    ASSERT_NE(outline, nullptr);
    // The outline is parsed in the background. The row count shows that the tree has arrived, and
    // the pending flag that no newer parse is about to replace the rows.
    ASSERT_TRUE(waitUntil([&] { return outline->model().rowCount() > 20 && !outline->model().isParsePending(); }));
    // The head's chevron, clicked.
    ASSERT_EQ(outline->model().index(1).data(DOMOutlineModel::TagRole).toString(), "head");
    DOMOutlineListView *list = outline->list();
    // The row's rectangle is empty until the list has laid it out, and a chevron position worked
    // out from it would miss.
    ASSERT_TRUE(waitUntil([&] { return list->visualRect(outline->model().index(1)).height() > 0; }));
    const QRect chevron = DOMRowDelegate::chevronRect(list->visualRect(outline->model().index(1)), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, chevron.center());
    // Rows are identified by a path of child positions: head, the first child of the root, is
    // "0.0".
    EXPECT_TRUE(outline->model().isCollapsed("0.0"));
    // The number belongs to the sample page, so a change to that page's elements may need a new
    // value here.
    EXPECT_EQ(outline->footer()->countLabel()->displayedText(), "56 elements");
    EXPECT_EQ(outline->model().index(2).data(DOMOutlineModel::TagRole).toString(), "body") << "the head's children hidden";

    palette = inspectorOf(palettes);
    ASSERT_NE(palette, nullptr);
    ASSERT_TRUE(waitUntil([&] { return TRVInspectorBridge::shared().palette_web_view == palette->webView(); }, 30000));
    ASSERT_TRUE(waitUntil([&] {
        return evaluateInPage(pane->webView()->page(), "return !!window.__trvInspect;", QWebEngineScript::ApplicationWorld)
            .toBool();
    }, 10000));
    clickInPreview(pane, "a.button");
    ASSERT_TRUE(waitUntil([&] { return paletteHead() == "a .button"; }, 15000)) << paletteHead().toStdString();
    // Elements without an id show their class in the crumb, as main.wrap does, and the div with
    // neither shows its tag alone.
    EXPECT_EQ(inPalette("return Array.from(document.querySelectorAll('#crumbs .crumb')).map(e => e.textContent).join('/');")
                  .toString(),
              "html/body/main.wrap/section.hero/div/a.button");
    EXPECT_EQ(selectedSource(), "See what we pour");
    EXPECT_EQ(inPalette("return document.querySelectorAll('#box .layer').length;").toInt(), 3);
}
