#pragma once

#include "editor/code_language.h"
#include "editor/text_range.h"

#include <QString>

#include <ostream>

inline void PrintTo(const TRVTextRange &range, std::ostream *os) {
    *os << "{" << range.location << ", " << range.length << "}";
}

inline const char *languageName(TRVCodeLanguage language) {
    switch (language) {
    case TRVCodeLanguage::html: return "html";
    case TRVCodeLanguage::css: return "css";
    case TRVCodeLanguage::javascript: return "javascript";
    case TRVCodeLanguage::php: return "php";
    }
    return "?";
}

// Text written with markers: "‸" for a caret, "«" and "»" around a range.
// The markers are taken out; their positions are offsets into what is left.
struct MarkedText {
    QString text;
    qsizetype caret = -1;
    TRVTextRange range{-1, 0};

    explicit MarkedText(const QString &marked) {
        qsizetype open = -1;
        for (QChar c : marked) {
            if (c == QChar(0x2038)) caret = text.size();
            else if (c == QChar(0x00AB)) open = text.size();
            else if (c == QChar(0x00BB)) range = {open, text.size() - open};
            else text += c;
        }
    }
};
