// A palette's window with a text field beside a main window that edits a
// document: Undo and Redo keys, clicks away from the field, and the main
// window staying the application's main window.
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/windows/main_window.h"
#include "app/common/main_window_tracker.h"
#include "app/windows/palette_panel.h"
#include "state/app_state.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test starts with an active main window holding one local text document, and with a palette
// whose content is a single line edit. SetUp doesn't bring the palette to the front, so a test
// that needs the field focused calls editField() first. Window activation arrives asynchronously,
// which is why the fixture and the tests wait for it instead of reading it straight after the
// call.
class PalettePanelTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        state = AppState::create();
        OpenFile tab;
        tab.id = QUuid::createUuid();
        tab.name = "index.html";
        tab.source = FileSource::local(QUrl::fromLocalFile(root() + "/index.html"));
        // Text and saved text start out equal; this exact string is what the tests compare with
        // once the document's edits are undone.
        tab.text = tab.savedText = "<p>x</p>\n";
        tab.kind = TRVFileKind::text;
        state->tabs().appendAndSelectTab(tab);
        main = std::make_unique<MainWindow>(state);
        main->resize(900, 600);
        main->show();
        main->activateWindow();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // the main window being active.
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == main.get(); }));
        ASSERT_EQ(TRVMainWindowTracker::shared().window(), main.get());

        auto *content = new QWidget;
        content->setMinimumSize(300, 200);
        field = new QLineEdit(content);
        field->setGeometry(40, 40, 160, 24);
        panel = std::make_unique<TRVPalettePanel>("CSS", content);
        panel->setGeometry(960, 40, 300, 320);
    }
    void TearDown() override {
        // The panel goes first and the state last, after the window that was built on it. Work
        // posted during destruction then runs before the base fixture is torn down.
        panel.reset();
        main.reset();
        state.reset();
        runPostedWork();
        IsolatedTest::TearDown();
    }

    CodeTextView *editor() const { return main->editor()->textView(); }
    QString documentText() const { return editor()->toPlainText(); }

    // The palette on screen and active, its field being edited.
    void editField() {
        panel->orderFront();
        // Focus set while the panel is inactive is remembered by its window and takes effect on
        // activation, so the field has it once the wait below succeeds.
        field->setFocus();
        panel->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == panel.get(); }));
        runPostedWork();
        ASSERT_EQ(QApplication::focusWidget(), field);
    }

    std::shared_ptr<AppState> state;
    std::unique_ptr<MainWindow> main;
    std::unique_ptr<TRVPalettePanel> panel;
    QLineEdit *field = nullptr;
};

} // namespace

// The document and the field each have their own undo history, and both get one step here before
// the keys are tried. The key events all go to the field, so a change in the document shows that
// the key was passed on.
TEST_F(PalettePanelTest, undoKeysGoToTheFieldWhileItCan_thenToTheMainWindowsDocument) {
    editor()->setFocus();
    QTest::keyClicks(editor(), "ab");
    // The result is captured, not spelled out, because the test doesn't fix where the caret stands
    // when "ab" is typed.
    const QString edited = documentText();
    ASSERT_NE(edited, "<p>x</p>\n");
    editField();
    QTest::keyClicks(field, "y");
    ASSERT_EQ(field->text(), "y");
    // The main window is still the application's main window.
    EXPECT_EQ(TRVMainWindowTracker::shared().window(), main.get());

    // The rows are one sequence, each starting from what the previous one left. From field "y" and
    // the edited document, the first Ctrl+Z empties the field and the second takes "ab" out of the
    // document in a single step; two redos bring both back in the same order, field first.
    const struct {
        const char *what;
        Qt::KeyboardModifiers modifiers;
        std::optional<QString> fieldAfter; // none: what the field makes of the key is its own
        QString documentAfter;
    } rows[] = {
        {"Ctrl+Z undoes the typing in the field", Qt::ControlModifier, "", edited},
        {"with nothing left in the field, the document", Qt::ControlModifier, "", "<p>x</p>\n"},
        {"Ctrl+Shift+Z redoes the field's step first", Qt::ControlModifier | Qt::ShiftModifier, "y", "<p>x</p>\n"},
        {"then the document's", Qt::ControlModifier | Qt::ShiftModifier, "y", edited},
        {"Ctrl+Z with the keypad flag: the field first", Qt::ControlModifier | Qt::KeypadModifier, "", edited},
        {"then the document", Qt::ControlModifier | Qt::KeypadModifier, "", "<p>x</p>\n"},
        // The document could redo: with Alt or Meta the key isn't passed to it.
        {"Ctrl+Alt+Shift+Z is left alone", Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, std::nullopt,
         "<p>x</p>\n"},
        {"Ctrl+Meta+Shift+Z is left alone", Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier, std::nullopt,
         "<p>x</p>\n"},
    };
    for (const auto &row : rows) {
        QTest::keyClick(field, Qt::Key_Z, row.modifiers);
        // The Alt and Meta rows leave the field unchecked, but the document is still compared: it
        // has a step to redo there, so a key that got through would show as the edited text.
        if (row.fieldAfter) {
            EXPECT_EQ(field->text(), *row.fieldAfter) << row.what;
        }
        EXPECT_EQ(documentText(), row.documentAfter) << row.what;
    }
}

