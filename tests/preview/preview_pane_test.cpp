/*
 * Shows a real preview pane offscreen on a small site folder and checks its page, its toolbar and
 * what it hands to the default browser. A test builds inputs with pageInputs(), creates the pane
 * with show(), then changes it through setInputs(), clicks or commands sent to a WindowLayout the
 * pane follows. Loads end later, on the event loop, so a QSignalSpy is made before the step that
 * starts a load and waited on after it. HeldTypingTimer stands in for the pane's load timer where
 * the typing delay matters, and BrowserSpy takes the http and https addresses that would otherwise
 * leave the test.
 */
#include "app/workspace/content_view.h"
#include "app/common/chrome_button.h"
#include "app/preview/local_resource_scheme_handler.h"
#include "app/preview/preview_pane_view.h"
#include "workspace/window_layout.h"
#include "support/async_helpers.h"
#include "support/page_script.h"
#include "support/test_environment.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QGraphicsOpacityEffect>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QThread>
#include <QToolButton>
#include <QWebEngineHistory>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <memory>
#include <utility>

#include <signal.h>

namespace {

// WriteOnly empties an existing file, so writing a path again replaces its content. The file
// closes when it leaves scope, so the bytes can be read by other processes once this returns.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Receives the addresses handed to the default browser.
class BrowserSpy : public QObject {
    Q_OBJECT
public:
    // In order of arrival, so tests can tell by the size and the last entry which click opened
    // what.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by the name given to setUrlHandler, so it must stay a slot named
    // open that takes one QUrl.
    void open(const QUrl &url) { opened << url; }
};

// The preview's load timer with the typing delay in the test's hands: a load
// asked for at once runs on the next turn, one after the typing delay when
// the test fires it. A new start replaces what waits, as the real one does.
class HeldTypingTimer : public PreviewLoadTimer {
public:
    void start(int delayMs, std::function<void()> fire) override {
        // Raising the generation makes a load already queued by an earlier start do nothing. After
        // start(0) the queued load remembers 1; a start with a delay makes the counter 2, and the
        // queued load finds 2 instead of 1 and returns.
        const quint64 generation = ++*m_generation;
        held = nullptr;
        if (delayMs > 0) {
            held = std::move(fire);
            heldDelay = delayMs;
            ++heldStarts;
            return;
        }
        // Captures the shared counter and not this, so the comparison stays valid if the timer is
        // destroyed before the event loop gets here.
        QTimer::singleShot(0, qApp, [current = m_generation, generation, fire = std::move(fire)] {
            if (*current == generation) fire();
        });
    }
    void cancel() override {
        // Both kinds of waiting load are dropped: the new number disarms one already queued, and
        // clearing held removes one that waits for the test.
        ++*m_generation;
        held = nullptr;
    }
    // Runs the load that waits for the typing to pause.
    bool fire() {
        // False tells the test that no typed load was waiting, which differs from one that ran.
        if (!held) return false;
        ++*m_generation;
        // held is emptied before the call, so a start() made from inside the load keeps its new
        // entry instead of having it cleared afterwards.
        std::exchange(held, nullptr)();
        return true;
    }
    std::function<void()> held;
    // The delay of the latest held start; it keeps its value after the load has fired or been
    // cancelled.
    int heldDelay = 0;
    // Counts every start with a delay, including those replaced before they ran.
    int heldStarts = 0;

private:
    // Shared with the queued lambdas, which may outlive this object.
    std::shared_ptr<quint64> m_generation = std::make_shared<quint64>(0);
};

// A pane on a fixture project, shown offscreen.
class PreviewPaneTest : public IsolatedTest {
protected:
    // Makes only the files and the browser handlers; the pane comes later from show(), since each
    // test starts with other inputs. No index.html is written, so a page at that address can come
    // only from the inputs' html.
    void SetUp() override {
        IsolatedTest::SetUp();
        site = QDir(root()).canonicalPath() + "/site";
        writeFile(site + "/css/site.css", "p { color: rgb(1, 2, 3); }\n");
        writeFile(site + "/other.html", "<!doctype html><p id=other>other page</p>");
        // These handlers belong to the whole process, so TearDown has to take them out again
        // before the spy is destroyed.
        QDesktopServices::setUrlHandler("https", &browser, "open");
        QDesktopServices::setUrlHandler("http", &browser, "open");
    }
    void TearDown() override {
        // The pane goes while the handlers are still set, so nothing it opens on its way out
        // reaches a real browser.
        pane.reset();
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
        IsolatedTest::TearDown();
    }

    // documentPath is relative to the site and also becomes the path of the page's address, so
    // "index.html" shows up as /index.html. Tests change single fields of the result for other
    // cases.
    PreviewPaneView::Inputs pageInputs(const QString &html, const QString &documentPath = "index.html") {
        PreviewPaneView::Inputs inputs;
        inputs.html = html;
        inputs.title = documentPath + " · local";
        inputs.localContext = TRVLocalPreviewContext{QUrl::fromLocalFile(site), documentPath};
        inputs.isHTMLDocument = true;
        return inputs;
    }

