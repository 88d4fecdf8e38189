#pragma once

#include "editor/code_language.h"
#include "editor/text_range.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <vector>

// Colours HTML, CSS, JavaScript and PHP source text.
//
// A pure function of the text: it returns colour runs instead of touching a
// document, so the view applies them outside the document's undo history (and
// sets the editor font over the same range). Positions are UTF-16 offsets into
// the exact text. Safe on any thread; the shared constants are made once, on
// first use.
class HTMLSyntaxHighlighter {
public:
    HTMLSyntaxHighlighter() = delete;

    enum class Color : std::uint8_t { base, keyword, name, string, comment, doctype, number, function };

    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        Color color = Color::base;
        friend bool operator==(const Run &, const Run &) = default;
    };

    // The runs cover `range` from end to end, in order, neighbours of the same
    // colour merged. An empty range means there is nothing to recolour.
    struct Highlight {
        TRVTextRange range;
        std::vector<Run> runs;
    };

    // Colours the whole text.
    static Highlight highlightDocument(const QString &text, TRVCodeLanguage language);

    // Colours the range that changed or became visible, first widened to where
    // a scan can start and stop safely for the language. Location and length
    // need not be valid: they are clamped to the text.
    static Highlight highlightEditedRange(const QString &text, qsizetype location, qsizetype length,
                                          TRVCodeLanguage language);

    // The range highlightEditedRange() recolours.
    static TRVTextRange widenedRange(const QString &text, qsizetype location, qsizetype length,
                                     TRVCodeLanguage language);

    static const QColor &color(Color color);
    static const QColor &syntaxBaseColor();
    static const QColor &syntaxKeywordColor();
    static const QColor &syntaxNameColor();
    static const QColor &syntaxStringColor();
    static const QColor &syntaxCommentColor();
    static const QColor &syntaxDoctypeColor();
    static const QColor &syntaxNumberColor();
    static const QColor &syntaxFunctionColor();
};
