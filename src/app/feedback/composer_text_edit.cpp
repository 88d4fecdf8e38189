/*
 * A small message field that treats Return, pasted images and files in its own way and leaves
 * other input to QPlainTextEdit. Sending, accepted files and pasted images go out through the
 * callbacks onSend, onFiles and onPasteImages, which may be unset. Paste and drop share the base
 * class's two mime data methods; m_dropping is set while the base class handles a drop, so that
 * these can tell the two apart.
 */
#include "app/feedback/composer_text_edit.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>

TRVComposerTextEdit::TRVComposerTextEdit(QWidget *parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("feedbackComposer"));
    QFont font = this->font();
    font.setPixelSize(12);
    setFont(font);
    setFixedHeight(56);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUndoRedoEnabled(true);
    setAcceptDrops(true);
}

// Entries must be lower case and without a dot, because they are compared with a lower-cased
// suffix.
const QSet<QString> &TRVComposerTextEdit::composerFileExtensions() {
    static const QSet<QString> extensions{
        QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),
        QStringLiteral("webp"), QStringLiteral("svg"), QStringLiteral("tiff"), QStringLiteral("tif"),
        QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("bmp"), QStringLiteral("ico"),
        QStringLiteral("psd"),  QStringLiteral("jp2"), QStringLiteral("pdf"), QStringLiteral("eps"),
        QStringLiteral("ai"),   QStringLiteral("html"), QStringLiteral("htm"), QStringLiteral("css"),
        QStringLiteral("js"),   QStringLiteral("json"), QStringLiteral("md"), QStringLiteral("txt"),
        QStringLiteral("log"),  QStringLiteral("zip")};
    return extensions;
}

// Returns an empty list for null data. Files of other types are left out one by one, so a mixed
// selection still yields its accepted files.
QList<QUrl> TRVComposerTextEdit::composerFileURLs(const QMimeData *data) {
    QList<QUrl> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile()) continue;
        // The suffix is what follows the last dot: "photo.PNG" gives "png" and is accepted, while
        // a name without a dot gives an empty suffix and is not.
        if (composerFileExtensions().contains(QFileInfo(url.toLocalFile()).suffix().toLower())) files.append(url);
    }
    return files;
}

void TRVComposerTextEdit::setTextFromModel(const QString &text) {
    // Without this test, text that the model merely hands back would move the cursor to the end
    // and lose the undo history.
    if (toPlainText() == text) return;
    setPlainText(text); // also empties the undo history
    moveCursor(QTextCursor::End);
}

bool TRVComposerTextEdit::event(QEvent *event) {
    // Ctrl+Return belongs to the Send button's shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
        // Ignoring the override lets the shortcut run instead of the key going to the editor. The
        // modifier is tested as a bit, so Ctrl+Shift+Return counts too.
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            event->ignore();
            return false;
        }
    }
    return QPlainTextEdit::event(event);
}

void TRVComposerTextEdit::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Tested before Shift, so Ctrl+Shift+Return does not insert a line break.
        if (event->modifiers() & Qt::ControlModifier) {
            event->ignore(); // the Send shortcut's, never a line break
            return;
        }
        if (event->modifiers() & Qt::ShiftModifier) {
            textCursor().insertText(QStringLiteral("\n"));
            ensureCursorVisible();
        } else if (onSend) {
            // Plain Return sends. With no callback set it does nothing, but the key is still used
            // up and adds no line break.
            onSend();
        }
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TRVComposerTextEdit::mousePressEvent(QMouseEvent *event) {
    // Focus set in an inactive window takes effect only once that window is active, so the window
    // is activated first.
    if (QWidget *top = window(); top && !top->isActiveWindow()) top->activateWindow();
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
    QPlainTextEdit::mousePressEvent(event);
}

bool TRVComposerTextEdit::canInsertFromMimeData(const QMimeData *source) const {
    // The base class looks for text only and would refuse to paste an image. During a drop its own
    // answer stands.
    if (!m_dropping && source && (source->hasImage() || !composerFileURLs(source).isEmpty())) return true;
    return QPlainTextEdit::canInsertFromMimeData(source);
}

void TRVComposerTextEdit::insertFromMimeData(const QMimeData *source) {
    if (m_dropping) { // a drop without accepted files: the standard text drop
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QList<QUrl> files = composerFileURLs(source);
    // Files come before images and text. Once there is an accepted file the paste ends here, even
    // without a callback, so its path is not inserted as text.
    if (!files.isEmpty()) {
        if (onFiles) onFiles(files);
        return;
    }
    // The callback returns true when it has taken the paste; otherwise the clipboard's text is
    // inserted.
    if (onPasteImages && onPasteImages()) return;
    QPlainTextEdit::insertFromMimeData(source);
}

void TRVComposerTextEdit::dragEnterEvent(QDragEnterEvent *event) {
    if (!composerFileURLs(event->mimeData()).isEmpty()) {
        // A copy leaves the dragged file in place at its source.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

void TRVComposerTextEdit::dragMoveEvent(QDragMoveEvent *event) {
    // The answer is repeated for each move, as the base class would otherwise decide by its own
    // rules.
    if (!composerFileURLs(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QPlainTextEdit::dragMoveEvent(event);
}

void TRVComposerTextEdit::dropEvent(QDropEvent *event) {
    const QList<QUrl> files = composerFileURLs(event->mimeData());
    if (!files.isEmpty()) {
        if (onFiles) onFiles(files);
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    // The base class calls insertFromMimeData() before it returns, so the flag spans exactly that
    // call. Without it, dropped text would first be offered to onPasteImages as if it were a
    // paste.
    m_dropping = true;
    QPlainTextEdit::dropEvent(event);
    m_dropping = false;
}
