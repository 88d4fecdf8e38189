// The files of an assistant's reply written into a real project folder: what
// is created, updated, drawn, skipped and refused, and what the window shows.
#include "ai/svg_snapshot.h"
#include "support/tab_records.h"
#include "state/ai_file_writes.h"
#include "transfer/transfer_log.h"
#include "tree/project_trees.h"
#include "workspace/open_document.h"
#include "workspace/project_fixture.h"
#include "workspace/window_status.h"

#include <QFile>
#include <QImage>

namespace {

// Draws every picture as one colour, or nothing; remembers what it was asked.
class FakeSvgRasteriser : public SvgRasteriser {
public:
    // One request to draw, kept with the size and format the writer had worked out for it.
    struct Call {
        QString svg;
        int width;
        int height;
        SvgImageFormat format;
    };
    QCoro::Task<std::optional<QByteArray>> render(QString svg, int width, int height, SvgImageFormat format) override {
        // Recorded before the failure check, so failed drawings are counted as well and an empty
        // list proves that nothing was asked for.
        calls.append({svg, width, height, format});
        if (fails) co_return std::nullopt;
        // The picture has exactly the requested size, so the size of the file on disk shows what
        // size the writer asked for.
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0, 0, 255));
        co_return SVGSnapshotter::encode(image, width, height, format);
    }
    QList<Call> calls;
    // Set by a test to make every later drawing fail, which sends the writer to its vector file.
    bool fails = false;
};

// The fields are filled by position: path, content, SVG source, width, height. Here the last three
// stay empty, which makes the edit a plain text file.
AIFileWrite aiText(const QString &path, const QString &content) { return AIFileWrite{path, content, {}, {}, {}}; }

class AIFileWritesTest : public ProjectTest {
protected:
    // The base class goes first because makeProject needs its folders. The project it makes
    // already holds an index.html, so replies naming that file update it rather than create it.
    void SetUp() override {
        ProjectTest::SetUp();
        rasteriser = std::make_shared<FakeSvgRasteriser>();
        SvgRasteriser::install(rasteriser);
        project = makeProject("site");
        state = AppState::create();
        state->setLocalFolder(url(project));
    }
    // Undoes SetUp backwards: the state goes while the rasteriser and the folders are still there,
    // then the process-wide rasteriser is removed so that the next test doesn't inherit it.
    void TearDown() override {
        state.reset();
        SvgRasteriser::install(nullptr);
        ProjectTest::TearDown();
    }
    // Runs the coroutine to its end, so files, tabs and status can be checked as soon as this
    // returns.
    AIFileWriteOutcome apply(QList<AIFileWrite> edits) { return runTask(applyAIFileWrites(*state, std::move(edits))); }
    // QFileInfo::exists() follows links and is false for one whose target is gone; the second test
    // makes such a link count as existing.
    bool exists(const QString &path) const { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

    std::shared_ptr<FakeSvgRasteriser> rasteriser;
    std::shared_ptr<AppState> state;
    QString project;
};

const char *kOutsideMarker = "outside, untouched";

} // namespace

