#include "app/dialogs/dialogs.h"

#include "app/common/main_window_tracker.h"
#include "app/common/main_windows.h"
#include "palettes/palette_manager.h"
#include "platform/product.h"
#include "app/common/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

namespace {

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
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::ButtonText, destructiveButtonColor());
    button->setPalette(palette);
}

// The text as an alert shows it: a line breaks inside no word or path that
// fits on a line (word joiners hold it together); a wider one breaks only
// after its path separators (zero-width spaces), spaces break as usual.
QString breakableText(const QString &text, const QFontMetrics &metrics, int maximum) {
    static const QRegularExpression word(QStringLiteral("\\S+"));
    const QChar joiner(0x2060);
    const QChar breakHere(0x200B);
    QString out;
    qsizetype last = 0;
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += text.mid(last, match.capturedStart() - last);
        const QString piece = match.captured();
        const bool wide = metrics.horizontalAdvance(piece) > maximum;
        for (qsizetype i = 0; i < piece.size(); ++i) {
            out += piece[i];
            if (i + 1 == piece.size() || piece[i].isHighSurrogate()) continue;
            out += wide && piece[i] == QLatin1Char('/') ? breakHere : joiner;
        }
        last = match.capturedEnd();
    }
    return out + text.mid(last);
}

// The width an alert's text takes: its longest word or path on one line,
// and a comfortable line for longer sentences, at most `maximum`.
int alertTextWidth(const QString &text, const QFontMetrics &metrics, int maximum) {
    constexpr int comfortable = 360;
    int widest = 0;
    for (const QString &word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    return std::min(maximum, std::max(widest, std::min(comfortable, metrics.horizontalAdvance(text))));
}

// The width of the text's longest line, at most `maximum`.
int alertLineWidth(const QString &text, const QFontMetrics &metrics, int maximum) {
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return std::min(maximum, widest);
}

// The window a dialog belongs to: the active one, so a question about a
// project window shows over that window; else the front main window. Never a
// palette: the palettes step aside while a question is up. Palettes are known
// by their class name: their views sit above this folder.
QWidget *dialogParent() {
    if (QWidget *active = QApplication::activeWindow();
        active && active->isWindow() && active->isVisible() && !active->inherits("TRVPalettePanel"))
        return active;
    if (QWidget *main = TRVMainWindowTracker::shared().window(); main && main->isVisible()) return main;
    return frontmostMainWindow();
}

// The palettes step aside while a file dialog is up: the desktop's own
// dialog may have no window of ours to watch, so each dialog says when it
// comes and goes.
class PaletteDialogScope {
public:
    PaletteDialogScope() { TRVPaletteManager::shared().dialogBecameKey(); }
    ~PaletteDialogScope() { TRVPaletteManager::shared().dialogClosed(); }
    PaletteDialogScope(const PaletteDialogScope &) = delete;
    PaletteDialogScope &operator=(const PaletteDialogScope &) = delete;
};

// co_await DialogEnd(dialog, atEnd): resumes once the dialog has finished or
// gone, exactly once, on a later turn of the event loop; `atEnd` reads the
// answer right as the dialog first finishes (not when it went unanswered).
// Only shared state is connected, so a second `finished` (a key's delayed
// click landing after a mouse click) or the dialog's deletion after the
// coroutine moved on reaches nothing that has gone, and changes no answer.
// Awaited as a named local.
class DialogEnd {
public:
    DialogEnd(QDialog *dialog, std::function<void()> atEnd) : m_dialog(dialog), m_atEnd(std::move(atEnd)) {}
    bool await_ready() const noexcept { return !m_dialog; }
    void await_suspend(std::coroutine_handle<> waiter) {
        struct Waiter {
            std::coroutine_handle<> handle;
            std::function<void()> atEnd;
            bool ended = false;
        };
        auto state = std::make_shared<Waiter>(Waiter{waiter, std::move(m_atEnd)});
        const auto end = [state](bool finished) {
            if (std::exchange(state->ended, true)) return;
            if (finished && state->atEnd) state->atEnd();
            QMetaObject::invokeMethod(qApp, [handle = state->handle] { handle.resume(); }, Qt::QueuedConnection);
        };
        QObject::connect(m_dialog.data(), &QDialog::finished, qApp, [end] { end(true); });
        QObject::connect(m_dialog.data(), &QObject::destroyed, qApp, [end] { end(false); });
    }
    void await_resume() const noexcept {}

private:
    QPointer<QDialog> m_dialog;
    std::function<void()> m_atEnd;
};

class StandardDialogs : public TRVDialogs::Handler {
public:
    std::optional<QUrl> chooseFolder(const TRVFolderPanel &panel) override {
        const PaletteDialogScope palettesAside;
        QFileDialog dialog(dialogParent(), panel.message);
        fillFolderPanel(dialog, panel);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty()) return std::nullopt;
        return dialog.selectedUrls().constFirst();
    }

    QCoro::Task<std::optional<QUrl>> showFolderPanel(TRVFolderPanel panel, QPointer<QWidget> parent) override {
        const PaletteDialogScope palettesAside;
        QPointer<QFileDialog> dialog = new QFileDialog(parent ? parent.data() : dialogParent(), panel.message);
        fillFolderPanel(*dialog, panel);
        if (!co_await acceptedWindowModal(dialog) || !dialog || dialog->selectedUrls().isEmpty())
            co_return std::nullopt;
        co_return dialog->selectedUrls().constFirst();
    }

    QCoro::Task<std::optional<QString>> showFilePanel(TRVFilePanel panel, QPointer<QWidget> parent) override {
        const bool save = panel.kind == TRVFilePanel::Kind::save;
        std::optional<QStringList> chosen =
            co_await runFileDialog(std::move(panel), parent, save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (!chosen) co_return std::nullopt;
        co_return chosen->constFirst();
    }

    QCoro::Task<std::optional<QStringList>> showFilesPanel(TRVFilePanel panel, QPointer<QWidget> parent) override {
        std::optional<QStringList> chosen = co_await runFileDialog(std::move(panel), parent, QFileDialog::ExistingFiles);
        co_return chosen;
    }

    // A file dialog for the panel, window-modal over its parent; the chosen
    // files, none when it was cancelled or went away.
    QCoro::Task<std::optional<QStringList>> runFileDialog(TRVFilePanel panel, QPointer<QWidget> parent,
                                                          QFileDialog::FileMode mode) {
        const PaletteDialogScope palettesAside;
        QPointer<QFileDialog> dialog = new QFileDialog(parent ? parent.data() : dialogParent(), panel.title);
        const bool save = panel.kind == TRVFilePanel::Kind::save;
        dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog->setFileMode(mode);
        if (!panel.nameFilter.isEmpty()) dialog->setNameFilter(panel.nameFilter);
        if (!panel.proposedName.isEmpty()) dialog->selectFile(panel.proposedName);
        if (!co_await acceptedWindowModal(dialog) || !dialog || dialog->selectedFiles().isEmpty())
            co_return std::nullopt;
        co_return dialog->selectedFiles();
    }

    // Opens the file dialog window-modal over its parent (application-modal
    // without one) and waits for it to end: whether it was accepted, never
    // when it went away. It is deleted later, once its choice was read.
    static QCoro::Task<bool> acceptedWindowModal(QPointer<QFileDialog> dialog) {
        dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
        dialog->open();
        int result = QDialog::Rejected;
        DialogEnd ended(dialog.data(), [&result, dialog] { result = dialog ? dialog->result() : QDialog::Rejected; });
        co_await ended;
        if (!dialog) co_return false;
        dialog->deleteLater();
        co_return result == QDialog::Accepted;
    }

    static void fillFolderPanel(QFileDialog &dialog, const TRVFolderPanel &panel) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, panel.prompt);
    }

    int runAlert(const TRVAlert &alert) override {
        QMessageBox box(dialogParent());
        const QList<QPushButton *> buttons = TRVDialogs::prepareAlert(box, alert);
        box.exec();
        return static_cast<int>(buttons.indexOf(qobject_cast<QPushButton *>(box.clickedButton())));
    }

    QCoro::Task<int> showAlert(TRVAlert alert, QPointer<QWidget> parent) override {
        // Taken back before it showed.
        if (alert.dismissal && alert.dismissal->isDismissed()) co_return -1;
        // Above the palettes: they step aside while it is up.
        const PaletteDialogScope palettesAside;
        QPointer<QMessageBox> box = new QMessageBox(parent ? parent.data() : dialogParent());
        const QList<QPushButton *> buttons = TRVDialogs::prepareAlert(*box, alert);
        box->setWindowModality(box->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
        // A question taken back closes without an answer.
        if (alert.dismissal)
            QObject::connect(alert.dismissal.get(), &TRVAlertDismissal::dismissed, box.data(), &QDialog::reject);
        box->open();
        int answer = -1;
        DialogEnd ended(box.data(), [&answer, box, buttons] {
            if (box) answer = static_cast<int>(buttons.indexOf(qobject_cast<QPushButton *>(box->clickedButton())));
        });
        co_await ended;
        if (box) box->deleteLater();
        co_return answer;
    }

    std::optional<QString> promptText(const TRVTextPrompt &prompt) override { return runTextPrompt(prompt); }
};

} // namespace

