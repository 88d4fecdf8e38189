/*
 * Turns a change to one declaration of a CSS rule into a range of the text and its replacement,
 * leaving the text itself alone. The functions that take a key parse the document afresh, find the
 * rule through onSelectedRule and hand it to the matching function that takes a rule. Those rely
 * on ranges counted in exactly the text that was parsed, so text and rule must belong together.
 * Removal and insertion also read the text around a declaration, to keep the indentation and line
 * breaks in form.
 */
#include "css/css_edits.h"

#include "css/css_values.h"

#include <algorithm>

namespace {

bool isSpaceOrTabUnit(QChar c) { return c == u' ' || c == u'\t'; }

bool isLineBreakUnit(QChar c) { return c == u'\n' || c == u'\r'; }

// The line break that begins at `at`: CR LF, LF or CR; empty when none does.
QString lineBreakAt(const QString &text, qsizetype at) {
    if (at >= text.size()) return {};
    if (text.at(at) == u'\r')
        return at + 1 < text.size() && text.at(at + 1) == u'\n' ? QStringLiteral("\r\n") : QStringLiteral("\r");
    if (text.at(at) == u'\n') return QStringLiteral("\n");
    return {};
}

// The first line break at or after `from`; empty when there is none.
QString firstLineBreak(const QString &text, qsizetype from) {
    for (qsizetype i = std::max<qsizetype>(0, from); i < text.size(); ++i)
        if (isLineBreakUnit(text.at(i))) return lineBreakAt(text, i);
    return {};
}

// The line break a rule's new lines use: the first from the rule on, else
// the sheet's first, else a line feed.
QString ruleLineBreak(const TRVCSSRule &rule, const QString &text) {
    // Searching from the rule lets its own break win in a text with mixed ones. In "a{}\r\nb{}"
    // the search for b starts at 5 and finds nothing, so the next step takes the sheet's CR LF.
    QString found = firstLineBreak(text, std::min(rule.selectorRange.location, rule.bodyRange.location));
    if (found.isEmpty()) found = firstLineBreak(text, 0);
    return found.isEmpty() ? QStringLiteral("\n") : found;
}

// Where the run of spaces and tabs that ends at `at` begins.
qsizetype runStart(const QString &text, qsizetype at) {
    qsizetype start = std::min(at, text.size());
    while (start > 0 && isSpaceOrTabUnit(text.at(start - 1))) --start;
    return start;
}

// Null for an index outside the list, which the callers turn into no edit. The pointer leads into
// the rule and is good only while its declaration list stays unchanged.
const TRVCSSDeclaration *declarationAt(const TRVCSSRule &rule, qsizetype index) {
    if (index < 0 || index >= qsizetype(rule.declarations.size())) return nullptr;
    return &rule.declarations[size_t(index)];
}

TRVCSSEdit removal(const TRVCSSDeclaration &declaration, const QString &text) {
    return {declarationRemovalRange(declaration, text), QString()};
}

// Parses up to the rule with the key and applies edit to it. A found rule gives ruleFound true
// even when edit answers with none, so "no such rule" and "nothing to write" stay apart.
template<typename Edit>
TRVCSSEditPlan onSelectedRule(const QString &text, const QString &fileName, const QString &selectedKey, Edit edit) {
    const std::optional<TRVCSSRule> rule = parseCSSRule(text, fileName, selectedKey);
    if (!rule) return {};
    return {true, edit(*rule)};
}

} // namespace

// Widens the declaration's own range to the left. In "a{\n  x: 1;\n  y: 2;\n}" the range of y is
// 13 to 18; its two spaces move the start to 11 and the line feed to 10, so {10, 8} goes and "a{\n
// x: 1;\n}" is left.
TRVTextRange declarationRemovalRange(const TRVCSSDeclaration &declaration, const QString &text) {
    qsizetype end = std::min(declaration.declarationRange.end(), text.size());
    // A last declaration without ";" reaches the closing brace: the blanks
    // and line breaks before the brace stay, so the brace keeps its place.
    const qsizetype valueEnd = declaration.valueRange.end();
    if (end > 0 && text.at(end - 1) != u';')
        while (end > valueEnd && end > declaration.declarationRange.location &&
               (isSpaceOrTabUnit(text.at(end - 1)) || isLineBreakUnit(text.at(end - 1))))
            --end;
    qsizetype start = runStart(text, declaration.declarationRange.location);
    // The whole line break before goes: CR LF, LF or CR.
    if (start > 0 && text.at(start - 1) == u'\n') {
        --start;
        if (start > 0 && text.at(start - 1) == u'\r') --start;
    } else if (start > 0 && text.at(start - 1) == u'\r') {
        --start;
    }
    return {start, std::max<qsizetype>(0, end - start)};
}

QString ruleIndentation(const TRVCSSRule &rule, const QString &text) {
    if (rule.declarations.empty()) return QStringLiteral("  ");
    const qsizetype at = std::min(rule.declarations.front().declarationRange.location, text.size());
    const qsizetype start = runStart(text, at);
    // A first declaration right after the brace, as in "a{x:1}", has no blanks to copy and gives
    // the default; in "a{ x:1 }" the indentation is one space.
    return start == at ? QStringLiteral("  ") : text.mid(start, at - start);
}

