/*
 * Copies a project and the edited text of one page into a randomly named folder on the server and
 * builds the address to load it from. A full run makes the folder, sends the changed files and
 * then the page; a quick run sends only the page. The manifest of fingerprints and the set of made
 * folders describe the current remote folder and are dropped with it. While a run is suspended the
 * object may be destroyed or the folder torn down, so runs check for both before they record
 * anything.
 */
#include "preview/php_preview_staging.h"
#include "platform/capture_failure.h"
#include "platform/project_walk_names.h"
#include "platform/regular_file.h"

#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "tree/tree_paths.h"
#include "workspace/open_file.h"

#include <QFile>
#include <QPointer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A server that reports a link loop as folders would otherwise keep the walk going.
constexpr int kMaxRemovalDepth = 64;

// The staging folders this process's stagings hold, by server path: orphan
// removal leaves them alone. The names carry 96 random bits, so a path names
// one folder whatever the server.
QSet<QString> &heldFolders() {
    static QSet<QString> folders;
    return folders;
}

// Deletes from the leaves up, because a server removes only an empty folder. Every failure is
// swallowed, so one stubborn entry doesn't keep the rest from being deleted; the folders above it
// then stay as well.
QCoro::Task<> removeTree(QString path, FileTransferClientPtr client, int depth) {
    try {
        // Deleted by name at each level, because servers often leave dot files out of a listing,
        // and an unseen one would keep the folder from being removed.
        const QString accessFile = joinRemotePath(path, QStringLiteral(".htaccess"));
        co_await client->deleteFile(accessFile);
    } catch (...) {
    }
    RemoteFileList entries;
    try {
        entries = co_await client->list(path);
    } catch (...) {
    }
    for (const RemoteFile &entry : std::as_const(entries)) {
        // Names come from the server. An empty name or "." would mean this folder again, while
        // ".." or a name with a slash could lead the deletion outside the staging tree.
        if (entry.name.isEmpty() || entry.name == QLatin1String(".") || entry.name == QLatin1String("..") ||
            entry.name.contains(QLatin1Char('/')))
            continue;
        const QString child = joinRemotePath(path, entry.name);
        // A link is deleted as an entry, never entered: its target stays.
        if (entry.isDirectory && !entry.isLink) {
            // The top folder has depth 0. At depth 64 the subfolders are no longer entered and are
            // left in place.
            if (depth < kMaxRemovalDepth) co_await removeTree(child, client, depth + 1);
            continue;
        }
        try {
            co_await client->deleteFile(child);
        } catch (...) {
        }
    }
    try {
        co_await client->removeDirectory(path);
    } catch (...) {
    }
}

// Folders nested deeper are not walked (each level holds a descriptor open).
constexpr int kMaxWalkDepth = 128;

// Appends the stageable files of the open folder `fd` (whose path relative to
// the project is `rel`, "" for the project itself) and of its folders; closes
// `fd`. Every entry is taken as it is, never through a link: a folder is
// opened with O_NOFOLLOW and a file's size and time are its own (lstat).
void walkProjectFolder(int fd, const QByteArray &root, const QByteArray &rel, QList<TRVPHPPreviewStaging::ProjectFile> &files,
                       int depth) {
    // On success the directory stream owns the descriptor, and closedir closes it; only the
    // failure path has to close it by hand.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        // Hidden entries ("." and ".." among them) are neither taken nor entered.
        if (ProjectWalkNames::isHidden(QByteArrayView(name))) continue;
        unsigned char type = entry->d_type;
        struct stat info {};
        bool haveInfo = false;
        // Some file systems don't report a type, so those entries need a stat. Regular files need
        // one anyway for size and time, and their type is then taken from it in case the entry
        // changed meanwhile.
        if (type == DT_UNKNOWN || type == DT_REG) {
            if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            haveInfo = true;
            // DT_LNK stands here for everything that is neither a file nor a folder, which the
            // test further down drops.
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
        }
        const QByteArray childRel = rel.isEmpty() ? QByteArray(name) : rel + '/' + name;
        if (type == DT_DIR) {
            // Of the tool folders only node_modules stays out: a PHP site runs
            // code from its vendor, build or dist folder.
            if (std::strcmp(name, "node_modules") == 0 || depth >= kMaxWalkDepth) continue;
            // Opened relative to the parent's descriptor, so renaming a folder higher up during
            // the walk can't redirect it. A folder swapped for a link fails to open and is
            // skipped.
            const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) walkProjectFolder(child, root, childRel, files, depth + 1);
            continue;
        }
        if (type != DT_REG || !haveInfo) continue;
        const qint64 size = info.st_size;
        // Oversized files are left out here, before any of their content is read.
        if (size > TRVPHPPreviewStaging::maxStagedFileSize) continue;
        // Whole seconds since 1970, cut toward zero.
        qint64 seconds = info.st_mtim.tv_sec;
        // A time of -1.5 s is held as -2 s plus 500000000 ns, so adding one gives -1, the cut
        // toward zero.
        if (seconds < 0 && info.st_mtim.tv_nsec > 0) ++seconds;
        const QString relText = QFile::decodeName(childRel);
        // A name that isn't UTF-8 has no text of its own: no URL reaches the file.
        const QUrl url = QFile::encodeName(relText) == childRel ? QUrl::fromLocalFile(QFile::decodeName(root + '/' + childRel)) : QUrl();
        files.append({relText, url, TRVPHPPreviewStaging::diskFingerprint(size, seconds)});
    }
    ::closedir(dir);
}