QList<QPushButton *> TRVDialogs::prepareAlert(QMessageBox &box, const TRVAlert &alert) {
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(productName());
    // With several windows open, the question says which one it is about: it
    // takes the title of its window, which names the project.
    if (QWidget *parent = box.parentWidget() ? box.parentWidget()->window() : nullptr;
        qobject_cast<QMainWindow *>(parent) && !parent->windowTitle().isEmpty()) {
        const QWidgetList tops = QApplication::topLevelWidgets();
        const auto windows = std::count_if(tops.begin(), tops.end(), [](const QWidget *top) {
            return qobject_cast<const QMainWindow *>(top) && top->isVisible();
        });
        if (windows > 1) box.setWindowTitle(parent->windowTitle());
    }
    box.setTextFormat(Qt::PlainText);
    // The texts are as wide as their longest word or path, within the maximum and the screen.
    int maximum = alertTextMaximumWidth;
    if (const QScreen *screen = box.screen()) maximum = std::min(maximum, screen->availableGeometry().width() - 160);
    box.setText(alert.message);
    box.setInformativeText(alert.informativeText);
    const std::pair<const char *, const QString *> labels[] = {{"qt_msgbox_label", &alert.message},
                                                               {"qt_msgbox_informativelabel", &alert.informativeText}};
    for (const auto &[name, text] : labels) {
        auto *label = box.findChild<QLabel *>(QLatin1String(name));
        if (!label) continue;
        const QFontMetrics metrics = label->fontMetrics();
        label->setText(breakableText(*text, metrics, maximum));
        // The message box wraps its message only when the box would be wider
        // than its own limit: narrower, the message keeps to one line, so it
        // gets the room of its longest line.
        const bool message = label->objectName() == QLatin1String("qt_msgbox_label");
        label->setMinimumWidth(message ? alertLineWidth(*text, metrics, maximum)
                                       : alertTextWidth(*text, metrics, maximum));
    }
    QList<QPushButton *> buttons;
    for (qsizetype i = 0; i < alert.buttons.size(); ++i) {
        const TRVAlertButton &b = alert.buttons[i];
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
    for (qsizetype i = 0; i < alert.buttons.size(); ++i)
        if (alert.buttons[i].shortcut == QKeySequence(Qt::Key_Return)) preferred = buttons[i];
    if (preferred) box.setDefaultButton(preferred);
    return buttons;
}

namespace {

std::optional<QString> runTextPrompt(const TRVTextPrompt &prompt) {
    QDialog dialog(dialogParent());
    dialog.setWindowTitle(productName());
    auto *layout = new QVBoxLayout(&dialog);
    auto *message = new QLabel(prompt.message, &dialog);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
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
    QTimer::singleShot(0, field, [field] { field->applySelection(); });
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return field->text();
}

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

QCoro::Task<int> TRVDialogs::Handler::showAlert(TRVAlert alert, QPointer<QWidget>) { co_return runAlert(alert); }

QCoro::Task<std::optional<QUrl>> TRVDialogs::Handler::showFolderPanel(TRVFolderPanel panel, QPointer<QWidget>) {
    co_return chooseFolder(panel);
}

QCoro::Task<std::optional<QUrl>> TRVDialogs::askFolder(TRVFolderPanel panel, QPointer<QWidget> parent) {
    const auto handler = currentHandler(); // kept alive while the panel is open
    co_return co_await handler->showFolderPanel(std::move(panel), std::move(parent));
}

QCoro::Task<std::optional<QString>> TRVDialogs::Handler::showFilePanel(TRVFilePanel panel, QPointer<QWidget>) {
    co_return chooseFile(panel);
}

QCoro::Task<std::optional<QStringList>> TRVDialogs::Handler::showFilesPanel(TRVFilePanel panel, QPointer<QWidget>) {
    const std::optional<QString> chosen = chooseFile(panel);
    if (!chosen) co_return std::nullopt;
    co_return QStringList{*chosen};
}

QCoro::Task<std::optional<QStringList>> TRVDialogs::askFiles(TRVFilePanel panel, QPointer<QWidget> parent) {
    const auto handler = currentHandler(); // kept alive while the panel is open
    co_return co_await handler->showFilesPanel(std::move(panel), std::move(parent));
}

QCoro::Task<std::optional<QString>> TRVDialogs::askFile(TRVFilePanel panel, QPointer<QWidget> parent) {
    const auto handler = currentHandler(); // kept alive while the panel is open
    co_return co_await handler->showFilePanel(std::move(panel), std::move(parent));
}

QCoro::Task<int> TRVDialogs::askAlert(TRVAlert alert, QPointer<QWidget> parent) {
    const auto handler = currentHandler(); // kept alive while the alert is open
    co_return co_await handler->showAlert(std::move(alert), std::move(parent));
}

std::optional<QString> TRVDialogs::promptText(const TRVTextPrompt &prompt) {
    const auto handler = currentHandler();
    return handler->promptText(prompt);
}

void TRVDialogs::setHandler(std::shared_ptr<Handler> handler) {
    currentHandler() = handler ? std::move(handler) : std::make_shared<StandardDialogs>();
}

QColor destructiveButtonColor() {
    // A dark red is unreadable on a dark button: a light one there, legible
    // on the button's face (lighter than the window).
    return TRVTheme::isDark(QApplication::palette()) ? QColor(0xff, 0x9f, 0x96) : QColor(0xd7, 0x00, 0x15);
}
