/*
 * Checks the starter snippets three ways: against a hand-written table of names and triggers,
 * against rules for layout and text, and by typing triggers into an expansion over the shared
 * store. The HTML and CSS bodies also go over local HTTP to a Nu HTML checker when a port for it
 * is given. Most tests read starterSnippetFolders() directly and leave the store alone; the
 * expansion test needs the store in its first-use state, which the fixture provides by resetting
 * the shared store around each test.
 */
#include "palettes/snippet_expansion.h"
#include "palettes/snippet_starter.h"
#include "palettes/snippet_store.h"
#include "platform/preferences.h"
#include "support/test_environment.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

struct StarterRow {
    const char *name;
    const char *trigger;
};

// The starter folders as the product describes them, in order.
const std::vector<std::pair<const char *, std::vector<StarterRow>>> &starterTable() {
    // Built once on first use and kept until the program ends, so the references that tests bind
    // to its rows stay valid.
    static const std::vector<std::pair<const char *, std::vector<StarterRow>>> table{
        {"HTML",
         {{"HTML5 Boilerplate", "html5"}, {"Meta Viewport", "viewport"}, {"Link CSS / Preload", "csslink"},
          {"Responsive Picture", "picture"}, {"Form with Labels", "form"}, {"Basic Table", "table"},
          {"Video Player", "video"}, {"Navigation List", "nav"}, {"Details / Summary", "details"},
          {"Open Graph Meta", "og"}}},
        {"CSS",
         {{"Box-sizing Reset", "reset"}, {"Flex Center", "flcenter"}, {"Responsive Grid", "grid"},
          {"Mobile Media Query", "mq"}, {"CSS Variables", "vars"}, {"Hover Transition", "hover"},
          {"Fluid Type clamp()", "clamp"}, {"Sticky Header", "sticky"}, {"Visually Hidden", "vh"},
          {"Fade-in Keyframes", "fadein"}}},
        {"JavaScript",
         {{"Query & Listen", "qs"}, {"Fetch GET (async)", "fetch"}, {"Debounce", "debounce"},
          {"DOMContentLoaded", "ready"}, {"localStorage Get/Set", "ls"}, {"Map / Filter / Reduce", "mfr"},
          {"IntersectionObserver", "io"}, {"Copy to Clipboard", "copy"}, {"Toggle Class", "toggle"},
          {"Template Render", "tmpl"}}},
        {"PHP",
         {{"PHP Strict Header", "php"}, {"PDO Prepared Query", "pdo"}, {"Handle POST Form", "post"},
          {"JSON Response", "json"}, {"Foreach Loop", "foreach"}, {"Include Template", "inc"},
          {"Session Login Check", "session"}, {"File Upload", "upload"}, {"Typed Function", "func"},
          {"Escape Output", "esc"}}},
        {"Markdown",
         {{"Heading & Paragraph", "h"}, {"Link & Image", "link"}, {"Lists", "list"}, {"Code Block", "code"},
          {"Table", "table"}, {"Blockquote", "quote"}, {"Task List", "task"}, {"Emphasis", "em"},
          {"Front Matter", "front"}, {"Collapsible Details", "collapse"}}},
    };
    return table;
}

// Searches in folder order and returns a copy of the first snippet with exactly this name, or
// nullopt. The expansion test dereferences the result directly, so a name in its cases must exist
// in the starter folders.
std::optional<TRVSnippet> starterNamed(const QString &name) {
    for (const TRVSnippetFolder &folder : starterSnippetFolders())
        for (const TRVSnippet &snippet : folder.snippets)
            if (snippet.name == name) return snippet;
    return std::nullopt;
}

// Same search as starterNamed(), but it answers with the folder's name; an unknown snippet name
// gives an empty string.
QString starterFolderOf(const QString &name) {
    for (const TRVSnippetFolder &folder : starterSnippetFolders())
        for (const TRVSnippet &snippet : folder.snippets)
            if (snippet.name == name) return folder.name;
    return {};
}