    // Makes the pane and waits for its first page; with `holdTyping`, the
    // loads of typed text wait for typing->fire().
    void show(PreviewPaneView::Inputs inputs, bool holdTyping = false) {
        // Without holdTyping no timer is passed and the pane uses its own. The raw pointer is
        // taken before the move because the pane owns the timer from then on.
        auto timer = holdTyping ? std::make_unique<HeldTypingTimer>() : nullptr;
        typing = timer.get();
        pane = timer ? std::make_unique<PreviewPaneView>(std::move(inputs), nullptr, std::move(timer))
                     : std::make_unique<PreviewPaneView>(std::move(inputs));
        pane->resize(800, 600);
        // No event loop has run since the pane was built, so the first loadFinished still lies
        // ahead when the spy connects.
        QSignalSpy finished(pane->webView()->page(), &QWebEnginePage::loadFinished);
        pane->show();
        ASSERT_TRUE(finished.wait(30000));
    }

    // Sets the inputs and waits for the page they load.
    bool setAndWait(PreviewPaneView::Inputs inputs) {
        // Tells only that a load ended in time, not that it succeeded; callers check the page's
        // content for that. Inputs that start no load would use up the whole wait.
        QSignalSpy finished(pane->webView()->page(), &QWebEnginePage::loadFinished);
        pane->setInputs(std::move(inputs));
        return finished.wait(30000);
    }

    // Runs a script in the page and returns its value; a promise is awaited.
    QVariant evaluate(const QString &script) { return evaluateInPage(pane->webView()->page(), script); }

    // Clicks the element with the id as a user would.
    void click(const QString &id) {
        // The point lies 3 pixels inside the element's top left corner. The rectangle is measured
        // from the viewport, so it fits the widget's coordinates as long as the page isn't zoomed.
        const QVariantList rect =
            evaluate("const r = document.getElementById('" + id + "').getBoundingClientRect(); return [r.x + 3, r.y + 3];")
                .toList();
        ASSERT_EQ(rect.size(), 2);
        // The web view passes its input to an inner widget, which it names as its focus proxy; a
        // click sent to the view itself would not reach the page.
        QWidget *target = pane->webView()->focusProxy();
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(rect[0].toInt(), rect[1].toInt()));
    }

    QString site;
    BrowserSpy browser;
    std::unique_ptr<PreviewPaneView> pane;
    // Owned by the pane and gone with it; null unless show() was asked to hold typing.
    HeldTypingTimer *typing = nullptr;
};

TEST_F(PreviewPaneTest, TheTextAsTypedShowsWithTheProjectsAssetsOnceTypingPauses) {
    const QString head = "<!doctype html><link rel=stylesheet href=\"css/site.css\"><p id=p>";
    // The first page must be asked for without a delay: a load with one would be held, and show()
    // would time out.
    show(pageInputs(head + "first</p>"), true);
    EXPECT_EQ(evaluate("return document.getElementById('p').textContent;").toString(), "first");
    EXPECT_EQ(evaluate("return getComputedStyle(document.getElementById('p')).color;").toString(), "rgb(1, 2, 3)");

    QSignalSpy finished(pane->webView()->page(), &QWebEnginePage::loadFinished);
    // All ten texts arrive without the event loop running between them. Each replaces the one
    // before, so only "typed 9" is left to load.
    for (int i = 0; i < 10; ++i) pane->setInputs(pageInputs(head + QStringLiteral("typed %1 \u00e9</p>").arg(i)));
    // Gives queued work its turn, so a load wrongly asked for at once would have had its chance to
    // start.
    ASSERT_TRUE(runPostedWork());
    EXPECT_TRUE(finished.isEmpty()) << "nothing loads while the typing goes on";
    EXPECT_EQ(typing->heldStarts, 10) << "each keystroke starts the wait again";
    EXPECT_EQ(typing->heldDelay, PreviewLoadScheduler::typingDelayMs);
    ASSERT_TRUE(typing->fire()) << "the typing pauses";
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(evaluate("return document.getElementById('p').textContent;").toString(), "typed 9 \u00e9");
    // Another round of queued work, so that a second load set off by the first would show in held
    // below.
    ASSERT_TRUE(runPostedWork());
    EXPECT_FALSE(typing->held);
    EXPECT_EQ(finished.size(), 1) << "one load for the burst";
    EXPECT_FALSE(pane->webView()->history()->canGoBack()) << "the page loaded again replaces its history entry";
}