TEST_F(AIFileWritesTest, pathsLeadingOutOfTheProjectAreSkipped_andNamedExactly_withNothingWrittenOutside) {
    const QString outside = makeFolder("outside");
    const QString victim = outside + "/victim.html";
    writeFile(victim, kOutsideMarker);
    ASSERT_TRUE(QFile::link(outside, project + "/assets"));
    ASSERT_TRUE(QFile::link(outside, project + "/linked"));
    ASSERT_TRUE(QFile::link(victim, project + "/page.html"));
    const QString absolute = root() + "/absolute.html";
    // An empty mustNotExist means there is no path to look for. That holds for "page.html", a link
    // which exists from the start; its target is checked by content instead.
    struct Case {
        QString path;
        QString mustNotExist;
    };
    // The cases climb out by "..", by an absolute path, by a linked folder and by a linked file.
    // For "linked/new/deep.css" the folder "new" is checked, since even making the parent folder
    // would already change something outside.
    const QList<Case> cases{
        {"../x.html", root() + "/x.html"},
        {absolute, absolute},
        {"", ""},
        {"a/../../x", root() + "/x"},
        {"assets/x.png", outside + "/x.png"},
        {"linked/new/deep.css", outside + "/new"},
        {"page.html", ""},
    };
    QList<AIFileWrite> edits;
    QStringList listed;
    for (const Case &c : cases) {
        AIFileWrite edit = aiText(c.path, "<p>model</p>");
        // With its source given, the picture can only be refused for its path and not for lacking
        // an SVG.
        if (c.path.endsWith(".png")) edit.imageSVG = "<svg width=\"4\" height=\"4\"/>";
        edits.append(edit);
        listed.append(c.path);
    }
    // With every path outside, the reply fails under one general message that lists no names.
    const AIFileWriteOutcome refused = apply(edits);
    EXPECT_EQ(refused.kind, AIFileWriteOutcome::Kind::failed);
    EXPECT_EQ(refused.message, "None of the requested paths were inside the project folder.");

    // One usable path turns the same refusals into a warning on an applied reply. They are named
    // in the reply's order and as written, so the empty path shows as nothing between two commas.
    edits.append(aiText("ok.html", "<p>ok</p>"));
    const AIFileWriteOutcome outcome = apply(edits);
    ASSERT_EQ(outcome.kind, AIFileWriteOutcome::Kind::applied) << outcome.message.toStdString();
    EXPECT_EQ(outcome.summary, "Created ok.html.");
    EXPECT_EQ(outcome.warning, QStringLiteral("Skipped 7 path(s) outside the project folder: %1.")
                                   .arg(listed.join(", ")));
    for (const Case &c : cases) {
        if (!c.mustNotExist.isEmpty()) {
            EXPECT_FALSE(exists(c.mustNotExist)) << c.mustNotExist.toStdString();
        }
    }
    EXPECT_EQ(readFile(victim), kOutsideMarker);
    // Catches a file left outside under some other name, which the checks of single paths would
    // miss.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"victim.html"});
    EXPECT_EQ(readFile(project + "/ok.html"), "<p>ok</p>");
}

// What the assistant's context never shows it, it can't write: hidden names,
// folders of tools, control characters, also behind a link; and no picture
// past the rasteriser's limit is read. A file may bear a tool folder's name.
TEST_F(AIFileWritesTest, pathsTheAssistantMayNotWriteAreRefused_andNamed_andNothingIsMadeForThem) {
    writeFile(project + "/.git/config", "[core]\n");
    // The link's target is relative and resolves to the project's own .git, so "gitlink/config"
    // bears no hidden name and is refused only for where it leads.
    ASSERT_TRUE(QFile::link(".git", project + "/gitlink"));
    // Spaces up to 5 below the limit plus the 6 characters of the element give a source exactly
    // one byte too large.
    AIFileWrite huge{"pics/huge.png", "", QString(SVGSnapshotter::maximumSourceBytes - 5, QLatin1Char(' ')) + "<svg/>", {}, {}};
    // "build" is written because a tool folder's name only counts for a folder on the way, not for
    // the file itself; "dist.html" merely begins like one.
    const QList<AIFileWrite> edits{aiText(".git/config", "[core]\n\tfsmonitor = x\n"), aiText(".htaccess", "Deny"),
                                   aiText("a/.hidden/b.html", "b"), aiText("node_modules/x.js", "x"),
                                   aiText("src/vendor/x.php", "x"), aiText("build", "a file"),
                                   aiText("dist.html", "d"), aiText("tab\there.html", "t"),
                                   aiText("gitlink/config", "c"), huge, aiText("ok.html", "ok")};
    const AIFileWriteOutcome outcome = apply(edits);
    ASSERT_EQ(outcome.kind, AIFileWriteOutcome::Kind::applied) << outcome.message.toStdString();
    EXPECT_EQ(outcome.summary, "Created build, dist.html and ok.html.");
    // The tab character is shown by its visible symbol, so a control character in a path can't
    // disturb the message. Refused paths and oversized pictures get a sentence each, with their
    // own counts.
    EXPECT_EQ(outcome.warning,
              QString("Skipped 7 path(s) the assistant may not write (hidden names, tool folders such as .git or "
                      "node_modules, control characters): .git/config, .htaccess, a/.hidden/b.html, node_modules/x.js, "
                      "src/vendor/x.php, tab\u2409here.html, gitlink/config. Skipped 1 picture(s) whose SVG source is "
                      "larger than 2 MB: pics/huge.png."));
    EXPECT_EQ(readFile(project + "/.git/config"), "[core]\n");
    // "a", "src" and "pics" are parents of refused files: the refusal has to come before any
    // folder is made.
    for (const char *never : {".htaccess", "a", "node_modules", "src", "pics", "tab\there.html"})
        EXPECT_FALSE(exists(project + "/" + never)) << never;
    EXPECT_EQ(QDir(project + "/.git").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"config"});
    EXPECT_TRUE(rasteriser->calls.isEmpty()) << "the large picture was never drawn";

    // With two different reasons and nothing written, the message opens by saying so and then
    // gives each reason, paths outside first, although the reply names the hidden file first.
    const AIFileWriteOutcome none = apply({aiText(".env", "X=1"), aiText("ok/../../x.html", "x")});
    EXPECT_EQ(none.kind, AIFileWriteOutcome::Kind::failed);
    EXPECT_EQ(none.message, "Nothing was written. Skipped 1 path(s) outside the project folder: ok/../../x.html. Skipped "
                            "1 path(s) the assistant may not write (hidden names, tool folders such as .git or "
                            "node_modules, control characters): .env.");
}

