/*
 * Drives the editor pane of a real main window through the application state and through simulated
 * mouse and key events, then checks what the tabs, the content area, the bottom panel and the
 * files on disk show. A test usually changes the tabs, the layout or the session in the shared
 * state and reads the outcome from the pane's widgets. Opening a folder and laying out widgets
 * finish later, so the tests wait for a condition or run the posted work before they read such
 * results. The transfer log is shared by the whole process and is emptied before each test of the
 * pane. The tests at the end need no window and check the table of keyboard shortcuts for
 * collisions and for its written form.
 */
#include "app/ai/bottom_panel_view.h"
#include "app/workspace/asset_placeholder.h"
#include "app/workspace/content_view.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/editor/find_bar.h"
#include "app/editor/find_state.h"
#include "app/workspace/editor_pane_view.h"
#include "app/workspace/editor_tab_strip.h"
#include "app/windows/main_window.h"
#include "app/common/shortcuts.h"
#include "app/welcome/welcome_view.h"
#include "editor/code_document.h"
#include "editor/undo_manager.h"
#include "publishing/server_session.h"
#include "state/project_lifecycle.h"
#include "transfer/transfer_log.h"
#include "workspace/editor_layout.h"
#include "workspace/open_file.h"
#include "workspace/project_fixture.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

// Holds the state and the window made on it. A test prepares the state as it needs, calls show()
// and then works with the pane it returns.
class EditorPaneTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        state = AppState::create();
        // The log outlives a test, so lines left by an earlier one would otherwise turn up in the
        // panel.
        TransferLog::shared().setLines({});
    }
    void TearDown() override {
        // The window was built on the state, so it goes first, and both are gone before the base
        // fixture cleans up.
        window.reset();
        state.reset();
        ProjectTest::TearDown();
    }
    // The returned pane belongs to the window and is valid only until the window is reset or
    // replaced. A test that calls this again resets the old window first.
    EditorPaneView &show() {
        window = std::make_unique<MainWindow>(state);
        window->show();
        return *window->contentView()->editorPane();
    }
    // A project with one file of every kind of tab.
    QString makeMixedProject() {
        // The project's own index.html is the text file; the three files written here add a
        // picture, binary data and a text that is too large.
        const QString folder = makeProject("mixed");
        QImage picture(4, 3, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        writeFile(folder + "/logo.png", png);
        // The length is given because the data starts with a zero byte, where a plain C string
        // would already end.
        writeFile(folder + "/blob.bin", QByteArray("\x00\x01\x02\xff\xfe", 5));
        // One byte more than 4 MiB, 4194305 in all, which the first test expects to be classed as
        // oversize.
        writeFile(folder + "/big.txt", QByteArray(4 * 1024 * 1024 + 1, 'a'));
        return folder;
    }
    // Gives the first tab with this name, or nothing. Callers that read the result directly must
    // know that the tab is open.
    std::optional<QUuid> tabID(const QString &name) const {
        for (const OpenFile &tab : state->tabs().openFiles())
            if (tab.name == name) return tab.id;
        return std::nullopt;
    }
    std::shared_ptr<AppState> state;
    std::unique_ptr<MainWindow> window;
};

