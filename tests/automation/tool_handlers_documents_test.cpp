// The tab and document tools, called over 127.0.0.1 by curl, against a real
// window offscreen over a project folder on disk: what they change in the
// tabs, on disk and in the status, and what they refuse.

#include "state/project_lifecycle.h"
#include "window_tool_fixture.h"

#include "app/editor/find_state.h"
#include "automation/command_frame.h"
#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "support/tab_records.h"
#include "support/async_helpers.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QFile>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives the tab and editor tools and compares three things: the answer, the window's tabs and the
// files on disk. Tabs come either from opening a real file or from addTab(), which needs none.
// edit() then makes unsaved changes, and the tests look tabs up again by name, because tabNamed()
// returns a copy that does not follow later changes.
class DocumentToolsTest : public WindowToolCallTest {
protected:
    // The named tab as it is now, with its document's text.
    TRVNewTab tabNamed(const QString &name) {
        // The list serves only to find the identifier; the text comes from tabNow(). With equal
        // names the first tab wins, so tests keep names unique.
        for (const OpenFile &tab : state().tabs().openFiles())
            if (tab.name == name) return *tabNow(state().tabs(), tab.id);
        // Records a failure without stopping the test; the caller goes on with an empty tab.
        ADD_FAILURE() << "no tab " << name.toStdString();
        return TRVNewTab();
    }
    // Uses the same text form as the tools, so it can be passed as an argument and compared with
    // an answer.
    QString idOf(const QString &name) { return ToolFrame::identifierText(tabNamed(name).id); }
    // Types over the whole text of the named tab, as the editor does.
    void edit(const QString &name, const QString &text) {
        const TRVNewTab tab = tabNamed(name);
        // Replaces everything from 0 to the current length. The saved text stays as it was, so the
        // tab counts as modified when the new text differs from it.
        state().tabs().document(tab.id)->edit(0, tab.text.size(), text, TRVSavedText::stays);
    }
    // Puts a tab in the window without reading any file, so the source may name a path that does
    // not exist. The new tab becomes the selected one, which the tools called without an
    // identifier then work on.
    QUuid addTab(const QString &name, FileSource source, const QString &text, TRVFileKind kind = TRVFileKind::text) {
        TRVNewTab tab;
        tab.id = QUuid::createUuid();
        tab.name = name;
        tab.source = std::move(source);
        tab.text = text;
        // Equal to the text, so the tab starts unmodified.
        tab.savedText = text;
        tab.kind = kind;
        state().tabs().appendAndSelectTab(tab);
        return tab.id;
    }
};

// Collects one field from each tab, in tab order, so that a whole column can be compared in one
// line.
QStringList tabField(const ToolAnswer &a, const char *key) {
    QStringList values;
    for (const QJsonValue &tab : a.object().value("tabs").toArray()) {
        const QJsonValue value = tab.toObject().value(key);
        // Booleans become "true" or "false". Other values that are not strings, and a missing
        // field, become an empty string.
        values.append(value.isBool() ? QString(value.toBool() ? "true" : "false") : value.toString());
    }
    return values;
}

} // namespace

