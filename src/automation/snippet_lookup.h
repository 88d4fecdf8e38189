#pragma once

#include <QString>

// A snippet the tools insert: the name the answer gives and the text.
struct TRVSnippetMatch {
    QString label;
    QString body;
};

// The snippet of a category snippets.list gives, by its id or name (for the
// user's snippets the trigger too), case aside. Fails with invalid_arguments
// for an unknown category, not_found for an unknown snippet and failed for
// one without a body.
TRVSnippetMatch findSnippet(const QString &category, const QString &name);
