// Where an agent's or the assistant's write lands is looked at when it is
// written: a link made by another program, or shipped in the project, never
// leads a write outside the project, to a hidden name or into a tool's
// folder. The user's own save asks first when another program has made the
// file a link out of the project.

#include "state/project_lifecycle.h"
#include "tool_call_fixture.h"

#include "ai/ai_file_apply.h"
#include "publishing/publisher.h"
#include "state/ai_file_writes.h"
#include "state/outside_changes.h"
#include "workspace/open_file.h"
#include "support/tab_records.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QFile>

namespace {

// Where the link at the project's page.html leads.
struct LinkCase {
    const char *name;
    // The file the chain ends at, relative to the project (or absolute), and its bytes.
    QString target;
    // The links to make, each relative to the project: link path and what it names.
    QList<std::pair<QString, QString>> links;
    bool outside;
};

class AgentWritePlacesTest : public ProjectWindowToolTest {
protected:
    void SetUp() override {
        ProjectWindowToolTest::SetUp();
        outside = makeFolder("elsewhere");
        writeFile(outside + "/victim.html", "<p>outside</p>");
        writeFile(at(".env"), "SECRET=1\n");
        writeFile(at(".git/config"), "[core]\n");
        writeFile(at("node_modules/pkg/index.html"), "<p>module</p>");
    }
    QList<LinkCase> linkCases() const {
        return {
            {"to a file outside", outside + "/victim.html", {{"page.html", outside + "/victim.html"}}, true},
            {"to .env", at(".env"), {{"page.html", ".env"}}, false},
            {"into .git/", at(".git/config"), {{"page.html", ".git/config"}}, false},
            {"into node_modules/", at("node_modules/pkg/index.html"), {{"page.html", "node_modules/pkg/index.html"}},
             false},
            {"a chain out", outside + "/victim.html",
             {{"hop.html", outside + "/victim.html"}, {"page.html", "hop.html"}}, true},
            {"a chain to .env", at(".env"), {{"hop.html", ".env"}, {"page.html", "hop.html"}}, false},
        };
    }
    // Every file outside, hidden or in a tool's folder, with its bytes.
    QStringList guarded() const {
        QStringList lines;
        for (const QString &path : {outside + "/victim.html", at(".env"), at(".git/config"), at("node_modules/pkg/index.html")})
            lines << path + " = " + QString::fromUtf8(readFile(path));
        return lines;
    }
    void makeLinks(const LinkCase &c) {
        for (const QString &name : {QStringLiteral("page.html"), QStringLiteral("hop.html")}) QFile::remove(at(name));
        for (const auto &[link, to] : c.links) ASSERT_TRUE(QFile::link(to, at(link))) << link.toStdString();
    }
    // page.html open in a tab as a plain file, edited; then another program
    // makes it a link, and the user keeps the edits.
    QUuid editedTabThenLinked(const LinkCase &c) {
        closeAllTabs();
        for (const QString &name : {QStringLiteral("page.html"), QStringLiteral("hop.html")}) QFile::remove(at(name));
        writeFile(at("page.html"), "<p>page</p>");
        openTab(*state, at("page.html"));
        const auto tab = tabNow(state->tabs(), state->tabs().selectedFileID().value_or(QUuid()));
        EXPECT_TRUE(tab && tab->name == "page.html");
        if (!tab) return {};
        state->tabs().document(tab->id)->edit(0, 0, "<!-- agent -->", TRVSavedText::stays);
        makeLinks(c);
        dialogs->alertAnswers = {0}; // "Keep My Changes"
        state->outsideChanges().handle({at("page.html")});
        // Kept: the tab's saved text is what the link leads to, its edits still unsaved.
        const QString disk = QString::fromUtf8(readFile(at("page.html")));
        EXPECT_TRUE(waitUntil([&] {
            OpenDocument *document = state->tabs().document(tab->id);
            return document && document->savedText() == disk && !document->keepOrReloadQuestion();
        }));
        return tab->id;
    }
    void closeAllTabs() {
        QList<QUuid> ids;
        for (const OpenFile &f : state->tabs().openFiles()) ids << f.id;
        state->tabs().closeTabs(ids);
    }
    bool tabIsModified(const QUuid &id) {
        OpenDocument *document = state->tabs().document(id);
        return document && document->isModified();
    }