TEST_F(DocumentToolsTest, openListSelectSaveAndCloseWorkOnTheWindowsTabs) {
    ToolAnswer a = call("tabs.list");
    EXPECT_EQ(a.object(), QJsonObject({{"tabs", QJsonArray()}}));

    a = call("tabs.open", {{"path", "index.html"}});
    ASSERT_TRUE(a.ok()) << a;
    // Identifiers are made at run time, so it is read from the window and then expected in the
    // answer.
    const QString indexID = idOf("index.html");
    EXPECT_EQ(a.object(), QJsonObject({{"tabs", QJsonArray{QJsonObject{{"id", indexID},
                                                                       {"name", "index.html"},
                                                                       {"path", at("index.html")},
                                                                       {"isDirty", false},
                                                                       {"isText", true},
                                                                       {"selected", true},
                                                                       {"isLocal", true}}}}}));
    // An absolute path inside the project works like a relative one, and the tab is named after
    // the last part of the path.
    a = call("tabs.open", {{"path", at("css/site.css")}, {"isLocal", true}});
    EXPECT_EQ(tabField(a, "name"), QStringList({"index.html", "site.css"}));
    EXPECT_EQ(tabField(a, "selected"), QStringList({"false", "true"}));
    // A file already open selects its tab.
    a = call("tabs.open", {{"path", "./index.html"}});
    // "./index.html" leads to the same file as "index.html", so there are still two tabs, and the
    // identifiers below show that neither was replaced.
    EXPECT_EQ(tabField(a, "name"), QStringList({"index.html", "site.css"}));
    EXPECT_EQ(tabField(a, "selected"), QStringList({"true", "false"}));
    EXPECT_EQ(tabField(a, "id"), QStringList({indexID, idOf("site.css")}));

    // Lower-case identifiers are found; the answer is upper case.
    a = call("tabs.select", {{"id", idOf("site.css").toLower()}});
    EXPECT_EQ(a.object(), QJsonObject({{"selected", idOf("site.css")}}));
    EXPECT_EQ(selectedName(state()), "site.css");

    // Saving another tab by id selects it and leaves it selected.
    edit("index.html", "<h1>changed</h1>");
    edit("site.css", "p { }");
    // Both tabs are modified before the save, so the later "false", "true" shows that only the
    // named tab was written.
    EXPECT_EQ(tabField(call("tabs.list"), "isDirty"), QStringList({"true", "true"}));
    a = call("tabs.save", {{"id", indexID}});
    EXPECT_EQ(a.object(), QJsonObject({{"saved", "index.html"}, {"path", at("index.html")}}));
    EXPECT_EQ(readFile(at("index.html")), "<h1>changed</h1>");
    EXPECT_EQ(selectedName(state()), "index.html");
    EXPECT_EQ(state().status().statusMessage(), "Saved index.html");
    EXPECT_EQ(tabField(call("tabs.list"), "isDirty"), QStringList({"false", "true"}));

    // Closing a modified tab drops its changes without asking.
    const QString cssID = idOf("site.css");
    a = call("tabs.close", {{"id", cssID}});
    EXPECT_EQ(a.object(), QJsonObject({{"closed", cssID}}));
    EXPECT_EQ(tabNames(state()), QStringList({"index.html"}));
    // The file still has its first content: the "p { }" typed into the tab was dropped and did not
    // reach the disk.
    EXPECT_EQ(readFile(at("css/site.css")), "body { color: teal; }");

    // Without id the selected tab is saved.
    edit("index.html", "<p>again</p>");
    a = call("tabs.save");
    EXPECT_EQ(a.object(), QJsonObject({{"saved", "index.html"}, {"path", at("index.html")}}));
    EXPECT_EQ(readFile(at("index.html")), "<p>again</p>");
}

