/*
 * Classifies, decodes and lists files, and turns names, paths and errors into text for the user or
 * into a form that can be compared. File bytes enter through decodeTextFile, which settles between
 * binary, too large and text with its encoding; encodeText later turns the text back into bytes
 * under that encoding. Folder listings and single entries both take size, date and folder flag
 * from fillLocalEntry, so the two agree. No state is shared beyond constant lookup sets.
 */
#include "workspace/open_file.h"

#include "platform/byte_format.h"
#include "platform/path_containment.h"
#include "platform/project_walk_names.h"
#include "platform/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Only the part after the last dot counts: "a.tar.GZ" gives "gz" and ".htaccess" gives "htaccess".
// A name without a dot, or ending in one, gives an empty string.
QString lowerExtension(const QString &name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    return name.mid(dot + 1).toLower();
}

} // namespace

TRVCodeLanguage OpenFile::language() const {
    static const QSet<QString> css{"css", "scss", "less"};
    static const QSet<QString> js{"js", "mjs", "cjs", "jsx", "ts", "tsx"};
    static const QSet<QString> php{"php", "phtml", "php3", "php4", "php5", "php7", "phps"};
    const QString ext = lowerExtension(name);
    if (css.contains(ext)) return TRVCodeLanguage::css;
    if (js.contains(ext)) return TRVCodeLanguage::javascript;
    if (php.contains(ext)) return TRVCodeLanguage::php;
    // An unknown or missing extension ends here too, so every name has a language.
    return TRVCodeLanguage::html;
}

QString OpenFile::placeholderText() const {
    const QString word = kind == TRVFileKind::image ? QStringLiteral("image") : QStringLiteral("file");
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toUpper();
    QString label;
    if (!ext.isEmpty())
        label = ext + QLatin1Char(' ') + word;
    else
        label = word.left(1).toUpper() + word.mid(1);
    // A size of zero or less is left out: an image "a.png" of 0 bytes reads just "PNG image".
    if (byteSize > 0) label += QStringLiteral(" · ") + formatByteCount(byteSize);
    if (kind == TRVFileKind::binary) label += QStringLiteral(" — no preview available");
    if (kind == TRVFileKind::oversize) label += QStringLiteral(" — too large to preview");
    return label;
}

TRVFileOpError::TRVFileOpError(Case c, QString detail) : m_case(c), m_detail(std::move(detail)) {
    // userText reads m_case and m_detail, so the message can be built only after the initializers
    // have set both.
    m_what = userText().toUtf8();
}

QString TRVFileOpError::userText() const {
    switch (m_case) {
    case Case::outsideProject: return QStringLiteral("%1 is outside the project folder.").arg(m_detail);
    case Case::notFound: return QStringLiteral("%1 doesn't exist.").arg(m_detail);
    case Case::alreadyExists: return QStringLiteral("%1 already exists.").arg(m_detail);
    case Case::notText: return QStringLiteral("%1 isn't a text file.").arg(m_detail);
    // The 4 MB is fixed text, not derived from kMaxTextFileBytes, the limit decodeTextFile
    // applies; a change of that limit doesn't reach this message.
    case Case::tooLarge: return QStringLiteral("%1 is larger than 4 MB and can't be read as text.").arg(m_detail);
    // The detail is the whole message here, as listLocalFolder builds it, while the cases above
    // put it into a sentence of their own.
    case Case::failed: return m_detail;
    case Case::noProject: return QStringLiteral("No project folder is open in this window.");
    case Case::notConnected: return QStringLiteral("No active connection. Connect to a server before continuing.");
    }
    return {};
}

// Entries are lower case without the dot and lookups are exact, so a caller must lower the
// extension first.
const QSet<QString> &knownBinaryExtensions() {
    static const QSet<QString> set{
        "psd", "psb", "ai", "indd", "sketch", "fig", "xcf", "raw", "cr2", "nef", "dng", "zip", "gz",
        "tgz", "bz2", "xz", "7z", "rar", "dmg", "pkg", "iso", "pdf", "doc", "docx", "xls", "xlsx",
        "ppt", "pptx", "pages", "numbers", "key", "mp3", "m4a", "aac", "wav", "aiff", "flac", "ogg",
        "opus", "mp4", "m4v", "mov", "avi", "mkv", "webm", "wmv", "flv", "ttf", "otf", "woff",
        "woff2", "eot", "exe", "dll", "dylib", "so", "class", "jar", "wasm", "bin", "sqlite", "sqlite3",
        "db", "mdb"};
    return set;
}

const QSet<QChar> &fileNameForbiddenCharacters() {
    static const QSet<QChar> set{QLatin1Char('/'), QChar(0), QLatin1Char('\r'), QLatin1Char('\n')};
    return set;
}

bool containsForbiddenFileNameCharacter(const QString &name) {
    const QSet<QChar> &forbidden = fileNameForbiddenCharacters();
    for (const QChar c : name)
        if (forbidden.contains(c)) return true;
    return false;
}

DecodedText decodeTextFile(const QByteArray &data) {
    const qsizetype head = std::min<qsizetype>(data.size(), 8192);
    // Tested before the size, so a file over the limit with a NUL in its first 8192 bytes is
    // binary, not too large. A NUL further in goes unnoticed. Empty data passes and becomes empty
    // UTF-8 text.
    if (std::memchr(data.constData(), 0, static_cast<size_t>(head)) != nullptr) return {DecodedText::Outcome::binary, {}};
    if (data.size() > kMaxTextFileBytes) return {DecodedText::Outcome::tooLarge, {}};
    // Stateless makes a sequence cut off at the end count as an error. ConvertInitialBom keeps a
    // leading byte order mark in the text as U+FEFF, so encodeText writes it back.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(data);
    if (!utf8.hasError()) return {DecodedText::Outcome::text, std::move(text), TRVTextEncoding::utf8};
    // Latin-1 maps each byte to one character, so this can't fail: the bytes 63 61 66 E9 are
    // invalid UTF-8 and become "café".
    return {DecodedText::Outcome::text, QString::fromLatin1(data), TRVTextEncoding::latin1};
}

