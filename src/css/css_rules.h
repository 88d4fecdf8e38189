#pragma once

#include "editor/text_range.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

// The rules of a style sheet, or of the <style> elements of an HTML page, with
// the place of every selector, property and value.
//
// A tolerant scanner, not a validating parser: it reports nothing, carries on
// after malformed input, and drops what it can't read. Every range is in UTF-16
// units (QString indices) of the whole document text. Pure functions; any thread.

// One declaration of a rule.
struct TRVCSSDeclaration {
    QUuid id; // new at every parse
    QString property; // trimmed text before the first top-level colon; never empty
    QString value; // trimmed text after it; may be empty
    TRVTextRange propertyRange;
    // Length 0 right after the colon when the value is empty.
    TRVTextRange valueRange;
    // From the property to one past the semicolon, or to the end of the body
    // when the declaration has none.
    TRVTextRange declarationRange;
};

// One style rule.
struct TRVCSSRule {
    QUuid id; // new at every parse
    // The trimmed text before the brace, comments kept; "(anonymous)" when empty.
    QString selector;
    // The trimmed header of the nesting at-rule whose block directly holds the rule.
    std::optional<QString> context;
    std::vector<TRVCSSDeclaration> declarations;
    // After the opening brace up to the matching closing brace (or the end of
    // the scanned range when the block is never closed).
    TRVTextRange bodyRange;
    // The trimmed selector as written; length 0 at the brace when empty.
    TRVTextRange selectorRange;
    // How many earlier rules of the parse share this context and raw selector.
    int ordinal = 0;

    // "context|selector|ordinal": finds the rule again in a later parse.
    QString key() const;
};

// The rules of a document, in document order: a "css" file is scanned whole,
// an "html" or "htm" page inside each <style> element, anything else gives none.
std::vector<TRVCSSRule> parseCSSRules(const QString &text, const QString &fileName);

// Whether the file name's lower-cased extension is "css", "html" or "htm".
bool isCSSDesignerFile(const QString &fileName);

// The first rule with that key.
const TRVCSSRule *findCSSRule(const std::vector<TRVCSSRule> &rules, const QString &key);
// The first rule with that key in a parse of the document, read no further
// than that rule: the same rule, with the same ranges, as parseCSSRules gives.
std::optional<TRVCSSRule> parseCSSRule(const QString &text, const QString &fileName, const QString &key);

// The rules of a document after one edit inside the body of rules[index],
// made from the rules of the text before it (`rules`, parsed from `before`)
// without reading the whole of `after` again: the rule's declarations are
// read again and every later range moves. None when the edit could change
// more than that rule's declarations: a brace, quotation mark, comment mark,
// backslash or "<" in the text replaced or in the replacement, a slash,
// asterisk, backslash or "<" beside the edit, or an edit outside the body. The result equals a new parse of
// `after` but for the declarations' new identifiers.
std::optional<std::vector<TRVCSSRule>> patchCSSRules(std::vector<TRVCSSRule> rules, size_t index, const QString &before,
                                                     const QString &after, TRVTextRange range, const QString &replacement);

// CSS white space: tab, line feed, form feed, carriage return and space.
constexpr bool isCSSWhitespace(char16_t c) {
    return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || c == u' ';
}
