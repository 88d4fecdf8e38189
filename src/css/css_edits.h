#pragma once

#include "editor/text_range.h"
#include "css/css_rules.h"

#include <QString>

#include <optional>

// The CSS Designer's edits of one declaration, as pure functions: each takes a
// document's text and file name, the key of the selected rule and its own
// arguments, and tells which range of the text to replace by what. The
// applier writes that through the editor as one undoable edit and parses again.

struct TRVCSSEdit {
    TRVTextRange range;
    QString replacement;

    friend bool operator==(const TRVCSSEdit &, const TRVCSSEdit &) = default;
};

// What an edit comes to: whether the selected rule was found in a fresh parse
// of the text (the designer re-reads the rules only then), and what to write.
struct TRVCSSEditPlan {
    bool ruleFound = false;
    std::optional<TRVCSSEdit> edit;
};

// The range removing the declaration replaces with nothing: the declaration,
// the spaces and tabs before it and, when those follow a line break, that
// whole break (CR LF, LF or CR). Of a last declaration without ";", the
// blanks and line breaks before the closing brace stay.
TRVTextRange declarationRemovalRange(const TRVCSSDeclaration &declaration, const QString &text);
// The indentation of a new declaration: the spaces and tabs before the rule's
// first declaration, else two spaces.
QString ruleIndentation(const TRVCSSRule &rule, const QString &text);

// Edits of a rule from a parse of `text`.
// The value of the first declaration named `name` (any case); an empty value
// removes it; a new declaration when there is none and the value isn't empty.
std::optional<TRVCSSEdit> cssSetPropertyEdit(const QString &text, const TRVCSSRule &rule, const QString &name,
                                             const QString &value);
// The value of the declaration at `index`; an empty value removes it.
std::optional<TRVCSSEdit> cssDeclarationValueEdit(const QString &text, const TRVCSSRule &rule, qsizetype index,
                                                  const QString &value);
// The property name of the declaration at `index`; an empty name changes nothing.
std::optional<TRVCSSEdit> cssDeclarationNameEdit(const TRVCSSRule &rule, qsizetype index, const QString &name);
std::optional<TRVCSSEdit> cssRemoveDeclarationEdit(const QString &text, const TRVCSSRule &rule, qsizetype index);
// A declaration on a line of its own at the end of the rule ("inherit" for an
// empty value), its line break the one the rule's lines use (CR LF, LF or
// CR). After a last declaration without ";", one is put at the end of its
// value and the new line follows it there, so the closing brace keeps its place.
TRVCSSEdit cssInsertDeclarationEdit(const QString &text, const TRVCSSRule &rule, const QString &name,
                                    QString value);

// The same edits of the rule whose key is `selectedKey` in a fresh parse of
// the document (text and file name); no edit when no rule has that key.
TRVCSSEditPlan cssSetProperty(const QString &text, const QString &fileName, const QString &selectedKey,
                              const QString &name, const QString &value);
TRVCSSEditPlan cssSetDeclarationValue(const QString &text, const QString &fileName, const QString &selectedKey,
                                      qsizetype index, const QString &value);
TRVCSSEditPlan cssSetDeclarationName(const QString &text, const QString &fileName, const QString &selectedKey,
                                     qsizetype index, const QString &name);
TRVCSSEditPlan cssRemoveDeclaration(const QString &text, const QString &fileName, const QString &selectedKey,
                                    qsizetype index);
TRVCSSEditPlan cssInsertDeclaration(const QString &text, const QString &fileName, const QString &selectedKey,
                                    const QString &name, const QString &value);
// The add row's declaration: name and value trimmed of spaces and tabs (not
// line breaks), then inserted. None when the name is blank: nothing happens and
// the row keeps its text (otherwise the row is emptied, rule found or not).
std::optional<TRVCSSEditPlan> cssAddDeclaration(const QString &text, const QString &fileName,
                                                const QString &selectedKey, const QString &newProperty,
                                                const QString &newValue);
