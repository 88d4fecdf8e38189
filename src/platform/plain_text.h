#pragma once

#include <QString>
#include <QStringView>

// Small helpers over plain text.

// The text without the spaces and tabs at its ends (other white space stays).
QString trimSpacesAndTabs(QStringView text);

// The lower-case form of an ASCII capital; any other unit as it is.
inline char16_t asciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// A tooltip that shows the text as it is: a file name, a path or the user's
// own text is never read as markup ("<i>" stays "<i>"), line breaks stay.
QString plainToolTip(const QString &text);

// A file name or path as the app shows it (tabs, tree, summaries, status):
// characters that would be invisible or move the text around are shown as
// symbols, so a name can't break a line, hide what it is or reverse what
// follows it. C0 controls become their control pictures (LF as U+240A),
// DEL U+2421; C1 controls, line and paragraph separators and format
// characters (bidirectional overrides and isolates, zero-width space, BOM …)
// are written out as "U+202E". The joiners U+200C and U+200D, which
// scripts and emoji need, stay.
QString visibleName(QStringView name);
// Whether visibleName changes anything in the name.
bool hasInvisibleCharacters(QStringView name);