// Sends a left-button mouse event at a point of the widget, in global coordinates too.
void sendMouse(QWidget *widget, QEvent::Type type, QPoint local) {
    // The global point is worked out anew for each event, from where the widget stands at that
    // moment.
    const QPointF global = widget->mapToGlobal(QPointF(local));
    // The last but one argument is the set of buttons held after the event, so a release reports
    // none while a press or a move reports the left one.
    QMouseEvent event(type, QPointF(local), global, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The rightmost column of the tab's name area that holds text pixels.
int lastInkColumn(const QImage &image, int from, int to) {
    // The background is sampled near the top edge, above the letters. The scan leaves out four
    // rows at the top and bottom so that border lines don't count, and gives -1 if it finds no
    // ink.
    const QRgb background = image.pixel(from, 2);
    int last = -1;
    for (int x = from; x < to && x < image.width(); ++x)
        for (int y = 4; y < image.height() - 4; ++y)
            if (image.pixel(x, y) != background) last = x;
    return last;
}

} // namespace

// Goes through 2 folder states, 4 connections and 5 selections, 40 combinations in all, in one
// window, so each is also reached from the one before it.
TEST_F(EditorPaneTest, theContentAreaFollowsFolderConnectionAndSelectedTab) {
    const QString folder = makeMixedProject();
    EditorPaneView &pane = show();
    // The find bar is switched on for the whole loop, so whether it shows depends on the content
    // alone.
    TRVFindState::of(*state)->setIsVisible(true);

    enum class Shows { editor, asset, welcome, noFile };
    const QList<std::pair<QString, ConnectionState>> connections{{"disconnected", ConnectionState::disconnected()},
                                                                 {"connecting", ConnectionState::connecting()},
                                                                 {"failed", ConnectionState::failed("refused")},
                                                                 {"connected", ConnectionState::connected()}};
    const QStringList selections{"", "index.html", "logo.png", "blob.bin", "big.txt"};
    // The pass without a folder has to come first, because the folder stays open once it has been
    // opened.
    for (const bool hasFolder : {false, true}) {
        if (hasFolder) state->lifecycle().openLocalFolder(url(folder));
        ASSERT_EQ(state->hasLocalFolder(), hasFolder);
        for (const char *name : {"index.html", "logo.png", "blob.bin", "big.txt"})
            openTab(*state, folder + "/" + QString(name));
        ASSERT_TRUE(tabNames(*state).contains("big.txt"));
        // The other cases expect a placeholder for this file, so the test first makes sure that it
        // really was classed as too large.
        EXPECT_EQ(state->tabs().openFiles().at(*state->tabs().tabIndex(*tabID("big.txt"))).kind, TRVFileKind::oversize);
        for (const auto &[connectionName, connection] : connections) {
            state->session().setConnectionState(connection);
            for (const QString &selection : selections) {
                SCOPED_TRACE(::testing::Message() << "folder " << hasFolder << ", " << connectionName.toStdString()
                                                  << ", tab '" << selection.toStdString() << "'");
                if (selection.isEmpty()) {
                    state->tabs().setSelectedFileID(std::nullopt);
                } else {
                    ASSERT_TRUE(tabID(selection));
                    state->tabs().selectTab(*tabID(selection));
                }
                // A selected tab decides alone: text gets the editor, anything else the asset
                // placeholder. With no selection the folder and the connection count: no folder
                // and "failed" gives the welcome view, no folder and "connected" gives "No file
                // open".
                Shows expected = Shows::noFile;
                if (selection == "index.html") expected = Shows::editor;
                else if (!selection.isEmpty()) expected = Shows::asset;
                else if (!hasFolder && connectionName != "connected") expected = Shows::welcome;
                QWidget *content = pane.currentContent();
                switch (expected) {
                case Shows::editor:
                    ASSERT_TRUE(pane.editor());
                    EXPECT_EQ(content, pane.editor());
                    // The editor is one widget for all text tabs, so its document is compared too;
                    // the right widget could still show the wrong text.
                    EXPECT_EQ(pane.editor()->activeDocument()->exactText(), state->tabs().selectedFile()->text);
                    break;
                case Shows::asset:
                    EXPECT_EQ(content, pane.assetPlaceholder());
                    EXPECT_EQ(pane.assetPlaceholder()->nameText(), selection);
                    break;
                case Shows::welcome:
                    EXPECT_EQ(content, pane.welcomeView());
                    break;
                case Shows::noFile:
                    EXPECT_EQ(content, pane.noFilePlaceholder());
                    break;
                }
                // isVisibleTo() asks whether the bar would show if the pane did, so the answer
                // doesn't depend on the window being on the screen.
                EXPECT_EQ(pane.findBar()->isVisibleTo(&pane), expected == Shows::editor)
                    << "the find bar stands over text tabs only";
            }
        }
    }
    TRVFindState::of(*state)->setIsVisible(false);
    // A text tab is selected, the one case where the bar would show if it were still switched on.
    state->tabs().selectTab(*tabID("index.html"));
    EXPECT_FALSE(pane.findBar()->isVisibleTo(&pane)) << "switched off, it goes";
}

TEST_F(EditorPaneTest, theNoFilePlaceholderSaysSoUnderAnEmptyStrip) {
    EditorPaneView &pane = show();
    state->lifecycle().openLocalFolder(url(makeProject("site")));
    // Opening the folder opens a tab by itself a little later. Without this wait the loop could
    // find nothing to close and the tab would arrive after it.
    ASSERT_TRUE(waitUntil([&] { return !state->tabs().openFiles().isEmpty(); }));
    while (!state->tabs().openFiles().isEmpty()) state->tabs().closeFile(state->tabs().openFiles().first().id);
    EXPECT_EQ(pane.currentContent(), pane.noFilePlaceholder());
    QStringList texts;
    // Labels without a text are skipped, so only the words are compared, in the order in which the
    // labels are found.
    for (const QLabel *label : pane.noFilePlaceholder()->findChildren<QLabel *>())
        if (!label->text().isEmpty()) texts << label->text();
    EXPECT_EQ(texts, (QStringList{"No file open", "Choose a file from the tree on the left."}));
    EXPECT_EQ(pane.tabStrip()->count(), 0);
    EXPECT_EQ(pane.tabStrip()->height(), 30) << "an empty strip keeps its height";
}

TEST_F(EditorPaneTest, closingTabsMovesTheSelectionAsTheModelSays) {
    const QString folder = makeProject("site");
    for (const char *name : {"a.html", "b.html", "c.html", "d.html"}) writeFile(folder + "/" + name, "<p></p>");
    EditorPaneView &pane = show();
    state->lifecycle().openLocalFolder(url(folder));
    // The tab that the folder opens by itself is awaited and closed, so that the strip holds just
    // the four files in a known order.
    ASSERT_TRUE(waitUntil([&] { return !state->tabs().openFiles().isEmpty(); }));
    state->tabs().closeFile(state->tabs().openFiles().first().id);
    for (const char *name : {"a.html", "b.html", "c.html", "d.html"}) openTab(*state, folder + "/" + name);
    EditorTabStrip *strip = pane.tabStrip();
    // The index is looked up at each click, because every closed tab moves the ones after it. The
    // strip and the model must use the same order for this.
    const auto clickClose = [&](const QString &name) {
        const int index = int(*state->tabs().tabIndex(*tabID(name)));
        QTest::mouseClick(strip->tab(index)->closeButton(), Qt::LeftButton);
    };

    // Closing a tab that is not selected keeps the selection.
    state->tabs().selectTab(*tabID("c.html"));
    clickClose("a.html");
    EXPECT_EQ(selectedName(*state), "c.html");
    // The selected tab was at index 2 of a, b, c, d; with "a.html" gone it is at 1, and the strip
    // has to follow.
    EXPECT_EQ(strip->currentIndex(), 1);
    // The selected middle tab of three: the one to its right.
    clickClose("c.html");
    EXPECT_EQ(selectedName(*state), "d.html");
    // The selected last tab: the new last tab.
    clickClose("d.html");
    EXPECT_EQ(selectedName(*state), "b.html");
    // The only tab: nothing selected, and "No file open".
    clickClose("b.html");
    EXPECT_FALSE(state->tabs().selectedFileID());
    EXPECT_EQ(strip->count(), 0);
    EXPECT_EQ(pane.currentContent(), pane.noFilePlaceholder());
    // The fixture records the questions instead of showing them, so an unexpected one is found
    // here.
    EXPECT_TRUE(dialogs->alerts.isEmpty()) << "unmodified tabs close without a question";
}

TEST_F(EditorPaneTest, tappingATabSelectsIt_andANewlySelectedTabIsScrolledIntoView) {
    const QString folder = makeProject("site");
    EditorPaneView &pane = show();
    state->lifecycle().openLocalFolder(url(folder));
    ASSERT_TRUE(waitUntil([&] { return !state->tabs().openFiles().isEmpty(); }));
    EditorTabStrip *strip = pane.tabStrip();
    ASSERT_EQ(strip->count(), 1);
    // The pointer is kept to prove below that the strip adds new tabs and doesn't build all of
    // them again.
    const EditorTab *first = strip->tab(0);
    for (int i = 0; i < 30; ++i) {
        writeFile(QString("%1/page-with-a-long-name-%2.html").arg(folder).arg(i), "<p></p>");
        openTab(*state, QString("%1/page-with-a-long-name-%2.html").arg(folder).arg(i));
    }
    // The thirty pages and the one tab that the folder opened by itself.
    ASSERT_EQ(strip->count(), 31);
    EXPECT_EQ(strip->tab(0), first) << "opening tabs keeps the tabs already there";
    // The bar's range and the scrolling to the selected tab depend on the layout, which has to be
    // done before they are read.
    ASSERT_TRUE(runPostedWork());
    QScrollBar *bar = strip->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the tabs are wider than the pane";
    EditorTab *last = strip->tab(30);
    // The tab's x counts from the start of the whole row of tabs, so the bar's value is taken off
    // to get its place in the viewport. One pixel of slack is allowed.
    EXPECT_GE(last->x() + last->width() - bar->value(), strip->viewport()->width() - 1)
        << "the selected last tab is in view";
    EXPECT_LE(last->x() - bar->value(), strip->viewport()->width());

    // The wheel scrolls sideways.
    const int before = bar->value();
    // One notch of an ordinary vertical wheel, turned up. The strip stands at its far end, so
    // there is room for the value to fall.
    QWheelEvent wheel(QPointF(10, 10), strip->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(strip->viewport(), &wheel);
    EXPECT_LT(bar->value(), before);

    // A tap on a tab selects it.
    bar->setValue(0);
    // Tab 0 is in view again because the bar was set to 0 just before. The point is in the tab's
    // own coordinates.
    QTest::mouseClick(strip->tab(0), Qt::LeftButton, {}, QPoint(20, 15));
    EXPECT_EQ(selectedName(*state), "index.html");
    EXPECT_EQ(strip->currentIndex(), 0);
}

TEST_F(EditorPaneTest, aModifiedTabAsksBeforeClosing_andEachAnswerDoesWhatItSays) {
    // The answer is the index of a button in the question: 0 is Save, 1 Cancel and 2 Don't Save.
    // The other two fields say whether the tab is gone afterwards and whether the file has the
    // edit.
    struct Case {
        int answer;
        bool closed;
        bool saved;
    };
    const QList<Case> cases{{0, true, true}, {1, false, false}, {2, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        // Each answer gets its own folder, since Save changes the file and the next case needs an
        // unedited one.
        const QString folder = makeProject(QString("site%1").arg(c.answer));
        const QString path = folder + "/index.html";
        const QByteArray original = readFile(path);
        // A new state has no tabs from the case before; show() then builds a window on it.
        state = AppState::create();
        EditorPaneView &pane = show();
        state->lifecycle().openLocalFolder(url(folder));
        ASSERT_TRUE(waitUntil([&] { return pane.editor() != nullptr; }));
        CodeTextView *text = pane.editor()->textView();
        text->setFocus();
        // With the cursor at the start the saved file must be exactly "edit " followed by the old
        // bytes.
        text->moveCursor(QTextCursor::Start);
        QTest::keyClicks(text, "edit ");
        ASSERT_TRUE(pane.tabStrip()->showsModifiedMark(0));
        dialogs->alerts.clear();
        // The answer has to be in place before the click, because the question is asked and
        // answered while the click is handled.
        dialogs->alertAnswers = {c.answer};
        QTest::mouseClick(pane.tabStrip()->tab(0)->closeButton(), Qt::LeftButton);
        ASSERT_EQ(dialogs->alerts.size(), 1);
        const TRVAlert &alert = dialogs->alerts.first();
        EXPECT_EQ(alert.message, "Do you want to save the changes you made to index.html?");
        EXPECT_EQ(alert.informativeText, "Your changes will be lost if you don't save them.");
        QStringList titles;
        for (const TRVAlertButton &button : alert.buttons) titles << button.title;
        EXPECT_EQ(titles, (QStringList{"Save", "Cancel", "Don't Save"}));
        EXPECT_EQ(alert.buttons.at(2).shortcut, QKeySequence("Ctrl+D"));
        // Saving takes time, and the tab goes only after it, so this case is awaited. For the
        // other answers the posted work is run below, which also gives a tab that wrongly closes
        // the chance to do so.
        if (c.saved) {
            ASSERT_TRUE(waitUntil([&] { return state->tabs().openFiles().isEmpty(); }));
        }
        ASSERT_TRUE(runPostedWork());
        EXPECT_EQ(state->tabs().openFiles().isEmpty(), c.closed);
        EXPECT_EQ(readFile(path), c.saved ? "edit " + original : original);
        // The window goes before the next case replaces the state it was built on.
        window.reset();
    }
}

TEST_F(EditorPaneTest, typingShowsTheDot_andUndoingEveryChangeTakesItAway) {
    EditorPaneView &pane = show();
    state->lifecycle().openLocalFolder(url(makeProject("site")));
    ASSERT_TRUE(waitUntil([&] { return pane.editor() != nullptr; }));
    EditorTab *tab = pane.tabStrip()->tab(0);
    // Measured before typing, as the base for the width with the dot.
    const int cleanWidth = tab->sizeHint().width();
    EXPECT_FALSE(tab->showsModifiedMark());
    CodeTextView *text = pane.editor()->textView();
    text->setFocus();
    QTest::keyClicks(text, "ab");
    ASSERT_TRUE(runPostedWork());
    // The same object must still be there, which also keeps the pointer valid for the checks that
    // follow.
    EXPECT_EQ(pane.tabStrip()->tab(0), tab) << "typing updates the tab in place";
    EXPECT_TRUE(tab->showsModifiedMark());
    // The dot brings its own size and one more gap, and the tab grows by just that much.
    EXPECT_EQ(tab->sizeHint().width(), cleanWidth + EditorTab::dotSize + EditorTab::spacing);
    const QPoint dot = tab->modifiedMarkRect().center();
    // The event is sent straight to the tab, so the test need not wait for the delay of a real
    // tooltip.
    QHelpEvent help(QEvent::ToolTip, dot, tab->mapToGlobal(dot));
    QApplication::sendEvent(tab, &help);
    EXPECT_EQ(QToolTip::text(), "Unsaved changes");
    QToolTip::hideText();
    // The size hint alone moves nothing; this checks that the strip has given the tab the new
    // width.
    EXPECT_EQ(tab->width(), tab->sizeHint().width());
    // A single undo is enough, so the two characters typed in a row must form one step.
    pane.editor()->activeUndoManager()->undo();
    ASSERT_TRUE(runPostedWork());
    EXPECT_FALSE(state->tabs().selectedFile()->isModified());
    EXPECT_FALSE(tab->showsModifiedMark());
}

TEST_F(EditorPaneTest, aNameWithAnAmpersandIsDrawnWithIt) {
    EditorTab plain(QUuid::createUuid(), "RD.html");
    EditorTab ampersand(QUuid::createUuid(), "R&D.html");
    // These tabs stand in no strip that would size them, so each takes its own hint.
    for (EditorTab *tab : {&plain, &ampersand}) tab->resize(tab->sizeHint());
    const QFontMetrics metrics(ampersand.font());
    // The names differ in one character, so this is the width the "&" takes in the tab's font.
    const int extra = metrics.horizontalAdvance("R&D.html") - metrics.horizontalAdvance("RD.html");
    // The drawn names are compared with a tolerance of 2 pixels below. An "&" no wider than that
    // could be missing without being noticed.
    ASSERT_GT(extra, 2);
    // This checks only the space set aside. Qt reads "&" as the mark of a shortcut letter in many
    // texts and doesn't draw it, so the pixels are checked as well.
    EXPECT_EQ(ampersand.width() - plain.width(), extra);
    const int nameStart = EditorTab::padding + EditorTab::iconFrame + EditorTab::spacing;
    const QImage plainImage = plain.grab().toImage();
    const QImage ampersandImage = ampersand.grab().toImage();
    // The scan stops before the right end of the tab, so that what is drawn there is not taken for
    // the end of the name.
    const int plainEnd = lastInkColumn(plainImage, nameStart, plainImage.width() - EditorTab::padding - 14);
    const int ampersandEnd = lastInkColumn(ampersandImage, nameStart, ampersandImage.width() - EditorTab::padding - 14);
    // Also fails when no ink was found at all, since the result is then -1.
    ASSERT_GT(plainEnd, nameStart);
    EXPECT_NEAR(ampersandEnd - plainEnd, extra, 2) << "the \"&\" takes its place in the drawn name";
}

TEST_F(EditorPaneTest, aNameWithFormatCharactersIsShownWithThemAsSymbols) {
    // U+202E makes the text after it run from right to left, so drawn as it is this script would
    // look like "rlosj.html".
    const QString reversing = QString("rlo") + QChar(0x202E) + "lmth.js";
    EditorTab tab(QUuid::createUuid(), reversing);
    // The expected look is made by spelling the symbol out in a plain name; both tabs must then
    // agree in size and in every pixel.
    EditorTab spelled(QUuid::createUuid(), "rloU+202Elmth.js");
    for (EditorTab *t : {&tab, &spelled}) t->resize(t->sizeHint());
    // The true name stays untouched, since the file is found by it; only the shown and the spoken
    // name are spelled out.
    EXPECT_EQ(tab.name(), reversing);
    EXPECT_EQ(tab.shownName(), "rloU+202Elmth.js");
    EXPECT_EQ(tab.accessibleName(), "rloU+202Elmth.js");
    EXPECT_EQ(tab.size(), spelled.size());
    EXPECT_TRUE(tab.grab().toImage() == spelled.grab().toImage()) << "the tab draws the symbols, not a reversed name";

    // The same name once more, now as a file on disk opened through the window. The tab is looked
    // up by its true name and the strip must show the spelled one.
    const QString folder = makeProject("site");
    writeFile(folder + "/" + reversing, "x");
    EditorPaneView &pane = show();
    state->lifecycle().openLocalFolder(url(folder));
    openTab(*state, folder + "/" + reversing);
    ASSERT_TRUE(tabID(reversing));
    const int index = int(*state->tabs().tabIndex(*tabID(reversing)));
    // The strip must have reached this index before its text is read.
    ASSERT_TRUE(waitUntil([&] { return pane.tabStrip()->count() > index; }));
    EXPECT_EQ(pane.tabStrip()->tabText(index), "rloU+202Elmth.js");
}

TEST_F(EditorPaneTest, theHandleResizesThePanelWithinItsLimits_andTheLayoutKeepsTheChosenHeight) {
    EditorPaneView &pane = show();
    state->lifecycle().openLocalFolder(url(makeProject("site")));
    ASSERT_TRUE(waitUntil([&] { return pane.resizeHandle()->isVisible(); }));
    EXPECT_EQ(pane.bottomHeight(), WindowLayout::defaultBottomPanelHeight);
    EXPECT_EQ(pane.resizeHandle()->cursor().shape(), Qt::SizeVerCursor);
    // The distance is in pixels, positive downwards, and the height is the one expected after the
    // drag.
    struct Case {
        int moveBy;
        qreal height;
    };
    // In this order, each drag's height is the one stored; a move under the
    // threshold stores nothing (the last stored height is the same).
    const QList<Case> cases{{-5, 320}, {5, 320}, {-100, 420}, {60, 260}, {-2000, 520}, {2000, 90}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.moveBy);
        // Each drag starts from 320 again. The panel lies below the handle, so moving up enlarges
        // it: -100 gives 420 and 60 gives 260. The far moves stop at the limits, 520 and 90.
        pane.setBottomHeight(320);
        BottomPanelResizeHandle *handle = pane.resizeHandle();
        sendMouse(handle, QEvent::MouseButtonPress, QPoint(50, 5));
        sendMouse(handle, QEvent::MouseMove, QPoint(50, 5 + c.moveBy));
        // The height follows during the drag; the release must leave it alone and store it in the
        // layout.
        EXPECT_EQ(pane.bottomHeight(), c.height);
        sendMouse(handle, QEvent::MouseButtonRelease, QPoint(50, 5 + c.moveBy));
        EXPECT_EQ(pane.bottomHeight(), c.height);
        EXPECT_EQ(state->layout().bottomPanelHeight(), c.height);
        // The pane knows the new height at once, but the panel widget gets it only when the layout
        // has run.
        ASSERT_TRUE(runPostedWork());
        EXPECT_EQ(pane.bottomPanel()->height(), int(c.height));
    }
    // The next launch reads it back.
    EXPECT_EQ(WindowLayout().bottomPanelHeight(), 90);
}

TEST_F(EditorPaneTest, theBottomAreaShowsThePanelTheBarOrNothing) {
    EditorPaneView &pane = show();
    state->lifecycle().openLocalFolder(url(makeProject("site")));
    // The first two fields are the settings, the last two what must show for them: the panel with
    // its handle, or the bar that brings it back.
    struct Case {
        bool detached;
        bool visible;
        bool panel;
        bool bar;
    };
    // A detached panel leaves nothing in the pane whatever the second setting says. Otherwise the
    // second setting picks the panel or the bar.
    const QList<Case> cases{
        {false, true, true, false}, {false, false, false, true}, {true, true, false, false}, {true, false, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.detached << c.visible);
        state->layout().setIsBottomPanelFullyDetached(c.detached);
        state->layout().setIsBottomPanelVisible(c.visible);
        // Read straight after the setting without running posted work, so the pane has to follow
        // at once.
        EXPECT_EQ(pane.resizeHandle()->isVisibleTo(&pane), c.panel);
        EXPECT_EQ(pane.bottomPanel()->isVisibleTo(&pane), c.panel);
        EXPECT_EQ(pane.showPanelBar()->isVisibleTo(&pane), c.bar);
    }
    // Back to the one state in which the bar shows, so that it can be clicked.
    state->layout().setIsBottomPanelFullyDetached(false);
    state->layout().setIsBottomPanelVisible(false);
    EXPECT_EQ(pane.showPanelBar()->shortcutText(), "Ctrl+J");
    QTest::mouseClick(pane.showPanelBar(), Qt::LeftButton);
    // The click must change the setting itself and not only the widgets, as other parts read it
    // from the layout.
    EXPECT_TRUE(state->layout().isBottomPanelVisible());
    EXPECT_TRUE(pane.bottomPanel()->isVisibleTo(&pane));
}

TEST_F(EditorPaneTest, theLogTabShowsNewLinesAndFollowsTheEndUnlessScrolledUp) {
    EditorPaneView &pane = show();
    state->lifecycle().openLocalFolder(url(makeProject("site")));
    BottomPanelView *panel = pane.bottomPanel();
    EXPECT_TRUE(panel->detachButton()->isEnabled());
    QTest::mouseClick(panel->logTabButton(), Qt::LeftButton);
    EXPECT_EQ(state->layout().bottomTab(), BottomTab::log);
    // The view exists only while its tab is chosen; with the chat chosen the same call gives null
    // below.
    ASSERT_NE(panel->logView(), nullptr);
    EXPECT_EQ(panel->detachButton()->toolTip(), "Detach Log into a floating window");
    EXPECT_TRUE(panel->logView()->isReadOnly());

    TransferLog::shared().append("Connected to example.org");
    // Only the end is compared, so a heading or earlier lines in the view would not matter.
    EXPECT_TRUE(panel->logView()->toPlainText().endsWith("Connected to example.org"));
    for (int i = 0; i < 300; ++i) TransferLog::shared().append(QString("line %1").arg(i));
    // Without this the bar's range could still be that of the short log.
    ASSERT_TRUE(runPostedWork());
    QScrollBar *bar = panel->logView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "it follows the end";
    // Any value short of the maximum counts as scrolled up; the next line must then be added
    // without moving the view.
    bar->setValue(3);
    TransferLog::shared().append("later");
    EXPECT_TRUE(panel->logView()->toPlainText().endsWith("later"));
    EXPECT_EQ(bar->value(), 3) << "scrolled up, it stays";
    // Here the lines are replaced, not extended, so the view must drop the old ones instead of
    // adding to them.
    TransferLog::shared().setLines({"fresh"});
    EXPECT_EQ(panel->logView()->toPlainText(), "fresh") << "an emptied log is shown anew";

    state->layout().setBottomTab(BottomTab::chat);
    // The log view is gone now, so its scroll bar pointer must not be used any more; it is fetched
    // again after the tab is reopened.
    EXPECT_EQ(panel->logView(), nullptr);
    EXPECT_NE(panel->chatView(), nullptr);
    EXPECT_TRUE(panel->chatTabButton()->isChecked());
    EXPECT_EQ(panel->detachButton()->toolTip(), "Detach AI Chat into a floating window");

    // A log tab made on a long log shows its beginning until the next line.
    for (int i = 0; i < 300; ++i) TransferLog::shared().append(QString("hidden %1").arg(i));
    // Chosen again, the tab gets a new view on a log that is already longer than the panel.
    QTest::mouseClick(panel->logTabButton(), Qt::LeftButton);
    ASSERT_TRUE(runPostedWork());
    bar = panel->logView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0) << "a new tab does not scroll";
    TransferLog::shared().append("after opening");
    ASSERT_TRUE(runPostedWork());
    // Staying at the top at first must not count as scrolled up by the user.
    EXPECT_EQ(bar->value(), bar->maximum()) << "the next line is followed";
}

TEST_F(EditorPaneTest, aNewArrangementKeepsTheUndoAndThePanelsHeight) {
    // Starts with the code alone, so that the later changes really rearrange the pane around the
    // editor.
    state->layout().setEditorLayout(TRVEditorLayout::code);
    EditorPaneView &pane = show();
    state->lifecycle().openLocalFolder(url(makeProject("site")));
    ASSERT_TRUE(waitUntil([&] { return pane.editor() != nullptr; }));
    // Kept to check below that the rearranged window still has this very editor; a new one would
    // start with no undo history.
    CodeEditorView *editor = pane.editor();
    editor->textView()->setFocus();
    editor->textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor->textView(), "typed");
    // Set through the layout and not by dragging. The value has to survive both rearrangements
    // that follow.
    state->layout().setBottomPanelHeight(400);
    EXPECT_EQ(pane.bottomHeight(), 400);
    state->layout().setEditorLayout(TRVEditorLayout::split);
    EXPECT_EQ(pane.bottomHeight(), 400);
    state->layout().setPreviewOnTop(true);
    EXPECT_EQ(pane.bottomHeight(), 400);
    EXPECT_EQ(window->editor(), editor);
    ASSERT_TRUE(editor->activeUndoManager()->canUndo());
    editor->activeUndoManager()->undo();
    // The undo is made in the new arrangement and has to reach the tab's text in the state, not
    // just the editor.
    EXPECT_FALSE(state->tabs().selectedFile()->text.endsWith("typed"));
}

