/*
 * Sorts a link text into an action by scheme, then by host or path, in lower case; the QUrl form
 * re-encodes its link and goes through the text form, so both meet the same length and strict-mode
 * checks.
 */
#include "account/lumora_link.h"

LumoraLink classifyLumoraLink(const QString &text) {
    if (text.size() > kLumoraLinkMaxLength) return {};
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return {};
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme == QLatin1String("corvallo-newsletter")) {
        if (host == QLatin1String("done")) return {true, LumoraLinkAction::signInReturn, {}};
        return {true, LumoraLinkAction::bringForward, {}};
    }
    if (scheme != QLatin1String("lu-corvallo")) return {};
    QString word = host;
    // With "//account" after the scheme the word is the host; with ":///account/" it is the path,
    // less its outer slashes.
    if (word.isEmpty()) {
        word = url.path().toLower();
        while (word.startsWith(QLatin1Char('/'))) word.remove(0, 1);
        while (word.endsWith(QLatin1Char('/'))) word.chop(1);
    }
    if (word == QLatin1String("account")) return {true, LumoraLinkAction::account, word};
    if (word == QLatin1String("update")) return {true, LumoraLinkAction::update, word};
    return {true, LumoraLinkAction::bringForward, QStringLiteral("open")};
}

LumoraLink classifyLumoraLink(const QUrl &url) {
    if (!url.isValid()) return {};
    return classifyLumoraLink(url.toString(QUrl::FullyEncoded));
}