TEST_F(AIFileWritesTest, filesAreCreatedAndUpdated_theTreeShowsThem_andTheHomePageOpens) {
    // index.html comes last in the reply and is still the file that opens; the new folder "css" is
    // unfolded in the tree.
    const AIFileWriteOutcome outcome = apply({aiText("about.html", "<h1>About</h1>"), aiText("css/x.css", "p{}"),
                                              aiText("index.html", "<h1>Home</h1>")});
    ASSERT_EQ(outcome.kind, AIFileWriteOutcome::Kind::applied) << outcome.message.toStdString();
    EXPECT_EQ(outcome.summary, "Created about.html and css/x.css. Updated index.html.");
    EXPECT_EQ(outcome.warning, std::nullopt);
    EXPECT_EQ(state->status().statusMessage(), outcome.summary);
    EXPECT_EQ(readFile(project + "/css/x.css"), "p{}");
    EXPECT_EQ(readFile(project + "/index.html"), "<h1>Home</h1>");
    EXPECT_TRUE(state->trees().expanded().contains(project + "/css"));
    EXPECT_EQ(selectedName(*state), QString("index.html"));

    // The same path twice is created by the first edit and updated by the second, so it stands in
    // both lists and the later text stays on disk. The two writes must therefore keep the reply's
    // order.
    const AIFileWriteOutcome twice = apply({aiText("docs/new.html", "1"), aiText("docs/new.html", "2"),
                                            aiText("docs/INDEX.HTML", "home"), aiText("a.css", "x")});
    EXPECT_EQ(twice.summary, "Created docs/new.html, docs/INDEX.HTML and a.css. Updated docs/new.html.");
    EXPECT_EQ(readFile(project + "/docs/new.html"), "2");
    EXPECT_EQ(selectedName(*state), QString("INDEX.HTML")) << "index.html is found whatever its case";
    const AIFileWriteOutcome first = apply({aiText("b.css", "x"), aiText("c.js", "y")});
    EXPECT_EQ(selectedName(*state), QString("b.css")) << "else the first file written";
    EXPECT_EQ(first.summary, "Created b.css and c.js.");
}

TEST_F(AIFileWritesTest, anOpenTextTabTakesTheText_asOneUndoStep_andTheDiskKeepsItsFile) {
    const QString about = project + "/about.html";
    // The disk gets a text different from both the typed one and the model's, so each check below
    // can tell which of the three it sees.
    writeFile(about, "<p>on disk</p>");
    openTab(*state, about);
    openTab(*state, project + "/index.html");
    // about.html is open already, so this gives its existing tab instead of a second one.
    const TRVNewTab tab = withText(state->tabs(), *state->tabs().openTab(url(about)));
    OpenDocument *document = state->tabs().document(tab.id);
    ASSERT_NE(document, nullptr);
    const QString typed = "<p>typed by the user, not saved</p>\r\n";
    // The text is changed while the saved text stays as it was, which leaves the tab modified, as
    // after typing.
    document->write(typed, TRVSavedText::stays);

    const AIFileWriteOutcome outcome = apply({aiText("about.html", "<p>from the model</p>")});
    EXPECT_EQ(outcome.summary, "Updated about.html.");
    const TRVNewTab after = withText(state->tabs(), *state->tabs().openTab(url(about)));
    EXPECT_EQ(after.text, "<p>from the model</p>");
    EXPECT_TRUE(after.isModified());
    EXPECT_EQ(state->tabs().selectedFileID(), tab.id);
    EXPECT_EQ(readFile(about), "<p>on disk</p>");
    // The reply's text has to enter the document as a single step; if it were split, one undo
    // would stop at a state between the two texts.
    document->undo();
    EXPECT_EQ(state->tabs().document(state->tabs().openTab(url(about))->id)->text(), typed) << "one undo gives the user's text back";
}

