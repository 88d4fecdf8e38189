#pragma once

#include "platform/regex.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A regular expression matched in time linear in the text (a Pike VM): the
// same matches as ICU's for the patterns it takes, found the way ICU finds
// them one after the other (leftmost first, greedy or lazy as written, the
// next search starting at the end of the last match, or one character past
// an empty one).
//
// It takes plain characters, escaped syntax characters, \t \n \r \f, ".",
// \w \W \d \D \s \S with ICU's Unicode sets, bracket sets of characters,
// ranges and those classes (maybe negated), groups (capturing or "(?:"),
// alternation, the quantifiers * + ? {n} {n,} {n,m} and their lazy forms, and
// \b \B as ICU reads them. Ignoring case, only ASCII characters, and no run of
// letters that a single character's full case folding spells (ß is "ss", ﬁ is
// "fi"). Anything else (anchors, look-around, back references, possessive
// quantifiers, inline options, set operations, a repeated part that can match
// nothing, ...) has no LinearRegex: ICU matches it.
class LinearRegex {
public:
    static std::optional<LinearRegex> of(QStringView pattern, bool caseInsensitive);

    // Hands each match to `visit` in text order until it answers false.
    void forEachMatch(QStringView text, const std::function<bool(Regex::Range)> &visit) const;

    // Whether the steps the matcher took are remembered and replayed (the
    // default), or every search runs the plain VM (tests check both).
    static void setRememberedStepsForTesting(bool on);

    // ICU's classes, for a code point.
    static bool isWordCharacter(char32_t c);
    static bool isDigitCharacter(char32_t c);
    static bool isSpaceCharacter(char32_t c);

    struct Program;

private:
    std::shared_ptr<const Program> m_program;
};