TEST(ShortcutsTest, theWholeKeyMapHasNoCollision_andTheDesktopsKeysAreSecondKeys) {
    // Every key of the map, own and second, belongs to one command only.
    QMap<QString, TRVCommand> owner;
    QStringList collisions;
    // The table holds each command's own keys and the second list the extra ones; joined, a clash
    // between the two lists is found as well.
    QList<TRVShortcuts::Row> all = TRVShortcuts::table();
    all += TRVShortcuts::secondKeys();
    for (const TRVShortcuts::Row &row : all) {
        const QString key = row.sequence.toString();
        // A key listed twice for the same command is reported too, since only the key is compared.
        if (owner.contains(key)) collisions << key;
        owner.insert(key, row.command);
    }
    // Collisions are gathered first, so one failure names them all.
    EXPECT_TRUE(collisions.isEmpty()) << collisions.join(", ").toStdString();

    struct Case {
        TRVCommand command;
        QKeySequence key;
    };
    // A command may have several second keys: the next and the previous file have two each.
    const Case seconds[] = {
        {TRVCommand::redo, QKeySequence(Qt::CTRL | Qt::Key_Y)},
        {TRVCommand::nextFile, QKeySequence(Qt::CTRL | Qt::Key_Tab)},
        {TRVCommand::nextFile, QKeySequence(Qt::CTRL | Qt::Key_PageDown)},
        {TRVCommand::previousFile, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)},
        {TRVCommand::previousFile, QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
    };
    for (const Case &c : seconds) {
        const QList<QKeySequence> keys = TRVShortcuts::sequences(c.command);
        EXPECT_TRUE(keys.contains(c.key)) << c.key.toString().toStdString();
        // Guards the call of first() below, which needs a list that is not empty.
        ASSERT_FALSE(keys.isEmpty());
        EXPECT_EQ(keys.first(), TRVShortcuts::sequence(c.command)) << "the own key comes first and is unchanged";
    }
}

