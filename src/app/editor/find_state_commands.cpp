// The editing and selection commands of the find state: they act on whatever
// text view is bound at the moment of the call, and do nothing without one.

#include "app/editor/code_text_view.h"
#include "app/editor/find_state.h"
#include "app/editor/multi_selection.h"
#include "editor/code_document.h"
#include "editor/editor_commands.h"
#include "editor/html_outline.h"
#include "editor/undo_manager.h"

bool TRVFindState::replaceText(TRVTextRange range, const QString &replacement) {
    const QString *content = text();
    if (!content || !isEditable()) return false;
    // A range outside the text is refused, not clamped as in select, so an edit never lands
    // somewhere the caller did not name.
    if (range.location < 0 || range.length < 0 || range.end() > content->size()) return false;
    m_textView->codeDocument()->replace(range.location, range.length, replacement);
    return true;
}

void TRVFindState::select(qsizetype location, qsizetype length) {
    const QString *content = text();
    if (!content) return;
    const qsizetype n = content->size();
    // The start is clamped first because the room for the length depends on it. In a text of 100,
    // location 90 with length 50 selects 10 characters, and location 120 puts the caret at 100.
    const qsizetype start = std::clamp<qsizetype>(location, 0, n);
    m_textView->selectExactRange({start, std::clamp<qsizetype>(length, 0, n - start)});
    m_textView->ensureCursorVisible();
    m_textView->setFocus(Qt::OtherFocusReason);
}

std::optional<QString> TRVFindState::selectedText() const {
    const QString *content = text();
    // Also none for a read-only view, unlike textInRange, which needs only a document.
    if (!content || !isEditable()) return std::nullopt;
    const TRVTextRange selection = m_textView->selectedExactRange();
    if (selection.length < 1) return std::nullopt;
    return content->mid(selection.location, selection.length);
}

std::optional<QString> TRVFindState::textInRange(TRVTextRange range) const {
    const QString *content = text();
    if (!content || range.location < 0 || range.length < 0 || range.end() > content->size()) return std::nullopt;
    return content->mid(range.location, range.length);
}

std::vector<TRVTextRange> TRVFindState::selectedRanges(CodeTextView *view) {
    if (!view) return {};
    return view->multiSelection()->ranges();
}

void TRVFindState::setSelection(std::vector<TRVTextRange> ranges, std::optional<TRVTextRange> scrollTarget) {
    // An empty list leaves the selection as it is. The text check also ensures that a view is
    // bound.
    if (ranges.empty() || !text()) return;
    m_textView->multiSelection()->setRanges(std::move(ranges), scrollTarget);
    m_textView->setFocus(Qt::OtherFocusReason);
}

void TRVFindState::selectAllOccurrences() {
    if (!text()) return;
    std::vector<TRVTextRange> ranges;
    // A query takes precedence over the selection, even while the bar is hidden. The refresh makes
    // sure that the ranges fit the present text and options.
    if (!m_query.isEmpty()) {
        refreshMatches(false);
        ranges = m_results;
    } else {
        const QString &content = *text();
        TRVTextRange needle = m_textView->selectedExactRange();
        // A bare caret stands for the word around it; without a word there, nothing happens.
        if (needle.length == 0) needle = TRVEditorCommands::wordRangeAtCaret(content, needle.location);
        if (needle.length == 0) return;
        ranges = TRVEditorCommands::occurrences(content.mid(needle.location, needle.length), content);
    }
    if (!ranges.empty()) setSelection(std::move(ranges), std::nullopt);
}

void TRVFindState::addNextOccurrence() { takeNextOccurrence(true); }

void TRVFindState::skipToNextOccurrence() { takeNextOccurrence(false); }

