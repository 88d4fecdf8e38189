// The CSS Designer's state without a view: the re-read after a pause, the
// latest request winning, the selection kept across parses, the texts shown,
// and the edits of the property controls and of the add row.

#include "css/css_designer_model.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "workspace/open_document.h"
#include "workspace/tabs.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>

// QString lives in the global namespace, so GoogleTest finds this overload by argument lookup and
// a failed comparison prints the text in quotes instead of a dump of the string's contents.
static void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// A test gets a fresh window state here, while the model waits for makeModel, so tabs can be
// opened before or after the model starts to follow them. Edits made through the helpers go to the
// selected tab's document, not to the model, which has to notice them by itself.
class CSSDesignerModelTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        state = AppState::create();
    }
    void TearDown() override {
        // The model goes before the state it follows. Posted work runs last, while the base
        // class's environment still stands, so calls queued by one test can't run in the next.
        model.reset();
        state.reset();
        runPostedWork();
        IsolatedTest::TearDown();
    }

    // Goes through state, so it can't be used once a test has reset state.
    Tabs &tabs() const { return state->tabs(); }

    // text and savedText start equal, so the tab opens without unsaved changes. It also becomes
    // the selected tab; the returned id lets a test come back to it after opening another. The URL
    // only names a place under root(), and no file is written here.
    QUuid addTab(const QString &name, const QString &text, TRVFileKind kind = TRVFileKind::text) {
        TRVNewTab tab;
        tab.id = QUuid::createUuid();
        tab.name = name;
        tab.source = FileSource::local(QUrl::fromLocalFile(root() + "/" + name));
        tab.text = tab.savedText = text;
        tab.kind = kind;
        tabs().appendAndSelectTab(tab);
        return tab.id;
    }

    // Needs a selected tab that has a document, as undoSteps and typeAtEnd do.
    QString text() const { return tabs().selectedDocument()->text(); }
    size_t undoSteps() const { return tabs().document(*tabs().selectedFileID())->history().undoSteps.size(); }

    // The model over the window's tabs, its edits written through the tab's
    // document as one undo step each.
    void makeModel() {
        // The write function keeps this pointer, so it may run only while the window's state is
        // alive.
        Tabs *list = &tabs();
        model = std::make_unique<CSSDesignerModel>(
            tabs(), [list](const std::optional<QString> &key, const CSSDesignerModel::Plan &plan)
                        -> std::optional<QString> {
                // nullopt tells the model that there was nowhere to write: no key, no selected
                // tab, a tab that isn't text, or no rule under the key. A rule that is found but
                // needs no change is a different outcome and returns the text as it stands.
                const std::optional<OpenFile> tab = list->selectedFile();
                if (!key || !tab || tab->kind != TRVFileKind::text) return std::nullopt;
                // The plan is made from the document's text at this moment, not from the text the
                // model last read, so its range fits the edit below even when keys were typed in
                // between.
                const std::optional<TRVCSSEditPlan> planned = plan(list->selectedDocument()->text(), tab->name, *key);
                if (!planned || !planned->ruleFound) return std::nullopt;
                if (planned->edit)
                    list->document(tab->id)->edit(planned->edit->range.location, planned->edit->range.length,
                                                  planned->edit->replacement, TRVSavedText::stays);
                return list->selectedDocument()->text();
            });
    }
    // On a timeout ASSERT_TRUE marks the test as failed but leaves only this helper; the calling
    // test runs on.
    void settle() { ASSERT_TRUE(waitUntil([&] { return !model->isParsePending(); })); }
    QStringList selectors() const {
        QStringList out;
        for (const TRVCSSRule &rule : model->rules()) out.append(rule.selector);
        return out;
    }
    // A replacement of length 0 at the very end, so the ranges of rules read earlier keep their
    // places in the text.
    void typeAtEnd(const QString &typed) {
        tabs().document(*tabs().selectedFileID())->edit(text().size(), 0, typed, TRVSavedText::stays);
    }

    std::shared_ptr<AppState> state;
    std::unique_ptr<CSSDesignerModel> model;
};

} // namespace

