#pragma once

#include "editor/text_range.h"

#include <QColor>

#include <vector>

class CodeTextView;

// Paints find matches on a code text view, outside its document and its undo
// history.
class TRVTextHighlight {
public:
    TRVTextHighlight() = delete;

    struct Entry {
        TRVTextRange range;
        bool isCurrent = false;
    };

    // Replaces the view's find highlights by the entries (in any order): the
    // current ones get the current-match background and white text, the others
    // the match background. Entries of length 0 or reaching past the text are
    // skipped; an empty list clears the highlights. Only the entries in the
    // visible part of the text are drawn, as the view scrolls. A view that shows
    // no document is left alone.
    static void apply(const std::vector<Entry> &entries, const QColor &matchColor, const QColor &currentMatchColor,
                      CodeTextView *textView);
};
