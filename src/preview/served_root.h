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

    // Opens a path inside the folder with its links resolved (what `resolve`
    // gives) beneath the folder, never through a final link: a folder on the
    // way swapped for a link out of it meanwhile fails the open (errno EXDEV
    // or ELOOP). A path that leads to a hidden name (isHiddenPath), where a
    // link in the folder may point, is not opened (ENOENT), nor is what turns
    // out to lie there once open. Where the kernel has no openat2, the path
    // is opened as it is. -1 with errno set on failure.
    int open(const QString &resolvedPath, int flags) const;

    // Whether a path inside the folder, as a request names it or as links
    // resolve it, passes through a name starting with "." (dotfiles, .git);
    // /.well-known/ alone is served. "." and ".." are not names.
    static bool isHiddenPath(const QString &path);
    // The same for a path of the file system that lies inside the folder.
    bool leadsToHidden(const QString &localPath) const;

    // Strict percent-decoding of a request path: "%" must be followed by two
    // hex digits and the decoded bytes must be UTF-8. None otherwise.
    static std::optional<QString> percentDecoded(QByteArrayView encoded);

    // The MIME type sent for a lower-case file-name extension.
    static QString mimeType(const QString &extension);
    // The lower-case extension of a path's last component ("" without a dot).
    static QString extensionOf(const QString &path);
};
