#pragma once

#include "editor/text_range.h"

#include <QObject>
#include <QPointer>
#include <QTextCursor>

#include <functional>
#include <optional>
#include <vector>

class CodeDocument;
class CodeTextView;
class QKeyEvent;

// Several selected ranges in a code text view, which itself has one cursor.
//
// The view's own selection is the primary range, always the first in text
// order; the further ranges are painted as selections through the view's
// overlay. Typed text, Return, Backspace, Delete and paste are applied to every
// range in one pass over the document (one edit, one undo step), and each range
// becomes a caret after its edit. Anything else that moves the view's cursor or changes the text (a
// click, an arrow key, undo, an edit made by code) collapses the selection to
// the primary range. Main thread only.
class TRVMultiSelection : public QObject {
    Q_OBJECT
public:
    explicit TRVMultiSelection(CodeTextView *view);

    // Every selected range as exact offsets, sorted by location; the first is the
    // view's own selection.
    std::vector<TRVTextRange> ranges() const;

    // Selects the ranges (sorted by location, a stable sort) and scrolls the
    // target, or else the first range, into view. An empty list does nothing.
    void setRanges(std::vector<TRVTextRange> ranges, std::optional<TRVTextRange> scrollTarget = std::nullopt);
    // Keeps only the view's own selection.
    void collapse();

    // Applies a key to every range; false (nothing done) when there is only one
    // range, the view is read-only, or the key is not one this layer handles.
    bool handleKey(QKeyEvent *event);
    // Inserts text (a paste) over every range; false when there is only one range.
    bool insertText(const QString &text);

    // The view's document changed: the further ranges belong to the old one.
    void documentChanged();

private:
    // Replaces every range by what `edit` gives for it (the exact range to
    // replace and its replacement), in one edit.
    void applyToEach(const std::function<std::pair<TRVTextRange, QString>(TRVTextRange)> &edit);
    void paint();

    CodeTextView *m_view;
    // The further ranges as exact offsets; any edit but this layer's own collapses them.
    std::vector<TRVTextRange> m_further;
    // The view's own selection as this layer last left it.
    TRVTextRange m_primary;
    QPointer<CodeDocument> m_watched;
    QMetaObject::Connection m_editedConnection;
    bool m_applying = false;
};