std::optional<TRVFileStamp> fileStamp(const QUrl &url) {
    const QFileInfo info(url.toLocalFile());
    if (!info.exists()) return std::nullopt;
    return TRVFileStamp{info.size(), info.lastModified()};
}

std::optional<QByteArray> encodeText(const QString &text, TRVTextEncoding encoding) {
    if (encoding == TRVTextEncoding::utf8) return text.toUtf8();
    // toLatin1 would lose such characters without an error, so they are looked for first: "é"
    // (U+00E9) fits, "€" (U+20AC) gives none.
    for (const QChar c : text)
        if (c.unicode() > 0xFF) return std::nullopt;
    return text.toLatin1();
}

QString openedAsLatin1Message(const QString &name) {
    return QStringLiteral("%1 isn't valid UTF-8; it was opened as Latin-1.").arg(name);
}

bool fileLooksBinary(const QUrl &url) {
    RegularFile file(url.toLocalFile());
    QByteArray head;
    // A file that can't be read also gives false, so false doesn't prove that the file is text.
    if (!file.read(8192, head)) return false;
    return head.contains('\0');
}

namespace {

// Fills size and date from the entry's lstat; a link to a file reports the
// file's size and date, a broken link reports nothing.
void fillLocalEntry(RemoteFile &file, int folderFd, const char *entryPath) {
    struct stat st {};
    if (::fstatat(folderFd, entryPath, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    // Taken from the link itself, so a link to a folder isn't a directory here and keeps its
    // default size and date.
    file.isDirectory = S_ISDIR(st.st_mode);
    const auto stamp = [](const struct stat &s) {
        return QDateTime::fromMSecsSinceEpoch(qint64(s.st_mtim.tv_sec) * 1000 + s.st_mtim.tv_nsec / 1000000, Qt::UTC);
    };
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (::fstatat(folderFd, entryPath, &target, 0) == 0 && !S_ISDIR(target.st_mode)) {
            file.size = target.st_size;
            file.modified = stamp(target);
        }
        return;
    }
    file.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    file.modified = stamp(st);
}

} // namespace

RemoteFileList listLocalFolder(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    DIR *dir = ::opendir(native.constData());
    if (!dir) {
        // Kept at once, since later calls may overwrite errno before the message is built.
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) throw TRVFileOpError::notFound(path);
        throw TRVFileOpError::failed(QStringLiteral("The folder %1 can't be read: %2.")
                                         .arg(path, QString::fromLocal8Bit(std::strerror(err))));
    }
    RemoteFileList entries;
    const QDir base(path);
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (ProjectWalkNames::isHidden(name)) continue; // and "." and ".."
        RemoteFile file;
        file.name = name;
        file.path = base.filePath(name);
        // Looked up relative to the open folder and with the raw name bytes, so the lookup doesn't
        // depend on the name surviving decoding.
        fillLocalEntry(file, ::dirfd(dir), entry->d_name);
        entries.append(std::move(file));
    }
    ::closedir(dir);
    return entries;
}

std::optional<RemoteFile> localFolderEntry(const QString &path) {
    RemoteFile file;
    // Drops a trailing slash, so "/a/b/" still yields the name "b"; "/" yields no name and is
    // refused below.
    file.path = QDir::cleanPath(path);
    file.name = QFileInfo(file.path).fileName();
    const QByteArray native = QFile::encodeName(file.path);
    struct stat st {};
    // lstat doesn't follow links, so a broken link still counts as an entry.
    if (file.name.isEmpty() || ::lstat(native.constData(), &st) != 0) return std::nullopt;
    fillLocalEntry(file, AT_FDCWD, native.constData());
    return file;
}

QString standardizedPath(const QUrl &url) {
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    if (path.isEmpty()) return path;
    return QDir::cleanPath(path);
}

bool urlIsInside(const QUrl &folder, const QUrl &url) {
    if (folder.isLocalFile() && url.isLocalFile()) return isInsideFolder(folder.toLocalFile(), url.toLocalFile());
    QString folderPath = standardizedPath(folder);
    // The closing slash keeps "/site-old/a" from counting as inside "/site". The folder itself
    // isn't inside either.
    if (!folderPath.endsWith(QLatin1Char('/'))) folderPath += QLatin1Char('/');
    return standardizedPath(url).startsWith(folderPath);
}

QString projectRelativePath(const QUrl &url, const QUrl &root) {
    const QString path = standardizedPath(url);
    const QString rootPath = standardizedPath(root);
    if (path == rootPath) return {};
    QString prefix = rootPath;
    if (!prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
    if (path.startsWith(prefix)) {
        // Cuts by rootPath, not prefix, then strips slashes: with root "/site", "/site/css/a.css"
        // leaves "/css/a.css", then "css/a.css".
        QString rest = path.mid(rootPath.size());
        while (rest.startsWith(QLatin1Char('/'))) rest.remove(0, 1);
        return rest;
    }
    // Outside the root only the last part of the path is returned.
    return QFileInfo(path).fileName();
}
