// The live document under a real X display (Xvfb with openbox): this program
// runs one of its own tests again there, where the web engine renders a page
// whose script adds an element, and the local Nu checker validates both the
// source and the rendered document.

#include "app/workspace/content_view.h"
#include "app/preview/preview_pane_view.h"
#include "app/search/validation_sheet.h"
#include "search/validation_state.h"
#include "state/live_validation.h"
#include "state/project_lifecycle.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "support/window_test.h"
#include "support/xvfb_display.h"
#include "workspace/editor_layout.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWebEngineView>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The first test starts the second by its full name in a filter string, so renaming this fixture
// or that test means changing the filter too.
class LiveValidationTest : public WindowTest {};

// The section exists only after the script has run, and it has no heading, which is what the
// checker reports. The data-done mark is set last, so once it is seen the section is already in
// the document.
const QByteArray kScriptedPage = "<!DOCTYPE html>\n<html lang=\"en\">\n<head><title>Live</title></head>\n<body>\n"
                                 "<p id=\"ready\">x</p>\n<script>\n"
                                 "var s = document.createElement('section');\n"
                                 "s.appendChild(document.createElement('p')).textContent = 'added';\n"
                                 "document.body.appendChild(s);\n"
                                 "document.body.setAttribute('data-done', 'yes');\n"
                                 "</script>\n</body>\n</html>\n";

// Three faults on purpose: a paragraph closed by a div's end tag, a section without a heading, and
// a slash on the void br element.
const QByteArray kFaultyPage = "<!DOCTYPE html>\n<html lang=\"en\">\n<head><title>Faults</title></head>\n<body>\n"
                               "<p>A paragraph closed by the wrong tag</div>\n"
                               "<section><p>A section whose long text wraps onto more than one line in the sheet, "
                               "as every row's text does when it needs to.</p></section>\n"
                               "<p>One<br/>two</p>\n</body>\n</html>\n";

// Compares only the start of each message, so the rest of the checker's wording may vary. The
// match is case-sensitive, and an empty list gives false.
bool hasMessage(const QList<TRVValidationMessage> &messages, const QString &start) {
    for (const TRVValidationMessage &m : messages)
        if (m.text.startsWith(start)) return true;
    return false;
}

} // namespace

TEST_F(LiveValidationTest, theCheckerSeesTheRenderedDocument_whichTheSourceLacks) {
    CORVALLO_REQUIRE_SERVICE(port, "CORVALLO_TEST_VNU_PORT");
    // Without either program the test is skipped, unless the environment demands the services;
    // then the gap is a failure, so that a run meant to be complete cannot pass without this test.
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("openbox").isEmpty()) {
        if (qEnvironmentVariable("CORVALLO_TEST_REQUIRE_SERVICES") == QLatin1String("1"))
            FAIL() << "This test needs Xvfb and openbox (scripts/install-deps installs them).";
        GTEST_SKIP() << "no Xvfb or openbox";
    }
    // The process id spreads parallel runs over display numbers 700 to 796: id 1000 leaves 30
    // after division by 97 and gets 730.
    const XvfbDisplay display(700 + int(getpid() % 97), 13, "1280x800x24", XvfbDisplay::WindowManager::openbox);
    ASSERT_FALSE(display.name().isEmpty()) << display.failure().toStdString();
    // Declared after the display, so it is destroyed before it and the child never outlives its
    // screen by that route.
    QProcess child;
    // Starts from this process's environment, because the child reads the checker's port from
    // CORVALLO_TEST_VNU_PORT itself.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display.name());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter alone would not run a test whose name begins with DISABLED_; the extra flag is
    // needed as well.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=LiveValidationTest.DISABLED_onTheDisplay"});
    // Leaves room for the child's own longest waits, 30 seconds for the editor and 60 for the
    // page's script.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code is also 0 when the filter matches no test, so the output must show that one
    // test really ran and passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// Runs only on the display the test above starts. With
// CORVALLO_VALIDATION_SHOT set, it saves a picture of the screen with the
// sheet showing an error, a warning and an info row there.
TEST_F(LiveValidationTest, DISABLED_onTheDisplay) {
    // Started by hand on another platform, the test stops here before it opens a window.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const QString port = qEnvironmentVariable("CORVALLO_TEST_VNU_PORT");
    ASSERT_FALSE(port.isEmpty());
    const QString project = QDir(makeFolder("site")).canonicalPath();
    writeFile(project + "/index.html", kScriptedPage);
    writeFile(project + "/faults.html", kFaultyPage);
    // Set before the project opens, so that the checks below go to the local server.
    state->validation().useChecker(TRVNuChecker(QUrl(QStringLiteral("http://127.0.0.1:%1/?out=json").arg(port))));
    state->layout().setEditorLayout(TRVEditorLayout::split);
    window = std::make_unique<MainWindow>(state);
    // At position (40, 30) this size reaches to (1140, 730), within the 1280 by 800 screen.
    window->resize(1100, 700);
    window->move(40, 30);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    state->lifecycle().openLocalFolder(url(project));
    ASSERT_TRUE(waitUntil([&] { return window->editor() != nullptr; }, 30000));
    PreviewPaneView *pane = window->contentView()->previewPane();
    ASSERT_NE(pane, nullptr);
    // The page's script has run once the body carries its mark.
    auto scriptRan = [&] {
        // The answer arrives through a callback and may come after the 5 second wait has given up.
        // The shared pointer keeps its storage alive for that case; a reference to a local would
        // dangle.
        auto answer = std::make_shared<std::optional<bool>>();
        pane->webView()->page()->runJavaScript("document.body && document.body.getAttribute('data-done') === 'yes'",
                                               [answer](const QVariant &v) { *answer = v.toBool(); });
        waitUntil([&] { return answer->has_value(); }, 5000);
        // No answer counts as not yet, and the outer wait asks again.
        return answer->value_or(false);
    };
    ASSERT_TRUE(waitUntil(scriptRan, 60000));
    ASSERT_TRUE(state->previewLiveDOM);

    // The source has no section: nothing to report.
    runTask(state->validation().validateWithNu(state->tabs().selectedFile()->text));
    // Checked first, because a failed validation could also leave no messages and let the next
    // expectation pass for the wrong reason.
    ASSERT_EQ(state->validation().failureMessage(), std::nullopt);
    EXPECT_FALSE(hasMessage(state->validation().messages(), "Section lacks heading"));
    // The rendered document holds the section the script added.
    EXPECT_TRUE(runTask(state->liveValidation().validateLiveDocument()));
    ASSERT_EQ(state->validation().failureMessage(), std::nullopt);
    EXPECT_TRUE(hasMessage(state->validation().messages(), "Section lacks heading"));
    EXPECT_EQ(state->validation().title(), "Validation — W3C (Nu)");
    ASSERT_NE(window->validationSheet()->sheet(), nullptr);
    // Closes the sheet before the window and its model are torn down.
    window->validationSheet()->sheet()->reject();
}