TEST_F(PreviewPaneTest, AReloadKeepsTheScrollPosition) {
    // At 5000 pixels the body is far taller than the 600 pixel pane, so a scroll to 1500 is within
    // reach and isn't cut short.
    show(pageInputs("<!doctype html><body style=\"height: 5000px\"><p id=p>tall</p></body>"));
    evaluate("window.scrollTo(0, 1500); return window.scrollY;");
    QSignalSpy finished(pane->webView()->page(), &QWebEnginePage::loadFinished);
    pane->reload();
    ASSERT_TRUE(finished.wait(30000));
    // The position may be put back only after loadFinished, so it is polled and not read once.
    EXPECT_TRUE(waitUntil([&] { return evaluate("return window.scrollY;").toInt() == 1500; }, 5000))
        << evaluate("return window.scrollY;").toInt();
    // Counts the reloads asked for; the first page doesn't count.
    EXPECT_EQ(pane->reloadToken(), 1);
}

TEST_F(PreviewPaneTest, WebLinksGoToTheBrowserAndProjectLinksNavigateInside) {
    show(pageInputs("<!doctype html><p><a id=web href=\"https://example.com/page\">web</a></p>"
                    "<p><a id=blank target=_blank href=\"https://example.com/blank\">blank</a></p>"
                    "<p><a id=inside href=\"other.html\">inside</a></p>"));
    EXPECT_FALSE(pane->canGoBack());
    EXPECT_FALSE(pane->backButton()->isEnabled());

    click("web");
    ASSERT_TRUE(waitUntil([&] { return browser.opened.size() == 1; }, 10000));
    EXPECT_EQ(browser.opened.first(), QUrl("https://example.com/page"));
    click("blank");
    ASSERT_TRUE(waitUntil([&] { return browser.opened.size() == 2; }, 10000));
    EXPECT_EQ(browser.opened.last(), QUrl("https://example.com/blank"));
    EXPECT_EQ(pane->webView()->url().path(), "/index.html") << "the preview stays on its page";

    // alert and confirm would normally hold the script until someone answers. evaluate() returning
    // at all shows that the pane doesn't leave them open.
    evaluate("window.open('https://example.com/popup'); alert('x'); return confirm('y');");
    // A link's window opened afterwards comes after anything the script's would have opened.
    click("blank");
    ASSERT_TRUE(waitUntil([&] { return browser.opened.size() >= 3; }, 10000));
    // The three are web, blank and blank again; the script's popup would have made four.
    EXPECT_EQ(browser.opened.size(), 3) << "a script's window opens nothing";
    EXPECT_EQ(browser.opened.last(), QUrl("https://example.com/blank"));

    // A back request while there is nothing to go back to is used up, not kept for later.
    pane->goBack();
    QSignalSpy finished(pane->webView()->page(), &QWebEnginePage::loadFinished);
    click("inside");
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(evaluate("return document.getElementById('other').textContent;").toString(), "other page");
    // The history state may follow a little after the load has finished, so it is waited for.
    ASSERT_TRUE(waitUntil([&] { return pane->canGoBack(); }, 5000));
    EXPECT_TRUE(pane->backButton()->isEnabled());
    QSignalSpy started(pane->webView()->page(), &QWebEnginePage::loadStarted);
    // The same inputs again make the pane update without a change. They still describe index.html,
    // yet the page must stay on other.html, where the link led.
    pane->setInputs(pane->inputs());
    // A going back would have started by the time the page answers.
    ASSERT_TRUE(runPostedWork());
    evaluate("return 1;");
    EXPECT_TRUE(started.isEmpty()) << "the earlier back request stays used up";
    EXPECT_EQ(pane->webView()->url().path(), "/other.html");

    QSignalSpy back(pane->webView()->page(), &QWebEnginePage::loadFinished);
    pane->goBack();
    ASSERT_TRUE(back.wait(30000));
    EXPECT_EQ(pane->webView()->url().path(), "/index.html");
    // Going back leaves other.html ahead in the history, so forward becomes possible.
    ASSERT_TRUE(waitUntil([&] { return pane->canGoForward(); }, 5000));
}

TEST_F(PreviewPaneTest, AnEmptyDocumentShowsTheFixedPageWithItsCharset) {
    // Text of nothing but white space counts as empty.
    show(pageInputs("  \n\t "));
    EXPECT_EQ(evaluate("return document.characterSet;").toString(), "UTF-8");
    EXPECT_EQ(evaluate("return document.body.innerHTML;").toString(), "");
}

