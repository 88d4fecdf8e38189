#pragma once

#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <optional>

// One folder whose files are served, with its links resolved. Paths handed to
// `resolve` never reach outside it.
struct TRVServedRoot {
    // The folder, links resolved and standardised.
    QUrl url;
    // The file-system path of `url`; empty when the folder couldn't be
    // resolved, and then every path is refused.
    QString canonicalPath;

    TRVServedRoot() = default;
    // Resolves the links of a local folder URL.
    explicit TRVServedRoot(const QUrl &folder);

    bool operator==(const TRVServedRoot &) const = default;

    // The file a decoded request path names inside the folder, its links
    // resolved, or none when the path is refused: a ".." piece, a NUL, or a
    // place outside the folder. Whether the file exists is not checked.
    std::optional<QUrl> resolve(const QString &requestPath) const;

    // Strict percent-decoding of a request path: "%" must be followed by two
    // hex digits and the decoded bytes must be UTF-8. None otherwise.
    static std::optional<QString> percentDecoded(QByteArrayView encoded);

    // The MIME type sent for a lower-case file-name extension.
    static QString mimeType(const QString &extension);
    // The lower-case extension of a path's last component ("" without a dot).
    static QString extensionOf(const QString &path);
};
