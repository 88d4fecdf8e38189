#pragma once

#include "editor/code_language.h"
#include "editor/text_range.h"

#include <QString>

#include <optional>

class TRVSnippetStore;

// The trigger prefix: the preference "TRVSnippetTriggerPrefix" trimmed, "//"
// when it is missing, none (expansion off) when nothing is left.
std::optional<QString> snippetTriggerPrefix();

// Whether the text holds a character that can't be in a trigger (letters,
// marks and digits of any script, "-" and "_" can).
bool snippetTriggerHasInvalidCharacter(const QString &text);

// The body of the snippet a typed trigger names: trigger matches first, else
// name matches, ignoring case; among several, the one in the language's folder,
// else the first. Snippets with an empty body are skipped.
std::optional<QString> snippetForTrigger(const QString &trigger, TRVCodeLanguage language,
                                         const TRVSnippetStore &store);

struct TRVSnippetExpansion {
    TRVTextRange range; // the prefix and the trigger, ending at the caret
    QString body;
};

// What Tab at the caret expands: the last prefix within (prefix length + 48)
// units before the caret, followed by a valid trigger of 1 to 48 units up to
// the caret, that names a snippet of the shared store.
std::optional<TRVSnippetExpansion> snippetExpansion(const QString &text, qsizetype caret, TRVCodeLanguage language);
std::optional<TRVSnippetExpansion> snippetExpansion(const QString &text, qsizetype caret, TRVCodeLanguage language,
                                                    const TRVSnippetStore &store);