TEST_F(PreviewPaneTest, LargePagesRenderCompletelyWithAndWithoutALocalContext) {
    QString html = "<!doctype html><meta charset=utf-8><body>";
    // Each filler paragraph is 208 characters, so passing 3 MB takes about 15,000 of them. That is
    // beyond the 2 MB limit of QWebEnginePage::setHtml, so a page handed over that way would not
    // show.
    const QString filler = QString("<p>") + QString(200, QChar('x')) + QString("</p>\n");
    while (html.size() < 3 * 1024 * 1024) html += filler;
    // The marker comes last, so reading it proves that nothing was cut off. The emoji needs two
    // UTF-16 units and four UTF-8 bytes, which would expose text split or converted badly on the
    // way.
    html += "<h1 id=last>last \u00e9 \U0001F600</h1></body>";
    show(pageInputs(html));
    EXPECT_EQ(evaluate("return document.getElementById('last').textContent;").toString(), "last \u00e9 \U0001F600");

    // Both pages contain the "last" heading, so the added paragraph is what tells the second page
    // from the first.
    PreviewPaneView::Inputs noContext = pageInputs(html + "<p id=more>more</p>");
    // With no local context there is no project folder to serve from, and only the base address
    // remains.
    noContext.localContext.reset();
    noContext.baseURL = QUrl("https://example.com/");
    ASSERT_TRUE(setAndWait(noContext));
    EXPECT_EQ(evaluate("return document.getElementById('last').textContent;").toString(), "last \u00e9 \U0001F600");
    EXPECT_EQ(evaluate("return document.getElementById('more').textContent;").toString(), "more");
}

TEST_F(PreviewPaneTest, AMarkdownFileRendersWithItsCharactersIntact) {
    ASSERT_TRUE(ContentView::markdownResources().has_value()) << "the Markdown resources are built in";
    // Mixes accents, an emoji, a bare ampersand and inline HTML, each of which could be damaged
    // when the text is carried into the page. The loop measures UTF-8 bytes, since the accented
    // letters take two each, and stops past 1.5 MB.
    QString markdown = "# Title\n\nCaf\u00e9 cr\u00e8me \U0001F600 & <b>bold</b>\n\n";
    while (markdown.toUtf8().size() < 1536 * 1024) markdown += "Some *text* with accents \u00e0\u00e9\u00ee\u00f5\u00fc.\n\n";
    markdown += "## Last \u00e9t\u00e9 \U0001F389\n";
    OpenFile file;
    file.name = "README.md";
    file.text = markdown;
    PreviewPaneView::Inputs inputs = pageInputs(ContentView::previewHTML(file, ContentView::markdownResources()), "README.md");
    // The flag describes the file being edited and not the text handed to the pane, which is HTML
    // here as well.
    inputs.isHTMLDocument = false;
    show(inputs);
    EXPECT_EQ(evaluate("return document.querySelector('#trv-md h1').textContent;").toString(), "Title");
    // Reads the last second-level heading, which stands at the very end of the text, so the whole
    // document must have been rendered.
    EXPECT_EQ(evaluate("const h = document.querySelectorAll('#trv-md h2'); return h[h.length - 1].textContent;").toString(),
              "Last \u00e9t\u00e9 \U0001F389");
    // textContent leaves tags out, so "& bold" without any markup shows that the ampersand was
    // kept and the b element was parsed as HTML.
    EXPECT_TRUE(evaluate("return document.querySelector('#trv-md p').textContent;").toString().contains(
        "Caf\u00e9 cr\u00e8me \U0001F600 & bold"));
}

TEST_F(PreviewPaneTest, ACSSFileChangedOnDiskAppliesAfterAReload) {
    show(pageInputs("<!doctype html><link rel=stylesheet href=\"css/site.css\"><p id=p>x</p>"));
    EXPECT_EQ(evaluate("return getComputedStyle(document.getElementById('p')).color;").toString(), "rgb(1, 2, 3)");
    // The page's text and the style sheet's address both stay as they were, so a cached copy would
    // keep the old colour. Only a reload that fetches the file again can show the new one.
    writeFile(site + "/css/site.css", "p { color: rgb(4, 5, 6); }\n");
    QSignalSpy finished(pane->webView()->page(), &QWebEnginePage::loadFinished);
    pane->reload();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(evaluate("return getComputedStyle(document.getElementById('p')).color;").toString(), "rgb(4, 5, 6)");
}

