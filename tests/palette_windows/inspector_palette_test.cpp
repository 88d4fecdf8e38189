// The Inspector palette's web view offscreen: what the bridge takes, how the
// page draws hostile values (as text only), the breadcrumb messages and their
// checks, the filter, the page's confinement and the view's lifecycle.

#include "app/palettes/inspector_bridge.h"
#include "app/palettes/inspector_palette.h"
#include "app/palettes/palette_roots.h"
#include "support/async_helpers.h"
#include "support/page_script.h"
#include "support/test_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>

namespace {

QString compact(const QJsonObject &object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

// The selector appears twice, in the head and as the current crumb. The box leaves out some sides,
// such as pr, so that the page's default shows, and its numbers suit the rounding checks.
QJsonObject payloadFor(const QString &selector) {
    return QJsonObject{
        {"selector", selector},
        {"crumbs", QJsonArray{QJsonObject{{"label", "html"}, {"path", QJsonArray{0}}, {"current", false}},
                              QJsonObject{{"label", "body"}, {"path", QJsonArray{0, 1}}, {"current", false}},
                              QJsonObject{{"label", selector}, {"path", QJsonArray{0, 1, 2}}, {"current", true}}}},
        {"box", QJsonObject{{"w", "120.5px"}, {"h", "12.3456px"}, {"mt", "auto"}, {"pl", "0.1px"}, {"bt", "12.00px"},
                            {"mr", "0.125px"}, {"mb", "-2.5px"}}},
        {"computed", QJsonArray{QJsonArray{"color", "rgb(0, 0, 0)"}, QJsonArray{"width", "120.5px"}}},
    };
}

class InspectorPaletteTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // The bridge is one shared object. A payload kept from an earlier test would be drawn as
        // soon as the next page loads, so it is dropped along with the view pointer.
        TRVInspectorBridge &bridge = TRVInspectorBridge::shared();
        bridge.palette_web_view = nullptr;
        bridge.last_payload.reset();
        bridge.forward_select_by_path = [this](const QList<qint64> &path) { forwarded << path; };
    }
    void TearDown() override {
        // The panels go first, while the action still points to a living fixture. Then the action,
        // which captures this fixture, is removed, and work still queued runs without it.
        roots.clear();
        TRVInspectorBridge::shared().forward_select_by_path = nullptr;
        runPostedWork();
        IsolatedTest::TearDown();
    }

    // A palette's content as the palette manager makes it, not yet loaded.
    TRVInspectorPanelWebView *makePanel() {
        // makePaletteRoot hands back a raw pointer. The vector owns the root from here on and with
        // it the panel inside.
        roots.push_back(std::unique_ptr<QWidget>(makePaletteRoot("Inspector", nullptr)));
        auto *root = qobject_cast<TRVInspectorPaletteRoot *>(roots.back().get());
        // EXPECT, since ASSERT needs a function that returns void; the null check after it
        // replaces the early return.
        EXPECT_TRUE(root);
        if (!root) return nullptr;
        root->resize(320, 460);
        root->show();
        return root->panel();
    }
    // Waits until the panel's page has loaded and the bridge shows to it.
    void waitForLoad(TRVInspectorPanelWebView *panel) {
        ASSERT_TRUE(waitUntil([&] { return TRVInspectorBridge::shared().palette_web_view == panel->webView(); }, 30000));
    }
    TRVInspectorPanelWebView *loadedPanel() {
        TRVInspectorPanelWebView *panel = makePanel();
        // A timeout in waitForLoad fails the test but returns from that helper alone, so the panel
        // still comes back non-null.
        if (panel) waitForLoad(panel);
        return panel;
    }
    // Runs in the page of current, which must be set before. The script is a function body and
    // gives its value with return.
    QVariant page(const QString &script) { return evaluateInPage(current->webView()->page(), script); }
    QString headText() { return page("return document.getElementById('head').textContent;").toString(); }
    // Pushes and waits until the page shows the selector in its head.
    void pushAndWait(const QJsonObject &payload) {
        TRVInspectorBridge::shared().push(compact(payload));
        const QString expected = payload.value("selector").toString();
        // The page takes a push asynchronously, so the head is polled. A selector equal to the one
        // already shown would end the wait at once; a second push in a test needs a new one.
        ASSERT_TRUE(waitUntil([&] { return headText() == expected; }, 10000)) << expected.toStdString();
    }
    // Reads the rows present in the document: one that the filter turns away isn't there at all.
    QStringList computedNames() {
        return page("return Array.from(document.querySelectorAll('#computed .prop')).map(e => e.textContent);")
            .toStringList();
    }