TEST_F(DocumentToolsTest, refusalsAnswerTheirCodeAndMessage_andChangeNoTab) {
    // The length is given because the bytes contain a zero, where a plain C string would end.
    writeFile(at("blob.bin"), QByteArray("a\0b", 3));
    // One byte over the limit, the smallest size that is refused.
    writeFile(at("huge.html"), QByteArray(kMaxTextFileBytes + 1, 'x'));
    const struct Case {
        const char *tool;
        QJsonObject arguments;
        QString code;
        QString message;
    } noTabCases[] = {
        {"tabs.save", {}, "not_found", "No tab is open in this window."},
        {"editor.reindent", {}, "not_found", "No editable tab is open in this window."},
        {"editor.validate", {}, "not_found", "No editable tab is open in this window."},
        {"editor.validate", {{"path", " \t"}}, "not_found", "No editable tab is open in this window."},
        {"editor.validate", {{"path", 7}}, "invalid_arguments", "\"path\" must be a string."},
    };
    // These cases need a window without tabs, so they run before index.html is opened.
    for (const Case &c : noTabCases) {
        SCOPED_TRACE(c.tool);
        EXPECT_EQ(call(c.tool, c.arguments).failure(), std::make_pair(c.code, c.message));
    }

    openTab(state(), at("index.html"));
    ASSERT_EQ(tabNames(state()), QStringList({"index.html"}));
    // Unsaved text shows up a refusal with side effects: reloading the tab would lose it, and the
    // check after each case would fail.
    edit("index.html", "<h1>kept</h1>");
    // Messages repeat the path or identifier as the caller wrote it, not the resolved one. A
    // folder is "invalid_arguments" for tabs.open but "not_found" for editor.validate. A null "id"
    // for tabs.save is refused, although leaving it out is allowed and means the selected tab.
    const Case cases[] = {
        {"tabs.open", {}, "invalid_arguments", "\"path\" is required and must be a string."},
        {"tabs.open", {{"path", " \n"}}, "invalid_arguments", "\"path\" can't be empty."},
        {"tabs.open", {{"path", "index.html"}, {"isLocal", "yes"}}, "invalid_arguments", "\"isLocal\" must be true or false."},
        {"tabs.open", {{"path", "css"}}, "invalid_arguments", "css is a folder: only files can be opened in a tab."},
        {"tabs.open", {{"path", "missing.html"}}, "not_found", "missing.html doesn't exist."},
        {"tabs.open", {{"path", "../x.html"}}, "outside_project", "../x.html is outside the project folder."},
        {"tabs.open", {{"path", "/etc/hostname"}}, "outside_project", "/etc/hostname is outside the project folder."},
        {"tabs.open", {{"path", "/docs/a.html"}, {"isLocal", false}}, "not_connected",
         "No active connection. Connect to a server before continuing."},
        {"tabs.open", {{"path", "index.html"}, {"window", "p:gone"}}, "not_found",
         "There is no open window with key \"p:gone\"."},
        {"tabs.select", {}, "invalid_arguments", "\"id\" is required and must be a string."},
        {"tabs.select", {{"id", ""}}, "invalid_arguments", "\"id\" can't be empty."},
        {"tabs.select", {{"id", "tab-1"}}, "not_found", "There is no open tab with id tab-1."},
        {"tabs.close", {{"id", "{00000000-0000-0000-0000-000000000000}"}}, "not_found",
         "There is no open tab with id {00000000-0000-0000-0000-000000000000}."},
        {"tabs.close", {{"id", "00000000-0000-0000-0000-000000000001"}}, "not_found",
         "There is no open tab with id 00000000-0000-0000-0000-000000000001."},
        {"tabs.save", {{"id", QJsonValue()}}, "invalid_arguments", "\"id\" is required and must be a string."},
        {"tabs.save", {{"id", 3}}, "invalid_arguments", "\"id\" must be a string."},
        {"editor.validate", {{"path", "missing.html"}}, "not_found", "missing.html doesn't exist."},
        {"editor.validate", {{"path", "css"}}, "not_found", "css doesn't exist."},
        {"editor.validate", {{"path", "blob.bin"}}, "not_text", "blob.bin isn't a text file."},
        {"editor.validate", {{"path", "huge.html"}}, "too_large", "huge.html is larger than 4 MB and can't be read as text."},
        {"editor.validate", {{"path", "/etc/hostname"}}, "outside_project", "/etc/hostname is outside the project folder."},
    };
    for (const Case &c : cases) {
        // Several cases share a tool, so the trace names the arguments as well.
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.tool, QJsonDocument(c.arguments).toJson(QJsonDocument::Compact)).toStdString());
        EXPECT_EQ(call(c.tool, c.arguments).failure(), std::make_pair(c.code, c.message));
        // Checked after each case, so a side effect is reported at the call that caused it.
        EXPECT_EQ(tabNames(state()), QStringList({"index.html"}));
        EXPECT_EQ(tabNamed("index.html").text, "<h1>kept</h1>");
    }

    // Without a project, local files are refused.
    state().lifecycle().detachProject();
    ASSERT_FALSE(state().localFolder());
    for (const char *tool : {"tabs.open", "editor.validate"}) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(call(tool, {{"path", "index.html"}}).failure(),
                  std::make_pair(QString("no_project"), QString("No project folder is open in this window.")));
    }
}