TEST_F(CSSDesignerModelTest, rulesAreReadAfterThePause_andTypingWaitsForTheNextOne) {
    addTab("site.css", "a { color: red }\n");
    makeModel();
    EXPECT_TRUE(model->rules().empty()) << "nothing before the pause";
    EXPECT_TRUE(model->isParsePending());
    settle();
    ASSERT_EQ(selectors(), QStringList{"a"});
    // A key is the context, the selector and a count from 0 of rules that share both, joined by
    // "|". The context is empty here; a rule inside a media block has "@media print" in front.
    EXPECT_EQ(model->selectedKey(), "|a|0") << "the first rule is selected";

    // The clock starts after this first key, so the times below are measured from it.
    typeAtEnd("b { }\n");
    QElapsedTimer clock;
    clock.start();
    // A timer can't fire early: within the pause the old list stays.
    while (clock.elapsed() < 100) runPostedWork(10);
    EXPECT_EQ(selectors(), QStringList{"a"});
    // Keys typed within the pause push it back.
    typeAtEnd("c { }\n");
    settle();
    // The second key comes at 100 ms or later and starts the pause anew, so the read can't come
    // before 100 plus debounceMilliseconds. If the first key's timer had kept running, the list
    // would change about 100 ms sooner. The 20 ms allow for a coarse timer.
    EXPECT_GE(clock.elapsed(), 100 + CSSDesignerModel::debounceMilliseconds - 20);
    EXPECT_EQ(selectors(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(model->selectedKey(), "|a|0");
}

TEST_F(CSSDesignerModelTest, aTabThatIsNotTextEmptiesTheListAtOnce_andTheSelectionComesBack) {
    const QUuid sheet = addTab("site.css", "a { }\nb { }\n");
    makeModel();
    settle();
    // The second rule is chosen because a lost selection falls back to the first one, which would
    // hide the loss if "a" were selected.
    model->selectRule("|b|0");
    addTab("logo.png", "", TRVFileKind::image);
    EXPECT_TRUE(model->rules().empty()) << "no wait";
    EXPECT_FALSE(model->isParsePending());
    EXPECT_EQ(model->emptyListMessage(), "No file open.");
    EXPECT_EQ(model->selectedKey(), "|b|0") << "kept for when the sheet comes back";
    tabs().selectTab(sheet);
    // Coming back isn't immediate: the sheet is read again after the pause, and only then does the
    // kept key find its rule.
    EXPECT_TRUE(model->rules().empty());
    settle();
    EXPECT_EQ(selectors(), (QStringList{"a", "b"}));
    EXPECT_EQ(model->selectedKey(), "|b|0");
}

TEST_F(CSSDesignerModelTest, aSlowParseThatEndsAfterANewerOneIsDropped) {
    addTab("site.css", "old { }\n");
    makeModel();
    std::atomic<int> started{0};
    // The first request's worker ends after the second's result is in.
    WorkerGate firstParse;
    // fetch_add returns the count before the addition, so only the first worker gets 0 and stops
    // at the gate; the second sees 1 and runs through. The hook is set before the test waits for
    // anything, so the first read already meets it.
    model->setWorkerHookForTesting([&started, &firstParse](quint64) {
        if (started.fetch_add(1) == 0) firstParse.pass();
    });
    // Waiting for the worker to reach the gate makes sure that the first request has begun with
    // "old" before the text changes. An earlier edit would only push the pause back, and one read
    // would do for both.
    ASSERT_TRUE(waitUntil([&] { return firstParse.reached() == 1; }));
    tabs().document(*tabs().selectedFileID())->edit(0, 3, "new", TRVSavedText::stays);
    // The first worker is still held, so a list that isn't empty can only be the second one's
    // result.
    ASSERT_TRUE(waitUntil([&] { return !model->rules().empty(); }));
    EXPECT_EQ(selectors(), QStringList{"new"});
    firstParse.open();
    settle();
    EXPECT_EQ(started.load(), 2);
    EXPECT_EQ(selectors(), QStringList{"new"}) << "the older result came last and was dropped";
}

TEST_F(CSSDesignerModelTest, anEditReadsTheRulesAtOnce_andAnOlderBackgroundResultNeverReplacesThem) {
    addTab("site.css", "a { }\n");
    makeModel();
    settle();
    std::atomic<bool> slow{true};
    WorkerGate held;
    model->setWorkerHookForTesting([&slow, &held](quint64) {
        // exchange hands out true once, so one worker is held and later ones pass. The hook comes
        // after the first settle, so the held worker is the one that reads the typed text.
        if (slow.exchange(false)) held.pass();
    });
    // A parse of "a {}" + "x" starts, then an edit lands while it is held.
    typeAtEnd("x { }\n");
    ASSERT_TRUE(waitUntil([&] { return held.reached() == 1; }));
    // Each request has a generation. The edit has to raise it, because that is how the held
    // result, which carries a lower one, is known to be out of date.
    const quint64 before = model->generation();
    model->setProperty("color", "red");
    EXPECT_GT(model->generation(), before);
    // Checked without a settle in between: the list has the new declaration when setProperty
    // returns. The held parse knows "a" with no declarations, so the same count after the gate
    // opens shows that its result was dropped.
    EXPECT_EQ(model->rules().front().declarations.size(), 1u) << "read again on the spot";
    held.open();
    settle();
    ASSERT_EQ(selectors(), (QStringList{"a", "x"}));
    EXPECT_EQ(model->rules().front().declarations.size(), 1u);
    // The new lines go in right behind the opening brace, and the blank of "{ }" stays before the
    // closing one. The typed "x" rule is kept, because the edit is planned on the current text.
    EXPECT_EQ(text(), "a {\n  color: red;\n }\nx { }\n");
}

// An edit of rules read from the tab's very text moves them instead of
// reading the text again; they are what a fresh parse gives.
TEST_F(CSSDesignerModelTest, anEditOfRulesReadFromTheTabsTextMovesThemInPlaceOfAParse) {
    addTab("site.css", ".a { color: red; }\n.b { top: 0; left: 1px }\n@media print { .c { color: blue } }\n");
    makeModel();
    settle();
    // The middle rule is edited, so the rule before it must stay where it is and the one after it,
    // inside the media block, must shift by the change in length.
    model->selectRule(model->rules()[1].key());
    // Turns keys, body ranges, values and positions into lines of text, so that a single wrong
    // offset shows up as one readable line in a failure.
    const auto shape = [](const CSSDesignerModel::Rules &rules) {
        QStringList lines;
        for (const TRVCSSRule &r : rules) {
            lines << r.key() + QStringLiteral(" %1+%2").arg(r.bodyRange.location).arg(r.bodyRange.length);
            for (const TRVCSSDeclaration &d : r.declarations)
                lines << QStringLiteral("  %1: %2 @%3").arg(d.property, d.value).arg(d.declarationRange.location);
        }
        return lines;
    };
    // The rule starts as top, left. This adds color at the end, the next call removes top, and
    // index 0 then means left, which becomes 2px. Each call depends on the list having been
    // updated by the one before.
    model->pickColor("color", CSSColor{0, 0.5, 1, 1});
    model->setProperty("top", "");
    model->setDeclarationValue(0, "2px");
    EXPECT_EQ(model->editParses(), 0) << "moved, not read again";
    EXPECT_FALSE(model->isParsePending()) << "the pause's re-read has nothing left to read";
    EXPECT_EQ(shape(model->rules()), shape(parseCSSRules(text(), "site.css")));
    EXPECT_EQ(model->currentValue("left"), "2px");

    // A value that could change the rules' structure is read again.
    model->setDeclarationValue(0, "3px /* note */");
    // The comment in the value is what rules out moving the old ranges, so the count goes from 0
    // to 1.
    EXPECT_EQ(model->editParses(), 1);
    EXPECT_EQ(shape(model->rules()), shape(parseCSSRules(text(), "site.css")));

    // Typing since the last read: the edit finds its rule in a parse and reads the rules again.
    typeAtEnd(".d { }\n");
    // The list was read before ".d" was typed, so its ranges no longer belong to the tab's text
    // and can't be moved, although "red" alone would be a simple value.
    model->setProperty("color", "red");
    EXPECT_EQ(model->editParses(), 2);
    EXPECT_EQ(shape(model->rules()), shape(parseCSSRules(text(), "site.css")));
    EXPECT_EQ(model->currentValue("color"), "red");
}

TEST_F(CSSDesignerModelTest, theListsTextsFollowTheSelectedTab) {
    EXPECT_EQ((CSSDesignerModel::ParseKey{}), (CSSDesignerModel::ParseKey{})) << "two absent ids are equal";
    makeModel();
    EXPECT_EQ(model->emptyListMessage(), "No file open.");
    EXPECT_FALSE(model->selectorCountText());
    // The kind counts before the name: "big.css" is oversize and is treated as no open file. The
    // extension is matched in any case, as "three.CSS" shows, and ".htm" counts as a page. A
    // missing count means that no rules are listed.
    const struct {
        const char *name;
        const char *text;
        TRVFileKind kind;
        const char *message;
        std::optional<QString> count;
    } cases[] = {
        {"script.js", "a { }", TRVFileKind::text,
         "The CSS Designer works on .css files and the <style> blocks of HTML pages.", std::nullopt},
        {"empty.css", "", TRVFileKind::text,
         "No CSS rules found. Add a rule to the stylesheet, or a <style> block to the page.", std::nullopt},
        {"page.html", "<p>no style</p>", TRVFileKind::text,
         "No CSS rules found. Add a rule to the stylesheet, or a <style> block to the page.", std::nullopt},
        {"big.css", "x", TRVFileKind::oversize, "No file open.", std::nullopt},
        {"one.css", "a { }", TRVFileKind::text, "", "1 selector"},
        {"three.CSS", "a { } b { } c { }", TRVFileKind::text, "", "3 selectors"},
        {"twelve.htm", "<style>a{}b{}c{}d{}e{}f{}g{}h{}i{}j{}k{}l{}</style>", TRVFileKind::text, "", "12 selectors"},
    };
    // Tabs from earlier rounds stay open; the new one is selected each time, so the texts have to
    // come from the selected tab.
    for (const auto &c : cases) {
        addTab(c.name, c.text, c.kind);
        settle();
        // An empty message marks a case with rules, where the list isn't empty and no message is
        // checked.
        if (*c.message) {
            EXPECT_EQ(model->emptyListMessage(), c.message) << c.name;
        }
        EXPECT_EQ(model->selectorCountText(), c.count) << c.name;
        // Tests whether a count is present, not its value: there is a count text exactly when
        // there are rules.
        EXPECT_EQ(model->rules().empty(), !c.count) << c.name;
    }
}

TEST_F(CSSDesignerModelTest, theSelectionFollowsItsKeyThroughParses) {
    addTab("site.css", "a { }\nb { }\nc { color: red }\n.d { }\n.d { }\n");
    makeModel();
    settle();
    // Replaces the whole text, so no position survives and the selection can be carried over only
    // by its key.
    const auto apply = [&](const QString &sheet) {
        tabs().document(*tabs().selectedFileID())->write(sheet, TRVSavedText::stays);
        settle();
    };
    model->selectRule("|c|0");
    apply("a { }\nb { }\nc { color: blue }\n.d { }\n.d { }\n");
    EXPECT_EQ(model->selectedKey(), "|c|0") << "an edit of its declaration keeps it";
    apply("a { }\nb { }\nc2 { color: blue }\n.d { }\n.d { }\n");
    EXPECT_EQ(model->selectedKey(), "|a|0") << "a changed selector moves to the first rule";
    // The second of two rules with the same selector, counted from 0. After the next sheet only
    // "|.d|0" exists, and the selection goes to the first rule of the sheet, not to the remaining
    // ".d".
    model->selectRule("|.d|1");
    apply("a { }\nb { }\nc2 { }\n.d { }\n");
    EXPECT_EQ(model->selectedKey(), "|a|0") << "no second .d any more";
    model->selectRule("|.d|0");
    EXPECT_EQ(model->selectedRule()->selector, ".d");
    EXPECT_EQ(model->tab(), CSSDesignerModel::Tab::text);
    model->setTab(CSSDesignerModel::Tab::layout);
    // With no rules there is no first one to fall back on, so both the key and the rule are
    // absent.
    apply("");
    EXPECT_FALSE(model->selectedKey());
    EXPECT_EQ(model->selectedRule(), nullptr);
    EXPECT_EQ(model->tab(), CSSDesignerModel::Tab::layout) << "a parse never changes the tab";
}

TEST_F(CSSDesignerModelTest, theTablesAndTheirKeywordChoices) {
    using M = CSSDesignerModel;
    EXPECT_EQ(M::textRows().size(), 10u);
    EXPECT_EQ(M::decorationRows().size(), 7u);
    EXPECT_EQ(M::layoutRows().size(), 10u);
    QStringList labels;
    // The rows of the three tabs are joined in this order, so the 10, 7 and 10 rows give the 27
    // labels below.
    for (M::Tab tab : {M::Tab::text, M::Tab::decoration, M::Tab::layout})
        for (const M::PropertyRow &property : M::propertyRows(tab)) {
            labels.append(property.label);
            if (property.control == M::Ctrl::keyword) {
                // The empty keyword comes first and stands for no value; setProperty removes a
                // declaration when it is given one.
                EXPECT_EQ(property.keywords.value(0), "") << property.name.toStdString();
            }
        }
    EXPECT_EQ(labels, (QStringList{"Color", "Size", "Weight", "Style", "Align", "Transform", "Variant", "Line Height",
                                   "Spacing", "Family", "Decoration", "Background", "Opacity", "Border", "Radius",
                                   "Shadow", "Outline", "Display", "Position", "Width", "Height", "Margin", "Padding",
                                   "Direction", "Justify", "Align Items", "Gap"}));
    EXPECT_TRUE(M::propertyRows(M::Tab::all).empty());

    const M::PropertyRow &weight = M::textRows()[2];
    // The row has 14 choices of its own. A current value that isn't among them is put in behind
    // the empty one, so "550" gives 15 and the control can still show what the sheet says.
    const struct {
        const char *current;
        QStringList firstThree;
        qsizetype count;
    } cases[] = {
        {"", {"", "normal", "bold"}, 14},
        {"bold", {"", "normal", "bold"}, 14},
        {"550", {"", "550", "normal"}, 15},
        {"Bold", {"", "Bold", "normal"}, 15}, // case-sensitive
    };
    for (const auto &c : cases) {
        const QStringList choices = M::keywordChoices(weight, c.current);
        EXPECT_EQ(choices.mid(0, 3), c.firstThree) << c.current;
        EXPECT_EQ(choices.size(), c.count) << c.current;
    }
    // Spaces and tabs around the number are dropped before the unit is joined on. A blank number
    // gives an empty result rather than a bare unit, and an empty unit leaves the number alone.
    const struct {
        const char *number;
        const char *unit;
        const char *composed;
    } lengths[] = {{"14", "px", "14px"}, {" \t1.5 ", "em", "1.5em"}, {"", "px", ""}, {"  ", "rem", ""}, {"0.5", "", "0.5"}};
    for (const auto &c : lengths) EXPECT_EQ(M::composeLength(c.number, c.unit), c.composed) << c.number;
}

TEST_F(CSSDesignerModelTest, theControlsEditsReadTheCurrentValueAgain) {
    addTab("site.css", ".btn {\n  font-size: 12px;\n  COLOR: red;\n  margin: 1px;\n  margin: 2px;\n}\n");
    makeModel();
    settle();
    EXPECT_EQ(model->currentValue("color"), "red") << "any case";
    EXPECT_EQ(model->currentValue("margin"), "1px") << "the first of two";
    EXPECT_FALSE(model->currentValue("width"));
    EXPECT_EQ(model->pickerColor("color"), (CSSColor{1, 0, 0, 1}));
    // A property the rule doesn't have still needs a color for the picker to start from: an opaque
    // middle gray.
    EXPECT_EQ(model->pickerColor("background-color"), (CSSColor{128 / 255.0, 128 / 255.0, 128 / 255.0, 1}));

    const size_t steps = undoSteps();
    // The "em" passed in loses to the "px" of the current 12px; the argument matters only where
    // the value has no unit to read.
    model->commitLengthNumber("font-size", "14", "em");
    EXPECT_EQ(model->currentValue("font-size"), "14px") << "the unit is read again from the value";
    model->chooseLengthUnit("width", "px", "");
    EXPECT_FALSE(model->currentValue("width")) << "a unit without a number writes nothing";
    model->commitLengthNumber("width", "100", "");
    EXPECT_EQ(model->currentValue("width"), "100");
    // The number argument is empty, so the 100 comes from the value that is already in the rule.
    model->chooseLengthUnit("width", "rem", "");
    EXPECT_EQ(model->currentValue("width"), "100rem");
    model->pickColor("color", CSSColor{0, 0.5, 1, 0.5});
    // Channels are scaled to 255 and rounded: 0.5 gives 127.5, so 128, which is 80 in hex. The
    // last pair is the alpha.
    EXPECT_EQ(model->currentValue("color"), "#0080FF80");
    model->setProperty("font-size", "");
    EXPECT_FALSE(model->currentValue("font-size"));
    // The writes are font-size, width twice, color and the removal of font-size. The unit chosen
    // without a number adds no step.
    EXPECT_EQ(undoSteps(), steps + 5) << "one step for each write";
    EXPECT_EQ(text(), ".btn {\n  COLOR: #0080FF80;\n  margin: 1px;\n  margin: 2px;\n  width: 100rem;\n}\n");
}

TEST_F(CSSDesignerModelTest, theAddRowNeedsAProperty_andEmptiesItselfAfterAnAdd) {
    addTab("site.css", ".a { }\n");
    makeModel();
    settle();
    // The last one holds a no-break space and an em space, so blank means more here than spaces
    // and tabs.
    for (const QString &blank : {QString(""), QString("  "), QString("\t "), QString::fromUtf16(u"\u00A0\u2003")}) {
        model->setNewProperty(blank);
        EXPECT_FALSE(model->canAddDeclaration());
        model->addDeclaration();
        EXPECT_EQ(model->newProperty(), blank) << "nothing happens";
    }
    model->setNewProperty(" gap ");
    model->setNewValue("1rem\t");
    EXPECT_TRUE(model->canAddDeclaration());
    model->addDeclaration();
    EXPECT_EQ(text(), ".a {\n  gap: 1rem;\n }\n");
    EXPECT_TRUE(model->newProperty().isEmpty());
    EXPECT_TRUE(model->newValue().isEmpty());
    // The rule gone: nothing is written, yet both fields are emptied.
    model->selectRule("|.gone|0");
    model->setNewProperty("color");
    model->setNewValue("red");
    model->addDeclaration();
    EXPECT_EQ(text(), ".a {\n  gap: 1rem;\n }\n");
    EXPECT_TRUE(model->newProperty().isEmpty());
    EXPECT_TRUE(model->newValue().isEmpty());
}

TEST_F(CSSDesignerModelTest, theWindowsStateGoingEmptiesTheListAndEndsTheWait) {
    addTab("site.css", "a { }\n");
    makeModel();
    settle();
    typeAtEnd("b { }\n");
    ASSERT_TRUE(model->isParsePending());
    // The model now outlives the state. From here on the test can't use tabs(), text() or the
    // other helpers that go through it.
    state.reset();
    EXPECT_TRUE(model->rules().empty());
    EXPECT_FALSE(model->isParsePending());
    EXPECT_EQ(model->emptyListMessage(), "No file open.");
    // Both calls have to end without touching the window: the write function from makeModel still
    // points at tabs that are gone.
    model->reloadRules();
    model->setProperty("color", "red");
    EXPECT_TRUE(model->rules().empty());
}
