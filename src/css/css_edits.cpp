#include "css/css_edits.h"

#include "css/css_values.h"

#include <algorithm>

namespace {

bool isSpaceOrTabUnit(QChar c) { return c == u' ' || c == u'\t'; }

// Where the run of spaces and tabs that ends at `at` begins.
qsizetype runStart(const QString &text, qsizetype at) {
    qsizetype start = std::min(at, text.size());
    while (start > 0 && isSpaceOrTabUnit(text.at(start - 1))) --start;
    return start;
}

const TRVCSSDeclaration *declarationAt(const TRVCSSRule &rule, qsizetype index) {
    if (index < 0 || index >= qsizetype(rule.declarations.size())) return nullptr;
    return &rule.declarations[size_t(index)];
}

TRVCSSEdit removal(const TRVCSSDeclaration &declaration, const QString &text) {
    return {declarationRemovalRange(declaration, text), QString()};
}

template<typename Edit>
TRVCSSEditPlan onSelectedRule(const QString &text, const QString &fileName, const QString &selectedKey, Edit edit) {
    const std::optional<TRVCSSRule> rule = parseCSSRule(text, fileName, selectedKey);
    if (!rule) return {};
    return {true, edit(*rule)};
}

} // namespace

TRVTextRange declarationRemovalRange(const TRVCSSDeclaration &declaration, const QString &text) {
    const qsizetype end = declaration.declarationRange.end();
    qsizetype start = runStart(text, declaration.declarationRange.location);
    if (start > 0 && (text.at(start - 1) == u'\n' || text.at(start - 1) == u'\r')) --start;
    return {start, std::max<qsizetype>(0, end - start)};
}

QString ruleIndentation(const TRVCSSRule &rule, const QString &text) {
    if (rule.declarations.empty()) return QStringLiteral("  ");
    const qsizetype at = std::min(rule.declarations.front().declarationRange.location, text.size());
    const qsizetype start = runStart(text, at);
    return start == at ? QStringLiteral("  ") : text.mid(start, at - start);
}

std::optional<TRVCSSEdit> cssSetPropertyEdit(const QString &text, const TRVCSSRule &rule, const QString &name,
                                             const QString &value) {
    const QString trimmed = trimmedCSSInput(value);
    for (const TRVCSSDeclaration &declaration : rule.declarations) {
        if (declaration.property.compare(name, Qt::CaseInsensitive) != 0) continue;
        if (trimmed.isEmpty()) return removal(declaration, text);
        return TRVCSSEdit{declaration.valueRange, trimmed};
    }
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
    const QString line = u'\n' + ruleIndentation(rule, text) + name + QStringLiteral(": ") + value + u';';
    if (rule.declarations.empty()) return {{rule.bodyRange.location, 0}, line + u'\n'};
    const TRVCSSDeclaration &last = rule.declarations.back();
    const qsizetype at = last.declarationRange.end();
    if (at - 1 >= last.valueRange.end() && at <= text.size() && text.at(at - 1) == u';') return {{at, 0}, line};
    // No semicolon ends the last declaration: one goes right after its value,
    // and what stood between the value and the insertion point stays as it was.
    const qsizetype valueEnd = last.valueRange.end();
    return {{valueEnd, at - valueEnd}, u';' + text.mid(valueEnd, at - valueEnd) + line};
}

TRVCSSEditPlan cssSetProperty(const QString &text, const QString &fileName, const QString &selectedKey,
                              const QString &name, const QString &value) {
    return onSelectedRule(text, fileName, selectedKey,
                          [&](const TRVCSSRule &rule) { return cssSetPropertyEdit(text, rule, name, value); });
}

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
    return cssInsertDeclaration(text, fileName, selectedKey, name, trimmedSpacesAndTabs(newValue));
}