// The body wrapped in the smallest page that holds it where it belongs: a
// whole document as it is, metadata in the head, the rest in the body.
QByteArray pageFor(const QString &body) {
    // This comes first because a whole document put inside another page would nest one html
    // element in another.
    if (body.startsWith("<!DOCTYPE")) return body.toUtf8();
    // HTML requires a title in an ordinary document, so the wrapper brings its own and a body is
    // not blamed for a missing one. The head stays open here; each return below closes it.
    const QString head = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Snippet</title>\n";
    // The choice rests on how the body starts: one that opens with a meta or link tag lands before
    // the closing head tag, anything else between the body tags.
    if (body.startsWith("<meta") || body.startsWith("<link"))
        return (head + body + "\n</head>\n<body>\n</body>\n</html>\n").toUtf8();
    return (head + "</head>\n<body>\n" + body + "\n</body>\n</html>\n").toUtf8();
}

} // namespace

class SnippetStarterTest : public IsolatedTest {
protected:
    // The base class goes first so the store is dropped inside the test's own environment, and the
    // next shared() call starts from there.
    void SetUp() override {
        IsolatedTest::SetUp();
        TRVSnippetStore::resetShared();
    }
    // Reverse order of SetUp(): the shared store goes while the test environment still stands.
    void TearDown() override {
        TRVSnippetStore::resetShared();
        IsolatedTest::TearDown();
    }
};

TEST_F(SnippetStarterTest, fiveFoldersOfTenInOrder) {
    const QList<TRVSnippetFolder> folders = starterSnippetFolders();
    // Stops the test on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(folders.size(), qsizetype(starterTable().size()));
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const auto &[name, rows] = starterTable().at(i);
        SCOPED_TRACE(name);
        EXPECT_EQ(folders.at(i).name, name);
        ASSERT_EQ(folders.at(i).snippets.size(), qsizetype(rows.size()));
        for (qsizetype j = 0; j < folders.at(i).snippets.size(); ++j) {
            EXPECT_EQ(folders.at(i).snippets.at(j).name, rows.at(j).name);
            EXPECT_EQ(folders.at(i).snippets.at(j).trigger, rows.at(j).trigger);
        }
    }
}

// Walks the folders once and gathers names and triggers in sets as it goes, so a repeat shows at
// the snippet that brings it; the two totals at the end catch missing ones.
TEST_F(SnippetStarterTest, triggersNamesAndBodiesFollowTheRules) {
    QSet<QString> names;
    QSet<QString> triggers;
    const QRegularExpression trigger("^[a-z0-9]{1,8}$");
    for (const TRVSnippetFolder &folder : starterSnippetFolders()) {
        // PHP bodies indent by four spaces, the others by two. Six leading spaces pass in CSS (6 %
        // 2 is 0) but fail in PHP (6 % 4 is 2).
        const int step = folder.name == "PHP" ? 4 : 2;
        for (const TRVSnippet &snippet : folder.snippets) {
            SCOPED_TRACE(snippet.name.toStdString());
            EXPECT_TRUE(trigger.match(snippet.trigger).hasMatch());
            // "table" may occur twice, as both HTML and Markdown have a table snippet; another
            // repeated trigger fails here.
            EXPECT_TRUE(snippet.trigger == "table" || !triggers.contains(snippet.trigger));
            triggers.insert(snippet.trigger);
            EXPECT_FALSE(names.contains(snippet.name));
            names.insert(snippet.name);

            ASSERT_FALSE(snippet.body.isEmpty());
            // Only line feeds and the characters from space to tilde pass, so a tab, a carriage
            // return or a typographic quote fails with its code printed.
            for (const QChar c : snippet.body) EXPECT_TRUE(c == '\n' || (c >= ' ' && c <= '~')) << int(c.unicode());
            // These two stand at the top of a file with text following, and theirs are the only
            // bodies that may end in a line break.
            const bool endsWithBreak = snippet.name == "PHP Strict Header" || snippet.name == "Front Matter";
            EXPECT_EQ(snippet.body.endsWith('\n'), endsWithBreak);
            EXPECT_FALSE(snippet.body.endsWith("\n\n"));
            // A body that ends in a line break yields an empty last piece, which has indent 0 and
            // passes both checks.
            for (const QString &line : snippet.body.split('\n')) {
                // Strips the leading spaces from a copy and takes the difference in length: four
                // spaces and "x" give 5 - 1 = 4.
                const qsizetype indent = line.size() - QString(line).remove(QRegularExpression("^ +")).size();
                EXPECT_EQ(indent % step, 0) << "line: " << line.toStdString();
                EXPECT_FALSE(line.endsWith(' ')) << "line: " << line.toStdString();
            }
        }
    }
    EXPECT_EQ(names.size(), 50);
    // One less than the 50 names, because the shared "table" enters the set once.
    EXPECT_EQ(triggers.size(), 49);
}

