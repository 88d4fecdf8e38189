#pragma once

#include "editor/text_range.h"

#include <QString>

#include <optional>
#include <vector>

// The text rules behind the editor's selection and editing commands: words,
// occurrences, lines and lists. Pure functions over UTF-16 units, safe on any
// thread.
class TRVEditorCommands {
public:
    TRVEditorCommands() = delete;

    // Letters, marks and digits of every script, and "_". A surrogate unit never is.
    static bool isWordCharacter(QChar c);
    // The word the caret touches: the word around it, or else the word just
    // before it; the empty range (0, 0) when there is none.
    static TRVTextRange wordRangeAtCaret(const QString &text, qsizetype location);
    // Every occurrence of the needle (an exact, case-sensitive comparison), from
    // left to right, never overlapping.
    static std::vector<TRVTextRange> occurrences(const QString &needle, const QString &text);
    // The first occurrence at or after `from` that is not one of the excluded
    // ranges; else the first one from the start of the text that is not; else none.
    static std::optional<TRVTextRange> nextOccurrence(const QString &needle, const QString &text, qsizetype from,
                                                      const std::vector<TRVTextRange> &excluded);
    // The line around a position, its line break included (LF, CR, CR LF,
    // U+0085, U+2028 and U+2029 end a line).
    static TRVTextRange lineRange(const QString &text, qsizetype position);
    // What "go to line" selects: the line with that 1-based number without its
    // CR and LF; numbers below 1 give the first line, numbers beyond the last
    // line the last line that holds text.
    static TRVTextRange lineSelection(const QString &text, qsizetype line);
    // The list markup for a selected text: one item per non-blank line, or one
    // item holding the whole text when fewer than two lines hold something.
    static QString listText(const QString &selected, bool ordered);
};