    std::vector<std::unique_ptr<QWidget>> roots;
    // Not owned: it points into one of the roots and dangles once that root is reset, until a test
    // assigns it anew.
    TRVInspectorPanelWebView *current = nullptr;
    QList<QList<qint64>> forwarded;
};

} // namespace

TEST_F(InspectorPaletteTest, twoPushesBeforeTheLoad_onlyTheSecondShows) {
    current = makePanel();
    ASSERT_TRUE(current);
    EXPECT_EQ(roots.back()->width(), 320);
    EXPECT_EQ(roots.back()->minimumHeight(), 240);
    EXPECT_EQ(roots.back()->sizeHint(), QSize(320, 460));
    EXPECT_EQ(current->webView()->page()->backgroundColor(), QColor(0x1E, 0x1E, 0x1E)) << "no white flash";
    TRVInspectorBridge::shared().push(compact(payloadFor("p #first")));
    // The bridge holds one payload, not a queue. This push replaces the first, and the page gets
    // what is held when it has loaded.
    TRVInspectorBridge::shared().push(compact(payloadFor("p #second")));
    EXPECT_EQ(TRVInspectorBridge::shared().palette_web_view, nullptr) << "not before its page has loaded";
    waitForLoad(current);
    ASSERT_TRUE(waitUntil([&] { return headText() == "p #second"; }, 10000));
    EXPECT_EQ(page("return document.querySelectorAll('#crumbs .crumb').length;").toInt(), 3);
}

TEST_F(InspectorPaletteTest, hostileValuesAreShownAsTextAndRunNothing) {
    current = loadedPanel();
    ASSERT_TRUE(current);
    // Taken as markup, the image would fail to load and its handler would set __ran to 1. The next
    // two strings use 2 and 3, so a failure tells which one ran.
    const QString markup = "<img src=x onerror=\"window.__ran = 1\">";
    // Closes a quoted string and two brackets and comments out the rest, so it would run if pasted
    // unescaped into a script call.
    const QString breakout = "\"));window.__ran = 2;//";
    // U+2028 and U+2029 count as line ends in JavaScript source but are plain characters in JSON.
    // The backquote and ${...} would take effect in a template literal.
    const QString separators = QString("a") + QChar(0x2028) + "b" + QChar(0x2029) + "'`${window.__ran = 3}";
    QJsonObject payload = payloadFor(markup);
    payload["box"] = QJsonObject{{"w", markup}, {"h", breakout}, {"mt", separators}};
    payload["crumbs"] = QJsonArray{QJsonObject{{"label", breakout}, {"path", QJsonArray{0}}, {"current", true}}};
    payload["computed"] = QJsonArray{QJsonArray{markup, breakout}};
    pushAndWait(payload);
    EXPECT_EQ(page("return document.querySelector('#box .content').textContent;").toString(), markup + " × " + breakout);
    EXPECT_EQ(page("return document.querySelector('#box .v-mt').textContent;").toString(), separators);
    EXPECT_EQ(page("return document.querySelector('#crumbs .crumb').textContent;").toString(), breakout);
    EXPECT_EQ(page("return document.querySelector('#computed .prop').textContent;").toString(), markup);
    EXPECT_EQ(page("return document.querySelectorAll('img').length;").toInt(), 0);
    // A probe image of the same address fails; had the markup made an image, its error would have fired by then.
    page("const probe = new Image(); probe.onerror = () => { window.__probeFailed = 1; }; probe.src = 'x'; return 1;");
    ASSERT_TRUE(waitUntil([&] { return page("return String(window.__probeFailed);").toString() == "1"; }, 10000));
    // String() turns undefined into text that survives the way back through QVariant.
    EXPECT_EQ(page("return String(window.__ran);").toString(), "undefined");
}

TEST_F(InspectorPaletteTest, onlyAJSONObjectOfAtMost4MiBIsTaken) {
    current = loadedPanel();
    ASSERT_TRUE(current);
    pushAndWait(payloadFor("kept"));
    const QString kept = *TRVInspectorBridge::shared().last_payload;
    QString large = compact(QJsonObject{{"selector", QString(5 * 1024 * 1024, 'x')}});
    // The object around the value takes 15 characters and é one more, so with maxPayloadBytes - 16
    // times y the text has exactly maxPayloadBytes characters. In UTF-8 é takes two bytes, which
    // puts the payload one byte over.
    QString justOver = compact(QJsonObject{{"selector", "é" + QString(TRVInspectorBridge::maxPayloadBytes - 16, 'y')}});
    ASSERT_LE(justOver.size(), TRVInspectorBridge::maxPayloadBytes) << "over only in UTF-8";
    for (const QString &refused : {QString("[]"), QString("{"), QString("\"text\""), QString(), large, justOver}) {
        TRVInspectorBridge::shared().push(refused);
        // A refused push must leave the last good payload in place, since the next palette is
        // drawn from it.
        EXPECT_EQ(TRVInspectorBridge::shared().last_payload, kept) << refused.left(20).toStdString();
    }
    // Read after whatever reached the page before.
    EXPECT_EQ(headText(), "kept");
    // An object with nothing in it draws the defaults.
    TRVInspectorBridge::shared().push("{}");
    ASSERT_TRUE(waitUntil([&] { return headText() == "Select an element"; }, 10000));
    EXPECT_EQ(page("return document.querySelector('#box .content').textContent;").toString(), "0 × 0");
    EXPECT_EQ(page("return document.querySelectorAll('#crumbs .crumb, #computed .row').length;").toInt(), 0);
}