    QString outside;
};

const QString kTabOutside = "page.html wasn't saved: its file leads outside the project folder, where agents don't write.";
const QString kTabLeftOut = "page.html wasn't saved: its file leads into a hidden name or a tool's folder such as .git "
                            "or node_modules, where agents don't write.";

TEST_F(AgentWritePlacesTest, tabsSaveAndPublishAllRefuseAFileAnotherProgramMadeALink) {
    for (const LinkCase &c : linkCases()) {
        SCOPED_TRACE(c.name);
        const QString refusal = c.outside ? kTabOutside : kTabLeftOut;
        const QStringList before = guarded();

        QUuid id = editedTabThenLinked(c);
        state->status().setErrorMessage(std::nullopt);
        const ToolAnswer saved = call("tabs.save");
        EXPECT_EQ(saved.failure(), std::make_pair(QString("failed"), refusal)) << saved;
        EXPECT_TRUE(tabIsModified(id));
        EXPECT_EQ(guarded(), before);

        id = editedTabThenLinked(c);
        state->status().setErrorMessage(std::nullopt);
        const ToolAnswer published = call("tabs.publishAll");
        ASSERT_TRUE(published.ok()) << published;
        EXPECT_TRUE(waitUntil([&] { return state->status().errorMessage() == std::optional<QString>(refusal); }))
            << state->status().errorMessage().value_or("(none)").toStdString();
        EXPECT_TRUE(tabIsModified(id));
        EXPECT_EQ(guarded(), before);
    }
}

TEST_F(AgentWritePlacesTest, filesWriteReplaceAndTheAssistantNeverWriteThroughALink) {
    for (const LinkCase &c : linkCases()) {
        SCOPED_TRACE(c.name);
        closeAllTabs();
        makeLinks(c);
        const QStringList before = guarded();

        const ToolAnswer written = call("files.write", {{"path", "page.html"}, {"text", "<p>agent</p>"}});
        if (c.outside)
            EXPECT_EQ(written.failure(),
                      std::make_pair(QString("outside_project"), QString("page.html is outside the project folder.")));
        else
            EXPECT_EQ(written.failure(),
                      std::make_pair(QString("failed"),
                                     QString("page.html leads into a hidden name or a tool's folder such as .git or "
                                             "node_modules, where agents don't write.")));
        EXPECT_EQ(guarded(), before);

        // The project walk takes no link: the files it leads to keep their bytes.
        const ToolAnswer replaced = call("find.replaceInProject", {{"query", "p>"}, {"replacement", "div>"}});
        ASSERT_TRUE(replaced.ok()) << replaced;
        EXPECT_EQ(guarded(), before);

        const AIFileWriteOutcome reply = runTask(applyAIFileWrites(*state, {AIFileWrite{"page.html", "<p>ai</p>", {}, {}, {}}}));
        EXPECT_EQ(reply.kind, AIFileWriteOutcome::Kind::failed);
        EXPECT_EQ(reply.message,
                  c.outside ? QString("None of the requested paths were inside the project folder.")
                            : QString("Nothing was written. Skipped 1 path(s) the assistant may not write (hidden "
                                      "names, tool folders such as .git or node_modules, control characters): "
                                      "page.html."));
        EXPECT_EQ(guarded(), before);
    }
}

TEST_F(AgentWritePlacesTest, anAgentsSaveOfAFileLinkedInsideThePlainProjectStillWritesWhereTheLinkLeads) {
    writeFile(at("real.html"), "<p>real</p>");
    ASSERT_TRUE(QFile::link("real.html", at("alias.html")));
    openTab(*state, at("alias.html"));
    const auto tab = tabNow(state->tabs(), state->tabs().selectedFileID().value_or(QUuid()));
    ASSERT_TRUE(tab && tab->name == "alias.html");
    state->tabs().document(tab->id)->edit(0, tab->text.size(), "<p>agent</p>", TRVSavedText::stays);
    const ToolAnswer saved = call("tabs.save");
    ASSERT_TRUE(saved.ok()) << saved;
    EXPECT_EQ(readFile(at("real.html")), "<p>agent</p>");
    EXPECT_TRUE(QFileInfo(at("alias.html")).isSymLink());
}

// The user's own save: a link the user opened is written through; one another
// program made out of the project since is written only once the user agrees.
TEST_F(AgentWritePlacesTest, theUsersSaveAsksBeforeFollowingALinkAnotherProgramMadeOutOfTheProject) {
    const LinkCase out = linkCases().front();
    closeAllTabs();
    writeFile(at("page.html"), "<p>page</p>");
    openTab(*state, at("page.html"));
    const QUuid id = state->tabs().selectedFile()->id;
    OpenDocument *document = state->tabs().document(id);
    document->edit(0, 0, "<!-- mine -->", TRVSavedText::stays);
    makeLinks(out);
    // The outside file holds what the tab last saw: no text changed, yet the save asks where it goes.
    writeFile(outside + "/victim.html", "<p>page</p>");

    // "Reload and Discard Mine": nothing is written.
    dialogs->alertAnswers = {1};
    dialogs->alerts.clear();
    runTask(state->publisher().save());
    ASSERT_EQ(dialogs->alerts.size(), 1);
    EXPECT_TRUE(dialogs->alerts.front().informativeText.contains(
        "The file is now a link to " + outside + "/victim.html, outside the project folder"))
        << dialogs->alerts.front().informativeText.toStdString();
    EXPECT_EQ(readFile(outside + "/victim.html"), "<p>page</p>");

    // Agreed to: the save writes there, and the next asks nothing.
    document->edit(0, 0, "<!-- mine -->", TRVSavedText::stays);
    dialogs->alertAnswers = {0};
    dialogs->alerts.clear();
    runTask(state->publisher().save());
    EXPECT_EQ(dialogs->alerts.size(), 1);
    EXPECT_EQ(readFile(outside + "/victim.html"), "<!-- mine --><p>page</p>");
    document->edit(0, 0, "x", TRVSavedText::stays);
    dialogs->alerts.clear();
    runTask(state->publisher().save());
    EXPECT_TRUE(dialogs->alerts.isEmpty());
    EXPECT_EQ(readFile(outside + "/victim.html"), "x<!-- mine --><p>page</p>");
}

} // namespace
