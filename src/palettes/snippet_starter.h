#pragma once

#include "palettes/snippet_store.h"

#include <QList>

// The five starter folders (HTML, CSS, JavaScript, PHP, Markdown) of ten
// snippets each, every folder and snippet with a fresh identifier.
QList<TRVSnippetFolder> starterSnippetFolders();
