/*
 * Gives a view with one cursor several selections by keeping the further ranges here, as exact
 * offsets, and painting them through the overlay. setRanges fills them; handleKey and insertText
 * turn input into an edit for each range, which applyToEach sends to the document in one call.
 * m_applying marks this class's own cursor moves and edits: without it, the cursor and edit
 * handlers would clear m_further midway. A path that changes the ranges ends by saving m_primary
 * and calling paint.
 */
#include "app/editor/multi_selection.h"

#include "app/editor/code_text_view.h"
#include "app/editor/text_overlay.h"
#include "editor/code_document.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace {

bool isTypedText(const QString &text) {
    if (text.isEmpty()) return false;
    // Control characters fail the test. Surrogates are let through by name because a character
    // outside the basic plane arrives as two halves, neither of which counts as printable alone.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint() || c.isSurrogate(); });
}

} // namespace

TRVMultiSelection::TRVMultiSelection(CodeTextView *view) : QObject(view), m_view(view) {
    const auto onCursor = [this] {
        if (m_applying || m_further.empty()) return;
        // The cursor signals can fire without a change of range, so only a selection that differs
        // from the one last left here collapses the others.
        if (m_view->selectedExactRange() != m_primary) collapse();
    };
    connect(view, &QPlainTextEdit::cursorPositionChanged, this, onCursor);
    connect(view, &QPlainTextEdit::selectionChanged, this, onCursor);
    documentChanged();
}

void TRVMultiSelection::documentChanged() {
    m_further.clear();
    // The old document may live on, and its later edits must not collapse ranges that belong to
    // the new one.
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

std::vector<TRVTextRange> TRVMultiSelection::ranges() const {
    // The primary range is read live from the view and put in first, so the stable sort keeps it
    // ahead of a further range at the same location.
    std::vector<TRVTextRange> all{m_view->selectedExactRange()};
    if (m_view->codeDocument()) all.insert(all.end(), m_further.begin(), m_further.end());
    std::stable_sort(all.begin(), all.end(), [](const TRVTextRange &a, const TRVTextRange &b) {
        return a.location < b.location;
    });
    return all;
}

void TRVMultiSelection::setRanges(std::vector<TRVTextRange> ranges, std::optional<TRVTextRange> scrollTarget) {
    CodeDocument *document = m_view->codeDocument();
    if (ranges.empty() || !document) return;
    std::stable_sort(ranges.begin(), ranges.end(), [](const TRVTextRange &a, const TRVTextRange &b) {
        return a.location < b.location;
    });
    const qsizetype length = document->exactText().size();
    for (TRVTextRange &range : ranges) {
        // The location is clamped first because the limit for the length depends on it. In a text
        // of 10 units, location 8 with length 5 becomes length 2, and location 14 becomes an empty
        // range at 10.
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
    // The first range in text order becomes the view's own selection, and only the rest are kept
    // here.
    m_further.assign(ranges.begin() + 1, ranges.end());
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
    // Read back rather than copied from the list, so that the cursor handler later compares
    // offsets the view itself reports.
    m_primary = m_view->selectedExactRange();
    m_applying = false;
    paint();
}

void TRVMultiSelection::collapse() {
    // With one range there is nothing to drop or repaint, which keeps ordinary edits cheap.
    if (m_further.empty()) return;
    m_further.clear();
    m_primary = m_view->selectedExactRange();
    paint();
}

namespace {

// The length of the character before and after an exact offset: a surrogate
// pair and a CR LF count as one.
qsizetype unitsBefore(const QString &text, qsizetype p) {
    // At the start of the text the answer is 0, so Backspace there removes nothing. After "a", CR,
    // LF, position 3 gives 2, and the line break goes as a whole.
    if (p <= 0) return 0;
    if (p >= 2 && ((text[p - 1].isLowSurrogate() && text[p - 2].isHighSurrogate()) ||
                   (text[p - 1] == u'\n' && text[p - 2] == u'\r')))
        return 2;
    return 1;
}

qsizetype unitsAfter(const QString &text, qsizetype p) {
    if (p >= text.size()) return 0;
    // The bound on p + 1 keeps the look ahead inside the text; the last unit counts as 1.
    if (p + 1 < text.size() && ((text[p].isHighSurrogate() && text[p + 1].isLowSurrogate()) ||
                                (text[p] == u'\r' && text[p + 1] == u'\n')))
        return 2;
    return 1;
}

} // namespace

bool TRVMultiSelection::handleKey(QKeyEvent *event) {
    // False means that nothing was done and the key is still the caller's to handle.
    if (m_further.empty() || m_view->isReadOnly() || !m_view->codeDocument()) return false;
    CodeDocument *document = m_view->codeDocument();
    // The functions below read this text by reference. applyToEach calls them for all ranges
    // before it replaces anything, so their offsets all refer to the unedited text.
    const QString &exact = document->exactText();
    // These two flags do not make a shortcut, so digits from the keypad count as plain typing.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    const bool plain = modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Backspace:
        if (!plain) return false;
        applyToEach([&exact](TRVTextRange range) -> std::pair<TRVTextRange, QString> {
            if (range.length > 0) return {range, QString()};
            const qsizetype n = unitsBefore(exact, range.location);
            return {{range.location - n, n}, QString()};
        });
        return true;
    case Qt::Key_Delete:
        // Unlike Backspace, Delete is refused with Shift, since Shift+Delete means cut on some
        // platforms.
        if (modifiers != Qt::NoModifier) return false;
        applyToEach([&exact](TRVTextRange range) -> std::pair<TRVTextRange, QString> {
            if (range.length > 0) return {range, QString()};
            return {{range.location, unitsAfter(exact, range.location)}, QString()};
        });
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        if (modifiers != Qt::NoModifier) return false;
        // The document's own line break is inserted, so new lines match the exact text.
        const QString lineBreak = document->lineBreak();
        applyToEach([&lineBreak](TRVTextRange range) { return std::pair{range, lineBreak}; });
        return true;
    }
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
        return false;
    default:
        break;
    }
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) return false;
    const QString text = event->text();
    if (!isTypedText(text)) return false;
    applyToEach([&text](TRVTextRange range) { return std::pair{range, text}; });
    return true;
}