TEST_F(PreviewPaneTest, APHPPageLoadsFromItsServerAndAServerThatNeverAnswersIsStopped) {
    writeFile(site + "/page.php", "<?php echo 'from ', 'php ', 6 * 7;");
    // Listens for a moment to have the system pick a free port, then closes so that PHP can bind
    // the same number.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess php;
    php.setProgram("php");
    php.setArguments({"-S", QString("127.0.0.1:%1").arg(port), "-t", site});
    php.start();
    ASSERT_TRUE(php.waitForStarted(5000)) << "php-cli is needed";
    // Set up right after the start, so the server is stopped even when a later ASSERT leaves the
    // test early. Waiting for the end keeps QProcess from being destroyed while its process still
    // runs.
    const auto stopPHP = qScopeGuard([&] {
        php.kill();
        php.waitForFinished(5000);
    });
    // waitForStarted only says that the process exists. Trying to connect until it works shows
    // that the server is listening.
    ASSERT_TRUE(waitUntil([&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(100);
    }, 10000));

    PreviewPaneView::Inputs inputs = pageInputs("<!doctype html><p id=p>html page</p>");
    show(inputs);
    // While phpURL is set, the pane shows that address and not the html. The page computes 6 * 7,
    // so "42" appears only if PHP ran the file; its plain source would fail the check.
    inputs.phpURL = QUrl(QString("http://127.0.0.1:%1/page.php?trvpreview=1").arg(port));
    ASSERT_TRUE(setAndWait(inputs));
    EXPECT_EQ(evaluate("return document.body.textContent;").toString(), "from php 42");
    inputs.phpURL.reset();
    ASSERT_TRUE(setAndWait(inputs));
    EXPECT_EQ(evaluate("return document.body.textContent;").toString(), "html page");

    // A server that takes the connection and never answers.
    QTcpServer silent;
    // Connections are accepted by the system and stay in the queue, as nothing here takes them out
    // or writes an answer.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const int timeout = WebPreview::Coordinator::phpLoadTimeoutMs;
    // The limit is static and so shared by every pane in the process; the guard puts it back even
    // if an ASSERT fails in between.
    const auto restore = qScopeGuard([timeout] { WebPreview::Coordinator::phpLoadTimeoutMs = timeout; });
    WebPreview::Coordinator::phpLoadTimeoutMs = 500;
    QSignalSpy finished(pane->webView()->page(), &QWebEnginePage::loadFinished);
    inputs.phpURL = QUrl(QString("http://127.0.0.1:%1/page.php?trvpreview=2").arg(silent.serverPort()));
    pane->setInputs(inputs);
    // The limit is 500 ms and the wait 20 seconds, so only a load that is never stopped runs into
    // the wait.
    ASSERT_TRUE(finished.wait(20000)) << "the load is stopped";
    EXPECT_FALSE(finished.first().first().toBool());
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }, 1000)) << "the request reached the server";
    EXPECT_EQ(evaluate("return document.body.textContent;").toString(), "html page") << "the page shown before stays";
    // Addresses with http go to this spy when opened outside, so an empty list shows that neither
    // the PHP page nor the stopped load was passed on as a web link.
    EXPECT_TRUE(browser.opened.isEmpty());
}

TEST_F(PreviewPaneTest, NotificationsSetTheModesOnlyForHTMLDocuments) {
    using C = TRVPreviewCommand;
    struct Row {
        const char *name;
        C command;
        bool html;
        bool inspecting;
        bool editing;
    };
    // The same three commands run twice: for an HTML document each switches on its own mode alone,
    // and for any other document each leaves both modes off.
    const Row rows[] = {
        {"toggleInspect", C::toggleInspect, true, true, false},
        {"toggleEditText", C::toggleEditText, true, false, true},
        {"startInspecting", C::startInspecting, true, true, false},
        {"toggleInspect", C::toggleInspect, false, false, false},
        {"toggleEditText", C::toggleEditText, false, false, false},
        {"startInspecting", C::startInspecting, false, false, false},
    };
    show(pageInputs("<p>x</p>"));
    WindowLayout layout;
    // From here on, commands requested on this layout reach the pane.
    pane->follow(layout);
    for (const Row &row : rows) {
        PreviewPaneView::Inputs inputs = pageInputs("<p>x</p>");
        inputs.isHTMLDocument = row.html;
        pane->setInputs(inputs);
        // Start from both modes off.
        if (pane->isInspecting()) pane->toggleInspecting();
        if (pane->isEditingText()) pane->toggleEditing();
        // The checks follow with no event loop in between, so the pane has to act on the command
        // before this call returns.
        layout.requestPreviewCommand(row.command);
        EXPECT_EQ(pane->isInspecting(), row.inspecting) << row.name << " html " << row.html;
        EXPECT_EQ(pane->isEditingText(), row.editing) << row.name << " html " << row.html;
    }

    // The last row left a document that isn't HTML, for which the commands do nothing, so an HTML
    // one comes first.
    pane->setInputs(pageInputs("<p>x</p>"));
    layout.requestPreviewCommand(C::startInspecting);
    layout.requestPreviewCommand(C::startInspecting);
    EXPECT_TRUE(pane->isInspecting()) << "opening the palette never toggles inspect off";
    layout.requestPreviewCommand(C::toggleEditText);
    EXPECT_TRUE(pane->isEditingText());
    // Both modes could be on at this point; only the flag decides that they end, as the text
    // itself isn't examined here.
    PreviewPaneView::Inputs text = pageInputs("plain");
    text.isHTMLDocument = false;
    pane->setInputs(text);
    EXPECT_FALSE(pane->isInspecting()) << "a document that isn't HTML turns both modes off";
    EXPECT_FALSE(pane->isEditingText());
    EXPECT_FALSE(pane->editTextButton()->isEnabled());
    EXPECT_EQ(pane->inspectButton()->toolTip(), "Available for HTML pages only");
    EXPECT_EQ(pane->editTextButton()->toolTip(), "Available for HTML pages only");
}

