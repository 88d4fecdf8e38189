/*
 * Shortens long text quoted in error messages; withArgumentExcerpts() applies quotedExcerpt() to
 * each long top-level string argument found in a message.
 */
#include "platform/command_error.h"

#include <QJsonObject>
#include <QJsonValue>

namespace {
constexpr qsizetype kExcerptLength = 200;
}

QString quotedExcerpt(const QString &text) {
    if (text.size() <= kExcerptLength) return text;
    qsizetype cut = kExcerptLength;
    if (text.at(cut - 1).isHighSurrogate()) --cut; // never half a character
    return text.left(cut) + QChar(0x2026);
}

QString withArgumentExcerpts(QString message, const QJsonObject &arguments) {
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (!it.value().isString()) continue;
        const QString text = it.value().toString();
        // Short strings stay whole, and one longer than the message can't occur in it, so the
        // search is skipped.
        if (text.size() > kExcerptLength && text.size() <= message.size()) message.replace(text, quotedExcerpt(text));
    }
    return message;
}
