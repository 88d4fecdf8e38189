// The General pane over the standard preferences of a private config folder.

#include "app/settings/general_pane.h"
#include "automation/command_server.h"
#include "automation/http_exchange.h"
#include "platform/preferences.h"
#include "preview/browser.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "support/fake_browsers.h"
#include "support/test_environment.h"
#include "workspace/launch_preferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The tests read and write these two keys straight in the store, past the pane, so what the pane
// shows and what is stored can be checked separately.
const QString prefixKey = QStringLiteral("TRVSnippetTriggerPrefix");
const QString browserKey = QStringLiteral("TRVPreviewBrowserBundleID");

// SetUp prepares the browsers but not the pane. Each test calls makePane itself, so it can store
// preferences first and see how a new pane reads them, or change them afterwards and see how a
// pane already on screen follows.
class GeneralPaneTest : public IsolatedTest {
protected:
    // The base SetUp has to run first, because the XDG fixture is built on root().
    void SetUp() override {
        IsolatedTest::SetUp();
        xdg = std::make_unique<XdgFixture>(root());
        xdg->writeBrowsers("/bin/true");
        // Makes gamma the handler for http, which is where the label "System Default (gamma)"
        // comes from. The entry under Removed Associations must keep removed.desktop out of the
        // browser list.
        XdgFixture::write(xdg->userConfig(), "mimeapps.list",
                          "[Default Applications]\nx-scheme-handler/http=gamma.desktop;\n"
                          "[Removed Associations]\nx-scheme-handler/http=removed.desktop;\n");
    }
    // Takes things down in the reverse order of their making: the pane goes while the browser
    // files and the isolated preferences it was built on are still in place.
    void TearDown() override {
        pane.reset();
        xdg.reset();
        IsolatedTest::TearDown();
    }
    // The reference stays good until the next makePane call or TearDown, since both destroy the
    // pane it refers to.
    GeneralPane &makePane() {
        pane = std::make_unique<GeneralPane>();
        pane->show();
        return *pane;
    }
    // A tool call sent by curl to the automation server on 127.0.0.1.
    static QJsonObject callTool(TRVCommandServer &server, const QString &tool, const QJsonObject &arguments) {
        const QByteArray body =
            QJsonDocument(QJsonObject{{"tool", tool}, {"arguments", arguments}}).toJson(QJsonDocument::Compact);
        // The "@-" argument makes curl take the body from standard input, and --data-binary sends
        // it unchanged. The server must have been started, because activePort() is dereferenced
        // here without a check.
        const HttpExchange e = curl(automationHeaders(server.runToken()) +
                                        QStringList{"-H", "Content-Type: application/json", "--data-binary", "@-",
                                                    QStringLiteral("http://127.0.0.1:%1/mcp/call").arg(*server.activePort())},
                                    body);
        // An ASSERT can't be used in a function that returns a value, so after a wrong status the
        // answer is still returned. Callers check its "ok" field themselves.
        EXPECT_EQ(e.status, 200) << e.raw.toStdString();
        return e.json();
    }

    std::unique_ptr<XdgFixture> xdg;
    std::unique_ptr<GeneralPane> pane;
};

} // namespace

TEST_F(GeneralPaneTest, withNothingStoredTheSwitchIsOnThePrefixIsSlashesAndTheBrowserIsTheSystemDefault) {
    GeneralPane &p = makePane();
    EXPECT_TRUE(p.reopenToggle()->isChecked());
    EXPECT_EQ(p.prefixField()->text(), "//");
    EXPECT_EQ(p.browserPicker()->currentIndex(), 0);
    EXPECT_EQ(p.browserPicker()->itemText(0), "System Default (gamma)");
    QStringList names;
    // Starts at 1 because row 0 is the System Default entry, whose label also contains "gamma" and
    // must not count as the browser's own row.
    for (int i = 1; i < p.browserPicker()->count(); ++i) names << p.browserPicker()->itemText(i);
    EXPECT_TRUE(names.contains("Alpha") && names.contains("gamma")) << names.join(", ").toStdString();
    EXPECT_FALSE(names.contains("removed"));
    EXPECT_FALSE(names.contains("Editor"));
    EXPECT_EQ(p.browserPicker()->iconSize(), QSize(16, 16));
    // A null object means the key is missing. Reading the text instead could not tell a missing
    // key from a stored "//".
    EXPECT_TRUE(Preferences::standard().object(prefixKey).isNull()) << "showing writes nothing";

    // The example always shows the standard prefix.
    Preferences::standard().setString(prefixKey, ";;");
    // Searches the text of every label, now that ";;" is stored. The example must still say
    // "//video", so it must not be built from the current prefix.
    bool exampleShown = false;
    for (QLabel *label : p.findChildren<QLabel *>())
        exampleShown = exampleShown || label->text().contains("trigger key \u2014 //video with the standard prefix");
    EXPECT_TRUE(exampleShown);
}