QString userText(const std::exception_ptr &error) { return TransferError::classified(error).userText(); }

// A file's bytes, or the reason they couldn't be read.
struct FileBytes {
    QByteArray bytes;
    // Empty after a successful read. An empty file therefore has neither bytes nor an error and is
    // still sent.
    QString error;
};

// Only a regular file up to the staging's size limit, which the walk checked.
FileBytes readProjectFile(const QString &path) {
    // The limit is applied again because the file may have grown since the walk.
    const RegularFileRead read = readRegularFile(path, TRVPHPPreviewStaging::maxStagedFileSize);
    if (read.outcome == RegularFileRead::Outcome::read) return {read.bytes, {}};
    if (read.outcome == RegularFileRead::Outcome::tooLarge)
        return {{}, QStringLiteral("The file is larger than %1 bytes.").arg(TRVPHPPreviewStaging::maxStagedFileSize)};
    if (read.notRegular) return {{}, read.error};
    return {{}, QStringLiteral("The file couldn't be read: %1.").arg(read.error)};
}

// A server's folder listing drops the spaces a name begins with, so a copy
// under such a name could never be removed again.
bool hasLeadingSpaceSegment(const QString &rel) {
    // Each segment is tested, not just the start of the path: "docs/ old/a.php" is caught by "
    // old".
    for (const QString &segment : rel.split(QLatin1Char('/')))
        if (!segment.isEmpty() && segment.front().isSpace()) return true;
    return false;
}

const QString kLeadingSpaceText =
    QStringLiteral("Its path has a name that begins with a space, which the server's folder listing can't show, so the copy couldn't be removed again.");

const QString kNotUTF8Text = QStringLiteral("Its path has a name that isn't valid UTF-8, so it can't be sent under its own name.");

} // namespace

TRVPHPPreviewStaging::TRVPHPPreviewStaging(QObject *parent) : QObject(parent) {}

TRVPHPPreviewStaging::~TRVPHPPreviewStaging() {
    // A folder nobody holds any more is left to orphan removal.
    if (const auto path = stagingFolderPath()) heldFolders().remove(normalizeRemotePath(*path));
}

// None until a run has recorded both parts. Methods that suspend take this path first and compare
// it afterwards; a difference means that the folder they were filling has been given up.
std::optional<QString> TRVPHPPreviewStaging::stagingFolderPath() const {
    if (!docRoot() || !folderName()) return std::nullopt;
    return joinRemotePath(*docRoot(), *folderName());
}

// Normalised in the same way as on insertion, so two spellings of one path match.
bool TRVPHPPreviewStaging::isHeldFolder(const QString &path) { return heldFolders().contains(normalizeRemotePath(path)); }

void TRVPHPPreviewStaging::setManifestEntry(const QString &rel, const QString &fingerprint) {
    // value() gives an empty string for an absent key, so contains() is needed to tell that from a
    // recorded empty fingerprint.
    if (m_manifest.get().value(rel) == fingerprint && m_manifest.get().contains(rel)) return;
    m_manifest.raw().insert(rel, fingerprint);
    emit manifestChanged();
}

void TRVPHPPreviewStaging::insertEnsuredDir(const QString &path) {
    if (m_ensuredDirs.get().contains(path)) return;
    m_ensuredDirs.raw().insert(path);
    emit ensuredDirsChanged();
}

