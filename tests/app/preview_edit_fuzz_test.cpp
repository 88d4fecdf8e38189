/*
 * Applies random text edits to a project page as the preview would report them, then undoes them
 * all and expects the original bytes back. Each round picks an element, alters the text the page
 * is taken to show for it and passes old and new text to the content view, which rewrites the
 * source. The test keeps its own record of each element's text, since every edit must state the
 * text it replaces. It also counts the edits that changed the source, because the undo loop at the
 * end has to run exactly that many times.
 */
#include "app/workspace/content_view.h"
#include "app/editor/find_state.h"
#include "app/windows/main_window.h"
#include "state/project_lifecycle.h"
#include "workspace/editor_layout.h"
#include "workspace/project_fixture.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"
#include "workspace/window_status.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

class PreviewEditFuzzTest : public ProjectTest {
protected:
    // The window was built on the state, so it goes first; both are gone before the base fixture
    // cleans up.
    void TearDown() override {
        window.reset();
        state.reset();
        ProjectTest::TearDown();
    }
    std::shared_ptr<AppState> state;
    std::unique_ptr<MainWindow> window;
};

// Pieces the page's text is made of, hostile ones included.
const QStringList kPieces = {"a", "Z", " ", "\n", "&", "<", ">", "&amp;", ";", "#", "\xc2\xa0", "\xc3\xa9",
                             "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x81", "</p>", "<b>", "\"", "'", "\t", "x&lt;y"};

// Joins the given number of pieces, repeats allowed; zero gives an empty string. Pieces are text
// as a reader sees it, so one that looks like an entity has to come through as those literal
// characters, with its ampersand escaped in the source.
QString randomText(QRandomGenerator &random, int pieces) {
    QString text;
    for (int i = 0; i < pieces; ++i) text += kPieces.at(random.bounded(int(kPieces.size())));
    return text;
}

// The text of an element as the page reads it (edits made before included).
QString mutated(QRandomGenerator &random, const QString &text) {
    QString result = text;
    // The upper bound is exclusive, so the added one allows a position at the very end. For "T &
    // t", five long, position 5 leaves nothing to remove and can only append, while position 3
    // removes up to two characters. An empty text gives position 0 and no removal.
    const int position = int(random.bounded(int(result.size()) + 1));
    const int removed = int(random.bounded(std::min<int>(4, int(result.size()) - position) + 1));
    // Inserts zero, one or two pieces, so with nothing removed the text may come back unchanged.
    result.replace(position, removed, randomText(random, int(random.bounded(3))));
    // A surrogate pair cut in half is what the page can't hold: keep pairs whole.
    for (qsizetype i = 0; i < result.size(); ++i) {
        // An emoji takes two UTF-16 units. Removing just one of them, or inserting between them,
        // leaves a lone half, which becomes a question mark here.
        const bool high = result.at(i).isHighSurrogate();
        const bool low = result.at(i).isLowSurrogate();
        if ((high && (i + 1 >= result.size() || !result.at(i + 1).isLowSurrogate())) ||
            (low && (i == 0 || !result.at(i - 1).isHighSurrogate())))
            result[i] = QLatin1Char('?');
    }
    return result;
}