TEST(ShortcutsTest, aSecondKeyIsKeptOnlyWhereItCollidesWithNothing) {
    using Row = TRVShortcuts::Row;
    // A small table made up for this test, so the rule is checked apart from the real key map.
    const QList<Row> own{{TRVCommand::findInFiles, QKeySequence("Ctrl+Shift+F")},
                         {TRVCommand::findNext, QKeySequence("Ctrl+G")}};
    // The order matters: "free" takes Ctrl+Y for redo, and only because of that is the same key
    // refused to undo further down.
    const struct {
        const char *name;
        Row candidate;
        bool kept;
    } cases[] = {
        {"free", {TRVCommand::redo, QKeySequence("Ctrl+Y")}, true},
        {"another command's own key", {TRVCommand::enterFullScreen, QKeySequence("Ctrl+Shift+F")}, false},
        {"the command's own key again", {TRVCommand::findNext, QKeySequence("Ctrl+G")}, false},
        {"a second key kept before", {TRVCommand::undo, QKeySequence("Ctrl+Y")}, false},
        {"empty", {TRVCommand::undo, QKeySequence()}, false},
    };
    // All candidates go in with one call, because the rule also looks at the second keys kept
    // earlier in the same list.
    QList<Row> candidates;
    for (const auto &c : cases) candidates.append(c.candidate);
    const QList<Row> kept = TRVShortcuts::freeSecondKeys(own, candidates);
    for (const auto &c : cases) {
        // Both the command and the key are compared. By the key alone, the refused Ctrl+Y of undo
        // would seem kept because redo has it.
        const bool found = std::any_of(kept.begin(), kept.end(), [&](const Row &row) {
            return row.command == c.candidate.command && row.sequence == c.candidate.sequence;
        });
        EXPECT_EQ(found, c.kept) << c.name;
    }
}

