// The XML well-formedness check, each case also given to xmllint, which must
// agree on whether the text is well-formed.

#include "search/validation_state.h"
#include "search/xml_check.h"
#include "state/app_state.h"
#include "workspace/open_document.h"
#include "workspace/tabs.h"

#include "support/async_helpers.h"
#include "support/test_environment.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Feeds XML texts to the well-formedness check directly and through the validation state, and
// holds the direct verdicts against the xmllint program. A short text is checked before checkXML
// returns, so its outcome can be read on the next line. A text longer than kXMLCheckInlineLimit is
// still being checked when the call returns, and xmlCheckEnded reports the end with a bool: true
// when the outcome was shown, false when it was dropped. The tests of long texts therefore start a
// check, act while it runs, then wait for that signal before reading the state again.
class XMLCheckTest : public IsolatedTest {
protected:
    // xmllint's verdict on the text's UTF-8 bytes: true when well-formed.
    bool xmllintAccepts(const QString &text) {
        const QString path = root() + "/document.xml";
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        // Closing flushes the buffered bytes; xmllint is a separate process and would otherwise
        // find an empty or partial file.
        file.close();
        QProcess xmllint;
        xmllint.start("xmllint", {"--noout", "--nonet", path});
        EXPECT_TRUE(xmllint.waitForFinished(30000));
        // The exit code means something only after a normal exit, so a crash of xmllint counts as
        // a rejection.
        return xmllint.exitStatus() == QProcess::NormalExit && xmllint.exitCode() == 0;
    }
};

// Nested entities, each made of ten references to the one before: lol1 stands for 10 copies of
// "lol", lol2 for 100, and lol9 for 1,000,000,000. The text itself stays tiny; only expanding it
// is costly.
QString billionLaughs() {
    QString text = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        text += QStringLiteral("<!ENTITY lol%1 \"").arg(i);
        // The base entity has no number, so level 1 refers to "&lol;" and level 2 to "&lol1;".
        for (int j = 0; j < 10; ++j) text += i == 1 ? QStringLiteral("&lol;") : QStringLiteral("&lol%1;").arg(i - 1);
        text += "\">\n";
    }
    return text + "]>\n<lolz>&lol9;</lolz>\n";
}

} // namespace

TEST_F(XMLCheckTest, reportsTheFirstProblemWhereItLies_andAgreesWithXmllint) {
    // The external entity case points at this real, readable file, so its content could turn up in
    // a message if the entity were loaded and quoted.
    const QString secret = root() + "/secret.txt";
    QFile secretFile(secret);
    ASSERT_TRUE(secretFile.open(QIODevice::WriteOnly));
    secretFile.write("TOP-SECRET-CONTENT");
    secretFile.close();
    using S = TRVValidationSeverity;
    struct Case {
        const char *name;
        QString text;
        S severity;
        // Without a value, an error's line is not compared; a well-formed text must have no line
        // at all.
        std::optional<int> line;
    };
    const QList<Case> cases{
        {"empty text", QString(), S::error, {}},
        {"one empty element", "<a></a>", S::info, {}},
        {"unclosed line break before markup", "<html><body>\n<p>a<br>b</p>\n</body></html>", S::error, 2},
        {"two errors", "<a>\n<b></c>\n<d></e></a>", S::error, 2},
        {"billion laughs", billionLaughs(), S::error, {}},
        {"external entity naming a local file",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret + "\">]>\n<a>&x;</a>\n", S::info,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TRVValidationMessage message = xmlWellFormednessMessage(c.text);
        EXPECT_EQ(message.severity, c.severity) << message.text.toStdString();
        // Info is the severity of a well-formed text, so both checkers must give the same yes or
        // no.
        EXPECT_EQ(xmllintAccepts(c.text), c.severity == S::info);
        EXPECT_FALSE(message.text.contains("TOP-SECRET"));
        if (c.severity == S::info) {
            EXPECT_EQ(message.text, "The document is well-formed XML.");
            EXPECT_EQ(message.line, std::nullopt);
            EXPECT_EQ(message.column, std::nullopt);
        } else {
            EXPECT_FALSE(message.text.isEmpty());
            if (c.line) {
                EXPECT_EQ(message.line, c.line);
                ASSERT_TRUE(message.column);
                EXPECT_GE(*message.column, 1);
            }
        }
    }
}

TEST_F(XMLCheckTest, theColumnCountsFromOne_andTheFirstErrorWins) {
    // "</c>" closes "<b>": the reader stops right after it, at 0-based column 7 of line 2.
    const TRVValidationMessage message = xmlWellFormednessMessage("<a>\n<b></c>\n<d></e></a>");
    EXPECT_EQ(message.line, 2);
    EXPECT_EQ(message.column, 8);
    EXPECT_EQ(message.text, "Opening and ending tag mismatch.");
}

TEST_F(XMLCheckTest, checkXMLShowsOneMessageUnderItsTitle) {
    TRVValidationState state;
    // A failure left from before must be gone once a check has run.
    state.setFailureMessage(QStringLiteral("earlier failure"));
    QSignalSpy presented(&state, &TRVValidationState::isPresentedChanged);
    for (const QString &text : {QStringLiteral("<a></a>"), QStringLiteral("<a>")}) {
        state.checkXML(text);
        EXPECT_EQ(state.title(), "Validation — As XML");
        EXPECT_FALSE(state.isRunning());
        EXPECT_EQ(state.failureMessage(), std::nullopt);
        ASSERT_EQ(state.messages().size(), 1);
        EXPECT_TRUE(state.isPresented());
    }
    EXPECT_EQ(state.messages().first().severity, TRVValidationSeverity::error);
    // Two checks, one signal: the second finds the sheet already presented, so the property
    // doesn't change again.
    EXPECT_EQ(presented.size(), 1);
}

namespace {

// A long well-formed document (checked off the main thread) and one whose
// last tag doesn't close.
QString longDocument(bool wellFormed) {
    QString text = QStringLiteral("<list>\n");
    while (text.size() <= kXMLCheckInlineLimit) text += QStringLiteral("  <item kind=\"tea\">green &amp; black</item>\n");
    // The wrong closing tag comes last, so the reader has to go through the whole text before it
    // can fail.
    return text + (wellFormed ? QStringLiteral("</list>\n") : QStringLiteral("</lst>\n"));
}

class XMLCheckAwayTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        state = AppState::create();
        TRVNewTab tab;
        tab.id = QUuid::createUuid();
        tab.name = QStringLiteral("long.xml");
        tab.source = FileSource::local(QUrl::fromLocalFile(root() + "/long.xml"));
        tab.text = tab.savedText = longDocument(false);
        state->tabs().appendAndSelectTab(tab);
        id = tab.id;
    }
    void TearDown() override {
        // The state goes first, then the work already posted gets its turn, all before the base
        // class takes down the test's environment.
        state.reset();
        runPostedWork();
        IsolatedTest::TearDown();
    }
    OpenDocument *document() const { return state->tabs().document(id); }
    // Starts a long check that is still running when this returns. On a busy
    // machine the worker can finish before the main thread awaits it: the
    // outcome is then shown at once, for the text as it was, before anything
    // after this call; such a try is made again.
    bool startRunningCheck(QSignalSpy &ended, const QString &text) {
        TRVValidationState &validation = state->validation();
        for (int tries = 0; tries < 100; ++tries) {
            // Clears what an earlier try may have shown, so that messages or an open sheet seen
            // later can't stem from it.
            validation.setMessages({});
            validation.setIsPresented(false);
            ended.clear();
            validation.checkXML(text, document());
            // No end signal yet means that the check is still running, and the caller can act
            // before its outcome arrives.
            if (ended.isEmpty()) return true;
        }
        return false;
    }

    std::shared_ptr<AppState> state;
    QUuid id;
};

