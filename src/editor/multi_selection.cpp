/*
 * Edits several text ranges at once in a view that has a single cursor of its own. The view's
 * selection stays the primary range, while the further ones live as document cursors in m_further
 * and are drawn through the overlay. setRanges() installs them, and handleKey() and insertText()
 * send an edit to all of them through applyToEach(). A cursor move or edit made elsewhere
 * collapses the set to the primary range. m_applying is set while the class itself moves the
 * cursor or edits, so that the resulting signals don't collapse it.
 */
#include "editor/multi_selection.h"

#include "editor/code_document.h"
#include "editor/code_text_view.h"
#include "editor/text_overlay.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <numeric>

namespace {

// Surrogates are let through because a character beyond the basic plane arrives as two QChars,
// neither of them printable on its own.
bool isTypedText(const QString &text) {
    if (text.isEmpty()) return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint() || c.isSurrogate(); });
}

} // namespace

TRVMultiSelection::TRVMultiSelection(CodeTextView *view) : QObject(view), m_view(view) {
    // Comparing exact ranges lets a signal that leaves the selection where it was pass without
    // dropping the further ranges.
    const auto onCursor = [this] {
        if (m_applying || m_further.empty()) return;
        if (m_view->selectedExactRange() != m_primary) collapse();
    };
    connect(view, &QPlainTextEdit::cursorPositionChanged, this, onCursor);
    connect(view, &QPlainTextEdit::selectionChanged, this, onCursor);
    documentChanged();
}

// Cursors belong to the document they were made for, so they are dropped and the edited connection
// moves to the view's current document.
void TRVMultiSelection::documentChanged() {
    m_further.clear();
    disconnect(m_editedConnection);
    m_watched = m_view->codeDocument();
    if (m_watched) {
        // Only changes of the exact text count: soft line breaks stand for nothing.
        m_editedConnection = connect(m_watched, &CodeDocument::edited, this, [this] {
            if (!m_applying) collapse();
        });
    }
    m_primary = m_view->selectedExactRange();
    paint();
}

// Sorted by start, so the primary range need not come first; the stable sort keeps it ahead of a
// further range with the same start.
std::vector<TRVTextRange> TRVMultiSelection::ranges() const {
    std::vector<TRVTextRange> all{m_view->selectedExactRange()};
    if (const CodeDocument *document = m_view->codeDocument()) {
        for (const QTextCursor &cursor : m_further) {
            const qsizetype start = document->toExact(cursor.selectionStart());
            all.push_back({start, document->toExact(cursor.selectionEnd()) - start});
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const TRVTextRange &a, const TRVTextRange &b) {
        return a.location < b.location;
    });
    return all;
}

// The range that starts first becomes the view's selection, whatever order the caller used. An
// empty list changes nothing.
void TRVMultiSelection::setRanges(std::vector<TRVTextRange> ranges, std::optional<TRVTextRange> scrollTarget) {
    CodeDocument *document = m_view->codeDocument();
    if (ranges.empty() || !document) return;
    std::stable_sort(ranges.begin(), ranges.end(), [](const TRVTextRange &a, const TRVTextRange &b) {
        return a.location < b.location;
    });
    const qsizetype length = document->exactText().size();
    for (TRVTextRange &range : ranges) {
        // The location goes first because the limit for the length depends on it: in a text of 10,
        // {8, 5} becomes {8, 2} and {12, 3} becomes {10, 0}.
        range.location = std::clamp<qsizetype>(range.location, 0, length);
        range.length = std::clamp<qsizetype>(range.length, 0, length - range.location);
    }
    const auto cursorFor = [this, document](TRVTextRange range) {
        QTextCursor cursor(m_view->document());
        cursor.setPosition(document->toDocument(range.location));
        cursor.setPosition(document->toDocument(range.end()), QTextCursor::KeepAnchor);
        return cursor;
    };
    m_applying = true;
    m_further.clear();
    for (size_t i = 1; i < ranges.size(); ++i) m_further.push_back(cursorFor(ranges[i]));
    const QTextCursor primary = cursorFor(ranges.front());
    const TRVTextRange target = scrollTarget.value_or(ranges.front());
    if (target != ranges.front()) {
        // The view scrolls to its own cursor: show the target with it, then put
        // the primary range back where the view now stands.
        m_view->setTextCursor(cursorFor(target));
        m_view->ensureCursorVisible();
        const int scrolled = m_view->verticalScrollBar()->value();
        m_view->setTextCursor(primary);
        m_view->verticalScrollBar()->setValue(scrolled);
    } else {
        m_view->setTextCursor(primary);
        m_view->ensureCursorVisible();
    }
    // Read back from the view, because onCursor compares against the result of this same call.
    m_primary = m_view->selectedExactRange();
    m_applying = false;
    paint();
}

void TRVMultiSelection::collapse() {
    if (m_further.empty()) return;
    m_further.clear();
    m_primary = m_view->selectedExactRange();
    paint();
}

