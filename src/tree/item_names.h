#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The rule for names typed for new or renamed files and folders, and the
// rewriting of paths after an item moves.

// The typed text without white space and line breaks at either end.
QString trimmedItemName(const QString &typed);
// The refusal for a trimmed, non-empty name, or none when it is acceptable:
// it holds "/", NUL, CR or LF, or is "." or "..".
std::optional<QString> invalidItemNameMessage(const QString &name);
// Two names that are the same text once composed alike (NFC).
bool isSameItemName(const QString &a, const QString &b);

// The members of the set at or under `from`, moved under `to`; the others
// unchanged. In the set's iteration order.
QList<QString> rebasePaths(const QSet<QString> &paths, const QString &from, const QString &to);
