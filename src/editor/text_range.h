#pragma once

#include <QtGlobal>

// A range of a text in UTF-16 code units (QString indices): where it starts and
// how many units it holds.
struct TRVTextRange {
    qsizetype location = 0;
    qsizetype length = 0;

    qsizetype end() const { return location + length; }

    friend bool operator==(const TRVTextRange &, const TRVTextRange &) = default;
};