TEST_F(XMLCheckAwayTest, aLongDocumentIsCheckedOffTheMainThread_andItsOutcomeShownAsForAShortOne) {
    TRVValidationState &validation = state->validation();
    QSignalSpy ended(&validation, &TRVValidationState::xmlCheckEnded);
    ASSERT_TRUE(startRunningCheck(ended, state->tabs().selectedDocument()->text()));
    EXPECT_TRUE(validation.isCheckingXML());
    EXPECT_FALSE(validation.isPresented()) << "the sheet opens with the outcome";
    ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }, 20000));
    EXPECT_TRUE(ended.first().first().toBool());
    EXPECT_FALSE(validation.isCheckingXML());
    EXPECT_EQ(validation.title(), "Validation — As XML");
    EXPECT_FALSE(validation.isRunning());
    EXPECT_EQ(validation.failureMessage(), std::nullopt);
    ASSERT_EQ(validation.messages().size(), 1);
    const TRVValidationMessage &shown = validation.messages().first();
    // The direct check of the same text supplies the expected message, line and column.
    const TRVValidationMessage direct = xmlWellFormednessMessage(state->tabs().selectedDocument()->text());
    EXPECT_EQ(shown.severity, TRVValidationSeverity::error);
    EXPECT_EQ(shown.text, direct.text);
    EXPECT_EQ(shown.line, direct.line);
    EXPECT_EQ(shown.column, direct.column);
    EXPECT_TRUE(validation.isPresented());
}

TEST_F(XMLCheckAwayTest, anOutcomeForATextThatChangedMeanwhile_orOvertakenByAnotherCheck_isDropped) {
    TRVValidationState &validation = state->validation();
    QSignalSpy ended(&validation, &TRVValidationState::xmlCheckEnded);

    // The document changes while it is checked.
    ASSERT_TRUE(startRunningCheck(ended, state->tabs().selectedDocument()->text()));
    // Puts text at the very start while the worker still has the old text, so the outcome no
    // longer fits the document.
    document()->edit(0, 0, QStringLiteral("<!-- typed -->"), TRVSavedText::stays);
    // A dropped check still signals its end, which gives the test something to wait for.
    ASSERT_TRUE(waitUntil([&] { return ended.size() == 1; }, 20000));
    EXPECT_FALSE(ended.last().first().toBool());
    EXPECT_TRUE(validation.messages().isEmpty());
    EXPECT_FALSE(validation.isPresented());

    // A short check starts while a long one runs: the long one's outcome is dropped.
    ASSERT_TRUE(startRunningCheck(ended, longDocument(true)));
    validation.checkXML(QStringLiteral("<a>"));
    ASSERT_EQ(validation.messages().size(), 1);
    EXPECT_EQ(validation.messages().first().severity, TRVValidationSeverity::error);
    // The spy was emptied when the long check started, so the count begins at zero again.
    ASSERT_TRUE(waitUntil([&] { return ended.size() == 1; }, 20000));
    EXPECT_FALSE(ended.last().first().toBool());
    ASSERT_EQ(validation.messages().size(), 1);
    EXPECT_EQ(validation.messages().first().severity, TRVValidationSeverity::error) << "the short check's outcome stays";
}

} // namespace