std::optional<TRVCSSEdit> cssSetPropertyEdit(const QString &text, const TRVCSSRule &rule, const QString &name,
                                             const QString &value) {
    const QString trimmed = trimmedCSSInput(value);
    for (const TRVCSSDeclaration &declaration : rule.declarations) {
        if (declaration.property.compare(name, Qt::CaseInsensitive) != 0) continue;
        if (trimmed.isEmpty()) return removal(declaration, text);
        // Only the value is replaced, so the name, the colon, the blanks and any semicolon stay as
        // written.
        return TRVCSSEdit{declaration.valueRange, trimmed};
    }
    // Clearing a property the rule doesn't have must not reach the insertion, which would write
    // "inherit".
    if (trimmed.isEmpty()) return std::nullopt;
    return cssInsertDeclarationEdit(text, rule, name, trimmed);
}

std::optional<TRVCSSEdit> cssDeclarationValueEdit(const QString &text, const TRVCSSRule &rule, qsizetype index,
                                                  const QString &value) {
    const TRVCSSDeclaration *declaration = declarationAt(rule, index);
    if (!declaration) return std::nullopt;
    const QString trimmed = trimmedCSSInput(value);
    if (trimmed.isEmpty()) return removal(*declaration, text);
    return TRVCSSEdit{declaration->valueRange, trimmed};
}

std::optional<TRVCSSEdit> cssDeclarationNameEdit(const TRVCSSRule &rule, qsizetype index, const QString &name) {
    const TRVCSSDeclaration *declaration = declarationAt(rule, index);
    if (!declaration) return std::nullopt;
    const QString trimmed = trimmedCSSInput(name);
    // The parser drops a declaration without a name, so a blank one isn't written.
    if (trimmed.isEmpty()) return std::nullopt;
    return TRVCSSEdit{declaration->propertyRange, trimmed};
}

std::optional<TRVCSSEdit> cssRemoveDeclarationEdit(const QString &text, const TRVCSSRule &rule, qsizetype index) {
    const TRVCSSDeclaration *declaration = declarationAt(rule, index);
    if (!declaration) return std::nullopt;
    return removal(*declaration, text);
}

TRVCSSEdit cssInsertDeclarationEdit(const QString &text, const TRVCSSRule &rule, const QString &name, QString value) {
    if (value.isEmpty()) value = QStringLiteral("inherit");
    const QString lineBreak = ruleLineBreak(rule, text);
    const QString line = lineBreak + ruleIndentation(rule, text) + name + QStringLiteral(": ") + value + u';';
    // The line goes right after the opening brace and brings a second break for the closing one:
    // "a{}" becomes "a{\n  x: 1;\n}".
    if (rule.declarations.empty()) return {{rule.bodyRange.location, 0}, line + lineBreak};
    const TRVCSSDeclaration &last = rule.declarations.back();
    const qsizetype at = last.declarationRange.end();
    // The semicolon counts as the terminator only when it lies beyond the value. In "x: (a;" the
    // open parenthesis makes it part of the value, so the code below adds another.
    if (at - 1 >= last.valueRange.end() && at <= text.size() && text.at(at - 1) == u';') return {{at, 0}, line};
    // No semicolon ends the last declaration: one goes right after its value,
    // the new line follows it, and what stood between the value and the
    // closing brace stays where it was.
    const qsizetype valueEnd = last.valueRange.end();
    // For "a{x: 1 }" this inserts at 6; with y and 2 the result is "a{x: 1;\n  y: 2; }".
    return {{valueEnd, 0}, u';' + line};
}

TRVCSSEditPlan cssSetProperty(const QString &text, const QString &fileName, const QString &selectedKey,
                              const QString &name, const QString &value) {
    return onSelectedRule(text, fileName, selectedKey,
                          [&](const TRVCSSRule &rule) { return cssSetPropertyEdit(text, rule, name, value); });
}

// The index is looked up in the fresh parse, so it can mean another declaration, or none, if the
// text has changed since the caller obtained it.
TRVCSSEditPlan cssSetDeclarationValue(const QString &text, const QString &fileName, const QString &selectedKey,
                                      qsizetype index, const QString &value) {
    return onSelectedRule(text, fileName, selectedKey,
                          [&](const TRVCSSRule &rule) { return cssDeclarationValueEdit(text, rule, index, value); });
}

TRVCSSEditPlan cssSetDeclarationName(const QString &text, const QString &fileName, const QString &selectedKey,
                                     qsizetype index, const QString &name) {
    return onSelectedRule(text, fileName, selectedKey,
                          [&](const TRVCSSRule &rule) { return cssDeclarationNameEdit(rule, index, name); });
}

TRVCSSEditPlan cssRemoveDeclaration(const QString &text, const QString &fileName, const QString &selectedKey,
                                    qsizetype index) {
    return onSelectedRule(text, fileName, selectedKey,
                          [&](const TRVCSSRule &rule) { return cssRemoveDeclarationEdit(text, rule, index); });
}

TRVCSSEditPlan cssInsertDeclaration(const QString &text, const QString &fileName, const QString &selectedKey,
                                    const QString &name, const QString &value) {
    return onSelectedRule(text, fileName, selectedKey, [&](const TRVCSSRule &rule) {
        return std::optional<TRVCSSEdit>(cssInsertDeclarationEdit(text, rule, name, value));
    });
}

std::optional<TRVCSSEditPlan> cssAddDeclaration(const QString &text, const QString &fileName,
                                                const QString &selectedKey, const QString &newProperty,
                                                const QString &newValue) {
    const QString name = trimmedSpacesAndTabs(newProperty);
    if (name.isEmpty()) return std::nullopt;
    // A blank value arrives empty and so becomes "inherit" in cssInsertDeclarationEdit.
    return cssInsertDeclaration(text, fileName, selectedKey, name, trimmedSpacesAndTabs(newValue));
}