TEST_F(PreviewEditFuzzTest, RandomEditsFromThePageThenUndoneGiveTheOriginalBytes) {
    // Mixes what a careless rewrite would lose: CRLF line ends, named and numeric character
    // references, a raw two-byte letter, an empty cell and a line break right after the opening
    // pre tag.
    const QByteArray source = "<!doctype html>\r\n<html><head><title>T &amp; t</title></head><body>\r\n"
                              "<p>Tom &amp; Jerry&#x1F600;</p>\r\n<pre>\r\nfirst\r\nsecond</pre>\r\n"
                              "<table><tr><td>caf\xc3\xa9</td><td></td></tr></table>\r\n<p>a&nbsp;b &lt;c&gt;</p>\r\n"
                              "<div>keep <b>this</b></div>\r\n</body></html>\r\n";
    const QString project = makeFolder("site");
    writeFile(project + "/index.html", source);
    state = AppState::create();
    state->layout().setEditorLayout(TRVEditorLayout::code);
    window = std::make_unique<MainWindow>(state);
    window->show();
    state->lifecycle().openLocalFolder(url(project));
    ASSERT_TRUE(waitUntil([&] { return window->editor() != nullptr; }));
    ContentView &view = *window->contentView();
    const QString original = state->tabs().selectedFile()->text;
    // Loading must keep the CRLFs and references as they are, or the byte comparison at the end
    // would mean nothing.
    ASSERT_EQ(original, QString::fromUtf8(source));

    // The editable elements, as the page addresses them, and their texts as the page reads them.
    struct Element {
        QString tag;
        QList<qint64> path;
        QString text;
    };
    // Paths are child indexes in the parsed page, starting at the html element. The first cell is
    // 0, 1, 2, 0, 0, 0: html, body, table, the tbody the parser adds by itself, row, cell. The pre
    // text lacks its first line break and has a bare newline, as HTML parsing gives it. The div is
    // left out because it holds another tag.
    const QList<Element> start = {
        {"title", {0, 0, 0}, "T & t"},
        {"p", {0, 1, 0}, QString::fromUtf8("Tom & Jerry\xf0\x9f\x98\x80")},
        {"pre", {0, 1, 1}, "first\nsecond"},
        {"td", {0, 1, 2, 0, 0, 0}, QString::fromUtf8("caf\xc3\xa9")},
        {"td", {0, 1, 2, 0, 0, 1}, ""},
        {"p", {0, 1, 3}, QString::fromUtf8("a\xc2\xa0" "b <c>")},
    };
    // Fixed seeds make a failure repeatable from the seed and round in its message. Every seed
    // starts from the original source, which the undo loop of the previous one has restored.
    for (const quint32 seed : {1u, 2u, 3u, 4u}) {
        QRandomGenerator random(seed);
        QList<Element> elements = start;
        int steps = 0;
        for (int round = 0; round < 40; ++round) {
            // A reference, so that the new text stored below becomes the old text of this
            // element's next edit.
            Element &element = elements[random.bounded(int(elements.size()))];
            const QString text = mutated(random, element.text);
            const QString before = state->tabs().selectedFile()->text;
            // Cleared so that a message found after the edit belongs to this round and not to the
            // stale edit of an earlier one.
            state->status().setStatusMessage(std::nullopt);
            view.applyPreviewEdit(TRVEditCommit{element.tag, element.path, text, false, element.text});
            ASSERT_FALSE(state->status().statusMessage()) << "seed " << seed << " round " << round << ": "
                                                          << state->status().statusMessage()->toStdString();
            const QString after = state->tabs().selectedFile()->text;
            // An edit that leaves the source alone must not be counted, as it adds no undo step
            // and the loop below would then run out of history.
            if (after != before) ++steps;
            element.text = text;
            // The source now reads as the page does: the same text again changes nothing.
            const ContentView::EditOutcome again =
                ContentView::previewEditOutcome(after, TRVEditCommit{element.tag, element.path, text, false, text});
            ASSERT_FALSE(again.status) << "seed " << seed << " round " << round;
            ASSERT_FALSE(again.replacement) << "seed " << seed << " round " << round << " text " << text.toStdString();
            // A stale edit (the page's text before this one) writes nothing.
            if (before != after) {
                // "no longer" can't be built from the pieces or the starting texts, so it never
                // matches what the element says.
                view.applyPreviewEdit(TRVEditCommit{element.tag, element.path, "stale", false, "no longer"});
                ASSERT_EQ(state->tabs().selectedFile()->text, after);
            }
        }
        for (int i = 0; i < steps; ++i) ASSERT_TRUE(TRVFindState::of(*state)->undo()) << "seed " << seed << " step " << i;
        EXPECT_EQ(state->tabs().selectedFile()->text, original) << "seed " << seed;
        EXPECT_EQ(state->tabs().selectedFile()->text.toUtf8(), source) << "seed " << seed;
    }
}

} // namespace
