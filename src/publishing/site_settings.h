#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The preview settings of one site.
struct TRVSiteSettings {
    QString baseURL;
    bool useLocalServer = true;
    qint64 previewPort = 8080;

    bool operator==(const TRVSiteSettings &) const = default;
    bool isDefault() const { return *this == TRVSiteSettings{}; }

    // The absolute http(s) address a typed base address stands for, or none.
    static std::optional<QUrl> normalizedBaseURL(const QString &text);
};
