// The file dialogs through the dialog handler, and once as the real dialog.
#include "app/dialogs/file_dialogs.h"
#include "file_ops_fixture.h"
#include "state/item_delete.h"
#include "support/qt_printers.h"
#include "support/scripted_dialogs.h"

#include <QApplication>
#include <algorithm>
#include <functional>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Checks the file prompts and alerts in two ways: with a scripted handler that records questions
// and hands out answers, and with real widgets answered by key presses. The scripted tests fill
// the answer queues first, then compare return values and recorded prompts. The real ones block
// inside a modal dialog, so a helper has to queue a timer before the dialog opens. That timer
// polls until the dialog is up, notes what it shows and sends the key that ends it.
class FileDialogsTest : public ::testing::Test {
protected:
    void SetUp() override { dialogs = ScriptedDialogs::install(); }
    // The handler is installed through a static call and not owned by the fixture alone, so it has
    // to be taken out again for tests that want real dialogs.
    void TearDown() override { ScriptedDialogs::uninstall(); }
    std::shared_ptr<ScriptedDialogs> dialogs;
};

TEST_F(FileDialogsTest, promptsReturnTheTextAsTypedOrNothing) {
    const RemoteFile item = remoteItem("index.html", "/s/index.html", false);
    // Spaces are kept and an empty answer stays an empty string: only a cancelled prompt gives
    // `nullopt`, so callers can tell the two apart.
    dialogs->textAnswers = {QString("  home.html "), QString(""), std::nullopt};
    EXPECT_EQ(promptForRename(item), std::optional<QString>("  home.html "));
    EXPECT_EQ(promptForNewFileName("/s", "untitled.html"), std::optional<QString>(""));
    EXPECT_EQ(promptForNewFolderName("/s", "untitled folder"), std::nullopt);
    ASSERT_EQ(dialogs->textPrompts.size(), 3);
    EXPECT_EQ(dialogs->textPrompts[0], renamePrompt(item));
    EXPECT_EQ(dialogs->textPrompts[1], newFilePrompt("/s", "untitled.html"));
    EXPECT_EQ(dialogs->textPrompts[2], newFolderPrompt("/s", "untitled folder"));
}

TEST_F(FileDialogsTest, theLinePromptParsesWhatWasTyped) {
    // " 12 " gives 12 because spaces around the number are ignored. "12x" gives nothing rather
    // than 12, the same result as a cancelled prompt.
    dialogs->textAnswers = {QString(" 12 "), QString("12x"), std::nullopt};
    EXPECT_EQ(promptForLineNumber(), std::optional<qint64>(12));
    EXPECT_EQ(promptForLineNumber(), std::nullopt);
    EXPECT_EQ(promptForLineNumber(), std::nullopt);
    ASSERT_EQ(dialogs->textPrompts.size(), 3);
    EXPECT_EQ(dialogs->textPrompts[0], lineNumberPrompt());
}

TEST_F(FileDialogsTest, deleteConfirmationIsTrueOnlyForTheFirstButton) {
    const RemoteFileList items = {remoteItem("a.html", "/s/a.html", false)};
    // -1 matches no button. It must count as a refusal, just like button 1.
    dialogs->alertAnswers = {0, 1, -1};
    EXPECT_TRUE(confirmDeleteItems(items, true));
    EXPECT_FALSE(confirmDeleteItems(items, true));
    EXPECT_FALSE(confirmDeleteItems(items, false));
    EXPECT_EQ(dialogs->alerts.size(), 3);
    // An empty list is refused before any alert, so the count stays at 3 though no scripted answer
    // is left.
    EXPECT_FALSE(confirmDeleteItems({}, true));
    EXPECT_EQ(dialogs->alerts.size(), 3) << "nothing is shown for no items";
}

// The real dialog, answered by keys once it is on screen.
class RealFileDialogTest : public ::testing::Test {
protected:
    // With no scripted handler in place, the prompts open real widgets.
    void SetUp() override { ScriptedDialogs::uninstall(); }
    // Runs `answer` on the modal dialog once it shows; false when none showed.
    static void whenShown(std::function<void(QWidget *, QLineEdit *)> answer, bool *shown) {
        // The function calls itself again from timers that fire after `whenShown` has returned, so
        // it lives behind a shared pointer that each timer copies.
        auto attempt = std::make_shared<std::function<void(int)>>();
        *attempt = [answer, shown, attempt](int left) {
            QWidget *dialog = QApplication::activeModalWidget();
            QLineEdit *field = dialog ? dialog->findChild<QLineEdit *>() : nullptr;
            // A visible dialog isn't enough: keys sent before the field has focus and its
            // preselected text would go elsewhere or add to the name instead of replacing the
            // selection.
            if (field && field->hasFocus() && field->hasSelectedText()) {
                *shown = true;
                answer(dialog, field);
                return;
            }
            // After the last try the dialog is closed, so the blocked caller returns and `shown`
            // stays false: the test fails instead of hanging.
            if (left == 0) {
                if (dialog) dialog->close();
                return;
            }
            // 250 retries of 20 ms give the dialog about five seconds to become ready.
            QTimer::singleShot(20, [attempt, left] { (*attempt)(left - 1); });
        };
        // Only queued here, since the dialog doesn't exist yet. The modal loop of the prompt
        // called next is what fires it.
        QTimer::singleShot(0, [attempt] { (*attempt)(250); });
    }
};