TEST_F(AIFileWritesTest, picturesAreDrawnAtTheirSize_orTheirSVGIsWrittenBesideThem) {
    const QString hero = project + "/images/Hero.PNG";
    ThumbnailMap thumbnails;
    // A thumbnail of the old picture is planted under the same path; writing the picture must drop
    // it, or the tree would go on showing it.
    thumbnails.insert(hero, QImage(2, 2, QImage::Format_ARGB32));
    state->trees().setThumbnails(thumbnails);
    // When an SVG source is given, the content is not used. Only the width is requested, so the
    // height follows the viewBox: 600 * 630 / 1200 = 315.
    AIFileWrite picture{"images/Hero.PNG", "ignored", "<svg viewBox=\"0 0 1200 630\"/>", 600, std::nullopt};
    AIFileWriteOutcome outcome = apply({picture});
    EXPECT_EQ(outcome.summary, "Created images/Hero.PNG.");
    ASSERT_EQ(rasteriser->calls.size(), 1);
    EXPECT_EQ(rasteriser->calls[0].svg, "<svg viewBox=\"0 0 1200 630\"/>");
    EXPECT_EQ(QSize(rasteriser->calls[0].width, rasteriser->calls[0].height), QSize(600, 315));
    EXPECT_EQ(rasteriser->calls[0].format, SvgImageFormat::png);
    EXPECT_EQ(QImage(hero).size(), QSize(600, 315));
    EXPECT_FALSE(state->trees().thumbnails().contains(hero)) << "the tree draws the new picture";

    // Without a source of its own, a picture takes its SVG from the content. No size is requested,
    // so the root's 8 by 6 is used.
    AIFileWrite fromContent{"photo.jpeg", "<svg width=\"8\" height=\"6\"/>", QString(), {}, {}};
    outcome = apply({fromContent});
    EXPECT_EQ(rasteriser->calls.back().svg, "<svg width=\"8\" height=\"6\"/>");
    EXPECT_EQ(rasteriser->calls.back().format, SvgImageFormat::jpeg);
    EXPECT_EQ(QImage(project + "/photo.jpeg").size(), QSize(8, 6));

    rasteriser->fails = true;
    // The vector file exists beforehand, which shows that the fallback replaces its text and that
    // the summary lists it as created all the same.
    writeFile(project + "/images/Hero.svg", "old");
    outcome = apply({picture, aiText("index.html", "<img src=images/Hero.svg>")});
    EXPECT_EQ(outcome.summary, "Created images/Hero.svg. Updated index.html.") << "the vector file counts as created";
    EXPECT_EQ(outcome.warning, "Couldn't rasterise images/Hero.PNG (saved as Hero.svg); the vector source was written instead.");
    EXPECT_EQ(readFile(project + "/images/Hero.svg"), "<svg viewBox=\"0 0 1200 630\"/>");
    EXPECT_EQ(QImage(hero).size(), QSize(600, 315)) << "the earlier picture stays";
}

TEST_F(AIFileWritesTest, aPictureWithoutItsSVGIsSkipped_andMakesNoFolder) {
    // A width and a height are not enough: with neither source nor content there is nothing to
    // draw. The edit is dropped before its folder is made and before the rasteriser is asked.
    const AIFileWrite bare{"pics/a.png", "", QString(), 10, 10};
    AIFileWriteOutcome outcome = apply({bare});
    EXPECT_EQ(outcome.kind, AIFileWriteOutcome::Kind::failed);
    EXPECT_EQ(outcome.message, "The assistant sent pictures without their SVG source.");
    EXPECT_FALSE(exists(project + "/pics"));
    EXPECT_TRUE(rasteriser->calls.isEmpty());

    // Beside a file that can be written, the same picture is only a warning. The path outside is
    // named first although the picture comes first in the reply.
    outcome = apply({bare, aiText("../x.html", "x"), aiText("b.html", "b")});
    EXPECT_EQ(outcome.summary, "Created b.html.");
    EXPECT_EQ(outcome.warning,
              "Skipped 1 path(s) outside the project folder: ../x.html. Skipped 1 picture(s) with no SVG source: pics/a.png.");
}