// Whether the button as drawn shows the mode-on green anywhere.
bool drawsGreen(QWidget *button) {
    // Paints the button into an image, so this judges what a user would see and not a state flag.
    const QImage image = button->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Green has to lead red by more than 40 and blue by more than 30. A pixel of 60, 160,
            // 90 passes, since 160 is above both 100 and 120; a grey of 200, 200, 200 fails, so
            // light and dark greys never count.
            if (c.green() > c.red() + 40 && c.green() > c.blue() + 30) return true;
        }
    return false;
}

TEST_F(PreviewPaneTest, EachModeButtonLightsItselfWhenClicked) {
    show(pageInputs("<p>x</p>"));
    pane->resize(900, 400);
    pane->show();
    // Waits until the window is on show, so that the clicks and the drawn images below come from a
    // laid-out toolbar.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    struct Row {
        const char *name;
        TRVChromeButton *clicked;
        bool editing;
        bool inspecting;
    };
    // The rows are steps of one sequence, and each starts from the state the one before left: Edit
    // Text on, both on, only Inspect on, both off. Changing their order changes the expected
    // values.
    const Row rows[] = {
        {"Edit Text on", pane->editTextButton(), true, false},
        {"Inspect on", pane->inspectButton(), true, true},
        {"Edit Text off", pane->editTextButton(), false, true},
        {"Inspect off", pane->inspectButton(), false, false},
    };
    for (const Row &row : rows) {
        QTest::mouseClick(row.clicked, Qt::LeftButton, {}, row.clicked->rect().center());
        EXPECT_EQ(pane->isEditingText(), row.editing) << row.name;
        EXPECT_EQ(pane->isInspecting(), row.inspecting) << row.name;
        // Both buttons are checked after every click, so a click that lights the other button
        // fails as well.
        EXPECT_EQ(drawsGreen(pane->editTextButton()), row.editing) << row.name;
        EXPECT_EQ(drawsGreen(pane->inspectButton()), row.inspecting) << row.name;
    }
}

// Whether the widget is drawn faded: through an opacity effect that is on.
bool drawnDimmed(QWidget *widget) {
    // A widget without an effect gives null and counts as not faded, and so does one whose effect
    // is switched off but still attached.
    const auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    return effect && effect->isEnabled() && effect->opacity() < 1.0;
}

TEST_F(PreviewPaneTest, TheModeButtonsAreFadedOnlyForDocumentsThatAreNotHTMLAndNoEffectIsLeftOn) {
    show(pageInputs("<p>x</p>"));
    // The kinds alternate, so the third row comes after the buttons were faded and would catch an
    // effect that stays on, and the fourth checks that the fading returns.
    const struct {
        const char *name;
        bool html;
    } rows[] = {{"html", true}, {"plain text", false}, {"html again", true}, {"plain text again", false}};
    for (const auto &row : rows) {
        PreviewPaneView::Inputs inputs = pageInputs("<p>x</p>");
        inputs.isHTMLDocument = row.html;
        pane->setInputs(inputs);
        EXPECT_EQ(drawnDimmed(pane->editTextButton()), !row.html) << row.name;
        EXPECT_EQ(drawnDimmed(pane->inspectButton()), !row.html) << row.name;
        // An effect that is on draws its widget through an off-screen copy at every paint.
        if (!row.html) continue;
        for (QWidget *button : {static_cast<QWidget *>(pane->editTextButton()), static_cast<QWidget *>(pane->inspectButton())}) {
            EXPECT_TRUE(!button->graphicsEffect() || !button->graphicsEffect()->isEnabled()) << row.name;
        }
    }
    // Nothing to go back or forward to: both arrows are faded.
    EXPECT_TRUE(drawnDimmed(pane->backButton()));
    EXPECT_TRUE(drawnDimmed(pane->forwardButton()));
}

TEST_F(PreviewPaneTest, ARefreshReloadsThePaneOfItsWindowOnly) {
    show(pageInputs("<p>x</p>"));
    // This pane is never shown and its page isn't waited for; the test needs only its reload
    // count, which changes when the command is given.
    PreviewPaneView second(pageInputs("<p>y</p>"));
    WindowLayout window, otherWindow;
    pane->follow(window);
    second.follow(otherWindow);
    int reloads = 0;
    PreviewPaneView::Inputs withReload = pageInputs("<p>x</p>");
    // The pane calls this when it is asked to reload, so the owner of the inputs hears of a
    // refresh from the toolbar or the window.
    withReload.onReload = [&] { ++reloads; };
    pane->setInputs(withReload);
    window.requestPreviewCommand(TRVPreviewCommand::refresh);
    EXPECT_EQ(pane->reloadToken(), 1);
    EXPECT_EQ(second.reloadToken(), 0) << "another window's live view";
    EXPECT_EQ(reloads, 1);
    otherWindow.requestPreviewCommand(TRVPreviewCommand::refresh);
    EXPECT_EQ(pane->reloadToken(), 1);
    EXPECT_EQ(second.reloadToken(), 1);
}