void TRVFindState::takeNextOccurrence(bool keepPrimary) {
    if (!text()) return;
    const QString &content = *text();
    const TRVTextRange primary = m_textView->selectedExactRange();
    // The first call on a bare caret only selects the word; the next call then looks for another
    // occurrence of it.
    if (primary.length == 0) {
        const TRVTextRange word = TRVEditorCommands::wordRangeAtCaret(content, primary.location);
        if (word.length > 0) setSelection({word}, std::nullopt);
        return;
    }
    std::vector<TRVTextRange> ranges = selectedRanges(m_textView);
    qsizetype from = primary.end();
    if (keepPrimary) {
        // Adding continues after the furthest selection, whatever the order: with ends at 8, 20
        // and 14 the search starts at 20. Skipping starts right after the primary one.
        from = 0;
        for (const TRVTextRange &range : ranges) from = std::max(from, range.end());
    }
    const auto found =
        TRVEditorCommands::nextOccurrence(content.mid(primary.location, primary.length), content, from, ranges);
    if (!found) return;
    // Dropped only once a successor is found, so a search without result leaves the selections
    // untouched.
    if (!keepPrimary) std::erase(ranges, primary);
    ranges.push_back(*found);
    // Scrolls to the new range, which need not be the first one in the text.
    setSelection(std::move(ranges), *found);
}

// The selection is both input and output, so repeated calls go further out or further in. When no
// element range is found, the selection stays.
void TRVFindState::selectElementRange(bool parent) {
    if (!text()) return;
    const QString &content = *text();
    const TRVTextRange selection = m_textView->selectedExactRange();
    const std::optional<TRVTextRange> range = parent ? TRVHTMLOutline::enclosingRange(selection, content)
                                                     : TRVHTMLOutline::firstChildRange(selection, content);
    if (!range) return;
    m_textView->selectExactRange(*range);
    m_textView->ensureCursorVisible();
    m_textView->setFocus(Qt::OtherFocusReason);
}

void TRVFindState::selectParentTag() { selectElementRange(true); }

void TRVFindState::selectChildTag() { selectElementRange(false); }

void TRVFindState::goToLine(qsizetype line) {
    if (!text()) return;
    const TRVTextRange range = TRVEditorCommands::lineSelection(*text(), line);
    // Going through select clamps the range to the text, scrolls to it and moves the focus to the
    // editor.
    select(range.location, range.length);
}

// Callers check isEditable first; the view and its document are used here without a test.
void TRVFindState::insertOverSelection(const QString &inserted) {
    // Qt returns a copy of the cursor, so the view follows only once it is set back below.
    QTextCursor cursor = m_textView->textCursor();
    m_textView->codeDocument()->insert(cursor, inserted);
    m_textView->setTextCursor(cursor);
    m_textView->ensureCursorVisible();
    m_textView->setFocus(Qt::OtherFocusReason);
}

bool TRVFindState::insertList(bool ordered) {
    if (!isEditable()) return false;
    const TRVTextRange selection = m_textView->selectedExactRange();
    // The selected text is read before the insertion replaces it. isEditable has made sure that
    // there is a text to read.
    insertOverSelection(TRVEditorCommands::listText(text()->mid(selection.location, selection.length), ordered));
    return true;
}

bool TRVFindState::insertAtSelection(const QString &inserted) {
    if (!isEditable()) return false;
    insertOverSelection(inserted);
    return true;
}

bool TRVFindState::wrapSelection(const QString &prefix, const QString &suffix) {
    if (!isEditable()) return false;
    const TRVTextRange selection = m_textView->selectedExactRange();
    // One insertion, not two, so the selected text and its surroundings change together: "(" and
    // ")" around abc put in "(abc)". With nothing selected, both parts go in at the caret.
    insertOverSelection(prefix + text()->mid(selection.location, selection.length) + suffix);
    return true;
}

bool TRVFindState::canUndo() const {
    const TRVUndoManager *manager = m_textView ? m_textView->undoManager() : nullptr;
    if (!manager) return false;
    // Refused during a running undo or redo. One open group is accepted here, a nested one is not.
    return !manager->isUndoing() && !manager->isRedoing() && manager->groupingLevel() <= 1 && manager->canUndo();
}

bool TRVFindState::canRedo() const {
    const TRVUndoManager *manager = m_textView ? m_textView->undoManager() : nullptr;
    if (!manager) return false;
    // Stricter than canUndo: a single open group already blocks redo.
    return !manager->isUndoing() && !manager->isRedoing() && manager->groupingLevel() == 0 && manager->canRedo();
}

bool TRVFindState::undo() {
    // A true answer also means that the view and its undo manager exist, so both are used below
    // without a test.
    if (!canUndo()) return false;
    m_textView->undoManager()->undo();
    m_textView->ensureCursorVisible();
    return true;
}

bool TRVFindState::redo() {
    if (!canRedo()) return false;
    m_textView->undoManager()->redo();
    m_textView->ensureCursorVisible();
    return true;
}
