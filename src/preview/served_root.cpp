/*
 * Maps request paths to files below one folder and opens them without letting links lead into
 * hidden names. The constructor resolves the folder's links once, and later steps compare against
 * that path. resolve expects text already decoded, as percentDecoded gives it, and returns a
 * link-free path; open checks that path again, since the tree can change in between. Hidden names
 * are refused by open and not by resolve, so a path from resolve may still fail with ENOENT.
 */
#include "preview/served_root.h"

#include "platform/mime_types.h"

#include "platform/open_beneath.h"
#include "platform/path_containment.h"
#include "platform/unique_fd.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <array>
#include <cerrno>

#include <fcntl.h>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// Both early returns leave canonicalPath empty, the state in which resolve refuses every path.
TRVServedRoot::TRVServedRoot(const QUrl &folder) {
    if (!folder.isLocalFile()) return;
    const auto resolved = resolvedLocalPath(folder.toLocalFile());
    if (!resolved) return;
    canonicalPath = *resolved;
    url = QUrl::fromLocalFile(canonicalPath);
}

std::optional<QUrl> TRVServedRoot::resolve(const QString &requestPath) const {
    if (canonicalPath.isEmpty() || requestPath.contains(QChar(0))) return std::nullopt;
    // Empty pieces are dropped, so "//css///a.css" and "/css/a.css" name the same file. Only a
    // whole ".." piece is refused below; "a..b" passes.
    const QStringList pieces = requestPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.contains(QLatin1String(".."))) return std::nullopt;
    if (pieces.isEmpty()) return url;
    const QString joined = pieces.join(QLatin1Char('/'));
    const QString candidate = canonicalPath.endsWith(QLatin1Char('/')) ? canonicalPath + joined
                                                                        : canonicalPath + QLatin1Char('/') + joined;
    const auto resolved = resolvedLocalPath(candidate);
    // Containment is tested after links are resolved, so a link inside the folder that points
    // elsewhere is refused here.
    if (!resolved || !isInsideResolvedFolder(canonicalPath, *resolved, true)) return std::nullopt;
    return QUrl::fromLocalFile(*resolved);
}

int TRVServedRoot::open(const QString &resolvedPath, int flags) const {
    if (!isInsideResolvedFolder(canonicalPath, resolvedPath, true)) {
        errno = EXDEV;
        return -1;
    }
    if (leadsToHidden(resolvedPath)) {
        errno = ENOENT;
        return -1;
    }
    const UniqueFd rootFd(::open(QFile::encodeName(canonicalPath).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd) return -1;
    // Keeps what lies below the root: with "/srv/site", "/srv/site/css/a.css" ends up as
    // "css/a.css". The leading slash must go, as an absolute path isn't taken relative to rootFd.
    QByteArray relative = QFile::encodeName(resolvedPath.mid(canonicalPath.size()));
    while (relative.startsWith('/')) relative.remove(0, 1);
    int fd = openBeneathResolving(rootFd.get(), relative, flags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOSYS) fd = ::open(QFile::encodeName(resolvedPath).constData(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fd;
    // A folder on the way swapped for a link to a hidden one since the path
    // was resolved: the open followed it, what it reached is not served.
    const QByteArray reached = QFile::encodeName(QStringLiteral("/proc/self/fd/%1").arg(fd));
    const auto landed = resolvedLocalPath(QFile::decodeName(reached));
    if (landed && isInsideResolvedFolder(canonicalPath, *landed, true) && leadsToHidden(*landed)) {
        ::close(fd);
        // Set after the close, which may change errno itself.
        errno = ENOENT;
        return -1;
    }
    return fd;
}

bool TRVServedRoot::isHiddenPath(const QString &path) {
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QString &name = components.at(i);
        if (!name.startsWith(QLatin1Char('.')) || name == QLatin1String(".") || name == QLatin1String("..")) continue;
        // Exempt only as the first component: "/.well-known/x" passes, while "/a/.well-known/x"
        // and "/.well-known/.x" count as hidden.
        if (i == 0 && name == QLatin1String(".well-known")) continue;
        return true;
    }
    return false;
}

bool TRVServedRoot::leadsToHidden(const QString &localPath) const {
    if (!isInsideResolvedFolder(canonicalPath, localPath, true)) return false;
    // Only the part below the root counts, so a root that itself lies under a dot folder can still
    // be served.
    return isHiddenPath(localPath.mid(canonicalPath.size()));
}

std::optional<QString> TRVServedRoot::percentDecoded(QByteArrayView encoded) {
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded.at(i);
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        // Both digits must lie inside the input: for "%4", i + 2 is 2, equal to the size, and the
        // text is refused.
        if (i + 2 >= encoded.size()) return std::nullopt;
        const int high = hexValue(encoded.at(i + 1));
        const int low = hexValue(encoded.at(i + 2));
        if (high < 0 || low < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoding runs once, so "%252F" becomes "%2F" and
        // stays so.
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    // The bytes are decoded together because one character can span several escapes, as "%C3%A9"
    // does.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QString TRVServedRoot::mimeType(const QString &extension) {
    const QString type = mimeTypeForExtension(extension, TRVMimeUse::served);
    if (type.isEmpty()) return QStringLiteral("application/octet-stream");
    // Text is served as UTF-8.
    if (type.startsWith(QLatin1String("text/")) || type == QLatin1String("application/json") ||
        type == QLatin1String("application/xml"))
        return type + QStringLiteral("; charset=utf-8");
    return type;
}

QString TRVServedRoot::extensionOf(const QString &path) {
    const QString name = path.section(QLatin1Char('/'), -1);
    // The last dot decides: "a.tar.GZ" gives "gz", and ".profile" gives "profile".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}