// ---- Runs ----

QCoro::Task<> TRVPHPPreviewStaging::sync(TRVPHPStagingInputs inputs, FileTransferClientPtr client) {
    QPointer<TRVPHPPreviewStaging> self(this);
    // Set before the first await. If a later run asks for another page, this run finds a different
    // path in publishPreview and leaves the preview alone.
    setDesiredDocumentPath(inputs.documentPath);
    if (!client) co_return;
    setIsSyncing(true);
    try {
        // The order matters: both uploads need the recorded folder, and the page goes last so that
        // the files it includes are sent before it is published. Single project files may fail
        // without ending the run, whereas a failure of the folder or the page lands in the catch
        // block.
        co_await ensureStagingFolder(inputs, client);
        if (!self) co_return;
        co_await uploadProjectFiles(inputs, client);
        if (!self) co_return;
        co_await uploadDocument(inputs, client);
        if (!self) co_return;
    } catch (...) {
        if (self) failSync(std::current_exception());
        co_return;
    }
    publishPreview(inputs);
    setIsSyncing(false);
}

// Withdraws the address but keeps the folder and the manifest, so the next sync reuses the folder
// and sends only what is missing or changed.
void TRVPHPPreviewStaging::failSync(const std::exception_ptr &error) {
    setPreviewURL(std::nullopt);
    setServingDocumentPath(std::nullopt);
    setStatusMessage(QStringLiteral("PHP preview unavailable: ") + userText(error));
    TransferLog::log(QStringLiteral("✗ PHP preview staging: ") + userText(error));
    setIsSyncing(false);
}

QCoro::Task<> TRVPHPPreviewStaging::update(TRVPHPStagingInputs inputs, FileTransferClientPtr client) {
    // The quick path is valid only while this very page is being served from an existing folder.
    // Otherwise the project files may not be there yet, and a full sync is run.
    if (!folderName() || servingDocumentPath() != inputs.documentPath) {
        co_await sync(std::move(inputs), std::move(client));
        co_return;
    }
    if (!client) co_return;
    QPointer<TRVPHPPreviewStaging> self(this);
    setDesiredDocumentPath(inputs.documentPath);
    setIsSyncing(true);
    try {
        co_await uploadDocument(inputs, client);
        if (!self) co_return;
    } catch (...) {
        if (!self) co_return;
        const std::exception_ptr error = std::current_exception();
        // Unlike a failed sync, this leaves the address and the serving path as they are, so the
        // preview keeps the last published page.
        setStatusMessage(QStringLiteral("PHP preview update failed: ") + userText(error));
        TransferLog::log(QStringLiteral("✗ PHP preview update: ") + userText(error));
        setIsSyncing(false);
        co_return;
    }
    // Done even when the text was unchanged and nothing was sent; the counter still rises and
    // gives a new address.
    publishPreview(inputs);
    setIsSyncing(false);
}

// ---- Steps ----

QCoro::Task<> TRVPHPPreviewStaging::ensureStagingFolder(TRVPHPStagingInputs inputs, FileTransferClientPtr client) {
    if (folderName()) co_return;
    QPointer<TRVPHPPreviewStaging> self(this);
    // A teardown during the awaits below may find no recorded folder and so leave the folder name
    // as it was. Only the count shows that it ran.
    const quint64 teardowns = m_teardowns;
    const QString name = makeFolderName();
    const QString path = joinRemotePath(inputs.docRoot, name);
    const QString held = normalizeRemotePath(path);
    // Held before it exists, so no orphan removal can take it meanwhile.
    heldFolders().insert(held);
    try {
        co_await client->makeDirectory(path);
        const QByteArray accessFile = accessFileBytes();
        const QString accessPath = joinRemotePath(path, QStringLiteral(".htaccess"));
        // The access file goes in before any project file, so its rules are there when the first
        // one arrives.
        co_await client->upload(accessFile, accessPath);
    } catch (...) {
        // No longer held, a folder that was made but not completed can be taken by orphan removal.
        heldFolders().remove(held);
        throw;
    }
    // Another run recorded a folder meanwhile, or a teardown ran: this one is
    // not needed, and left unrecorded it would publish the project until the
    // next connection.
    if (!self || folderName() || m_teardowns != teardowns) {
        heldFolders().remove(held);
        co_await removeRemoteTree(path, client);
        if (!self) co_return;
        // If another run recorded its folder, this run carries on with that one. With none
        // recorded a teardown was the cause, and the exception keeps the caller from uploading.
        if (!folderName()) throw TransferError::notConnected();
        co_return;
    }
    // Nothing suspends between the check above and these lines, so two runs can't both record a
    // folder.
    setFolderName(name);
    setDocRoot(inputs.docRoot);
    setBaseURL(inputs.baseURL);
    insertEnsuredDir(path);
    TransferLog::log(QStringLiteral("PHP preview staging created at ") + path);
}