// Two calls must agree in names, triggers and bodies while not sharing a single id.
TEST_F(SnippetStarterTest, eachCallMakesNewIDsForTheSameContent) {
    const QList<TRVSnippetFolder> a = starterSnippetFolders(), b = starterSnippetFolders();
    ASSERT_EQ(a.size(), b.size());
    QSet<QUuid> ids;
    for (qsizetype i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a.at(i).name, b.at(i).name);
        ids << a.at(i).id << b.at(i).id;
        ASSERT_EQ(a.at(i).snippets.size(), b.at(i).snippets.size());
        for (qsizetype j = 0; j < a.at(i).snippets.size(); ++j) {
            const TRVSnippet &x = a.at(i).snippets.at(j), &y = b.at(i).snippets.at(j);
            // The expected value borrows x's own id, so the comparison turns on name, trigger and
            // body.
            EXPECT_EQ(x, (TRVSnippet{x.id, y.name, y.trigger, y.body}));
            ids << x.id << y.id;
        }
    }
    // Two calls with 5 folders and 50 snippets each make 110 ids; a single repeat would leave the
    // set smaller.
    EXPECT_EQ(ids.size(), 2 * (5 + 50));
}

TEST_F(SnippetStarterTest, theGivenBodiesAreExact) {
    const std::vector<std::pair<const char *, QString>> given{
        {"Details / Summary",
         "<details>\n  <summary>More information</summary>\n  <p>Hidden content revealed when the summary is "
         "clicked.</p>\n</details>"},
        {"Flex Center", ".center {\n  display: flex;\n  align-items: center;\n  justify-content: center;\n}"},
        {"Mobile Media Query", "@media (max-width: 600px) {\n\n}"},
        {"Map / Filter / Reduce",
         "const total = items\n  .filter((item) => item.active)\n  .map((item) => item.price)\n  .reduce((sum, price) "
         "=> sum + price, 0);"},
        {"PHP Strict Header", "<?php\ndeclare(strict_types=1);\n"},
        {"Task List", "- [x] Write the draft\n- [ ] Review the draft\n- [ ] Publish"},
        {"Front Matter", "---\ntitle: Post title\ndate: 2026-01-01\ntags: [web, css]\n---\n"},
    };
    for (const auto &[name, body] : given) {
        SCOPED_TRACE(name);
        const auto snippet = starterNamed(name);
        ASSERT_TRUE(snippet);
        EXPECT_EQ(snippet->body.toUtf8(), body.toUtf8());
    }
}