TEST_F(PreviewPaneTest, ToolbarShowsAddressSyncAndBadge) {
    PreviewPaneView::Inputs inputs = pageInputs("<p>x</p>");
    inputs.title = "index.html · local";
    show(inputs);
    EXPECT_EQ(pane->addressLabel()->text(), "index.html · local");
    EXPECT_TRUE(pane->syncLabel()->isHidden());
    EXPECT_TRUE(pane->phpBadgeButton()->isHidden());

    // With 300 extra letters the address can't fit into a pane 800 pixels wide, so the label has
    // to shorten it.
    inputs.baseURL = QUrl("https://www.example.com/" + QString(300, QChar('a')) + "/");
    inputs.isSynced = true;
    inputs.phpBadge.mode = TRVPHPPreviewBadge::Mode::source;
    pane->setInputs(inputs);
    const QString full = inputs.baseURL->toString() + " · index.html · local";
    // addressText() and the tool tip keep the whole address; only the label's own text is cut.
    EXPECT_EQ(pane->addressText(), full);
    EXPECT_EQ(pane->addressLabel()->toolTip(), full);
    // U+2026 is the ellipsis. The next two checks need both ends to survive, which rules out
    // cutting at the start or the end.
    EXPECT_TRUE(pane->addressLabel()->text().contains(QChar(0x2026))) << "elided in the middle";
    EXPECT_TRUE(pane->addressLabel()->text().startsWith("https://www.example.com/"));
    EXPECT_TRUE(pane->addressLabel()->text().endsWith("local"));
    EXPECT_FALSE(pane->syncLabel()->isHidden());
    EXPECT_EQ(pane->syncLabel()->text(), "● SYNC");
    EXPECT_FALSE(pane->phpBadgeButton()->isHidden());
    EXPECT_EQ(pane->phpBadgeButton()->toolTip(), "PHP server preview");
    // A hint takes the place of the badge's general tool tip.
    inputs.phpBadge.hint = "Serving from the server";
    pane->setInputs(inputs);
    EXPECT_EQ(pane->phpBadgeButton()->toolTip(), "Serving from the server");
}

TEST_F(PreviewPaneTest, TheContextMenuLosesNavigationDownloadAndOpenItemsAndEdgeSeparators) {
    show(pageInputs("<p>x</p>"));
    QWebEnginePage *page = pane->webView()->page();
    // Built from the page's own actions, since the trimming has to tell them apart by identity.
    // Without the unwanted entries the order is separator, Copy, separator, Inspect, separator;
    // the outer two separators go too, which leaves three entries.
    QMenu menu;
    menu.addAction(page->action(QWebEnginePage::Back));
    menu.addSeparator();
    menu.addAction(page->action(QWebEnginePage::Copy));
    menu.addAction(page->action(QWebEnginePage::OpenLinkInNewWindow));
    menu.addSeparator();
    menu.addAction(page->action(QWebEnginePage::InspectElement));
    menu.addAction(page->action(QWebEnginePage::DownloadImageToDisk));
    menu.addSeparator();
    menu.addAction(page->action(QWebEnginePage::ViewSource));
    menu.addAction(page->action(QWebEnginePage::Reload));
    PreviewWebView::trimContextMenu(&menu, page);
    const QList<QAction *> actions = menu.actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0], page->action(QWebEnginePage::Copy));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2], page->action(QWebEnginePage::InspectElement));
}

