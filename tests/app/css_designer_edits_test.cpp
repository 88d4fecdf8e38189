// The CSS Designer's edits in a real window: written into the selected tab
// through the editor, one undo step each, then read again.

#include "app/editor/find_state.h"
#include "app/palettes/css_designer_edits.h"
#include "state/project_lifecycle.h"
#include "state/tree_opening.h"
#include "support/tab_records.h"
#include "support/window_test.h"
#include "workspace/tabs.h"

#include <gtest/gtest.h>

namespace {

class CSSDesignerEditsTest : public WindowTest {
protected:
    // Opens the file of the project in the shown window and selects its tab.
    void open(const QString &name, const QByteArray &bytes) {
        if (project.isEmpty()) {
            project = QDir(makeFolder("site")).canonicalPath();
            state->lifecycle().openLocalFolder(url(project));
            window = std::make_unique<MainWindow>(state);
            window->resize(1000, 700);
            window->show();
        }
        writeFile(project + "/" + name, bytes);
        runTask(
            state->treeOpening().openFile(RemoteFile{name, project + "/" + name, false, 0, std::nullopt}, true, true));
        ASSERT_TRUE(waitUntil([&] { return window->editor() && selectedText() == QString::fromUtf8(bytes); }));
    }
    QString selectedText() const {
        const auto tab = tabNow(state->tabs(), state->tabs().selectedFileID().value_or(QUuid()));
        return tab ? tab->text : QString();
    }
    TRVFindState &find() const { return *TRVFindState::of(*state); }

    QString project;
};

// A sheet with "%n" for its line break, as that kind of sheet holds it.
QString withLineBreak(const char *text, const QString &lineBreak) { return QString(text).replace("%n", lineBreak); }

TEST_F(CSSDesignerEditsTest, editsOfCRLFAndCRSheetsKeepTheirLineBreaksAndAreOneUndoStepEach) {
    int n = 0;
    for (const QString &lineBreak : {QString("\r\n"), QString("\r")}) {
        SCOPED_TRACE(lineBreak == "\r" ? "CR" : "CR LF");
        const QString sheet = withLineBreak("body {%n  color: red;%n  margin: 0%n}%n.a { }%n", lineBreak);
        open(QString("style%1.css").arg(++n), sheet.toUtf8());
        CSSDesignerEdits edits(state->tabs());
        ASSERT_EQ(edits.reloadRules().size(), 2u);

        const auto rules = edits.setProperty(QString("|body|0"), "COLOR", " blue\r\n");
        ASSERT_TRUE(rules);
        const QString blue = withLineBreak("body {%n  color: blue;%n  margin: 0%n}%n.a { }%n", lineBreak);
        EXPECT_EQ(selectedText(), blue);
        ASSERT_EQ(rules->size(), 2u);
        EXPECT_EQ((*rules)[0].declarations[0].value, "blue");

        // After the last declaration, which has no semicolon: one goes in
        // first, the new line follows it, and the brace stays on its line.
        ASSERT_TRUE(edits.insertDeclaration(QString("|body|0"), "padding", "1px"));
        const QString padded =
            withLineBreak("body {%n  color: blue;%n  margin: 0;%n  padding: 1px;%n}%n.a { }%n", lineBreak);
        EXPECT_EQ(selectedText(), padded);
        // The removal takes the whole line break before the line.
        ASSERT_TRUE(edits.removeDeclaration(QString("|body|0"), 1));
        const QString removed = withLineBreak("body {%n  color: blue;%n  padding: 1px;%n}%n.a { }%n", lineBreak);
        EXPECT_EQ(selectedText(), removed);
        ASSERT_TRUE(edits.setDeclarationName(QString("|body|0"), 0, "background-color"));
        ASSERT_TRUE(edits.setDeclarationValue(QString("|.a|0"), 0, "x"));
        EXPECT_EQ(selectedText(), withLineBreak("body {%n  background-color: blue;%n  padding: 1px;%n}%n.a { }%n", lineBreak))
            << "an index past the end writes nothing";

        for (const QString &expected : {removed, padded, blue, sheet}) {
            ASSERT_TRUE(find().undo());
            EXPECT_EQ(selectedText(), expected);
        }
        EXPECT_FALSE(find().canUndo());
    }
}

TEST_F(CSSDesignerEditsTest, aRuleOfTheSecondStyleElementIsFoundByItsKey) {
    const QByteArray page = "<style>.a{x:1}</style>\n<p class=a>x</p>\n<STYLE>\n.a {}\n</STYLE>\n";
    open("page.html", page);
    CSSDesignerEdits edits(state->tabs());
    const auto rules = edits.setProperty(QString("|.a|1"), "color", "red");
    ASSERT_TRUE(rules);
    EXPECT_EQ(selectedText(), "<style>.a{x:1}</style>\n<p class=a>x</p>\n<STYLE>\n.a {\n  color: red;\n}\n</STYLE>\n");
    ASSERT_EQ(rules->size(), 2u);
    EXPECT_EQ((*rules)[1].declarations.at(0).property, "color");

    // The add row: a blank name keeps both fields; a name empties them.
    QString newProperty = " \t", newValue = "blue";
    EXPECT_FALSE(edits.addDeclaration(QString("|.a|0"), newProperty, newValue));
    EXPECT_EQ(newProperty, " \t");
    EXPECT_EQ(newValue, "blue");
    newProperty = " margin ";
    newValue = "";
    ASSERT_TRUE(edits.addDeclaration(QString("|.a|0"), newProperty, newValue));
    EXPECT_EQ(selectedText(),
              "<style>.a{x:1;\n  margin: inherit;}</style>\n<p class=a>x</p>\n<STYLE>\n.a {\n  color: red;\n}\n</STYLE>\n");
    EXPECT_EQ(newProperty, "");
    newProperty = "x";
    newValue = "y";
    EXPECT_FALSE(edits.addDeclaration(QString("|.gone|0"), newProperty, newValue));
    EXPECT_EQ(newProperty, "") << "the row empties whether or not the rule is found";
}

TEST_F(CSSDesignerEditsTest, withoutTheSelectedRuleNothingIsWrittenOrRead) {
    open("style.css", "a.b { color: red; }");
    CSSDesignerEdits edits(state->tabs());
    EXPECT_FALSE(edits.setProperty(QString("|a|0"), "color", "blue")) << "the selector changed";
    EXPECT_FALSE(edits.setProperty(std::nullopt, "color", "blue")) << "no rule is selected";
    // Found but nothing to write: the rules are read again all the same.
    const auto unchanged = edits.setProperty(QString("|a.b|0"), "margin", " ");
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->size(), 1u);
    EXPECT_EQ(selectedText(), "a.b { color: red; }");
    EXPECT_FALSE(find().canUndo());

    open("notes.txt", "a.b { color: red; }");
    EXPECT_TRUE(edits.reloadRules().empty());
    EXPECT_FALSE(edits.setProperty(QString("|a.b|0"), "color", "blue"));
    state->tabs().setSelectedFileID(std::nullopt);
    EXPECT_FALSE(edits.setProperty(QString("|a.b|0"), "color", "blue"));
}

} // namespace
