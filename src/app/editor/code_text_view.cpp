#include "app/editor/code_text_view.h"

#include "app/editor/code_text_layout.h"
#include "app/editor/line_number_ruler.h"
#include "app/editor/multi_selection.h"
#include "app/editor/text_overlay.h"
#include "editor/code_document.h"
#include "editor/undo_manager.h"
#include "platform/path_containment.h"
#include "tree/image_thumbnail.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

constexpr qint64 kPreviewLimit = 20 * 1024 * 1024;

// Every code text view placed in a window, held weakly.
QList<QPointer<CodeTextView>> &registeredViews() {
    static QList<QPointer<CodeTextView>> views;
    return views;
}

const QSet<QString> &imageExtensions() {
    static const QSet<QString> set{"png",  "jpg", "jpeg", "gif", "webp", "svg", "bmp",
                                   "tiff", "tif", "heic", "heif", "ico", "avif"};
    return set;
}

// "=" is among them so that an unquoted src=logo.png yields logo.png. "?" and "#" are not: they
// stay in the token and are cut off later.
bool isReferenceDelimiter(char16_t c) {
    switch (c) {
    case u'"': case u'\'': case u'`': case u'(': case u')': case u'<': case u'>': case u'[': case u']':
    case u'{': case u'}': case u' ': case u'\t': case u'\n': case u'\r': case u'\f': case u',': case u';':
    case u'=':
        return true;
    default:
        return false;
    }
}

bool isSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The path with its links resolved and "." and ".." taken out; empty when it doesn't exist.
QString resolvedPath(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

// Runs a nested event loop until the dialog closes. Both fields are returned as typed;
// saveSelectionAsSnippet trims them and replaces a blank name.
std::optional<CodeTextView::SnippetAnswer> askForSnippet(QWidget *parent, const QString &defaultName) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Save as Snippet"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *message = new QLabel(QStringLiteral("<b>Save as Snippet</b><br>Save the selected text as a reusable snippet."));
    layout->addWidget(message);
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *name = new QLineEdit(defaultName);
    name->setPlaceholderText(QStringLiteral("Snippet name"));
    name->setMinimumWidth(232);
    auto *trigger = new QLineEdit;
    trigger->setPlaceholderText(QStringLiteral("Optional trigger"));
    form->addRow(QStringLiteral("Name"), name);
    form->addRow(QStringLiteral("Trigger"), trigger);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    name->setFocus();
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return CodeTextView::SnippetAnswer{name->text(), trigger->text()};
}

} // namespace

std::function<std::optional<CodeTextView::SnippetAnswer>(QWidget *, const QString &)> CodeTextView::snippetPrompt =
    askForSnippet;

CodeTextView::CodeTextView(QWidget *parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(true);
    setTabChangesFocus(false);
    setCenterOnScroll(false);
    viewport()->setMouseTracking(true);
    m_hoverDebounce.setSingleShot(true);
    // Each move restarts the timer, so the hover is evaluated once the mouse has rested for 220
    // ms, at the last point stored.
    m_hoverDebounce.setInterval(220);
    connect(&m_hoverDebounce, &QTimer::timeout, this, [this] { evaluateHover(m_hoverPoint); });
    m_overlay = new TRVTextOverlay(this);
    m_multiSelection = new TRVMultiSelection(this);
}

CodeTextView::~CodeTextView() {
    hideImagePreview();
    registeredViews().removeAll(QPointer<CodeTextView>(this));
}

CodeDocument *CodeTextView::codeDocument() const { return m_codeDocument; }

LineNumberRulerView *CodeTextView::ruler() const { return m_ruler; }

QAbstractTextDocumentLayout *CodeTextView::makeLayout(CodeDocument &document) {
    // The plain-text layout the view needs, with the editor's line height;
    // blocks take their colours just before they are laid out.
    auto *layout = new CodeTextLayout(document.textDocument());
    // (The layout may outlive the engine while its document is taken apart.)
    layout->setBeforeLayout([engine = QPointer<CodeDocument>(&document)](const QTextBlock &block) {
        if (engine) engine->applyPendingColors(block);
    });
    return layout;
}

