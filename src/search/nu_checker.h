#pragma once

#include <QLatin1StringView>
#include <QUrl>

// The W3C Nu HTML Checker that documents are sent to for validation.
namespace TRVNuChecker {

inline constexpr QLatin1StringView host{"validator.w3.org"};

// The checker's JSON endpoint.
inline QUrl endpoint() {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPath(QStringLiteral("/nu/"));
    url.setQuery(QStringLiteral("out=json"));
    return url;
}

} // namespace TRVNuChecker
