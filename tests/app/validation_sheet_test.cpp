// The validation sheet over a real window offscreen: the progress view
// replaced in place, the failure text, the rows and their jump to a line, the
// header's count, and closing.

#include "app/editor/code_text_view.h"
#include "app/editor/find_state.h"
#include "app/search/validation_sheet.h"
#include "platform/product.h"
#include "search/validation_state.h"
#include "state/project_lifecycle.h"
#include "state/tree_opening.h"
#include "support/async_helpers.h"
#include "support/window_test.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TRVValidationMessage message(TRVValidationSeverity severity, const QString &text, std::optional<int> line = {},
                             std::optional<int> column = {}) {
    TRVValidationMessage m;
    m.severity = severity;
    m.text = text;
    m.line = line;
    m.column = column;
    return m;
}

// Opens a real window on a project with one page and drives the sheet through the validation state
// and input events. Results are read back from the sheet's child widgets by object name, so
// renaming one of those objects breaks these tests.
class ValidationSheetTest : public WindowTest {
protected:
    void showWindow(const QByteArray &text) {
        // Symbolic links are resolved once here; the folder that is opened and the page's path
        // below are both built from the result.
        project = QDir(makeFolder("site")).canonicalPath();
        writeFile(project + "/page.html", text);
        state->lifecycle().openLocalFolder(url(project));
        window = std::make_unique<MainWindow>(state);
        window->resize(1100, 700);
        window->show();
        runTask(state->treeOpening().openFile(
            RemoteFile{"page.html", project + "/page.html", false, text.size(), std::nullopt}, true, false));
        runPostedWork();
    }
    TRVValidationState &validation() const { return state->validation(); }
    // Null until the state is presented, so tests check it before they read child widgets. It asks
    // the window each time, because a closed sheet is deleted and a kept pointer would dangle.
    TRVValidationSheet *sheet() const { return window->validationSheet()->sheet(); }
    // Tells the pages apart by the named label found on the current one: progress text first, then
    // failure text. A page with neither counts as "list", and a sheet without a stack or a current
    // page gives an empty string.
    QString visiblePage() const {
        const auto *body = sheet()->findChild<QStackedWidget *>();
        const QWidget *page = body ? body->currentWidget() : nullptr;
        if (!page) return {};
        if (const auto *text = page->findChild<QLabel *>("progressText")) return text->text();
        if (const auto *text = page->findChild<QLabel *>("failureText")) return text->text();
        return QStringLiteral("list");
    }
    QString summary() const { return sheet()->findChild<QLabel *>("summary")->text(); }
    // Without a text view this gives -1, -1, which can't be confused with a caret that selects
    // nothing, such as 5, 0.
    std::pair<qsizetype, qsizetype> selection() const {
        const CodeTextView *view = TRVFindState::of(*state)->textView();
        if (!view) return {-1, -1};
        const TRVTextRange range = view->selectedExactRange();
        return {range.location, range.length};
    }

    QString project;
};

} // namespace

TEST_F(ValidationSheetTest, showsProgressThenTheListInPlace_andAFailureText) {
    showWindow("<p>x</p>\n");
    EXPECT_EQ(sheet(), nullptr);
    validation().setTitle(QStringLiteral("Validation — W3C (Nu)"));
    validation().setIsRunning(true);
    // Raising the flag creates the sheet at once; sheet() is read on the next line with no event
    // loop turn between.
    validation().setIsPresented(true);
    TRVValidationSheet *shown = sheet();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(shown->isModal());
    EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
    EXPECT_GE(shown->width(), 460);
    EXPECT_EQ(shown->minimumSize(), QSize(460, 300));
    // The title bar names the product as every other window does.
    EXPECT_EQ(shown->windowTitle(), productName());
    EXPECT_EQ(shown->findChild<QLabel *>("title")->text(), "Validation — W3C (Nu)");
    EXPECT_EQ(visiblePage(), "Contacting the W3C validator…");
    EXPECT_FALSE(shown->findChild<QLabel *>("summary")->isVisible());

    // The messages arrive while the run is still marked as going on, so the list is complete when
    // the progress view gives way to it.
    validation().setMessages({message(TRVValidationSeverity::error, "Stray end tag “div”.", 1, 5),
                              message(TRVValidationSeverity::warning, "w", 1),
                              message(TRVValidationSeverity::info, "i")});
    validation().setIsRunning(false);
    EXPECT_EQ(sheet(), shown) << "the same sheet, redrawn";
    EXPECT_EQ(visiblePage(), "list");
    // Three rows are listed but two are counted, since the info message is left out of the
    // summary.
    EXPECT_EQ(summary(), "1 error, 1 warning");
    ASSERT_EQ(shown->rows().size(), 3);
    const QStringList locations{"1:5", "line 1", ""};
    for (int i = 0; i < 3; ++i) {
        // A row without a line may lack the label altogether; that is accepted as an empty
        // location.
        const QLabel *where = shown->rows()[i]->findChild<QLabel *>("location");
        EXPECT_EQ(where ? where->text() : QString(), locations[i]);
    }
    EXPECT_TRUE(shown->rows()[0]->isEnabled());
    EXPECT_FALSE(shown->rows()[2]->isEnabled()) << "a row without a line can't be clicked";

    validation().setFailureMessage(QStringLiteral("Could not read the validator response."));
    validation().setMessages({});
    EXPECT_EQ(visiblePage(), "Could not read the validator response.");
    // With nothing at all, the list is empty and says nothing.
    validation().setFailureMessage(std::nullopt);
    EXPECT_EQ(visiblePage(), "list");
    EXPECT_TRUE(shown->rows().isEmpty());
    EXPECT_EQ(summary(), "");
}