TEST_F(RealFileDialogTest, renamingSelectsTheStemSoTypingKeepsTheExtension) {
    const RemoteFile item = remoteItem("index.html", "/s/index.html", false);
    bool shown = false;
    QString message;
    QString selected;
    whenShown([&](QWidget *dialog, QLineEdit *field) {
        // The first label with text is taken as the message; later ones are ignored.
        for (QLabel *label : dialog->findChildren<QLabel *>())
            if (message.isEmpty()) message = label->text();
        selected = field->selectedText();
        EXPECT_EQ(field->size(), QSize(280, 24));
        // Typing replaces the selected "index" and leaves ".html", so the answer is "home.html".
        QTest::keyClicks(field, "home");
        QTest::keyClick(field, Qt::Key_Return);
    }, &shown);
    // Blocks until the queued keys end the dialog, so `message` and `selected` are filled in once
    // it returns.
    const auto answer = promptForRename(item);
    ASSERT_TRUE(shown);
    EXPECT_EQ(message, "Rename " + QString(QChar(0x201C)) + "index.html" + QString(QChar(0x201D)));
    EXPECT_EQ(selected, QString("index"));
    EXPECT_EQ(answer, std::optional<QString>("home.html"));
}

TEST_F(RealFileDialogTest, escapeGivesNothing) {
    bool shown = false;
    whenShown([](QWidget *, QLineEdit *field) { QTest::keyClick(field, Qt::Key_Escape); }, &shown);
    const auto answer = promptForNewFolderName("/s/site", "untitled folder");
    ASSERT_TRUE(shown);
    EXPECT_EQ(answer, std::nullopt);
}

// What a real alert showed, answered by a key once it is on screen.
struct ShownAlert {
    bool shown = false;
    QStringList buttons;
    QString defaultButton;
    QStringList red; // buttons whose title is drawn in the destructive colour
};

// Must be called before the alert is run, as the alert blocks its caller; `seen` has to outlive
// that alert. The buttons are noted before the key is sent, because the key ends the alert. It
// goes to the box and not to a button, so the box's own default and escape handling picks the
// answer.
void answerAlertWithKey(Qt::Key key, ShownAlert *seen) {
    auto attempt = std::make_shared<std::function<void(int)>>();
    *attempt = [key, seen, attempt](int left) {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            seen->shown = true;
            for (QPushButton *button : box->findChildren<QPushButton *>()) {
                seen->buttons.append(button->text());
                if (button->isDefault()) seen->defaultButton = button->text();
                // The title colour in the palette is the only mark of a destructive button that
                // this looks at.
                if (button->palette().color(QPalette::ButtonText) == destructiveButtonColor()) seen->red.append(button->text());
            }
            QTest::keyClick(box, key);
            return;
        }
        if (left > 0) QTimer::singleShot(20, [attempt, left] { (*attempt)(left - 1); });
    };
    QTimer::singleShot(0, [attempt] { (*attempt)(250); });
}

TEST_F(RealFileDialogTest, theDeleteConfirmationsFirstButtonIsRedAndTheDefault) {
    const RemoteFileList items = {remoteItem("index.html", "/s/index.html", false)};
    struct Row {
        Qt::Key key;
        bool confirmed;
    };
    // The same alert is run twice: Escape must refuse, and Return must confirm because the red
    // button is the default one.
    for (const Row row : {Row{Qt::Key_Escape, false}, Row{Qt::Key_Return, true}}) {
        ShownAlert seen;
        answerAlertWithKey(row.key, &seen);
        EXPECT_EQ(confirmDeleteItems(items, true), row.confirmed);
        ASSERT_TRUE(seen.shown);
        EXPECT_EQ(seen.defaultButton, QString("Move to Trash"));
        // Comparing whole lists also proves that no second button is red.
        EXPECT_EQ(seen.red, QStringList{"Move to Trash"});
        EXPECT_TRUE(seen.buttons.contains("Cancel"));
    }
}