QCoro::Task<> TRVPHPPreviewStaging::uploadProjectFiles(TRVPHPStagingInputs inputs, FileTransferClientPtr client) {
    QPointer<TRVPHPPreviewStaging> self(this);
    const QUrl root = inputs.projectRoot;
    // The walk runs on a pool thread with its own copy of the root and touches no member, so a
    // large project doesn't block the main thread.
    QFuture<QList<ProjectFile>> walk = QtConcurrent::run([root] { return collectProjectFiles(root); });
    const QList<ProjectFile> files = co_await walk;
    if (!self) co_return;
    for (const ProjectFile &file : files) {
        // The page is sent from the editor's text by uploadDocument; its disk copy would overwrite
        // the unsaved edits.
        if (file.rel == inputs.documentPath) continue;
        const auto recorded = manifest().constFind(file.rel);
        // A page sent earlier as edited text has an "edited:" fingerprint, which never equals a
        // size and time. Once another page is selected, its disk version is therefore sent again.
        if (recorded != manifest().cend() && *recorded == file.fingerprint) continue;
        QString failure;
        const QString unsendable = file.url.isEmpty() ? kNotUTF8Text : hasLeadingSpaceSegment(file.rel) ? kLeadingSpaceText : QString();
        if (!unsendable.isEmpty()) {
            TransferLog::log(QStringLiteral("· PHP preview skipped ") + file.rel + QStringLiteral(": ") + unsendable);
            continue;
        }
        // Reads the file and sends it into the staging folder.
        const auto send = [&]() -> QCoro::Task<> {
            const QString local = file.url.toLocalFile();
            QFuture<FileBytes> reading = QtConcurrent::run([local] { return readProjectFile(local); });
            const FileBytes read = co_await reading;
            if (!self) co_return;
            if (!read.error.isEmpty()) {
                failure = read.error;
            } else {
                co_await ensureParentFolders(file.rel, client);
                if (!self) co_return;
                // Read after the awaits, so the upload goes to the folder that is current now.
                const auto base = stagingFolderPath();
                if (!base) throw TransferError::notConnected();
                const QString target = joinRemotePath(*base, file.rel);
                co_await client->upload(read.bytes, target);
                if (!self) co_return;
                // A teardown meanwhile leaves nothing to record.
                if (stagingFolderPath() == base) setManifestEntry(file.rel, file.fingerprint);
            }
        };
        std::exception_ptr error;
        // A failure is collected instead of thrown, so one bad file costs only itself. The closure
        // is a named local because its coroutine reaches the captures through it and needs it
        // alive until the task ends.
        co_await captureFailure(send(), error);
        if (!self) co_return;
        if (error) failure = userText(error);
        if (!failure.isEmpty()) TransferLog::log(QStringLiteral("· PHP preview skipped ") + file.rel + QStringLiteral(": ") + failure);
    }
}

QCoro::Task<> TRVPHPPreviewStaging::ensureParentFolders(QString rel, FileTransferClientPtr client) {
    QPointer<TRVPHPPreviewStaging> self(this);
    const auto base = stagingFolderPath();
    if (!base) throw TransferError::notConnected();
    const QStringList parts = rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = *base;
    // The last part is the file itself and is left out. For "inc/db/conn.php" this makes "inc" and
    // then "inc/db", parent first; for "index.php" it makes nothing.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        current = joinRemotePath(current, parts.at(i));
        // Remembered folders cost no further request, however many files they hold.
        if (ensuredDirs().contains(current)) continue;
        try {
            co_await client->makeDirectory(current);
        } catch (...) {
            // It may exist already; the upload that follows tells.
        }
        if (!self) co_return;
        // A teardown has emptied the set of made folders. Recording this path now would put a
        // folder of the old tree into the new state.
        if (stagingFolderPath() != base) throw TransferError::notConnected();
        insertEnsuredDir(current);
    }
}