TEST_F(AIFileWritesTest, aWriteThatFailsStopsTheReply_keepingWhatWasWrittenBefore_andNamingAllThatWasWritten) {
    // The log is shared by the whole process and may hold lines of earlier tests, so only its
    // growth and its last line are checked.
    const int logged = TransferLog::shared().lines().size();
    state->status().setStatusMessage(QString("before"));
    // index.html is a file, so nothing can be put below it and the system answers "Not a
    // directory". The path passes the checks on names and fails only when written.
    QList<AIFileWrite> edits{aiText("a.html", "a"), aiText("b.html", "b"), aiText("index.html/x.css", "x")};
    // Enough files follow the failing one that some may be under way in other lanes and others not
    // begun when it fails.
    for (int i = 0; i < 40; ++i) edits.append(aiText(QStringLiteral("later-%1.html").arg(i), "later"));
    const AIFileWriteOutcome outcome = apply(edits);
    EXPECT_EQ(outcome.kind, AIFileWriteOutcome::Kind::failed);
    EXPECT_EQ(readFile(project + "/a.html"), "a");
    EXPECT_EQ(readFile(project + "/b.html"), "b");
    // Files after the failure that other lanes wrote meanwhile are named too.
    QStringList created{"a.html", "b.html"};
    for (int i = 0; i < 40; ++i)
        if (exists(project + QStringLiteral("/later-%1.html").arg(i))) created.append(QStringLiteral("later-%1.html").arg(i));
    // And so is every file that wasn't: the one that failed and those never begun.
    QStringList notWritten{"index.html/x.css"};
    for (int i = 0; i < 40; ++i)
        if (!exists(project + QStringLiteral("/later-%1.html").arg(i))) notWritten.append(QStringLiteral("later-%1.html").arg(i));
    // Both lists are read from the disk in the reply's order, so the expected message fits however
    // many later files got written. Neither can be empty: a.html and b.html are always written and
    // the failing path never is.
    EXPECT_EQ(outcome.message, "Couldn't write index.html/x.css. Not a directory\n\nCreated " + joinedAsList(created) +
                                   ".\n\nNot written: " + joinedAsList(notWritten) + ".");
    // A failed reply leaves the window's status message alone; the failure goes to the transfer
    // log.
    EXPECT_EQ(state->status().statusMessage(), QString("before"));
    ASSERT_GT(TransferLog::shared().lines().size(), logged);
    EXPECT_EQ(TransferLog::shared().lines().back(), "✗ Couldn't write index.html/x.css: Not a directory");
}

TEST_F(AIFileWritesTest, withoutAProjectOnlyTheSelectedTextTabTakesTheFirstTextFile) {
    openTab(*state, project + "/index.html");
    // The folder is closed after the tab was opened, so the tab stays and is the one place left
    // for a reply's text.
    state->setLocalFolder(std::nullopt);
    EXPECT_EQ(apply({}).message, "The assistant returned no files to write.");

    AIFileWrite picture{"hero.png", "<svg/>", {}, {}, {}};
    // The picture comes first but is passed over. The first text edit goes into the selected tab
    // although it is named a.html, and of the three files two remain for the warning.
    AIFileWriteOutcome outcome = apply({picture, aiText("a.html", "<p>a</p>"), aiText("b.css", "b")});
    ASSERT_EQ(outcome.kind, AIFileWriteOutcome::Kind::applied);
    EXPECT_EQ(outcome.summary, "Updated index.html.");
    EXPECT_EQ(outcome.warning, "Open a project folder so the assistant can create the other 2 file(s).");
    EXPECT_EQ(state->status().statusMessage(), QString("AI changes applied to index.html"));
    const TRVNewTab tab = withText(state->tabs(), *state->tabs().selectedFile());
    EXPECT_EQ(tab.text, "<p>a</p>");
    EXPECT_TRUE(tab.isModified());
    EXPECT_EQ(readFile(project + "/index.html"), "<h1>site</h1>");
    EXPECT_FALSE(exists(project + "/a.html"));

    // A reply of a single file gets a summary of its own and no warning, since nothing is left
    // over.
    outcome = apply({aiText("x.html", "<p>x</p>")});
    EXPECT_EQ(outcome.summary, "Changes applied to index.html.");
    EXPECT_EQ(outcome.warning, std::nullopt);
    EXPECT_EQ(apply({picture}).kind, AIFileWriteOutcome::Kind::noProject) << "a picture's SVG never becomes the page";

    // With no tab to take the text, even a plain text file ends in noProject.
    closeAllTabs(state->tabs());
    EXPECT_EQ(apply({aiText("x.html", "x")}).kind, AIFileWriteOutcome::Kind::noProject);
}