// False means that nothing was edited and the key is left to the caller.
bool TRVMultiSelection::handleKey(QKeyEvent *event) {
    if (m_further.empty() || m_view->isReadOnly() || !m_view->codeDocument()) return false;
    CodeDocument *document = m_view->codeDocument();
    // These two modifiers don't make a shortcut, so Enter on the keypad still counts as
    // unmodified.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    const bool plain = modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Backspace:
        if (!plain) return false;
        applyToEach([document](QTextCursor &cursor) {
            // A soft break has no counterpart in the exact text, so a caret just after one first
            // steps over it; the deletion then takes the real character before the break. With a
            // selection, only the selection is deleted.
            if (!cursor.hasSelection() && cursor.atBlockStart() && cursor.blockNumber() > 0 &&
                document->separatorBefore(cursor.blockNumber()) == CodeDocument::Separator::soft)
                cursor.movePosition(QTextCursor::PreviousCharacter);
            cursor.deletePreviousChar();
        });
        return true;
    case Qt::Key_Delete:
        if (modifiers != Qt::NoModifier) return false;
        applyToEach([document](QTextCursor &cursor) {
            // The break at the end of this block is stored as the separator before the next one,
            // hence the + 1.
            if (!cursor.hasSelection() && cursor.atBlockEnd() && cursor.block().next().isValid() &&
                document->separatorBefore(cursor.blockNumber() + 1) == CodeDocument::Separator::soft)
                cursor.movePosition(QTextCursor::NextCharacter);
            cursor.deleteChar();
        });
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (modifiers != Qt::NoModifier) return false;
        applyToEach([document](QTextCursor &cursor) { document->insert(cursor, document->lineBreak()); });
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
        return false;
    default:
        break;
    }
    // Shift is missing here on purpose, since capital letters need it.
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) return false;
    const QString text = event->text();
    if (!isTypedText(text)) return false;
    applyToEach([document, &text](QTextCursor &cursor) { document->insert(cursor, text); });
    return true;
}

// Unlike typed keys, the text isn't filtered by isTypedText(), so it may hold line breaks.
bool TRVMultiSelection::insertText(const QString &text) {
    CodeDocument *document = m_view->codeDocument();
    if (m_further.empty() || m_view->isReadOnly() || !document) return false;
    applyToEach([document, &text](QTextCursor &cursor) { document->insert(cursor, text); });
    return true;
}

void TRVMultiSelection::applyToEach(const std::function<void(QTextCursor &)> &edit) {
    std::vector<QTextCursor> all;
    all.reserve(m_further.size() + 1);
    all.push_back(m_view->textCursor());
    all.insert(all.end(), m_further.begin(), m_further.end());
    // From the last range to the first; the cursors follow the edits made after them.
    std::vector<size_t> order(all.size());
    // Indices are sorted instead of the cursors, so all[0] remains the primary one. Selections
    // starting at 3, 10 and 7 give the order 1, 2, 0.
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(),
              [&all](size_t a, size_t b) { return all[a].selectionStart() > all[b].selectionStart(); });
    m_applying = true;
    QTextCursor group(m_view->document());
    group.beginEditBlock();
    for (const size_t index : order) edit(all[index]);
    // The block must end while m_applying is still set, as change signals that Qt holds back until
    // then could otherwise reach collapse().
    group.endEditBlock();
    // textCursor() returned a copy, so the view has to be given the edited cursor.
    m_view->setTextCursor(all.front());
    m_further.clear();
    for (size_t i = 1; i < all.size(); ++i) {
        const int position = all[i].position();
        // Edits can bring carets together: Backspace with carets at 4 and 5 leaves both at 3.
        // Keeping both would insert the next typed character twice there.
        const bool duplicate =
            position == all.front().position() ||
            std::any_of(m_further.begin(), m_further.end(), [position](const QTextCursor &c) { return c.position() == position; });
        if (!duplicate) m_further.push_back(all[i]);
    }
    m_view->ensureCursorVisible();
    m_primary = m_view->selectedExactRange();
    m_applying = false;
    paint();
}

// Carets and marks are both replaced on each call, so empty lists erase what was drawn before.
void TRVMultiSelection::paint() {
    TRVTextOverlay *overlay = m_view->overlay();
    const CodeDocument *document = m_view->codeDocument();
    if (!overlay) return;
    std::vector<TRVTextOverlay::Mark> marks;
    std::vector<qsizetype> carets;
    if (document) {
        for (const QTextCursor &cursor : m_further) {
            const qsizetype start = document->toExact(cursor.selectionStart());
            // Measured in exact text, so a selection that covers nothing but a soft break is drawn
            // as a caret.
            const qsizetype end = document->toExact(cursor.selectionEnd());
            if (end > start)
                marks.push_back({{start, end - start}, 0});
            else
                carets.push_back(start);
        }
    }
    const QPalette &palette = m_view->palette();
    overlay->setCarets(std::move(carets));
    overlay->setMarks(TRVTextOverlay::Layer::selections, std::move(marks),
                      {{palette.color(QPalette::Active, QPalette::Highlight),
                        palette.color(QPalette::Active, QPalette::HighlightedText)}});
}
