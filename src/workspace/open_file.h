#pragma once

#include "editor/code_language.h"
#include "transfer/remote_file.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// How a file can be shown.
enum class TRVFileKind { text, image, binary, oversize };

// Where a tab's document lives: a path on the connected server, or a local file.
class FileSource {
public:
    enum class Kind { remote, local };

    static FileSource remote(QString path) { return FileSource(Kind::remote, std::move(path), {}); }
    static FileSource local(QUrl url) { return FileSource(Kind::local, {}, std::move(url)); }

    Kind kind() const { return m_kind; }
    bool isRemote() const { return m_kind == Kind::remote; }
    bool isLocal() const { return m_kind == Kind::local; }
    // The server path of a remote source (empty for a local one).
    const QString &path() const { return m_path; }
    // The file URL of a local source (empty for a remote one).
    const QUrl &url() const { return m_url; }

    bool operator==(const FileSource &other) const {
        if (m_kind != other.m_kind) return false;
        return m_kind == Kind::remote ? m_path == other.m_path : m_url == other.m_url;
    }

private:
    FileSource(Kind kind, QString path, QUrl url) : m_kind(kind), m_path(std::move(path)), m_url(std::move(url)) {}
    Kind m_kind = Kind::local;
    QString m_path;
    QUrl m_url;
};

// How a text tab's bytes were read, and so how its text is written back.
enum class TRVTextEncoding { utf8, latin1 };

// A local file's size and modification time, as a tab last read or wrote it.
struct TRVFileStamp {
    qint64 size = 0;
    QDateTime modified;
    bool operator==(const TRVFileStamp &) const = default;
};
// The file's stamp now; none when it isn't there.
std::optional<TRVFileStamp> fileStamp(const QUrl &url);

// One tab: what it shows and where its file lives. Its text is its
// document's (OpenDocument), never a record's.
struct OpenFile {
    QUuid id;
    QString name;
    FileSource source = FileSource::local({});
    TRVFileKind kind = TRVFileKind::text;
    QString imageDataURI;
    qint64 byteSize = 0;
    std::optional<QUrl> mirrorURL;
    TRVTextEncoding encoding = TRVTextEncoding::utf8;
    // For a local text tab: the file as the tab last read or wrote it.
    std::optional<TRVFileStamp> diskStamp;
    // Whether the document's text differs from its saved text (set by the
    // document; ignored when a tab is made).
    bool modified = false;

    // Equal when they describe the same tab (the modified flag, which follows
    // the document, is not compared).
    bool operator==(const OpenFile &other) const {
        return id == other.id && name == other.name && source == other.source && kind == other.kind &&
               imageDataURI == other.imageDataURI && byteSize == other.byteSize && mirrorURL == other.mirrorURL &&
               encoding == other.encoding && diskStamp == other.diskStamp;
    }

    bool isModified() const { return modified; }
    // The editor language, from the file name's extension.
    TRVCodeLanguage language() const;
    // The label shown instead of an editor for a tab that is not text ("PNG image · 1 KB").
    QString placeholderText() const;
};

// A tab about to be made: its record and the text and saved text its
// document starts with (the document takes them; nothing else keeps them).
// A record alone makes a tab without text (a picture, a placeholder).
struct TRVNewTab : OpenFile {
    TRVNewTab() = default;
    TRVNewTab(OpenFile record, QString text = {}, QString savedText = {})
        : OpenFile(std::move(record)), text(std::move(text)), savedText(std::move(savedText)) {}

    QString text;
    QString savedText;

    bool operator==(const TRVNewTab &) const = default;
};

// The failure of a file operation, with its user text.
class TRVFileOpError : public std::exception {
public:
    enum class Case { outsideProject, notFound, alreadyExists, notText, tooLarge, failed, noProject, notConnected };

    static TRVFileOpError outsideProject(QString path) { return {Case::outsideProject, std::move(path)}; }
    static TRVFileOpError notFound(QString path) { return {Case::notFound, std::move(path)}; }
    static TRVFileOpError alreadyExists(QString path) { return {Case::alreadyExists, std::move(path)}; }
    static TRVFileOpError notText(QString path) { return {Case::notText, std::move(path)}; }
    static TRVFileOpError tooLarge(QString path) { return {Case::tooLarge, std::move(path)}; }
    static TRVFileOpError failed(QString message) { return {Case::failed, std::move(message)}; }
    static TRVFileOpError noProject() { return {Case::noProject, {}}; }
    static TRVFileOpError notConnected() { return {Case::notConnected, {}}; }

    Case kind() const { return m_case; }
    // The path, name or message the case carries.
    const QString &detail() const { return m_detail; }
    QString userText() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    TRVFileOpError(Case c, QString detail);
    Case m_case;
    QString m_detail;
    QByteArray m_what;
};

// The 64 lower-case extensions of files that are never opened as text.
const QSet<QString> &knownBinaryExtensions();
// "/", NUL, CR and LF: never allowed in a file name.
const QSet<QChar> &fileNameForbiddenCharacters();
bool containsForbiddenFileNameCharacter(const QString &name);

// The outcome of reading bytes as a tab's text.
struct DecodedText {
    enum class Outcome { text, binary, tooLarge };
    Outcome outcome = Outcome::binary;
    QString text;
    TRVTextEncoding encoding = TRVTextEncoding::utf8;
};

inline constexpr qint64 kMaxTextFileBytes = 4 * 1024 * 1024;

// NUL in the first 8192 bytes: binary; above 4 MiB: too large; else UTF-8, or
// ISO Latin-1 when the bytes are not valid UTF-8. A BOM stays in the text, so an
// unchanged file saves to the same bytes.
DecodedText decodeTextFile(const QByteArray &data);
// Text as bytes in the given encoding; none when Latin-1 can't hold a character.
std::optional<QByteArray> encodeText(const QString &text, TRVTextEncoding encoding);
// "<name> isn't valid UTF-8; it was opened as Latin-1."
QString openedAsLatin1Message(const QString &name);
// Whether a zero byte is among the file's first 8192 bytes; false when unreadable.
bool fileLooksBinary(const QUrl &url);

// The entries of one local folder, hidden ones skipped, unsorted. A symlink is
// listed as what it is (never as a folder), so walks built on this don't
// follow links. Throws TRVFileOpError (notFound, or failed with the system's
// reason) when the folder can't be read.
RemoteFileList listLocalFolder(const QString &path);

// The one entry `listLocalFolder` would give for `path` (hidden names too),
// or nothing when nothing is there.
std::optional<RemoteFile> localFolderEntry(const QString &path);

// Whether `url` lies below `folder` (after resolving "." and ".."); the folder
// itself is not inside itself.
bool urlIsInside(const QUrl &folder, const QUrl &url);
// The path of `url` relative to `root`; "" for the root itself; the last path
// component for anything outside the root.
QString projectRelativePath(const QUrl &url, const QUrl &root);
// The path of a file URL with "." and ".." resolved.
QString standardizedPath(const QUrl &url);