void CodeTextView::setCodeDocument(CodeDocument *document) {
    if (m_codeDocument == document) return;
    // Set before setDocument, whose caret signals may lead to selectedExactRange: it must convert
    // with the engine of the text then shown.
    m_codeDocument = document;
    // A document made without the view's layout takes it now.
    if (document && !document->textDocument()->findChild<CodeTextLayout *>(QString(), Qt::FindDirectChildrenOnly))
        document->setLayout(makeLayout(*document));
    // Without a document the view makes an empty one of its own, so it never
    // points at a document that is going away.
    setDocument(document ? document->textDocument() : nullptr);
    m_overlay->clearAll();
    m_multiSelection->documentChanged();
    if (m_ruler) m_ruler->refreshThickness();
}

void CodeTextView::setRuler(LineNumberRulerView *ruler) {
    m_ruler = ruler;
    // The text sits 6 pixels from the sides (the document margin) and 10 from
    // the top and the bottom (the margin and these strips).
    const int strip = CodeTextLayout::textInsetHeight - CodeTextLayout::textInsetWidth;
    // With a document margin of 6 the strips are 10 - 6 = 4 pixels. The left margin is the space
    // the ruler is placed in; without a ruler it is 0.
    setViewportMargins(ruler ? ruler->width() : 0, strip, 0, strip);
    placeRuler();
}

void CodeTextView::placeRuler() {
    if (!m_ruler) return;
    const QRect area = contentsRect();
    m_ruler->setGeometry(area.left(), area.top(), m_ruler->width(), area.height());
}

void CodeTextView::resizeEvent(QResizeEvent *event) {
    QPlainTextEdit::resizeEvent(event);
    placeRuler();
}

QRectF CodeTextView::blockGeometry(const QTextBlock &block) const {
    return blockBoundingGeometry(block).translated(contentOffset());
}

// Without an engine the widget's own positions are returned unconverted. Start and end come in
// text order, so the range doesn't tell at which end the caret is.
TRVTextRange CodeTextView::selectedExactRange() const {
    const QTextCursor cursor = textCursor();
    if (!m_codeDocument) return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
    const qsizetype start = m_codeDocument->toExact(cursor.selectionStart());
    const qsizetype end = m_codeDocument->toExact(cursor.selectionEnd());
    return {start, end - start};
}