TEST_F(InspectorPaletteTest, aCrumbClickForwardsItsPath_andOnlySoundPathsPass) {
    current = loadedPanel();
    ASSERT_TRUE(current);
    pushAndWait(payloadFor("span"));
    page("document.querySelectorAll(\"#crumbs span\")[0].click(); return 1;");
    ASSERT_TRUE(waitUntil([&] { return !forwarded.isEmpty(); }, 10000));
    EXPECT_EQ(forwarded.first(), QList<qint64>{0});

    // Straight from the page's script; the last one marks the end.
    page("const post = (p) => window.webkit.messageHandlers.trvInspectorSelect.postMessage({path: p});"
         "post([1.9, true]); post(['1']); post([1e300]); post([-2.7]); post('0'); post([]); post([7]); return 1;");
    // Messages arrive in the order they were posted. Once [7] is in, the others have been dealt
    // with, and a refused one can't be mistaken for a late one.
    ASSERT_TRUE(waitUntil([&] { return !forwarded.isEmpty() && forwarded.last() == QList<qint64>{7}; }, 10000));
    // The click gave {0}. [1.9, true] becomes {1, 1} and [-2.7] becomes {-2}, cut towards zero,
    // and the empty path passes. ['1'], [1e300] and the bare '0' leave no trace.
    EXPECT_EQ(forwarded, (QList<QList<qint64>>{{0}, {1, 1}, {-2}, {}, {7}}));
}