TEST_F(RealFileDialogTest, theTrashRefusalDefaultsToCancelWithTheRedButtonBesideIt) {
    // Here both keys must end in a refusal, since Return lands on Cancel and not on the red
    // button.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        ShownAlert seen;
        answerAlertWithKey(key, &seen);
        const int answer = TRVDialogs::runAlert(trashRefusedAlert("a.html", "There is no Trash for this item."));
        ASSERT_TRUE(seen.shown);
        EXPECT_NE(answer, 0) << "neither key deletes";
        EXPECT_EQ(seen.defaultButton, QString("Cancel"));
        EXPECT_EQ(seen.red, QStringList{"Delete Permanently"});
    }
}

} // namespace

// What a real alert showed of its message: its width, its title, and the
// lines its label broke the text into.
struct AlertLayout {
    bool shown = false;
    QString title;
    int labelWidth = 0;
    QStringList lines;
    // Indexed like `lines`, so slot 0 stays unused and at most 15 breaks are recorded.
    QChar beforeBreaks[16]; // the character before each line that isn't the first
};

// Works like `answerAlertWithKey`, but measures the message. The label doesn't tell where it broke
// its text, so the text is laid out a second time with the label's font and width, and the breaks
// are read from that layout.
void readAlertLayout(AlertLayout *seen) {
    auto attempt = std::make_shared<std::function<void(int)>>();
    *attempt = [seen, attempt](int left) {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            seen->shown = true;
            seen->title = box->windowTitle();
            // This is the object name Qt gives the label that holds a message box's main text.
            auto *label = box->findChild<QLabel *>("qt_msgbox_label");
            seen->labelWidth = label->contentsRect().width();
            QTextLayout layout(label->text(), label->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            int n = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine(), ++n) {
                line.setLineWidth(seen->labelWidth);
                // The first line has no character before it, so reading at `textStart() - 1`
                // starts with the second; the upper bound protects the fixed array.
                if (n > 0 && n < 16) seen->beforeBreaks[n] = label->text().at(line.textStart() - 1);
                // Zero-width spaces and word joiners steer the breaks without being seen. They are
                // dropped here so that the joined lines can be compared with the plain message.
                seen->lines.append(
                    label->text().mid(line.textStart(), line.textLength()).remove(QChar(0x200B)).remove(QChar(0x2060)));
            }
            layout.endLayout();
            // Sent only after measuring, since it closes the box and its label with it.
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        if (left > 0) QTimer::singleShot(20, [attempt, left] { (*attempt)(left - 1); });
    };
    QTimer::singleShot(0, [attempt] { (*attempt)(250); });
}

TEST_F(RealFileDialogTest, anAlertHoldsAPathOnOneLineUpToItsMaximum_andBreaksOnlyAfterSeparatorsOrSpaces) {
    struct Row {
        const char *name;
        int length;
        bool oneLine;
    };
    for (const Row row : {Row{"a 40-character path", 40, true}, Row{"a 120-character path", 120, false}}) {
        SCOPED_TRACE(row.name);
        QString path = "/home/someone/www";
        // Grows the path by whole folders, then cuts it to the exact length: for 40 the sizes run
        // 17, 25, 33, 41, and the cut takes off one character.
        for (int i = 0; path.size() < row.length; ++i) path += QString("/folder%1").arg(i);
        path.truncate(row.length);
        ASSERT_EQ(path.size(), row.length);
        const QString message = "The page couldn't be saved to " + path + ".";
        AlertLayout seen;
        readAlertLayout(&seen);
        // The single button has Escape as its shortcut, which is the key `readAlertLayout` sends.
        TRVDialogs::runAlert({message, {}, {{"OK", QKeySequence(Qt::Key_Escape), false}}});
        ASSERT_TRUE(seen.shown);
        EXPECT_EQ(seen.title, "Corvallo Pro");
        EXPECT_EQ(seen.lines.join(""), message) << "no text lost or added";
        // The path counts as unbroken only if one line contains all of it.
        const bool pathOnOneLine = std::any_of(seen.lines.begin(), seen.lines.end(),
                                               [&](const QString &line) { return line.contains(path); });
        EXPECT_EQ(pathOnOneLine, row.oneLine) << seen.labelWidth << " px:\n" << seen.lines.join("\n").toStdString();
        if (!row.oneLine) {
            // A path may be broken only once the label has grown to about the maximum width; 20 px
            // are left as tolerance.
            EXPECT_GE(seen.labelWidth, TRVDialogs::alertTextMaximumWidth - 20) << "as wide as allowed";
        }
        for (int i = 1; i < std::min<int>(16, seen.lines.size()); ++i) {
            const QChar before = seen.beforeBreaks[i];
            // The character comes from the raw label text, so the zero-width space that permitted
            // a break is still there to be seen.
            EXPECT_TRUE(before == QChar(0x200B) || before.isSpace())
                << "line " << i << " breaks after '" << QString(before).toStdString() << "'";
        }
    }
}
