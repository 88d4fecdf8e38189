// Random declaration edits written through a real code editor (offscreen):
// each is one undo step, and undoing them all gives the original bytes.

#include "css_corpus.h"
#include "editor/find_test_support.h"

#include <gtest/gtest.h>

#include <iostream>

namespace {

// steps returns the number of undos to the caller. The limit turns a history that never runs out
// into a false result instead of an endless loop.
bool undoAll(FindEditor &f, int &steps) {
    for (steps = 0; steps < 100000 && f.find.canUndo(); ++steps) f.find.undo();
    return !f.find.canUndo();
}

TEST(CSSEditorFuzzTest, everyEditIsOneUndoStepAndUndoingAllGivesTheOriginalBytes) {
    // Without the corpus the test fails instead of passing with nothing checked.
    const QString missing = missingCorpusPackages();
    ASSERT_TRUE(missing.isEmpty()) << "The CSS corpus needs these Debian packages: " << missing.toStdString()
                                   << ". Run scripts/install-deps to install them.";
    // A theme as shipped, with CR LF breaks and with bytes that are not UTF-8,
    // bootstrap's reboot sheet and a documentation page with a style element.
    const QStringList wanted{"redmond/jquery-ui.css", "redmond/jquery-ui.css (CR LF)",
                             "redmond/jquery-ui.css (not UTF-8)", "bootstrap5/css/bootstrap-reboot.min.css",
                             "libjs-jquery-ui-docs/examples/draggable/snap-to.html"};
    const std::vector<const CSSCorpusFile *> files = cssCorpusFilesEndingWith(wanted);
    // A name that matches no file, or two, would change the number of files and is caught here.
    ASSERT_EQ(files.size(), size_t(wanted.size()));
    const quint32 seeds[] = {31, 8086};
    constexpr int stepsPerFile = 40;
    int allEdits = 0;
    for (const quint32 seed : seeds) {
        for (const CSSCorpusFile *file : files) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " " + file->path.toStdString());
            ASSERT_FALSE(parseCSSRules(file->text, file->name).empty());
            // A new editor for each file and seed starts with an empty history, which the count of
            // undos at the end relies on.
            FindEditor f(file->text);
            CSSFuzzer fuzzer(seed);
            int edits = 0;
            for (int step = 0; step < stepsPerFile; ++step) {
                const QString before = f.text;
                // Parsed again in each step, because the edit before has moved the ranges.
                const std::vector<TRVCSSRule> rules = parseCSSRules(before, file->name);
                ASSERT_FALSE(rules.empty());
                const CSSFuzzStep s = fuzzer.step(rules);
                SCOPED_TRACE("step " + std::to_string(step) + ": " + s.describe());
                const TRVCSSEditPlan planned = plan(s, before, file->name);
                // The key was drawn from these same rules, so the lookup finds it. An empty string
                // means that the plan passed the check.
                ASSERT_EQ(checkPlannedEdit(s, before, *findCSSRule(rules, s.key), planned), "");
                // A step may plan nothing, as a removal by an empty value of a missing property
                // does; it makes no undo step and isn't counted.
                if (!planned.edit) continue;
                ASSERT_TRUE(f.find.replaceText(planned.edit->range, planned.edit->replacement));
                FindEditor::settle();
                ++edits;
                QString expected = before;
                expected.replace(planned.edit->range.location, planned.edit->range.length, planned.edit->replacement);
                ASSERT_TRUE(f.text == expected) << "the editor changed more than the range";
                ASSERT_TRUE(f.view()->codeDocument()->exactText() == f.text);
                ASSERT_NE(findCSSRule(parseCSSRules(f.text, file->name), s.key), nullptr);
                ASSERT_TRUE(f.find.undo());
                ASSERT_TRUE(f.text == before) << "one undo takes back exactly the edit";
                // The redo puts the edit back, so the next step builds on it and the history still
                // holds one step for each counted edit.
                ASSERT_TRUE(f.find.redo());
                ASSERT_TRUE(f.text == expected);
            }
            int undone = 0;
            ASSERT_TRUE(undoAll(f, undone));
            // More undos than edits would mean that an edit was split into several steps, fewer
            // that two were merged.
            EXPECT_EQ(undone, edits);
            allEdits += edits;
            EXPECT_TRUE(f.text == file->text) << "undoing every edit gives the original bytes";
            EXPECT_TRUE(f.view()->codeDocument()->exactText() == file->text);
        }
    }
    std::cout << "editor write-back fuzz: " << std::size(seeds) * files.size() * stepsPerFile << " steps, " << allEdits
              << " edits\n";
}

} // namespace