QCoro::Task<> TRVPHPPreviewStaging::uploadDocument(TRVPHPStagingInputs inputs, FileTransferClientPtr client) {
    QPointer<TRVPHPPreviewStaging> self(this);
    const auto base = stagingFolderPath();
    if (!base) throw TransferError::notConnected();
    // The prefix keeps text hashes apart from disk fingerprints, so a page whose disk copy was
    // sent before is uploaded once more from the editor.
    const QString fingerprint = QStringLiteral("edited:") + fnv1aHex(inputs.editedFileText);
    const auto recorded = manifest().constFind(inputs.documentPath);
    // The same text is already on the server, as after switching tabs and back without an edit, so
    // the upload is saved.
    if (recorded != manifest().cend() && *recorded == fingerprint) co_return;
    co_await ensureParentFolders(inputs.documentPath, client);
    if (!self) co_return;
    const QByteArray text = inputs.editedFileText.toUtf8();
    const QString target = joinRemotePath(*base, inputs.documentPath);
    co_await client->upload(text, target);
    if (!self) co_return;
    // Throwing, rather than just returning, also keeps the caller from publishing a page whose
    // folder is gone.
    if (stagingFolderPath() != base) throw TransferError::notConnected();
    setManifestEntry(inputs.documentPath, fingerprint);
}

void TRVPHPPreviewStaging::publishPreview(const TRVPHPStagingInputs &inputs) {
    // A run for "a.php" that ends after the user moved to "b.php" must not replace the newer page.
    if (desiredDocumentPath() != inputs.documentPath) return;
    if (!folderName()) return;
    // The raised counter becomes part of the address, so the preview sees a new URL and loads the
    // page again although its path is the same.
    setSyncCounter(syncCounter() + 1);
    setPreviewURL(makePreviewURL(inputs.baseURL, *folderName(), inputs.documentPath, syncCounter()));
    setServingDocumentPath(inputs.documentPath);
    const QString host = inputs.baseURL.host();
    setStatusMessage(QStringLiteral("PHP preview served from ") + (host.isEmpty() ? QStringLiteral("server") : host));
}

// ---- Values ----

QList<TRVPHPPreviewStaging::ProjectFile> TRVPHPPreviewStaging::collectProjectFiles(const QUrl &projectRoot) {
    QList<ProjectFile> files;
    const QByteArray root = QFile::encodeName(standardizedPath(projectRoot));
    // The project folder itself may be a link, since O_NOFOLLOW is used only below it. If it can't
    // be opened the list is empty, and the run goes on with just the page.
    const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return files;
    walkProjectFolder(fd, root, QByteArray(), files, 0);
    return files;
}

