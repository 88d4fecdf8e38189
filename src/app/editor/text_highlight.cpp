/*
 * Turns find matches into marks with one of two styles and gives them to the view's overlay, which
 * filters, sorts and draws them.
 */
#include "app/editor/text_highlight.h"

#include "app/editor/code_text_view.h"
#include "app/editor/text_overlay.h"

void TRVTextHighlight::apply(const std::vector<Entry> &entries, const QColor &matchColor,
                             const QColor &currentMatchColor, CodeTextView *textView) {
    if (!textView || !textView->codeDocument() || !textView->overlay()) return;
    std::vector<TRVTextOverlay::Mark> marks;
    marks.reserve(entries.size());
    // The number is an index into the two styles passed below, so both orders must agree.
    for (const Entry &entry : entries) marks.push_back({entry.range, entry.isCurrent ? 1 : 0});
    textView->overlay()->setMarks(TRVTextOverlay::Layer::find, std::move(marks),
                                  {{matchColor, std::nullopt}, {currentMatchColor, QColor(Qt::white)}});
}
