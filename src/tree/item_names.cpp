/*
 * Checks and compares names typed for files and folders, and rewrites stored paths after a move.
 */
#include "tree/item_names.h"

#include "tree/tree_paths.h"
#include "workspace/open_file.h"

QString trimmedItemName(const QString &typed) { return typed.trimmed(); }

std::optional<QString> invalidItemNameMessage(const QString &name) {
    if (containsForbiddenFileNameCharacter(name) || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("\"%1\" isn't a valid name: it can't contain \"/\" or line breaks.").arg(name);
    return std::nullopt;
}

// A precomposed "é" equals "e" followed by a combining accent; case still matters.
bool isSameItemName(const QString &a, const QString &b) {
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

QList<QString> rebasePaths(const QSet<QString> &paths, const QString &from, const QString &to) {
    QList<QString> result;
    result.reserve(paths.size());
    // A path that rebasedPath gives no result for is kept, so the list has as many entries as the
    // set.
    for (const QString &path : paths) result.append(rebasedPath(path, from, to).value_or(path));
    return result;
}