TEST_F(ValidationSheetTest, longMessagesWrapAndAreNeverCut) {
    showWindow("<p>x</p>\n");
    QString longText;
    // The words run from "word0 " to "word39 ", 270 characters in all, enough to need more than
    // two lines at the sheet's width.
    for (int i = 0; i < 40; ++i) longText += QStringLiteral("word%1 ").arg(i);
    validation().setMessages({message(TRVValidationSeverity::error, longText, 1, 1)});
    validation().setIsPresented(true);
    ASSERT_NE(sheet(), nullptr);
    const QLabel *text = sheet()->rows().first()->findChild<QLabel *>("messageText");
    ASSERT_NE(text, nullptr);
    // Once the sheet's layout has run, the message takes the lines it needs.
    EXPECT_TRUE(waitUntil([&] { return text->height() > 2 * text->fontMetrics().height(); })) << text->height();
    // heightForWidth() is the height the wrapped text needs at the label's present width; anything
    // less would cut off its last lines.
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    EXPECT_LE(sheet()->rows().first()->geometry().right(), sheet()->rows().first()->parentWidget()->width());
}

// issueSummary() is static and takes just the list, so the cases run without a window or a
// presented sheet.
TEST_F(ValidationSheetTest, summariesCountErrorsAndWarningsOnly) {
    using S = TRVValidationSeverity;
    const struct Case {
        int errors, warnings, infos;
        const char *summary;
    } cases[] = {{1, 0, 0, "1 error"}, {3, 1, 0, "3 errors, 1 warning"}, {0, 2, 0, "2 warnings"},
                 {2, 1, 5, "2 errors, 1 warning"}, {0, 0, 4, ""}, {0, 0, 0, ""}};
    for (const Case &c : cases) {
        QList<TRVValidationMessage> list;
        // Infos go in first, so a count that looked only at the head of the list would fail. The
        // case 2, 1, 5 makes eight messages, of which three are counted.
        for (int i = 0; i < c.infos; ++i) list.append(message(S::info, "i"));
        for (int i = 0; i < c.errors; ++i) list.append(message(S::error, "e"));
        for (int i = 0; i < c.warnings; ++i) list.append(message(S::warning, "w"));
        EXPECT_EQ(TRVValidationSheet::issueSummary(list), c.summary);
    }
}

TEST_F(ValidationSheetTest, aRowSelectsItsLineInTheTabsCurrentText) {
    // CR LF line ends: the CR belongs to the line; the last line has no line feed.
    showWindow("one\r\ntwo\r\nthree");
    const std::optional<OpenFile> tab = state->tabs().selectedFile();
    ASSERT_TRUE(tab);
    ASSERT_NE(TRVFindState::of(*state)->textView(), nullptr);
    validation().setMessages({message(TRVValidationSeverity::error, "second", 2, 9),
                              message(TRVValidationSeverity::error, "last", 3),
                              message(TRVValidationSeverity::error, "beyond", 4)});
    validation().setIsPresented(true);
    ASSERT_NE(sheet(), nullptr);
    // The line is "two\r" up to its line feed; the editor keeps a CR LF pair
    // whole, so the CR shows with the break and "two" is what is selected.
    QTest::mouseClick(sheet()->rows()[0], Qt::LeftButton);
    EXPECT_EQ(selection(), std::make_pair(qsizetype(5), qsizetype(3)));
    QTest::mouseClick(sheet()->rows()[1], Qt::LeftButton);
    EXPECT_EQ(selection(), std::make_pair(qsizetype(10), qsizetype(5)));
    QTest::mouseClick(sheet()->rows()[2], Qt::LeftButton);
    EXPECT_EQ(selection(), std::make_pair(qsizetype(10), qsizetype(5))) << "a line beyond the text does nothing";
}

