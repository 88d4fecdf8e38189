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