TEST_F(DocumentToolsTest, savingAnImageTabWritesNothing_andAServerTabWhileDisconnectedKeepsItsChanges) {
    writeFile(at("logo.png"), "\x89PNG");
    // addTab() selects the image, so the save below needs no identifier.
    addTab("logo.png", FileSource::local(url(at("logo.png"))), QString(), TRVFileKind::image);
    ToolAnswer a = call("tabs.save");
    // The answer looks like that of a text file; the status message is what tells that nothing was
    // written.
    EXPECT_EQ(a.object(), QJsonObject({{"saved", "logo.png"}, {"path", at("logo.png")}}));
    EXPECT_EQ(state().status().statusMessage(), "logo.png isn't a text file");
    EXPECT_EQ(readFile(at("logo.png")), "\x89PNG");
    EXPECT_EQ(tabField(call("tabs.list"), "isText"), QStringList({"false"}));

    const QUuid id = addTab("page.html", FileSource::remote("/www/page.html"), "<p>old</p>");
    // The numbers are a position and a length: from position 3 of "<p>old</p>", three characters
    // are replaced, which gives "<p>new</p>".
    state().tabs().document(id)->edit(3, 3, "new", TRVSavedText::stays);
    // The failure expected below depends on there being no connection, so this is made sure of
    // first.
    ASSERT_FALSE(state().session().isConnected());
    a = call("tabs.save", {{"id", ToolFrame::identifierText(id)}});
    EXPECT_EQ(a.code, "failed") << a;
    // Only the beginning and the end are compared; the reason between them is left open.
    EXPECT_TRUE(a.message.startsWith("Upload failed")) << a;
    EXPECT_TRUE(a.message.endsWith(" The file on the server is unchanged and your changes are still in this tab.")) << a;
    // The failed save must leave both the text and the modified mark, so that the user can try
    // again.
    EXPECT_EQ(tabNamed("page.html").text, "<p>new</p>");
    EXPECT_TRUE(tabNamed("page.html").isModified());
    // A server tab gives its path on the server, a local one its full path on disk.
    EXPECT_EQ(tabField(call("tabs.list"), "path"), QStringList({at("logo.png"), "/www/page.html"}));
    EXPECT_EQ(tabField(call("tabs.list"), "isLocal"), QStringList({"true", "false"}));
}

TEST_F(DocumentToolsTest, publishAllAnswersAtOnce_thenSavesEveryModifiedTabAndKeepsTheSelection) {
    // Without modified tabs nothing is started, and this is still a normal answer.
    EXPECT_EQ(call("tabs.publishAll").object(), QJsonObject({{"started", false}, {"pending", 0}}));
    const QStringList files = {"a.html", "b.html", "c.html"};
    for (const QString &name : files) {
        writeFile(at(name), "old");
        // Each opened tab becomes the selected one, so c.html is selected when the loop ends.
        openTab(state(), at(name));
    }
    edit("a.html", "new a");
    edit("c.html", "new c");
    // An unmodified tab between the two modified ones is selected. Saving the others must not
    // leave the selection on a.html or c.html.
    state().tabs().selectTab(tabNamed("b.html").id);

    const ToolAnswer a = call("tabs.publishAll");
    // Two of the three tabs are modified, a.html and c.html. The tool answers before they are
    // saved, so the files are read only after the status message has appeared.
    EXPECT_EQ(a.object(), QJsonObject({{"started", true}, {"pending", 2}}));
    // Not connected: the tabs are saved, and none reached a server.
    ASSERT_TRUE(waitUntil([&] { return state().status().statusMessage() == "Published 0 files"; })) << a;
    EXPECT_EQ(readFile(at("a.html")), "new a");
    // An unmodified tab is not among those pending, and its file keeps its content.
    EXPECT_EQ(readFile(at("b.html")), "old");
    EXPECT_EQ(readFile(at("c.html")), "new c");
    EXPECT_EQ(tabField(call("tabs.list"), "isDirty"), QStringList({"false", "false", "false"}));
    EXPECT_EQ(selectedName(state()), "b.html");
}