bool TRVMultiSelection::insertText(const QString &text) {
    CodeDocument *document = m_view->codeDocument();
    if (m_further.empty() || m_view->isReadOnly() || !document) return false;
    // The test for typed text is skipped here, so pasted line breaks and tabs get through.
    applyToEach([&text](TRVTextRange range) { return std::pair{range, text}; });
    return true;
}

void TRVMultiSelection::applyToEach(const std::function<std::pair<TRVTextRange, QString>(TRVTextRange)> &edit) {
    CodeDocument *document = m_view->codeDocument();
    std::vector<TRVTextRange> targets;
    std::vector<QString> replacements;
    targets.reserve(m_further.size() + 1);
    replacements.reserve(m_further.size() + 1);
    // The merge below relies on ranges() being sorted, as each target is compared only with the
    // last one kept.
    for (const TRVTextRange &range : ranges()) {
        auto [target, replacement] = edit(range);
        // With 2 to 5 selected and a caret at 5, Backspace gives 2 to 5 and 4 to 5. As 4 lies
        // before 5, the second is folded into the first and its replacement dropped. Targets that
        // only touch stay separate.
        if (!targets.empty() && target.location < targets.back().end()) {
            // Overlapping ranges (two carets deleting the same character) become one.
            TRVTextRange &last = targets.back();
            const qsizetype end = std::max(last.end(), target.end());
            last.length = end - last.location;
            continue;
        }
        targets.push_back(target);
        replacements.push_back(std::move(replacement));
    }
    m_applying = true;
    const std::vector<TRVTextRange> placed = document->replaceRanges(targets, replacements);
    // The old offsets mean nothing after the edit; the new ones come from the placed ranges.
    m_further.clear();
    std::vector<qsizetype> carets;
    carets.reserve(placed.size());
    // Neighbouring deletions can end at one place: Backspace with carets at 3 and 4 removes 2 to 4
    // and leaves both at 2, where one caret is kept.
    for (const TRVTextRange &range : placed)
        if (carets.empty() || carets.back() != range.end()) carets.push_back(range.end());
    if (!carets.empty()) {
        m_view->selectExactRange({carets.front(), 0});
        for (size_t i = 1; i < carets.size(); ++i) m_further.push_back({carets[i], 0});
    }
    m_view->ensureCursorVisible();
    m_primary = m_view->selectedExactRange();
    m_applying = false;
    paint();
}

void TRVMultiSelection::paint() {
    TRVTextOverlay *overlay = m_view->overlay();
    const CodeDocument *document = m_view->codeDocument();
    if (!overlay) return;
    std::vector<TRVTextOverlay::Mark> marks;
    std::vector<qsizetype> carets;
    if (document) {
        // Only the further ranges are painted, as the view shows its own selection. Empty ranges
        // become carets, the others marks that use colour pair 0.
        for (const TRVTextRange &range : m_further) {
            if (range.length > 0)
                marks.push_back({range, 0});
            else
                carets.push_back(range.location);
        }
    }
    const QPalette &palette = m_view->palette();
    // The lists are handed over even when empty, which is how a collapse removes the old carets
    // and marks.
    overlay->setCarets(std::move(carets));
    overlay->setMarks(TRVTextOverlay::Layer::selections, std::move(marks),
                      {{palette.color(QPalette::Active, QPalette::Highlight),
                        palette.color(QPalette::Active, QPalette::HighlightedText)}});
}
