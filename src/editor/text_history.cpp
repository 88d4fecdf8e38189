/*
 * Stores exact text changes as undo steps and computes their inverses. record() adds a single
 * change or merges typing into the last step, push() adds a finished step, and both discard the
 * redo steps. smallestChange() trims a replacement to the part that differs.
 */
#include "editor/text_history.h"

#include <algorithm>

std::vector<TRVTextChange> TRVTextStep::inverse() const {
    std::vector<TRVTextChange> result;
    result.reserve(changes.size());
    // Net growth of the earlier changes, which is why they must be in text order: if "a" at 2
    // became "xyz", a change at 5 is taken back at 7.
    qsizetype shift = 0;
    for (const TRVTextChange &c : changes) {
        result.push_back({c.position + shift, c.inserted, c.removed});
        shift += c.inserted.size() - c.removed.size();
    }
    return result;
}

bool TRVTextHistory::record(TRVTextChange change, bool typed) {
    redoSteps.clear();
    if (typed && mayCoalesce && change.removed.isEmpty() && !undoSteps.empty() && undoSteps.back().typing &&
        undoSteps.back().changes.size() == 1) {
        TRVTextChange &last = undoSteps.back().changes.back();
        // Only typing that continues at the end joins: after "a" inserted at 4, the next character
        // must come at 5.
        if (last.position + last.inserted.size() == change.position) {
            last.inserted += change.inserted;
            return false;
        }
    }
    TRVTextStep step;
    step.changes.push_back(std::move(change));
    step.typing = typed;
    undoSteps.push_back(std::move(step));
    mayCoalesce = typed;
    return true;
}

void TRVTextHistory::push(TRVTextStep step) {
    redoSteps.clear();
    undoSteps.push_back(std::move(step));
    mayCoalesce = false;
}

void TRVTextHistory::clear() {
    undoSteps.clear();
    redoSteps.clear();
    mayCoalesce = false;
}

std::optional<TRVTextChange> smallestChange(qsizetype position, QStringView old, const QString &text) {
    const qsizetype common = std::min(old.size(), text.size());
    qsizetype prefix = 0;
    while (prefix < common && old[prefix] == text[prefix]) ++prefix;
    // The suffix may not reach into the prefix: for "aa" to "aaa" the prefix takes 2, the suffix
    // 0, and one "a" is inserted at position + 2.
    qsizetype suffix = 0;
    while (suffix < common - prefix && old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix]) ++suffix;
    if (prefix == old.size() && prefix == text.size()) return std::nullopt;
    TRVTextChange change;
    change.position = position + prefix;
    change.removed = old.mid(prefix, old.size() - prefix - suffix).toString();
    change.inserted = text.mid(prefix, text.size() - prefix - suffix);
    return change;
}