// There are two ways to have no target: a document that is read-only and no main window at all. In
// both the routing function returns false, and nothing was typed in the field, so it has no step
// of its own to undo.
TEST_F(PalettePanelTest, withoutAnEditableDocumentTheKeyFallsThrough) {
    editField();
    main->editor()->textView()->setReadOnly(true);
    EXPECT_FALSE(routePaletteUndoKey(field, main.get(), false, true));
    EXPECT_FALSE(routePaletteUndoKey(field, nullptr, false, true));
    // The same through a real key event: the read-only document keeps its text.
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(documentText(), "<p>x</p>\n");
}

TEST_F(PalettePanelTest, aClick2PxOutsideTheFieldKeepsEditing_4PxOutsideEndsItAndActivatesTheMainWindow) {
    // Clicks are sent in the panel's coordinates, so the field's origin is mapped from its own
    // into the panel's.
    const QRect at(field->mapTo(panel.get(), QPoint(0, 0)), field->size());
    // The last row inside the field, hence the minus one: with a top of 40 and a height of 24 it
    // is row 63, so the clicks below would land on rows 65 and 67.
    const int bottomRow = at.y() + at.height() - 1;
    editField();
    // The horizontal middle of the field is used so that only the vertical distance decides the
    // outcome.
    QTest::mouseClick(panel.get(), Qt::LeftButton, {}, QPoint(at.x() + at.width() / 2, bottomRow + 2));
    runPostedWork();
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(QApplication::activeWindow(), panel.get());

    QTest::mouseClick(panel.get(), Qt::LeftButton, {}, QPoint(at.x() + at.width() / 2, bottomRow + 4));
    runPostedWork();
    EXPECT_FALSE(field->hasFocus());
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == main.get(); }));
}

TEST_F(PalettePanelTest, hidingCommitsTheFieldBeingEdited_andActivationWithoutEditingGoesBackToTheMainWindow) {
    editField();
    bool committed = false;
    QObject::connect(field, &QLineEdit::editingFinished, [&] { committed = true; });
    QTest::keyClicks(field, "12px");
    // The flag is checked right after this call with no event processing between, so the commit
    // has to happen during orderOut() itself.
    panel->orderOut();
    EXPECT_TRUE(committed);
    EXPECT_FALSE(panel->isVisible());

    panel->orderFront();
    EXPECT_TRUE(panel->isVisible());
    // Activation goes to the main window and back to the panel without the field being clicked or
    // focused by the test, so returnKeyToMainWindow() is tried on a panel that is merely active.
    main->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == main.get(); }));
    panel->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == panel.get(); }));
    panel->returnKeyToMainWindow();
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == main.get(); }));
}

TEST_F(PalettePanelTest, theWindowIsAFramelessToolAboveTheOthersThatKeepsTheApplicationRunning) {
    EXPECT_EQ(panel->windowTitle(), "CSS");
    EXPECT_EQ(panel->windowType(), Qt::Tool);
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Showing the palette must not take activation from the main window, and without
    // WA_QuitOnClose an open palette doesn't count when Qt decides whether the last window has
    // closed.
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(panel->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_FALSE(TRVMainWindowTracker::counts(panel.get()));
    EXPECT_TRUE(TRVMainWindowTracker::counts(main.get()));
    panel->orderFront();
    // Saving and the palette toggles work while the palette is active.
    QStringList keys;
    // An action's shortcut works by default only while its own window is active, so the panel has
    // to carry these actions itself.
    for (const QAction *action : panel->actions()) keys.append(action->shortcut().toString());
    EXPECT_TRUE(keys.contains("Ctrl+S")) << keys.join(' ').toStdString();
    EXPECT_TRUE(keys.contains("F5")) << keys.join(' ').toStdString();
    EXPECT_TRUE(keys.contains("Ctrl+8")) << keys.join(' ').toStdString();
}

// This is a plain text search of the sources, so a mention of the class in an include or a comment
// counts as much as a call. The one exempt file is recognised by the end of its path.
TEST(FileDialogMaking, onlyTheDialogsFileMakesFileDialogs) {
    QStringList offenders;
    QDirIterator files(testSourceDir() + "/src", {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.endsWith("/src/app/dialogs/dialogs.cpp")) continue;
        QFile file(path);
        // A source that can't be read fails the test instead of being passed over.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        if (file.readAll().contains("QFileDialog")) offenders.append(path);
    }
    EXPECT_TRUE(offenders.isEmpty()) << offenders.join(' ').toStdString();
}