TEST_F(GeneralPaneTest, theSwitchStoresTheLaunchChoice) {
    GeneralPane &p = makePane();
    // With nothing stored the switch is on, so the first click stores false and the second stores
    // true. Each time both the raw key and reopenLastProjectEnabled() are read, which shows that
    // the pane and the launch code use the same key.
    p.reopenToggle()->click();
    EXPECT_EQ(Preferences::standard().boolValue("trv.reopenLastProject"), false);
    EXPECT_FALSE(reopenLastProjectEnabled());
    p.reopenToggle()->click();
    EXPECT_EQ(Preferences::standard().boolValue("trv.reopenLastProject"), true);
    EXPECT_TRUE(reopenLastProjectEnabled());
    // Writes to the store without touching the switch, so the pane can only know of it by
    // following the store.
    Preferences::standard().setBool("trv.reopenLastProject", false);
    EXPECT_FALSE(p.reopenToggle()->isChecked()) << "a change made elsewhere shows";
}

TEST_F(GeneralPaneTest, everyKeystrokeOfThePrefixIsStored_emptyStaysEmpty_andRemovingTheKeyBringsBackSlashes) {
    GeneralPane &p = makePane();
    QLineEdit *field = p.prefixField();
    field->setFocus();
    field->selectAll();
    // One Backspace over the selected text empties the field through a real key event. The stored
    // value must then be the empty text, which is a choice of its own and must not turn back into
    // "//".
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(Preferences::standard().stringValue(prefixKey), "") << "the empty text, not a missing key";
    QTest::keyClicks(field, ";");
    EXPECT_EQ(Preferences::standard().stringValue(prefixKey), ";");
    QTest::keyClicks(field, " ");
    EXPECT_EQ(Preferences::standard().stringValue(prefixKey), "; ") << "stored as typed";
    // Removing the key differs from storing "": only a missing key brings the default back, and
    // the open field has to show it without being rebuilt.
    Preferences::standard().remove(prefixKey);
    EXPECT_EQ(field->text(), "//");
}

TEST_F(GeneralPaneTest, aPrefixSetByAutomationShowsAtOnce_withoutMovingTheCursorOfTheFieldBeingEdited) {
    {
        // Listening on port 0 lets the system pick a free port. The probe is closed at the end of
        // the block, so the port is free again before the command server listens on it.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        Preferences::standard().setInteger(TRVCommandServer::portKey, probe.serverPort());
    }
    TRVCommandServer server(&Preferences::standard());
    const std::shared_ptr<AppState> state = AppState::create();
    server.setMainState(state.get());
    server.start();
    ASSERT_TRUE(server.activePort().has_value()) << server.lastError().value_or(QString()).toStdString();
    GeneralPane &p = makePane();
    QLineEdit *field = p.prefixField();

    QJsonObject answer = callTool(server, "prefs.set", {{"snippetTriggerPrefix", "@@"}});
    ASSERT_TRUE(answer.value("ok").toBool()) << QJsonDocument(answer).toJson().toStdString();
    EXPECT_EQ(field->text(), "@@");

    // The person types in the middle; the store's echo leaves the cursor where it is.
    field->setFocus();
    // With "@@" and the cursor at 1, typing x gives "@x@" and puts the cursor at 2.
    field->setCursorPosition(1);
    QTest::keyClicks(field, "x");
    EXPECT_EQ(field->text(), "@x@");
    EXPECT_EQ(field->cursorPosition(), 2);
    // Sends the text the field already holds. QLineEdit::setText moves the cursor to the end, so a
    // pane that set the text again would leave it at 3, and the y typed next would give "@x@y"
    // instead of "@xy@".
    answer = callTool(server, "prefs.set", {{"snippetTriggerPrefix", "@x@"}});
    ASSERT_TRUE(answer.value("ok").toBool());
    EXPECT_EQ(field->cursorPosition(), 2);
    QTest::keyClicks(field, "y");
    EXPECT_EQ(field->text(), "@xy@");
    EXPECT_EQ(Preferences::standard().stringValue(prefixKey), "@xy@");
}

