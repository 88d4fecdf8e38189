/*
 * Turns a typed base address into an absolute http or https URL, giving none for blank, malformed
 * or hostless text.
 */
#include "publishing/site_settings.h"

std::optional<QUrl> TRVSiteSettings::normalizedBaseURL(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    if (url.host().isEmpty()) return std::nullopt;
    // A bare host and the same host with a trailing slash give equal URLs.
    if (url.path().isEmpty()) url.setPath(QStringLiteral("/"));
    if (!url.isValid()) return std::nullopt;
    return url;
}