TEST_F(SnippetStarterTest, triggersExpandInTheStarterLibrary) {
    struct Case {
        const char *typed;
        TRVCodeLanguage language;
        const char *snippet; // none: no expansion
    };
    // "//lists" matches a name, since that snippet's trigger is "list". "//table" finds two
    // triggers, in HTML and Markdown; for CSS, JavaScript and PHP neither folder is the language's
    // own, so the earlier one, HTML, wins.
    const std::vector<Case> cases{
        {"//nav", TRVCodeLanguage::html, "Navigation List"},
        {"//NAV", TRVCodeLanguage::html, "Navigation List"},
        {"//table", TRVCodeLanguage::html, "Basic Table"},
        {"//table", TRVCodeLanguage::css, "Basic Table"},
        {"//table", TRVCodeLanguage::javascript, "Basic Table"},
        {"//table", TRVCodeLanguage::php, "Basic Table"},
        {"//lists", TRVCodeLanguage::html, "Lists"},
        {"//h", TRVCodeLanguage::css, "Heading & Paragraph"},
        {"//fadein", TRVCodeLanguage::php, "Fade-in Keyframes"},
        {"// nav", TRVCodeLanguage::html, nullptr},
        {"//navx", TRVCodeLanguage::html, nullptr},
    };
    TRVSnippetStore &store = TRVSnippetStore::shared();
    // The test has stored nothing, so these five folders are what the store provides by itself on
    // first use.
    ASSERT_EQ(store.library().folders.size(), 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " " + std::to_string(int(c.language)));
        // Two characters stand before the typed text, so a range counted from the line instead of
        // the whole text would show.
        const QString text = QString("x\n") + c.typed;
        const auto found = snippetExpansion(text, text.size(), c.language);
        ASSERT_EQ(found.has_value(), c.snippet != nullptr);
        if (!found) continue;
        EXPECT_EQ(found->body, starterNamed(c.snippet)->body);
        // The range covers the prefix as well as the trigger: "x\n//nav" has 7 units, so it starts
        // at 2 and is 5 long.
        EXPECT_EQ(found->range, (TRVTextRange{2, text.size() - 2}));
    }
    EXPECT_EQ(starterFolderOf("Basic Table"), "HTML");
}

// Every HTML body, in a minimal page, and every CSS body passes the Nu HTML
// checker without an error.
TEST_F(SnippetStarterTest, htmlAndCssBodiesPassTheNuChecker) {
    const QString port = qEnvironmentVariable("CORVALLO_TEST_VNU_PORT");
    // Without a port the test is skipped on a developer's machine but fails where CI is "true", so
    // the check can't drop out there unnoticed.
    if (port.isEmpty()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << "CORVALLO_TEST_VNU_PORT is not set: the Nu HTML checker service (scripts/services.d) did not start.";
        GTEST_SKIP() << "CORVALLO_TEST_VNU_PORT is not set, so there is no Nu HTML checker to ask.";
    }
    QNetworkAccessManager network;
    // Taken once and used for both the loop and the contains() test below, because another call
    // would bring other ids.
    const QList<TRVSnippetFolder> folders = starterSnippetFolders();
    ASSERT_EQ(folders.at(0).name, "HTML");
    ASSERT_EQ(folders.at(1).name, "CSS");
    // The CSS bodies go to the checker's CSS validator as style sheets.
    for (const TRVSnippet &snippet : folders.at(0).snippets + folders.at(1).snippets) {
        SCOPED_TRACE(snippet.name.toStdString());
        const bool css = folders.at(1).snippets.contains(snippet);
        QNetworkRequest request(QUrl("http://127.0.0.1:" + port + "/?out=json"));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          css ? "text/css; charset=utf-8" : "text/html; charset=utf-8");
        // Ends a stalled transfer after 60 seconds with an error on the reply, so the event loop
        // below doesn't wait forever.
        request.setTransferTimeout(60000);
        const QByteArray page = css ? snippet.body.toUtf8() : pageFor(snippet.body);
        std::unique_ptr<QNetworkReply> reply(network.post(request, page));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // If the reply had already finished, its signal would be past and exec() would never be
        // told to quit.
        if (!reply->isFinished()) loop.exec();
        ASSERT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        const QJsonDocument answer = QJsonDocument::fromJson(reply->readAll());
        // toArray() on a missing member gives an empty array, and the loop below would then pass
        // without having checked anything.
        ASSERT_TRUE(answer.object().value("messages").isArray()) << "the checker's answer has no messages";
        for (const QJsonValue &message : answer.object().value("messages").toArray()) {
            const QJsonObject m = message.toObject();
            // Messages of other types, such as warnings, are let through; an error prints the page
            // as sent, so its line number can be looked up.
            EXPECT_NE(m.value("type").toString(), "error")
                << "line " << m.value("lastLine").toInt() << ": " << m.value("message").toString().toStdString()
                << "\n" << page.toStdString();
        }
    }
}