// A base path "/shop", folder "F", document "a b/100%.php" and counter 3 give
// "/shop/F/a%20b/100%25.php?trvpreview=3".
std::optional<QUrl> TRVPHPPreviewStaging::makePreviewURL(const QUrl &base, const QString &folderName,
                                                         const QString &documentPath, qint64 counter) {
    if (!base.isValid()) return std::nullopt;
    // Taken in encoded form and set again in strict mode, so escapes already in the base are
    // neither decoded nor encoded twice.
    QString path = base.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    QStringList segments;
    // Encoded segment by segment, which keeps the slashes between them as separators.
    for (const QString &segment : documentPath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        segments << QString::fromLatin1(QUrl::toPercentEncoding(segment, QByteArrayLiteral("!$&'()*+,;=:@")));
    QUrl url = base;
    url.setPath(path + folderName + QLatin1Char('/') + segments.join(QLatin1Char('/')), QUrl::StrictMode);
    // Replaces any query the base address had.
    url.setQuery(QStringLiteral("trvpreview=") + QString::number(counter));
    if (!url.isValid()) return std::nullopt;
    return url;
}

std::optional<QString> TRVPHPPreviewStaging::relativePath(const QUrl &file, const QUrl &folder) {
    QString root = standardizedPath(folder);
    // The closing slash keeps a sibling out: "/srv/shop2/a.php" begins with "/srv/shop" but not
    // with "/srv/shop/". The folder itself gives none for the same reason.
    if (!root.endsWith(QLatin1Char('/'))) root += QLatin1Char('/');
    const QString path = standardizedPath(file);
    if (!path.startsWith(root)) return std::nullopt;
    const QString rest = path.mid(root.size());
    if (rest.isEmpty()) return std::nullopt;
    return rest;
}

// A 64-bit FNV-1a over the UTF-8 bytes: each byte is mixed in first and then multiplied, and the
// product wraps modulo 2^64 as unsigned arithmetic does. It serves only to notice a changed text.
QString TRVPHPPreviewStaging::fnv1aHex(const QString &text) {
    quint64 hash = 14695981039346656037ULL;
    for (const char byte : text.toUtf8()) {
        // char may be signed, and a byte above 127 would then be widened with its sign and flip
        // the upper bits as well.
        hash ^= quint8(byte);
        hash *= 1099511628211ULL;
    }
    return QString::number(hash, 16);
}

QString TRVPHPPreviewStaging::diskFingerprint(qint64 size, qint64 modifiedSeconds) {
    // A file of 2048 bytes changed at second 90 gives "2048:90". A change that keeps both the size
    // and the second is not noticed.
    return QString::number(size) + QLatin1Char(':') + QString::number(modifiedSeconds);
}

QString TRVPHPPreviewStaging::makeFolderName() {
    QString digits = QUuid::createUuid().toString(QUuid::WithoutBraces) + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Without the dashes the two UUIDs give 64 hex digits, of which 24 follow the prefix.
    // removeOrphans recognises staging folders by that prefix.
    digits.remove(QLatin1Char('-'));
    return QLatin1String(folderPrefix) + digits.toLower().left(24);
}

QByteArray TRVPHPPreviewStaging::accessFileBytes() {
    // Switches off folder listings and asks search engines to stay away. The header line is
    // wrapped in a module test because a web server without that module would reject the whole
    // file.
    return QStringLiteral("# Corvallo \u2014 temporary PHP preview staging. Safe to delete.\n"
                          "Options -Indexes\n"
                          "<IfModule mod_headers.c>\n"
                          "Header set X-Robots-Tag \"noindex, nofollow\"\n"
                          "</IfModule>")
        .toUtf8();
}

// ---- Removal ----

void TRVPHPPreviewStaging::resetFolderState() {
    setFolderName(std::nullopt);
    setDocRoot(std::nullopt);
    setBaseURL(std::nullopt);
    setPreviewURL(std::nullopt);
    setServingDocumentPath(std::nullopt);
    setDesiredDocumentPath(std::nullopt);
    // The manifest and the made folders have to go with the folder. If they stayed, the next one
    // would be taken as already filled and its files would be skipped.
    setManifest({});
    setEnsuredDirs({});
}

QCoro::Task<> TRVPHPPreviewStaging::teardown(FileTransferClientPtr client) {
    // Read before the reset, which clears both parts it is built from.
    const auto path = stagingFolderPath();
    // Counted even when no folder is recorded, so that a run still creating one notices and
    // removes it.
    ++m_teardowns;
    resetFolderState();
    if (!path) co_return;
    // Released before the deletion starts, so whatever the deletion leaves behind can be taken by
    // a later orphan removal.
    heldFolders().remove(normalizeRemotePath(*path));
    if (!client) co_return;
    // Nothing of this object is touched from here on: the window may close meanwhile.
    co_await removeRemoteTree(*path, client);
    TransferLog::log(QStringLiteral("PHP preview staging removed: ") + *path);
}

QCoro::Task<> TRVPHPPreviewStaging::removeRemoteTree(QString path, FileTransferClientPtr client) {
    if (!client) co_return;
    co_await removeTree(std::move(path), std::move(client), 0);
}

QCoro::Task<> TRVPHPPreviewStaging::removeOrphans(QString folder, FileTransferClientPtr client) {
    if (!client) co_return;
    RemoteFileList entries;
    try {
        // A folder that can't be listed ends the clean-up quietly; there is nothing to tell the
        // orphans by.
        entries = co_await client->list(folder);
    } catch (...) {
        co_return;
    }
    for (const RemoteFile &entry : std::as_const(entries)) {
        // Only a real folder with the staging prefix qualifies. A link with such a name is left
        // alone, as its target could be anything.
        if (!entry.isDirectory || entry.isLink || !entry.name.startsWith(QLatin1String(folderPrefix)) ||
            entry.name.contains(QLatin1Char('/')))
            continue;
        const QString path = joinRemotePath(folder, entry.name);
        // Another window of this process may be serving from this folder or still creating it.
        if (isHeldFolder(path)) continue;
        co_await removeRemoteTree(path, client);
        TransferLog::log(QStringLiteral("Removed orphan PHP preview staging: ") + path);
    }
}