// A tab whose file is a hard link to a file outside the project: an agent's
// save gives the project its own file and the outside file keeps its bytes;
// the user's own save writes through the link, as the user chose it.
TEST_F(DocumentToolsTest, anAgentsSaveOfAHardLinkedTabReplacesTheLink_theUsersWritesThroughIt) {
    // Each case saves the same kind of linked file in its own way, and the last field says whether
    // the file outside should get the new text.
    const struct Case {
        const char *who;
        std::function<void()> save;
        bool outsideChanges;
    } cases[] = {
        {"tabs.save", [&] { ASSERT_TRUE(call("tabs.save").ok()); }, false},
        {"tabs.publishAll",
         [&] {
             ASSERT_TRUE(call("tabs.publishAll").ok());
             ASSERT_TRUE(waitUntil([&] { return state().status().statusMessage() == "Published 0 files"; }));
         },
         false},
        {"the user's save", [&] { runTask(state().publisher().save()); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.who);
        const QString outside = makeFolder("outside") + "/victim.html";
        // Both names are removed because link() fails when the new name exists, and because after
        // a save through the link the two would still be one file. Each case so starts with a
        // fresh pair.
        QFile::remove(outside);
        QFile::remove(at("hard.html"));
        writeFile(outside, "outside, untouched\n");
        // A hard link works only within one file system, so both folders must be on the same one.
        ASSERT_EQ(::link(QFile::encodeName(outside).constData(), QFile::encodeName(at("hard.html")).constData()), 0);
        openTab(state(), at("hard.html"));
        edit("hard.html", "saved by " + QString::fromUtf8(c.who));
        // tabs.publishAll is waited for by its status message, so an old message must not be there
        // to end the wait early.
        state().status().setStatusMessage({});
        c.save();
        // The project's file gets the new text in each case; the cases differ only in what happens
        // to the outside file.
        EXPECT_EQ(readFile(at("hard.html")), "saved by " + QByteArray(c.who));
        EXPECT_FALSE(tabNamed("hard.html").isModified());
        struct stat theirs {}, mine {};
        ASSERT_EQ(::stat(QFile::encodeName(outside).constData(), &theirs), 0);
        ASSERT_EQ(::stat(QFile::encodeName(at("hard.html")).constData(), &mine), 0);
        if (c.outsideChanges) {
            EXPECT_EQ(readFile(outside), "saved by " + QByteArray(c.who));
            // The same inode number means that both names still lead to one file, so the link
            // survived the save.
            EXPECT_EQ(mine.st_ino, theirs.st_ino);
        } else {
            EXPECT_EQ(readFile(outside), "outside, untouched\n");
            EXPECT_NE(mine.st_ino, theirs.st_ino);
            // The link count was 2 after link(). With 1, the project's name has left the old file
            // and belongs to a new one.
            EXPECT_EQ(theirs.st_nlink, 1u);
        }
        // The next case opens hard.html again, and a tab left from this one would be found first
        // by its name.
        closeAllTabs(state().tabs());
    }
}

TEST_F(DocumentToolsTest, reindentReportsWhetherTheTextChanged_andRefusesUnknownTypes) {
    const struct Case {
        const char *name;
        const char *text;
        std::optional<bool> changed; // none: refused
    } cases[] = {
        {"plain.html", "<div>\n<p>x</p>\n</div>\n", true},
        {"neat.html", "<div>\n  <p>x</p>\n</div>\n", false},
        {"style.css", "a {\ncolor: red;\n}\n", true},
        {"notes.md", "# Title\n", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The text is only in the tab and no file is written. The tab is also selected, which
        // matters because editor.reindent is called without arguments.
        addTab(c.name, FileSource::local(url(at(c.name))), c.text);
        const ToolAnswer a = call("editor.reindent");
        // An empty value stands for a refused type: the message names the file, and the text has
        // to stay the same.
        if (!c.changed) {
            EXPECT_EQ(a.failure(), std::make_pair(QString("invalid_arguments"),
                                                  QStringLiteral("%1 can't be re-indented: only HTML, CSS, JavaScript "
                                                                 "and PHP files are supported.").arg(c.name)));
            EXPECT_EQ(tabNamed(c.name).text, c.text);
            continue;
        }
        EXPECT_EQ(a.object(), QJsonObject({{"name", c.name}, {"path", at(c.name)}, {"changed", *c.changed}}));
        // A text that is already indented must not become modified, so neat.html stays as it was
        // while plain.html and style.css change.
        EXPECT_EQ(tabNamed(c.name).isModified(), *c.changed);
        EXPECT_EQ(tabNamed(c.name).text == c.text, !*c.changed);
    }
    // One level is two spaces: the paragraph inside the div moves in by two, and the div's own
    // lines stay at the margin.
    EXPECT_EQ(tabNamed("plain.html").text, "<div>\n  <p>x</p>\n</div>\n");
}

TEST_F(DocumentToolsTest, validateChecksTheTabsUnsavedTextOrAProjectFile) {
    writeFile(at("ok.xml"), "<a><b/></a>");
    // Fine as HTML but not as XML, where the open br must be closed before the paragraph ends.
    writeFile(at("bad.html"), "<p>\n<br></p>");
    // An empty text fails because XML needs a root element. A path of blanks counts as none, so
    // the tab is checked. In the last two rows the tab and the file give opposite results, which
    // shows which of them was read.
    const struct Case {
        const char *tabText;
        QJsonObject arguments;
        QString name;
        bool wellFormed;
    } cases[] = {
        {"<p>Hello</p>", {}, "doc.html", true},
        {"<p><br></p>", {}, "doc.html", false},
        {"<p>a &amp; b</p>", {{"path", "  "}}, "doc.html", true},
        {"", {}, "doc.html", false},
        {"<p><br></p>", {{"path", "ok.xml"}}, "ok.xml", true},
        {"<p>Hello</p>", {{"path", "bad.html"}}, "bad.html", false},
    };
    // One tab serves all cases, and its file is not written to disk.
    const QUuid id = addTab("doc.html", FileSource::local(url(at("doc.html"))), "");
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.tabText, QJsonDocument(c.arguments).toJson(QJsonDocument::Compact)).toStdString());
        // The length is taken anew each time, since the text of the previous case is what gets
        // replaced.
        state().tabs().document(id)->edit(0, tabNamed("doc.html").text.size(), c.tabText, TRVSavedText::stays);
        const QJsonObject r = call("editor.validate", c.arguments).object();
        EXPECT_EQ(r.value("name").toString(), c.name);
        // The default is the opposite of what is expected, so a missing field fails instead of
        // passing by chance.
        EXPECT_EQ(r.value("wellFormed").toBool(!c.wellFormed), c.wellFormed);
        EXPECT_FALSE(r.value("message").toString().isEmpty());
        if (c.wellFormed) {
            EXPECT_EQ(r.value("message").toString(), "The document is well-formed XML.");
            EXPECT_FALSE(r.contains("line"));
            EXPECT_FALSE(r.contains("column"));
        } else {
            EXPECT_NE(r.value("message").toString(), "The document is well-formed XML.");
            // A missing number reads as 0, so this also checks that the field is there; lines and
            // columns count from 1.
            EXPECT_GE(r.value("line").toInteger(), 1) << QJsonDocument(r).toJson().toStdString();
            EXPECT_GE(r.value("column").toInteger(), 1);
        }
    }
    // The error is located where the parser stopped: the second line of bad.html.
    EXPECT_EQ(call("editor.validate", {{"path", "bad.html"}}).object().value("line").toInteger(), 2);
    // Checking writes nothing.
    EXPECT_FALSE(QFileInfo::exists(at("doc.html")));
}