TEST_F(PreviewPaneTest, TheLiveDOMIsReadAndAStoppedRendererHoldsNothingPastTheLimit) {
    // The pane hands these operations out through the register callbacks, and the test keeps them.
    // They can therefore be called after the pane is gone, which the end of the test does.
    std::function<QCoro::Task<>()> flush;
    std::function<QCoro::Task<std::optional<QString>>()> liveDOM;
    PreviewPaneView::Inputs inputs = pageInputs("<!DOCTYPE html SYSTEM \"about:legacy-compat\"><p id=p>live</p>");
    inputs.registerEditFlush = [&](std::function<QCoro::Task<>()> op) { flush = std::move(op); };
    inputs.registerLiveDOM = [&](std::function<QCoro::Task<std::optional<QString>>()> op) { liveDOM = std::move(op); };
    show(inputs);
    ASSERT_TRUE(flush);
    ASSERT_TRUE(liveDOM);
    // Changes the page only, not the inputs, so the text read back must come from the live
    // document.
    evaluate("document.getElementById('p').textContent = 'changed in page'; return 1;");
    const std::optional<QString> dom = runTask(liveDOM());
    ASSERT_TRUE(dom.has_value());
    // The doctype is not part of the html element's own markup, so it has to be written out
    // separately, with its system identifier.
    EXPECT_TRUE(dom->startsWith("<!DOCTYPE html SYSTEM \"about:legacy-compat\">\n<html>")) << dom->toStdString();
    EXPECT_TRUE(dom->contains("<p id=\"p\">changed in page</p>")) << dom->toStdString();

    pane->toggleEditing();
    const qint64 pid = pane->webView()->page()->renderProcessPid();
    // kill() with 0 would signal the test's own process group, so a missing renderer must end the
    // test here.
    ASSERT_GT(pid, 0);
    // SIGSTOP freezes the renderer without ending it: the page still exists but can't answer, so
    // only a time limit lets the two calls below return.
    ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
    QElapsedTimer clock;
    clock.start();
    runTask(flush());
    const std::optional<QString> hung = runTask(liveDOM());
    const qint64 elapsed = clock.elapsed();
    ::kill(pid_t(pid), SIGCONT);
    // The renderer has been resumed by now, before any check, so a failing one doesn't leave it
    // frozen.
    EXPECT_FALSE(hung.has_value());
    // Each waits for its limit, not for the stopped page (with room for a busy machine).
    EXPECT_LT(elapsed, 2 * 4 * WebPreview::Coordinator::pageAnswerTimeoutMs);

    // Both operations are still held here; with the pane destroyed, liveDOM must give no value and
    // flush must simply finish.
    pane.reset();
    EXPECT_FALSE(runTask(liveDOM()).has_value()) << "a view that is gone yields nothing";
    runTask(flush());
}

TEST_F(PreviewPaneTest, InspectOpensTheEnginesInspectorInAWindowOfItsOwn) {
    show(pageInputs("<p id=p>x</p>"));
    // No inspector exists until one is asked for.
    EXPECT_EQ(pane->webView()->inspector(), nullptr);
    // Triggers the page's own action, the one the context menu offers, and not the view's method.
    pane->webView()->page()->action(QWebEnginePage::InspectElement)->trigger();
    QWebEngineView *inspector = pane->webView()->inspector();
    ASSERT_NE(inspector, nullptr);
    EXPECT_TRUE(inspector->isWindow());
    EXPECT_TRUE(inspector->isVisible());
    EXPECT_EQ(pane->webView()->page()->devToolsPage(), inspector->page());
    // The inspector's page didn't exist earlier. No event loop has run since it was made, so its
    // loadFinished can still be caught.
    QSignalSpy loaded(inspector->page(), &QWebEnginePage::loadFinished);
    EXPECT_TRUE(loaded.wait(30000)) << "the inspector loads";
    // Asking again must bring back the same window and not make a second one.
    pane->webView()->showInspector();
    EXPECT_EQ(pane->webView()->inspector(), inspector) << "one inspector per view";
}

TEST_F(PreviewPaneTest, ControlWheelDoesNotMagnifyThePage) {
    show(pageInputs("<!doctype html><body style=\"height: 3000px\"><p id=p>x</p>"
                    "<script>window.turns = 0; addEventListener('wheel', () => ++turns, {passive: true});</script></body>"));
    QWidget *target = pane->webView()->focusProxy();
    ASSERT_NE(target, nullptr);
    const QPointF at(100, 100);
    // A delta of 120 is one notch, and negative values scroll down. The event goes straight to the
    // input widget, but the page handles it later in its own process, so effects in the page have
    // to be waited for.
    const auto turn = [&](int delta, Qt::KeyboardModifiers modifiers) {
        QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target, &wheel);
    };
    const auto counted = [&](const char *name) { return evaluate(QStringLiteral("return window.%1;").arg(name)).toInt(); };
    // The page takes wheel turns once its input is ready: plain ones until it has scrolled.
    ASSERT_TRUE(waitUntil([&] {
        // Each failed try sends one more notch down, so the polling itself brings about the scroll
        // it looks for.
        if (evaluate("return window.scrollY;").toInt() > 0) return true;
        turn(-120, Qt::NoModifier);
        return false;
    }, 30000));
    // Five notches up with Control held would normally enlarge the page.
    for (int i = 0; i < 5; ++i) turn(120, Qt::ControlModifier);
    // A plain turn after them: once the page has seen it, the turns before it have been handled.
    const int before = counted("turns");
    turn(-120, Qt::NoModifier);
    ASSERT_TRUE(waitUntil([&] { return counted("turns") > before; }, 30000));
    // The view's zoom factor is checked here and the page's pixel ratio next, since that ratio
    // rises with page zoom too. The expected 1.0 there also assumes a screen without scaling.
    EXPECT_DOUBLE_EQ(pane->webView()->zoomFactor(), 1.0);
    EXPECT_DOUBLE_EQ(evaluate("return window.devicePixelRatio;").toDouble(), 1.0);
}

} // namespace

#include "preview_pane_test.moc"