TEST_F(ValidationSheetTest, revealLineCountsLineFeedsOnly) {
    showWindow("a\nbb\n");
    // Marks the cases where nothing may be selected; the check below replaces it with the
    // selection set beforehand.
    const std::pair<qsizetype, qsizetype> none{-1, -1};
    const struct Case {
        std::optional<int> line;
        std::pair<qsizetype, qsizetype> selected;
    } cases[] = {
        {1, {0, 1}},
        {2, {2, 2}},
        // One past the last line feed: the caret at the end, nothing selected.
        {3, {5, 0}},
        {4, none},
        {0, none},
        {-2, none},
        {std::nullopt, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.value_or(-99));
        // Starts each case from a selection that no valid line gives, so a call that did nothing
        // can be told from one that selected a line.
        TRVFindState::of(*state)->select(1, 1);
        TRVValidationSheet::revealLine(*state, message(TRVValidationSeverity::error, "m", c.line));
        EXPECT_EQ(selection(), c.selected == none ? std::make_pair(qsizetype(1), qsizetype(1)) : c.selected);
    }
    // Without a selected tab nothing happens either.
    state->tabs().setSelectedFileID(std::nullopt);
    TRVValidationSheet::revealLine(*state, message(TRVValidationSeverity::error, "m", 1));
}

TEST_F(ValidationSheetTest, returnPressesDone_escCloses_andClosingOnlyClearsTheFlag) {
    showWindow("<p>x</p>\n");
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Esc");
        validation().setTitle(QStringLiteral("Validation — As XML"));
        validation().setMessages({message(TRVValidationSeverity::info, "The document is well-formed XML.")});
        validation().setIsPresented(true);
        // A QPointer turns null when the sheet is destroyed, which is how the wait below sees that
        // closing also deletes it.
        QPointer<TRVValidationSheet> shown = sheet();
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->doneButton()->isDefault());
        // The key goes to the dialog, not to the button. QDialog passes Return on to its default
        // button and treats Esc as a rejection, so both ways of closing are covered.
        QTest::keyClick(shown, key);
        EXPECT_FALSE(validation().isPresented());
        EXPECT_TRUE(waitUntil([&] {
            // Qt holds deferred deletions back until control returns to the right event loop
            // level, so they are delivered by hand here.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return shown.isNull();
        }));
        // Closing leaves the title and the messages in the state, so presenting it again shows the
        // same result.
        EXPECT_EQ(validation().title(), "Validation — As XML");
        EXPECT_EQ(validation().messages().size(), 1);
    }
    // Clearing the flag from the model closes an open sheet.
    validation().setIsPresented(true);
    ASSERT_NE(sheet(), nullptr);
    validation().setIsPresented(false);
    // The deletion may still be waiting at this point, so a hidden sheet is accepted as well as
    // none.
    EXPECT_TRUE(sheet() == nullptr || !sheet()->isVisible());
}

TEST_F(ValidationSheetTest, theToolsMenuItemsFollowTheirRules) {
    showWindow("<p>x</p>\n");
    QMenu *menu = window->findChild<QMenu *>("validateMenu");
    ASSERT_NE(menu, nullptr);
    QHash<QString, QAction *> items;
    // Items are looked up by their visible text. A text that has changed gives a null pointer from
    // value(), which the assertion below catches before it is used.
    for (QAction *item : menu->actions()) items.insert(item->text(), item);
    QAction *xml = items.value("As XML");
    QAction *current = items.value("Current Document (W3C)");
    QAction *live = items.value("Live Document (W3C)");
    ASSERT_TRUE(xml && current && live);
    state->layout().setEditorLayout(TRVEditorLayout::code);
    EXPECT_TRUE(xml->isEnabled());
    EXPECT_TRUE(current->isEnabled());
    EXPECT_FALSE(live->isEnabled()) << "no live view in the code layout";
    state->layout().setEditorLayout(TRVEditorLayout::split);
    EXPECT_TRUE(live->isEnabled());
    // The page has a single root element and parses as XML. The result is read straight after
    // trigger(), so this check has to end without waiting for the event loop.
    xml->trigger();
    EXPECT_EQ(validation().title(), "Validation — As XML");
    ASSERT_EQ(validation().messages().size(), 1);
    EXPECT_EQ(validation().messages().first().text, "The document is well-formed XML.");
    ASSERT_NE(sheet(), nullptr);
    // Closes the window-modal sheet before the rules are checked without a selected tab, where all
    // three items are disabled.
    sheet()->reject();
    state->tabs().setSelectedFileID(std::nullopt);
    EXPECT_FALSE(xml->isEnabled());
    EXPECT_FALSE(current->isEnabled());
    EXPECT_FALSE(live->isEnabled());
}