// Only the own keys are checked here: each must be set and be used once.
TEST(ShortcutsTest, everyCommandHasOneDistinctSequenceWrittenTheDesktopWay) {
    QSet<QString> seen;
    for (const TRVShortcuts::Row &row : TRVShortcuts::table()) {
        EXPECT_FALSE(row.sequence.isEmpty());
        EXPECT_FALSE(seen.contains(row.sequence.toString())) << row.sequence.toString().toStdString();
        seen.insert(row.sequence.toString());
    }
    // A few samples fix the written form, such as "Ctrl+Return", which users see in menus and
    // tooltips.
    const QList<std::pair<TRVCommand, QString>> texts{{TRVCommand::toggleProjectsPalette, "F8"},
                                                      {TRVCommand::previewInBrowser, "Ctrl+Shift+B"},
                                                      {TRVCommand::toggleTransferPalette, "Ctrl+9"},
                                                      {TRVCommand::publishChanges, "Ctrl+Return"},
                                                      {TRVCommand::toggleBottomPanel, "Ctrl+J"}};
    for (const auto &[command, text] : texts) EXPECT_EQ(TRVShortcuts::text(command), text);
    // The shortcut follows the text in brackets, in the same written form as above.
    EXPECT_EQ(TRVShortcuts::withShortcut("Upload all modified files", TRVCommand::publishChanges),
              "Upload all modified files (Ctrl+Return)");
}
