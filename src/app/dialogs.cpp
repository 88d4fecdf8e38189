/*
 * Sends folder, alert and text questions to one replaceable handler, and supplies the Qt dialogs
 * that answer them until another is installed. The static calls copy the shared handler pointer
 * first, because a modal dialog runs an event loop in which setHandler may swap the handler. The
 * standard dialogs block until the user answers; a cancelled folder or text question comes back as
 * an empty optional, and an alert as the index of its button.
 */
#include "app/dialogs.h"

#include "app/window_services.h"
#include "platform/product.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Declared early because StandardDialogs calls it, while its body needs PromptField and
// dialogParent.
std::optional<QString> runTextPrompt(const TRVTextPrompt &prompt);

// A line edit that applies its preselection when it first gains focus (a line
// edit selects all of its text then), and once the dialog is on screen.
class PromptField : public QLineEdit {
public:
    PromptField(const QString &text, qsizetype selection, QWidget *parent)
        : QLineEdit(text, parent), m_selection(static_cast<int>(selection)) {}
    void applySelection() { setSelection(0, m_selection); }

protected:
    void focusInEvent(QFocusEvent *event) override {
        // The base class goes first, since its own select-all would otherwise replace the
        // preselection. Later focus changes leave the user's selection alone.
        QLineEdit::focusInEvent(event);
        if (m_pending) applySelection();
        m_pending = false;
    }

private:
    int m_selection;
    bool m_pending = true;
};

// A button whose action destroys something has its title in red.
void markDestructive(QPushButton *button) {
    QPalette palette = button->palette();
    // The disabled group keeps its colour, so a disabled button still looks disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::ButtonText, destructiveButtonColor());
    button->setPalette(palette);
}

// The window a dialog belongs to: the active one, so a question about a
// project window shows over that window; else the front main window.
QWidget *dialogParent() {
    if (QWidget *active = QApplication::activeWindow(); active && active->isWindow() && active->isVisible())
        return active;
    return frontmostMainWindow();
}

class StandardDialogs : public TRVDialogs::Handler {
public:
    std::optional<QUrl> chooseFolder(const TRVFolderPanel &panel) override {
        QFileDialog dialog(dialogParent(), panel.message);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, panel.prompt);
        // Accepting with nothing selected counts as cancelling, which also keeps constFirst off an
        // empty list.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty()) return std::nullopt;
        return dialog.selectedUrls().constFirst();
    }

    int runAlert(const TRVAlert &alert) override {
        QMessageBox box(dialogParent());
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(productName());
        box.setText(alert.message);
        box.setInformativeText(alert.informativeText);
        QList<QPushButton *> buttons;
        for (qsizetype i = 0; i < alert.buttons.size(); ++i) {
            const TRVAlertButton &b = alert.buttons[i];
            // The first button accepts even when it is destructive; it still gets the red title
            // below. Save, a destructive Don't Save and Cancel become accept, destructive and
            // reject.
            const auto role = i == 0 ? QMessageBox::AcceptRole
                              : b.destructive ? QMessageBox::DestructiveRole
                                              : QMessageBox::RejectRole;
            QPushButton *button = box.addButton(b.title, role);
            if (!b.shortcut.isEmpty()) button->setShortcut(b.shortcut);
            if (b.destructive) markDestructive(button);
            buttons.append(button);
        }
        // The button that Return chooses is the default one, else the first.
        QPushButton *preferred = buttons.isEmpty() ? nullptr : buttons.first();
        // With several Return shortcuts the last one wins, as the loop runs to the end.
        for (qsizetype i = 0; i < alert.buttons.size(); ++i)
            if (alert.buttons[i].shortcut == QKeySequence(Qt::Key_Return)) preferred = buttons[i];
        if (preferred) box.setDefaultButton(preferred);
        box.exec();
        // The index follows alert.buttons, not the order on screen. An alert without buttons gets
        // Qt's own OK button, which isn't in the list, so the result is -1.
        return static_cast<int>(buttons.indexOf(qobject_cast<QPushButton *>(box.clickedButton())));
    }

    std::optional<QString> promptText(const TRVTextPrompt &prompt) override { return runTextPrompt(prompt); }
};

std::optional<QString> runTextPrompt(const TRVTextPrompt &prompt) {
    QDialog dialog(dialogParent());
    dialog.setWindowTitle(productName());
    auto *layout = new QVBoxLayout(&dialog);
    auto *message = new QLabel(prompt.message, &dialog);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    // Plain text shows a file name containing angle brackets as it is, instead of reading it as
    // markup.
    message->setTextFormat(Qt::PlainText);
    layout->addWidget(message);
    auto *informative = new QLabel(prompt.informativeText, &dialog);
    informative->setTextFormat(Qt::PlainText);
    layout->addWidget(informative);
    auto *field = new PromptField(prompt.text, prompt.selectionLength, &dialog);
    field->setFixedSize(prompt.fieldWidth, 24);
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *confirm = buttons->addButton(prompt.confirmTitle, QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    confirm->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    field->setFocus();
    // Runs on the first pass of the event loop inside exec. With the text "report.html" and a
    // length of 6, "report" ends up selected.
    QTimer::singleShot(0, field, [field] { field->applySelection(); });
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return field->text();
}

// Returns a reference so that setHandler can replace the pointer in place; the standard dialogs
// are made on first use.
std::shared_ptr<TRVDialogs::Handler> &currentHandler() {
    static std::shared_ptr<TRVDialogs::Handler> handler = std::make_shared<StandardDialogs>();
    return handler;
}

} // namespace

std::optional<QUrl> TRVDialogs::chooseFolder(const TRVFolderPanel &panel) {
    const auto handler = currentHandler(); // kept alive while it runs
    return handler->chooseFolder(panel);
}

int TRVDialogs::runAlert(const TRVAlert &alert) {
    const auto handler = currentHandler();
    return handler->runAlert(alert);
}

std::optional<QString> TRVDialogs::promptText(const TRVTextPrompt &prompt) {
    const auto handler = currentHandler();
    return handler->promptText(prompt);
}

void TRVDialogs::setHandler(std::shared_ptr<Handler> handler) {
    // A question already on screen finishes on the old handler, through the copy its caller holds.
    currentHandler() = handler ? std::move(handler) : std::make_shared<StandardDialogs>();
}

QColor destructiveButtonColor() { return QColor(0xd7, 0x00, 0x15); }