TEST_F(InspectorPaletteTest, pathsOfMessagesAreCheckedWhole) {
    const auto body = [](const QJsonValue &path) { return QJsonValue(QJsonObject{{"path", path}}); };
    QJsonArray longest, tooLong;
    for (int i = 0; i < 256; ++i) longest.append(i);
    tooLong = longest;
    tooLong.append(1);
    // Numbers are cut towards zero and must fit 32 signed bits: 2147483647.9 passes as 2147483647,
    // 2147483648.0 doesn't. true and false count as 1 and 0. One unfit entry, such as a string,
    // null or a nested array, refuses the whole path instead of being skipped, and so does a 257th
    // entry.
    const struct {
        QJsonValue message;
        std::optional<QList<qint64>> path;
    } cases[] = {
        {body(QJsonArray{1.9, true, false, -0.5}), QList<qint64>{1, 1, 0, 0}},
        {body(QJsonArray{}), QList<qint64>{}},
        {body(QJsonArray{2147483647.9, -2147483648.0}), QList<qint64>{2147483647, -2147483648LL}},
        {body(QJsonArray{2147483648.0}), std::nullopt},
        {body(QJsonArray{1, "2"}), std::nullopt},
        {body(QJsonArray{QJsonValue()}), std::nullopt},
        {body(QJsonArray{QJsonArray{1}}), std::nullopt},
        {body(QJsonObject{{"0", 1}}), std::nullopt},
        {body(QJsonValue()), std::nullopt},
        {QJsonValue(QJsonArray{1}), std::nullopt},
        {body(tooLong), std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(TRVInspectorBridge::pathOfMessage(cases[i].message), cases[i].path) << "case " << i;
    const auto longestPath = TRVInspectorBridge::pathOfMessage(body(longest));
    ASSERT_TRUE(longestPath) << "256 entries pass";
    EXPECT_EQ(longestPath->size(), 256);
    EXPECT_EQ(longestPath->last(), 255);
    // No action installed: nothing happens.
    TRVInspectorBridge::shared().forward_select_by_path = nullptr;
    TRVInspectorBridge::shared().receiveSelect(body(QJsonArray{1}));
    EXPECT_TRUE(forwarded.isEmpty());
}

TEST_F(InspectorPaletteTest, theFilterStaysWithNewData_andBoxValuesAreRounded) {
    current = loadedPanel();
    ASSERT_TRUE(current);
    pushAndWait(payloadFor("first"));
    // Assigning value from a script fires no event, so input is dispatched by hand, as typing
    // would do.
    page("const f = document.getElementById('filter'); f.value = 'COLOR';"
         "f.dispatchEvent(new Event('input')); return 1;");
    EXPECT_EQ(computedNames(), QStringList{"color"});
    QJsonObject next = payloadFor("second");
    // The filter text is lowered to color. Two rows match by name, and font-family matches by its
    // value ColorSans, lowered as well. X-COLOR stays out because names are compared as they are
    // and its value is 1.
    next["computed"] = QJsonArray{QJsonArray{"color", "red"}, QJsonArray{"width", "1px"},
                                  QJsonArray{"font-family", "\"ColorSans\""}, QJsonArray{"X-COLOR", "1"},
                                  QJsonArray{"background-color", "blue"}};
    pushAndWait(next);
    EXPECT_EQ(computedNames(), (QStringList{"color", "font-family", "background-color"}))
        << "the value in any case, the name as it is";

    // The px is dropped and numbers are rounded to two places without trailing zeros: 12.00px
    // reads 12 and 0.125px reads 0.13. auto stays a word, and pr, absent from the payload, reads
    // 0.
    const struct {
        const char *side;
        const char *shown;
    } values[] = {{"mt", "auto"}, {"pl", "0.1"}, {"bt", "12"}, {"mr", "0.13"}, {"mb", "-2.5"}, {"pr", "0"}};
    for (const auto &v : values)
        EXPECT_EQ(page(QString("return document.querySelector('#box .v-%1').textContent;").arg(v.side)).toString(), v.shown)
            << v.side;
    EXPECT_EQ(page("return document.querySelector('#box .content').textContent;").toString(), "120.5 × 12.35");
}

TEST_F(InspectorPaletteTest, thePageStaysItselfAndReadsNoFiles) {
    current = loadedPanel();
    ASSERT_TRUE(current);
    pushAndWait(payloadFor("stays"));
    const QUrl before = current->webView()->url();
    auto *panelPage = qobject_cast<TRVInspectorPanelPage *>(current->webView()->page());
    ASSERT_TRUE(panelPage);
    // The spy must exist before the first attempt, or that refusal would go uncounted.
    QSignalSpy refused(panelPage, &TRVInspectorPanelPage::navigationRefused);
    page("location.href = 'file:///etc/hostname'; return 1;");
    page("location.href = 'https://example.com/'; return 1;");
    EXPECT_EQ(page("return String(window.open('https://example.com/'));").toString(), "null");
    // Both outcomes of the promise become text, so a refused fetch yields a value here instead of
    // a script error.
    const QString read = page("return fetch('file:///etc/hostname').then(() => 'read', () => 'refused');").toString();
    EXPECT_EQ(read, "refused");
    // A refusal may be signalled after the script has returned, hence the wait. The first two must
    // be the navigations, in their order.
    ASSERT_TRUE(waitUntil([&] { return refused.size() >= 2; }, 10000)) << refused.size();
    EXPECT_EQ(refused.at(0).at(0).toUrl(), QUrl("file:///etc/hostname"));
    EXPECT_EQ(refused.at(1).at(0).toUrl(), QUrl("https://example.com/"));
    EXPECT_EQ(current->webView()->url(), before);
    EXPECT_EQ(headText(), "stays");
}

TEST_F(InspectorPaletteTest, aNewerPaletteViewIsNotForgottenWhenAnOlderGoes) {
    TRVInspectorPanelWebView *older = loadedPanel();
    ASSERT_TRUE(older);
    current = loadedPanel();
    ASSERT_TRUE(current);
    // reset() empties the slot without removing it, so roots.back() is still the newer root.
    roots.front().reset(); // the older one goes after the newer one loaded
    EXPECT_EQ(TRVInspectorBridge::shared().palette_web_view, current->webView());
    TRVInspectorBridge::shared().push(compact(payloadFor("later")));
    ASSERT_TRUE(waitUntil([&] { return headText() == "later"; }, 10000));
    // Now the view the bridge points to goes, and its pointer has to be cleared with it.
    roots.back().reset();
    EXPECT_EQ(TRVInspectorBridge::shared().palette_web_view, nullptr);
    // Still kept for the next palette.
    current = loadedPanel();
    ASSERT_TRUE(current);
    // Nothing was pushed since the new panel was made: the text comes from the kept payload, which
    // outlives the views.
    ASSERT_TRUE(waitUntil([&] { return headText() == "later"; }, 10000));
}