TEST_F(GeneralPaneTest, aStoredBrowserNoLongerInstalledShowsTheSystemDefault_andThePreferenceKeepsIt) {
    // Stored before the pane is built, so this covers the first reading of the preference and not
    // a later change.
    Preferences::standard().setString(browserKey, "uninstalled.desktop");
    GeneralPane &p = makePane();
    QComboBox *picker = p.browserPicker();
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_EQ(picker->currentText(), "System Default (gamma)");
    // Falling back to the system default is for display only. Writing it back would lose the
    // choice for the day the browser is installed again.
    EXPECT_EQ(Preferences::standard().stringValue(browserKey), "uninstalled.desktop");

    // Picking a browser stores its desktop-file ID; System Default stores "".
    const int alpha = picker->findData("alpha.desktop");
    // Anything above 0 rules out both -1, which findData returns for no match, and the System
    // Default row.
    ASSERT_GT(alpha, 0);
    // Emits the signal QComboBox sends when a person picks a row. Setting the index from code does
    // not send activated, so it would not stand for a choice.
    picker->activated(alpha);
    EXPECT_EQ(Preferences::standard().stringValue(browserKey), "alpha.desktop");
    EXPECT_EQ(TRVBrowser::preferredBundleID(), "alpha.desktop");
    picker->activated(0);
    EXPECT_EQ(Preferences::standard().stringValue(browserKey), "") << "the key is written, not removed";

    // Letter case counts; a change made elsewhere shows at once.
    Preferences::standard().setString(browserKey, "ALPHA.desktop");
    EXPECT_EQ(picker->currentIndex(), 0);
    // The ID matches exactly this time, so the picker leaves row 0. With the upper-case ID just
    // before, it had to stay there.
    Preferences::standard().setString(browserKey, "beta.desktop");
    EXPECT_EQ(picker->currentData().toString(), "beta.desktop");
}

TEST_F(GeneralPaneTest, fuzz_everyPrefixTypedIsStoredExactlyAndReadBackAfterARestart) {
    // Fixed seeds; texts with blanks at the ends, controls, NUL, quotes,
    // backslashes, combining marks, emoji and other scripts.
    const QList<QString> pieces{" ", "\t", "\n", "\r\n", QString(QChar(0)), "\"", "\\", "/", "//", "#", "<!--",
                                "\u00a0", "\u0301", "\u202e", "\U0001F600", "\u4e2d", "\u05d0", "{{", "$1", "%s"};
    GeneralPane &p = makePane();
    QLineEdit *field = p.prefixField();
    // Raises QLineEdit's default limit of 32767 characters to 1048576, far above the five short
    // pieces a round can hold.
    field->setMaxLength(1 << 20);
    // A fixed seed gives the same texts on each run, so a failure can be repeated from the seed in
    // the trace and the round number.
    for (const quint32 seed : {1u, 7u, 42u, 2026u}) {
        QRandomGenerator random(seed);
        for (int round = 0; round < 40; ++round) {
            QString text;
            // The upper bound is excluded, so a text has 0 to 5 pieces. A count of 0 covers the
            // empty prefix.
            const int count = random.bounded(0, 6);
            for (int i = 0; i < count; ++i) text += pieces.at(random.bounded(pieces.size()));
            field->selectAll();
            // insert replaces the selected text, so each round starts from a clean field. An empty
            // text just deletes the selection.
            field->insert(text);
            SCOPED_TRACE(seed);
            // Compares with what the field holds and not with the text built above, because the
            // rule is that the store follows the field.
            ASSERT_EQ(Preferences::standard().stringValue(prefixKey), field->text());
            // The next run reads the same text from disk.
            Preferences::standard().flush();
            // A second object on the same file has to read from disk and can't answer from the
            // memory of the standard one. The flush before it puts the latest text there.
            Preferences reread(Preferences::standardFilePath());
            ASSERT_EQ(reread.stringValue(prefixKey), field->text()) << round;
        }
    }
}