void CodeTextView::selectExactRange(TRVTextRange range) {
    if (!m_codeDocument) return;
    QTextCursor cursor(document());
    cursor.setPosition(m_codeDocument->toDocument(range.location));
    cursor.setPosition(m_codeDocument->toDocument(range.end()), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

// ---- Keys ----

void CodeTextView::keyPressEvent(QKeyEvent *event) {
    // Undo and Redo are caught before anything else, or the base class would run the widget's own
    // undo instead of the document's undo manager.
    if (event == QKeySequence::Undo) {
        undoInDocument();
        event->accept();
        return;
    }
    if (event == QKeySequence::Redo) {
        redoInDocument();
        event->accept();
        return;
    }
    if (m_multiSelection->handleKey(event)) {
        event->accept();
        return;
    }
    // Enter on the keypad carries KeypadModifier; without removing it the test for no modifiers
    // would fail for that key.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Tab && modifiers == Qt::NoModifier) {
        // The event is accepted even when insertTab changes nothing, as in a read-only view, so
        // Tab is not passed on.
        insertTab();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Backtab || (event->key() == Qt::Key_Tab && modifiers == Qt::ShiftModifier)) {
        insertBacktab();
        event->accept();
        return;
    }
    // A typed line break is the document's own line break, whatever block it splits.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier &&
        m_codeDocument && !isReadOnly()) {
        QTextCursor cursor = textCursor();
        m_codeDocument->insert(cursor, m_codeDocument->lineBreak());
        setTextCursor(cursor);
        ensureCursorVisible();
        event->accept();
        return;
    }
    // A soft line break stands for nothing: Backspace and Delete next to one act on the character beyond it.
    if (m_codeDocument && !isReadOnly() && !textCursor().hasSelection() && modifiers == Qt::NoModifier) {
        QTextCursor cursor = textCursor();
        const QTextBlock block = cursor.block();
        if (event->key() == Qt::Key_Backspace && cursor.atBlockStart() && block.blockNumber() > 0 &&
            m_codeDocument->separatorBefore(block.blockNumber()) == CodeDocument::Separator::soft) {
            // With "abc" and "def" joined by a soft break, Backspace before "d" first steps over
            // the break, then removes "c". Delete after "c" does the reverse below and removes
            // "d".
            cursor.movePosition(QTextCursor::PreviousCharacter);
            cursor.deletePreviousChar();
            setTextCursor(cursor);
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Delete && cursor.atBlockEnd() && block.next().isValid() &&
            m_codeDocument->separatorBefore(block.blockNumber() + 1) == CodeDocument::Separator::soft) {
            cursor.movePosition(QTextCursor::NextCharacter);
            cursor.deleteChar();
            setTextCursor(cursor);
            event->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CodeTextView::undoInDocument() {
    if (TRVUndoManager *manager = undoManager()) {
        manager->undo();
        ensureCursorVisible();
    }
}

void CodeTextView::redoInDocument() {
    if (TRVUndoManager *manager = undoManager()) {
        manager->redo();
        ensureCursorVisible();
    }
}

void CodeTextView::insertTab() {
    if (!m_codeDocument || isReadOnly()) return;
    const TRVTextRange selection = selectedExactRange();
    if (selection.length == 0) {
        // Only a bare caret can expand a snippet. The hook gets the whole text, the caret's exact
        // offset and the language; without a hook or an expansion two spaces are inserted instead.
        const auto expansion = hooks.expandSnippet
                                   ? hooks.expandSnippet(m_codeDocument->exactText(), selection.location, codeLanguage)
                                   : std::nullopt;
        if (expansion) {
            m_codeDocument->replace(expansion->range.location, expansion->range.length, expansion->body);
            // The caret goes behind the inserted body: a range at 10 replaced by a body of 20
            // units puts it at 30, whatever the length replaced.
            selectExactRange({expansion->range.location + expansion->body.size(), 0});
            ensureCursorVisible();
            return;
        }
    }
    QTextCursor cursor = textCursor();
    m_codeDocument->insert(cursor, QStringLiteral("  "));
    setTextCursor(cursor);
    ensureCursorVisible();
}

void CodeTextView::insertBacktab() {
    if (!m_codeDocument || isReadOnly()) return;
    const TRVTextRange selection = selectedExactRange();
    const qsizetype p = selection.location;
    if (selection.length != 0 || p <= 0) return;
    const QString &text = m_codeDocument->exactText();
    if (text.at(p - 1) != QLatin1Char(' ')) return;
    // Takes up to two spaces directly before the caret, wherever it stands in the line. With three
    // spaces before a caret at 4, n is 2 and the caret ends at 2. The test for p == 1 comes first
    // so that index -1 is not read.
    const qsizetype n = (p == 1 || text.at(p - 2) != QLatin1Char(' ')) ? 1 : 2;
    m_codeDocument->replace(p - n, n, QString());
    selectExactRange({p - n, 0});
}

// ---- Snippets ----

QMenu *CodeTextView::contextMenuFor(const QPoint &position) {
    QMenu *menu = createStandardContextMenu(position);
    if (!menu) menu = new QMenu(this);
    // Undo and Redo go to the document's undo manager.
    for (QAction *action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-undo")) {
            // Drops the action's standard connections, so that a click runs only the document's
            // undo. The enabled state is taken once, when the menu is built.
            action->disconnect();
            TRVUndoManager *manager = undoManager();
            action->setEnabled(manager && manager->canUndo());
            connect(action, &QAction::triggered, this, &CodeTextView::undoInDocument);
        } else if (action->objectName() == QLatin1String("edit-redo")) {
            action->disconnect();
            TRVUndoManager *manager = undoManager();
            action->setEnabled(manager && manager->canRedo());
            connect(action, &QAction::triggered, this, &CodeTextView::redoInDocument);
        }
    }
    if (!textCursor().hasSelection()) return menu;
    QAction *save = new QAction(QStringLiteral("Save as Snippet"), menu);
    connect(save, &QAction::triggered, this, &CodeTextView::saveSelectionAsSnippet);
    QAction *first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
    menu->insertAction(first, save);
    menu->insertSeparator(first);
    return menu;
}

void CodeTextView::contextMenuEvent(QContextMenuEvent *event) {
    QMenu *menu = contextMenuFor(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void CodeTextView::saveSelectionAsSnippet() {
    if (!m_codeDocument) return;
    const TRVTextRange selection = selectedExactRange();
    if (selection.length == 0) return;
    // Copied before the prompt opens, so what is saved is the text selected when the command was
    // chosen, even if the selection changes meanwhile.
    const QString body = m_codeDocument->exactText().mid(selection.location, selection.length);
    const QString proposed = hooks.defaultSnippetName ? hooks.defaultSnippetName(body) : QString();
    const auto answer = snippetPrompt(window(), proposed);
    if (!answer) return;
    QString name = answer->name.trimmed();
    if (name.isEmpty()) name = proposed;
    if (hooks.saveSnippet) hooks.saveSnippet(name, answer->trigger.trimmed(), body);
}

// ---- Clipboard: the exact text goes out and comes in ----

bool CodeTextView::canInsertFromMimeData(const QMimeData *source) const { return source->hasText(); }

// Takes plain text only, whatever richer formats the source offers. The multiple selection is
// tried first; when it refuses, the text goes in at the single caret.
void CodeTextView::insertFromMimeData(const QMimeData *source) {
    if (!m_codeDocument || isReadOnly() || !source->hasText()) return;
    if (m_multiSelection->insertText(source->text())) return;
    QTextCursor cursor = textCursor();
    m_codeDocument->insert(cursor, source->text());
    setTextCursor(cursor);
    ensureCursorVisible();
}

QMimeData *CodeTextView::createMimeDataFromSelection() const {
    auto *data = new QMimeData;
    if (m_codeDocument) {
        const QTextCursor cursor = textCursor();
        // This exactText takes the widget's positions, so they are passed without toExact;
        // converting them first would shift the range wherever the two offsets differ.
        data->setText(m_codeDocument->exactText(cursor.selectionStart(), cursor.selectionEnd()));
    }
    return data;
}

// ---- Undo managers of windows ----

TRVUndoManager *CodeTextView::activeUndoManager(QWidget *window) {
    if (!window) return nullptr;
    // The focused code view answers first, even if it is read-only. Otherwise the first editable
    // view registered for this window does, and a window with neither gives null.
    if (auto *focused = qobject_cast<CodeTextView *>(window->focusWidget())) return focused->undoManager();
    for (const QPointer<CodeTextView> &view : registeredViews())
        if (view && view->window() == window && !view->isReadOnly()) return view->undoManager();
    return nullptr;
}

void CodeTextView::showEvent(QShowEvent *event) {
    QPlainTextEdit::showEvent(event);
    if (!registeredViews().contains(QPointer<CodeTextView>(this))) registeredViews().append(this);
}

void CodeTextView::hideEvent(QHideEvent *event) {
    QPlainTextEdit::hideEvent(event);
    cancelHoverPreview();
}

// ---- Image preview under the mouse ----

void CodeTextView::mouseMoveEvent(QMouseEvent *event) {
    QPlainTextEdit::mouseMoveEvent(event);
    // m_isSelectingWithMouse covers only the press handler itself; a drag with the left button
    // held is recognised by the event's buttons.
    if (m_isSelectingWithMouse || (event->buttons() & Qt::LeftButton)) return;
    m_hoverPoint = event->position().toPoint();
    m_hoverDebounce.start();
}

void CodeTextView::mousePressEvent(QMouseEvent *event) {
    m_isSelectingWithMouse = true;
    m_multiSelection->collapse();
    m_hoverDebounce.stop();
    m_shownTokenRange.reset();
    hideImagePreview();
    QPlainTextEdit::mousePressEvent(event);
    m_isSelectingWithMouse = false;
}

void CodeTextView::leaveEvent(QEvent *event) {
    QPlainTextEdit::leaveEvent(event);
    cancelHoverPreview();
}

void CodeTextView::wheelEvent(QWheelEvent *event) {
    QPlainTextEdit::wheelEvent(event);
    cancelHoverPreview();
}

void CodeTextView::cancelHoverPreview() {
    m_hoverDebounce.stop();
    // Clearing the range lets the same token show its card again later and, while no token is
    // shown, makes a thumbnail still loading count as stale.
    m_shownTokenRange.reset();
    hideImagePreview();
}

std::optional<qsizetype> CodeTextView::characterAt(const QPoint &point) const {
    if (!m_codeDocument || document()->isEmpty()) return std::nullopt;
    const int position = cursorForPosition(point).position();
    // The nearest caret position lies before or after the character under the point.
    for (const int candidate : {position, position - 1}) {
        // characterCount includes the separator that ends the document, so the last real character
        // is at characterCount - 2.
        if (candidate < 0 || candidate >= document()->characterCount() - 1) continue;
        const QTextBlock block = document()->findBlock(candidate);
        if (candidate - block.position() >= block.length() - 1) continue; // a separator
        QTextCursor left(document());
        left.setPosition(candidate);
        QTextCursor right(document());
        right.setPosition(candidate + 1);
        const QRect a = cursorRect(left);
        const QRect b = cursorRect(right);
        if (a.top() != b.top()) continue; // wrapped between the two
        // The character's box is spanned by the carets on its two sides; min and max keep it valid
        // in right-to-left text, where the later caret is on the left. A point beyond the line's
        // end is in no box and gives none.
        const QRect glyph(QPoint(std::min(a.left(), b.left()), a.top()), QPoint(std::max(a.left(), b.left()), a.bottom()));
        if (glyph.contains(point)) return m_codeDocument->toExact(candidate);
    }
    return std::nullopt;
}

void CodeTextView::evaluateHover(const QPoint &point) {
    if (!window() || !isVisible() || m_isSelectingWithMouse || !previewContext) {
        cancelHoverPreview();
        return;
    }
    const auto index = characterAt(point);
    if (!index) {
        cancelHoverPreview();
        return;
    }
    const auto reference = imageReference(m_codeDocument->exactText(), *index);
    if (!reference) {
        cancelHoverPreview();
        return;
    }
    if (m_shownTokenRange == reference->range) {
        // Still on the same token: the card is only told to follow, with no second file lookup or
        // load.
        if (hooks.followImagePreview) hooks.followImagePreview(hoverOwner);
        return;
    }
    m_shownTokenRange = reference->range;
    showImagePreview(reference->text);
}

// Grows a token from the index in both directions up to a delimiter or a surrogate. In
// src="img/logo.png?v=2" the token is img/logo.png?v=2 and the path tested is img/logo.png, with
// its slash at 3 and its dot at 8. The returned text and range keep the query.
std::optional<CodeTextView::ImageReference> CodeTextView::imageReference(const QString &text, qsizetype index) {
    const qsizetype n = text.size();
    if (index < 0 || index > n) return std::nullopt;
    const auto *t = reinterpret_cast<const char16_t *>(text.utf16());
    qsizetype a = index;
    while (a > 0 && !isSurrogate(t[a - 1]) && !isReferenceDelimiter(t[a - 1])) --a;
    qsizetype e = index;
    while (e < n && !isSurrogate(t[e]) && !isReferenceDelimiter(t[e])) ++e;
    if (e <= a) return std::nullopt;
    const QString reference = text.mid(a, e - a);
    qsizetype cut = reference.size();
    for (qsizetype i = 0; i < reference.size(); ++i) {
        if (reference.at(i) == QLatin1Char('?') || reference.at(i) == QLatin1Char('#')) {
            cut = i;
            break;
        }
    }
    const QString path = reference.left(cut);
    if (path.isEmpty()) return std::nullopt;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // Refuses a path without a dot, one whose last dot belongs to a folder ("v1.2/logo") and one
    // that ends in a dot ("logo.").
    if (dot < 0 || dot < slash || dot == path.size() - 1) return std::nullopt;
    if (!imageExtensions().contains(path.mid(dot + 1).toLower())) return std::nullopt;
    return ImageReference{reference, {a, e - a}};
}

std::optional<QString> CodeTextView::resolveImageReference(const QString &reference,
                                                           const TRVLocalPreviewContext &context) {
    qsizetype cutAt = reference.size();
    for (qsizetype i = 0; i < reference.size(); ++i) {
        if (reference.at(i) == QLatin1Char('?') || reference.at(i) == QLatin1Char('#')) {
            cutAt = i;
            break;
        }
    }
    const QString cut = reference.left(cutAt);
    if (cut.isEmpty()) return std::nullopt;
    QString decoded = QUrl::fromPercentEncoding(cut.toUtf8());
    // Escapes that aren't valid UTF-8, such as %FF, decode to the replacement character; the
    // reference is then used undecoded.
    if (decoded.contains(QChar::ReplacementCharacter) && !cut.contains(QChar::ReplacementCharacter)) decoded = cut;
    // Both the root and the candidate are compared in canonical form; a root reached through a
    // link would otherwise not match the files inside it.
    const QString root = resolvedPath(context.root.toLocalFile());
    if (root.isEmpty()) return std::nullopt;
    QString candidate;
    if (decoded.startsWith(QLatin1String("file://"))) {
        // Built from the undecoded text, because QUrl does its own decoding and an escaped percent
        // sign would otherwise be decoded twice.
        const QUrl url(cut);
        if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
        candidate = url.toLocalFile();
    } else if (decoded.startsWith(QLatin1Char('/'))) {
        // A leading slash means the preview root, not the root of the disk: "/img/a.png" becomes
        // root + "/img/a.png".
        candidate = root + decoded;
    } else {
        // Relative references start from the document's folder: with the document
        // pages/about.html, "../img/a.png" becomes root/pages/../img/a.png, which without links on
        // the way resolves to root/img/a.png.
        const QString documentFolder = QFileInfo(root + QLatin1Char('/') + context.documentPath).path();
        candidate = documentFolder + QLatin1Char('/') + decoded;
    }
    const QString resolved = resolvedPath(candidate);
    // Tested after links and ".." are resolved, so a reference counts by the place it ends at. A
    // missing file has an empty canonical path and gives none.
    if (resolved.isEmpty() || !isInsideFolder(root, resolved, true)) return std::nullopt;
    if (!QFileInfo(resolved).isFile()) return std::nullopt;
    return resolved;
}

void CodeTextView::hideImagePreview() {
    if (hooks.hideImagePreview) hooks.hideImagePreview(hoverOwner);
}

void CodeTextView::showImagePreviewCard(const CodeTextViewHooks::ImagePreview &card) {
    if (hooks.showImagePreview) hooks.showImagePreview(card, hoverOwner);
}

void CodeTextView::showImagePreview(const QString &reference) {
    if (!previewContext) {
        cancelHoverPreview();
        return;
    }
    const QString lower = reference.toLower();
    // These name no file under the root. "//host/a.png" has to be caught here, or
    // resolveImageReference would take its leading slash as a path from the root.
    if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")) ||
        lower.startsWith(QLatin1String("//")) || lower.startsWith(QLatin1String("data:"))) {
        cancelHoverPreview();
        return;
    }
    const auto path = resolveImageReference(reference, *previewContext);
    if (!path) {
        cancelHoverPreview();
        return;
    }
    RemoteFile file;
    file.name = QFileInfo(*path).fileName();
    file.path = *path;
    file.size = std::max<qint64>(QFileInfo(*path).size(), 0);
    if (file.size > kPreviewLimit) {
        showImagePreviewCard({file, std::nullopt, false, QStringLiteral("Too large to preview")});
        return;
    }
    // Shown at once, without an image and with the flag set; the finished handler replaces it with
    // the thumbnail or a message, both with the flag cleared.
    showImagePreviewCard({file, std::nullopt, true, std::nullopt});
    const auto shownRange = m_shownTokenRange;
    auto *watcher = new QFutureWatcher<std::optional<QImage>>(this);
    // The watcher is a child of the view, so it goes with the view and the handler is not called
    // afterwards. It is connected before setFuture so that a task that finishes at once is not
    // missed.
    connect(watcher, &QFutureWatcher<std::optional<QImage>>::finished, this, [this, watcher, file, shownRange] {
        watcher->deleteLater();
        // The result is used only while the range shown equals the one captured at the start;
        // moving off the token or pressing a mouse button resets it.
        if (m_shownTokenRange != shownRange || !window() || !isVisible()) return; // stale
        const std::optional<QImage> image = watcher->result();
        if (image)
            showImagePreviewCard({file, image, false, std::nullopt});
        else
            showImagePreviewCard({file, std::nullopt, false, QStringLiteral("Preview unavailable")});
    });
    // The thumbnail is made on a pool thread, which gets its own copy of the path and touches no
    // member of the view.
    watcher->setFuture(QtConcurrent::run([path = *path] { return makeImageThumbnail(path, 256); }));
}
