/*
 * Loads local and server files into a window's tabs and keeps the tab list, the selection and the
 * recorded session in step. openFile picks a loader by extension; reading, decoding and picture
 * encoding run on workers, and a loader that resumes checks that the Tabs object still exists
 * before touching it. m_documents holds the tabs themselves, while m_openFiles is a copy of their
 * records in the same order, rebuilt by announceList. A change of m_documents is therefore
 * followed by announceList and only then by a new selection, so that listeners can find the
 * selected tab in the list. The session is recorded last, because it reads both.
 */
#include "workspace/tabs.h"

#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "platform/capture_failure.h"
#include "platform/picture_limits.h"
#include "platform/regular_file.h"
#include "transfer/transfer_registry.h"
#include "workspace/local_preview_context.h"
#include "workspace/session_store.h"
#include "workspace/window_project.h"
#include "workspace/window_services.h"
#include "workspace/window_status.h"
#include "workspace/work_folders.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <variant>

namespace {

// The checks here ask for more than this limit, so a picture of exactly 16,777,216 bytes passes
// them.
constexpr qint64 kImageLimit = 16 * 1024 * 1024;
// oversizeStatus writes this limit out as 4 MB, so the two have to change together.
constexpr qint64 kTextLimit = 4 * 1024 * 1024;
constexpr qint64 kSniffBytes = 8192;

// Extensions opened as pictures; "svg" is listed but opens as text.
const QStringList &pictureExtensions() {
    static const QStringList list{"png", "jpg", "jpeg", "gif", "webp", "bmp", "tiff", "tif", "heic", "ico", "svg"};
    return list;
}

// The part of the path after the last dot of its last component, lower-cased.
QString lowerPathExtension(const QString &path) {
    // The last slash is needed to ignore dots in folder names: in "/a.b/c" the dot is at 2 and the
    // slash at 4, so the result is empty. A leading dot counts, so ".png" gives "png".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < slash) return {};
    return path.mid(dot + 1).toLower();
}

bool opensAsPicture(const RemoteFile &file) {
    // The name stands in only for an entry without a path.
    const QString ext = lowerPathExtension(file.path.isEmpty() ? file.name : file.path);
    return ext != QLatin1String("svg") && pictureExtensions().contains(ext);
}

// What reading a local file for a tab found.
struct LocalRead {
    bool looksBinary = false;
    // Set by the listing's size, with nothing read and `size` left at 0, or by the file's own
    // size, with `size` filled in.
    bool tooLarge = false;
    qint64 size = 0;
    QByteArray bytes;
    // Filled only when the read succeeded and neither flag above is set.
    TRVPreparedText prepared;
    std::optional<QString> error;
};

QString readFailure(const QString &path, const QString &reason) {
    return QStringLiteral("The file %1 couldn't be read: %2.").arg(path, reason);
}

// Why a read of a regular file failed, as a sentence.
QString readFailure(const QString &path, const RegularFileRead &read) {
    // For something that isn't a regular file, read.error already serves as the whole sentence;
    // otherwise it is just the reason and gets wrapped with the path.
    return read.notRegular ? read.error : readFailure(path, read.error);
}

// The text loader's disk work, off the main thread: the binary sniff, the size
// limit on the listing's size and on the file's own, then the read, and the
// text made ready for its tab.
LocalRead readTextCandidate(const QUrl &url, qint64 listingSize, TRVCodeLanguage language, QThread *thread) {
    LocalRead result;
    // Sniffing comes before the size check, so a 10 MB binary is reported as binary and not as too
    // large.
    if (fileLooksBinary(url)) {
        result.looksBinary = true;
        return result;
    }
    // A listing that already gives too large a size saves the read. The listing can also be out of
    // date, which is why the read below has the limit too.
    if (listingSize > kTextLimit) {
        result.tooLarge = true;
        return result;
    }
    const RegularFileRead read = readRegularFile(url.toLocalFile(), kTextLimit);
    result.size = read.size;
    if (read.outcome == RegularFileRead::Outcome::tooLarge)
        result.tooLarge = true;
    else if (read.outcome == RegularFileRead::Outcome::failed)
        result.error = readFailure(url.toLocalFile(), read);
    else {
        result.bytes = read.bytes;
        // Decoding here, still on the worker, leaves the main thread only the making of the tab.
        result.prepared = prepareTextForTab(result.bytes, language, thread);
    }
    return result;
}

QString mimeTypeForName(const QString &name) {
    const QString ext = lowerPathExtension(name);
    if (ext.isEmpty()) return QStringLiteral("application/octet-stream");
    static const QMimeDatabase database;
    // The made-up name "x." plus the extension is matched by extension alone, so no file is
    // opened, and a server file's name works as well as a local one's.
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return QStringLiteral("application/octet-stream");
    return type.name();
}

// Each call makes a new identifier, so two calls for one file describe two different tabs. Besides
// standing for files that can't be shown, the result is the base that text and image tabs are
// filled in from, and loadTextTab builds one just to ask for its language.
OpenFile placeholderTab(const RemoteFile &file, const FileSource &source, TRVFileKind kind, qint64 byteSize) {
    OpenFile tab;
    tab.id = QUuid::createUuid();
    tab.name = file.name;
    tab.source = source;
    tab.kind = kind;
    tab.byteSize = byteSize;
    return tab;
}

// The image tab for the bytes, or its placeholder when they exceed the limit;
// the refusal instead when the picture has more pixels than a tab shows.
std::variant<OpenFile, QString> imageTabFromBytes(const RemoteFile &file, const FileSource &source, const QByteArray &bytes) {
    const qint64 count = bytes.size();
    // Size is checked before the pixel count and the encoding, so an oversize picture gets a
    // placeholder without either being done.
    if (count > kImageLimit) return placeholderTab(file, source, TRVFileKind::oversize, count);
    if (auto refusal = picturePixelRefusal(file.name, bytes)) return *refusal;
    // The larger size wins, since the listing may lag behind the file: listed as 100 bytes but
    // read as 250, the tab says 250.
    OpenFile tab = placeholderTab(file, source, TRVFileKind::image, std::max(file.size, count));
    tab.imageDataURI = QStringLiteral("data:") + mimeTypeForName(file.name) + QStringLiteral(";base64,") +
                       QString::fromLatin1(bytes.toBase64());
    return tab;
}

QString binaryStatus(const QString &name) {
    return QStringLiteral("%1 is a binary file and can't be opened in the editor").arg(name);
}

QString oversizeStatus(const QString &name) {
    return QStringLiteral("%1 is larger than %2 MB and can't be opened in the editor").arg(name).arg(4);
}

// The source of a listing entry. (Built outside the coroutines: GCC 12
// mis-destroys temporaries of a conditional expression inside a coroutine.)
FileSource sourceOf(const RemoteFile &file, bool isLocal) {
    if (isLocal) return FileSource::local(QUrl::fromLocalFile(file.path));
    return FileSource::remote(file.path);
}

} // namespace

namespace {

// The retry of a server text download: loads the file again (with a record of
// its own) when the window still exists; its error is shown by that record.
// A coroutine of its own with its values copied, so it doesn't depend on the
// lifetime of the action that started it.
QCoro::Task<> retryTextLoad(QPointer<Tabs> weak, RemoteFile file, FileSource source, bool isLocal) {
    // The record that holds the retry can outlast the window, and then there is nothing to load
    // into.
    if (!weak) co_return;
    try {
        co_await weak->loadTextTab(file, source, isLocal);
    } catch (...) {
    }
}

} // namespace

// The status, session, store and project are kept as references, so they have to outlive this
// object.
Tabs::Tabs(WindowStatus &status, TabsServer &session, TRVSessionStore &sessions, const WindowProject &project,
           QObject *parent, std::function<WindowServices &()> window)
    : QObject(parent), m_status(status), m_session(session), m_sessions(sessions), m_project(project),
      m_window(std::move(window)) {}

Tabs::~Tabs() {
    // The documents close before the tabs' own fields go.
    const QList<OpenDocument *> documents = std::exchange(m_documents, {});
    // Both lists are empty before the first document is deleted, so anything that asks for a tab
    // during the deletions finds none instead of a half-destroyed one.
    m_openFiles.clear();
    for (OpenDocument *document : documents) {
        // Disconnecting first keeps a signal sent during deletion from running the handlers of
        // makeDocument on a Tabs that is going away.
        document->disconnect(this);
        delete document;
    }
}

WindowServices &Tabs::windowServices() { return m_window ? m_window() : WindowServices::fallback(); }

std::optional<QUrl> Tabs::documentProjectFolder() { return m_project.localFolder(); }

// ---- Opening ----

bool Tabs::isOpeningLocalFilesIn(const QUrl &folder) const {
    return std::any_of(m_localFilesBeingOpened.cbegin(), m_localFilesBeingOpened.cend(),
                       [&](const QUrl &url) { return urlIsInside(folder, url); });
}

// Server files don't depend on the project folder. A local file passes when the folder is the same
// as at the start, including no folder both times, or when the new folder holds it. If the project
// was closed meanwhile, the file is refused.
bool Tabs::stillOpens(const FileSource &source, const std::optional<QUrl> &projectAtStart) const {
    if (!source.isLocal()) return true;
    const std::optional<QUrl> folder = m_project.localFolder();
    return folder == projectAtStart || (folder && urlIsInside(*folder, source.url()));
}

QCoro::Task<> Tabs::openFile(RemoteFile file, bool isLocal, bool newTab) {
    // Anything after a co_await may run once the window has closed, so `self` is tested there
    // before a member is used.
    QPointer<Tabs> self(this);
    const FileSource source = sourceOf(file, isLocal);
    const std::optional<QUrl> projectFolder = m_project.localFolder();
    // Without a project folder this check is skipped and a local file from anywhere may open.
    if (source.isLocal() && projectFolder && !urlIsInside(*projectFolder, source.url())) {
        m_status.setStatusMessage(
            QStringLiteral("%1 isn't inside this project. Open its folder as a project to edit it.").arg(file.name));
        co_return;
    }
    for (const OpenFile &tab : std::as_const(m_openFiles)) {
        if (tab.source == source) {
            const QUuid id = tab.id;
            selectTab(id);
            co_return;
        }
    }
    // Local files are read off the main thread: an open of the same file that
    // is still reading makes the tab this open would have found.
    if (source.isLocal() && m_localFilesBeingOpened.contains(source.url())) co_return;
    // The tab to replace is chosen before the load, because loading selects the new tab and the
    // old selection would be lost.
    std::optional<QUuid> replaceID;
    if (!newTab && m_selectedFileID.get()) replaceID = replaceableTabID(m_selectedFileID.get());
    // The loaders don't hand back the identifier of the tab they add, so replaceTab recognises it
    // as the one missing from this set.
    QSet<QUuid> earlier;
    for (const OpenFile &tab : std::as_const(m_openFiles)) earlier.insert(tab.id);

    // Added before the first suspension, so a second open of the same file started during the read
    // sees it and stops.
    if (source.isLocal()) m_localFilesBeingOpened.append(source.url());
    m_status.setIsBusy(true);
    // The exception is held here instead of ending the coroutine, so the clean-up after the load
    // runs for failures too.
    std::exception_ptr failure;
    if (opensAsPicture(file)) {
        OpenFile tab;
        co_await captureFailure(loadImageTab(file, source), tab, failure);
        // loadImageTab only returns its tab, so the project check and the adding happen here;
        // loadTextTab does both itself.
        if (self && !failure && stillOpens(source, projectFolder)) appendAndSelectTab(TRVNewTab(std::move(tab)));
    } else {
        co_await captureFailure(loadTextTab(file, source, isLocal), failure);
    }
    if (!self) co_return;
    // Taken out on failure as well; an entry left behind would make later opens of this file
    // return silently.
    if (source.isLocal()) m_localFilesBeingOpened.removeOne(source.url());
    if (failure) m_status.setErrorMessage(m_session.reportTransferError(QStringLiteral("Couldn't open the file"), failure, true));
    m_status.setIsBusy(false);
    // After a failed load there is no new tab, and replaceTab then leaves the old one where it is,
    // unless another open added a tab in the meantime.
    if (replaceID) replaceTab(*replaceID, earlier);
}

std::optional<QUuid> Tabs::replaceableTabID(const std::optional<QUuid> &id) const {
    if (!id) return std::nullopt;
    const auto index = tabIndex(*id);
    // An identifier whose tab has already closed gives none, just like a modified tab.
    if (!index || m_openFiles.at(*index).isModified()) return std::nullopt;
    return id;
}

// ---- Loading ----

QCoro::Task<OpenFile> Tabs::loadImageTab(RemoteFile file, FileSource source) {
    // The listing's size alone decides here, before any disk read or download; a smaller listed
    // size is checked again against the real bytes below.
    if (file.size > kImageLimit) co_return placeholderTab(file, source, TRVFileKind::oversize, file.size);
    if (source.isLocal()) {
        const QString path = source.url().toLocalFile();
        // Reading and encoding several megabytes stay off the main thread.
        // (Futures are awaited as named values: GCC 12 destroys a lambda
        // temporary twice inside a co_await expression.)
        auto pending = QtConcurrent::run([path, file, source]() -> std::variant<OpenFile, QString> {
            const RegularFileRead read = readRegularFile(path, kImageLimit);
            if (read.outcome == RegularFileRead::Outcome::tooLarge)
                return placeholderTab(file, source, TRVFileKind::oversize, read.size);
            if (read.outcome == RegularFileRead::Outcome::failed) return readFailure(path, read);
            return imageTabFromBytes(file, source, read.bytes);
        });
        auto result = co_await pending;
        // A string in the result is the sentence for the user, from a failed read or a picture
        // with too many pixels; thrown here, it reaches the error text through openFile.
        if (auto *error = std::get_if<QString>(&result)) throw TRVFileOpError::failed(*error);
        co_return std::get<OpenFile>(std::move(result));
    }
    if (!m_session.client()) throw TransferError::notConnected();
    // A copy of the client pointer is kept in the coroutine for the length of the download.
    FileTransferClientPtr client = m_session.client();
    // Never more than the picture limit and a byte: the listing's size may be wrong.
    const QByteArray bytes = co_await downloadAtMost(client, source.path(), kImageLimit);
    if (bytes.size() > kImageLimit) co_return placeholderTab(file, source, TRVFileKind::oversize, bytes.size());
    auto pending = QtConcurrent::run([file, source, bytes] { return imageTabFromBytes(file, source, bytes); });
    auto result = co_await pending;
    if (auto *refusal = std::get_if<QString>(&result)) throw TRVFileOpError::failed(*refusal);
    co_return std::get<OpenFile>(std::move(result));
}

QCoro::Task<> Tabs::loadTextTab(RemoteFile file, FileSource source, bool isLocal) {
    QPointer<Tabs> self(this);
    if (source.isLocal()) {
        const QUrl url = source.url();
        const qint64 size = file.size;
        const std::optional<QUrl> projectAtStart = m_project.localFolder();
        // The language is worked out before the worker starts, from a record that is thrown away
        // afterwards.
        const TRVCodeLanguage language = placeholderTab(file, source, TRVFileKind::text, 0).language();
        // thread() is asked here, when the lambda is made, so the worker gets a plain value and
        // never touches this object.
        QFuture<LocalRead> pending = QtConcurrent::run(
            [url, size, language, thread = thread()] { return readTextCandidate(url, size, language, thread); });
        const LocalRead read = co_await pending;
        if (!self) co_return;
        // Another project opened meanwhile: a file it doesn't hold stays out of it.
        if (!stillOpens(source, projectAtStart)) co_return;
        if (read.looksBinary) {
            appendAndSelectTab(TRVNewTab(placeholderTab(file, source, TRVFileKind::binary, file.size)));
            // Set after appendAndSelectTab, whose own "Selected" message would otherwise replace
            // this one.
            m_status.setStatusMessage(binaryStatus(file.name));
            co_return;
        }
        if (read.tooLarge) {
            // read.size is 0 when the listing's size caused the refusal, so the larger of the two
            // is the one that is known.
            appendAndSelectTab(TRVNewTab(placeholderTab(file, source, TRVFileKind::oversize, std::max(file.size, read.size))));
            m_status.setStatusMessage(oversizeStatus(file.name));
            co_return;
        }
        if (read.error) throw TRVFileOpError::failed(*read.error);
        installTextTab(file, source, read.bytes, read.prepared);
        co_return;
    }

    // Both checks come before the record is made, so a missing client or an oversize file leaves
    // no transfer behind.
    if (!m_session.client()) throw TransferError::notConnected();
    if (file.size > kTextLimit) {
        appendAndSelectTab(TRVNewTab(placeholderTab(file, source, TRVFileKind::oversize, file.size)));
        m_status.setStatusMessage(oversizeStatus(file.name));
        co_return;
    }
    TRVTransfer record = TRVTransfer::started(file.name, source.path(), TRVTransfer::Direction::download);
    // The retry holds a weak pointer and copies, because it may be called long after this
    // coroutine has ended.
    record.retry = [weak = QPointer<Tabs>(this), file, source, isLocal]() {
        return retryTextLoad(weak, file, source, isLocal);
    };
    // Copied before the record is moved away; it is the key for marking the transfer's end.
    const QUuid recordID = record.id;
    TRVTransferRegistry &registry = TRVTransferRegistry::shared();
    m_session.beginTransfer(std::move(record));

    QByteArray bytes;
    std::exception_ptr failure;
    co_await captureFailure(downloadForTab(source.path()), bytes, failure);
    // The transfer is marked failed or done before `self` is tested, so its record also ends when
    // the window closed during the download. The registry is shared and doesn't belong to this
    // window.
    if (failure) {
        registry.markFailed(recordID, localizedDescription(failure));
        std::rethrow_exception(failure);
    }
    // Done refers to the download alone: bytes that turn out to be binary still count as a
    // finished transfer.
    registry.markDone(recordID);
    if (!self) co_return;
    const TRVCodeLanguage language = placeholderTab(file, source, TRVFileKind::text, 0).language();
    QFuture<TRVPreparedText> preparing =
        QtConcurrent::run([bytes, language, thread = thread()] { return prepareTextForTab(bytes, language, thread); });
    const TRVPreparedText prepared = co_await preparing;
    if (!self) co_return;
    installTextTab(file, source, bytes, prepared);
}

void Tabs::installTextTab(const RemoteFile &file, const FileSource &source, const QByteArray &bytes) {
    // The empty second member means no engine was made ahead, and the decoding runs on the calling
    // thread.
    installTextTab(file, source, bytes, TRVPreparedText{decodeTextFile(bytes), {}});
}

void Tabs::installTextTab(const RemoteFile &file, const FileSource &source, const QByteArray &bytes,
                          const TRVPreparedText &prepared) {
    // The outcome of decoding has the last word: bytes that passed the earlier checks can still
    // end as a binary or oversize placeholder.
    DecodedText decoded = prepared.decoded;
    if (decoded.outcome == DecodedText::Outcome::binary) {
        appendAndSelectTab(TRVNewTab(placeholderTab(file, source, TRVFileKind::binary, bytes.size())));
        m_status.setStatusMessage(binaryStatus(file.name));
        return;
    }
    if (decoded.outcome == DecodedText::Outcome::tooLarge) {
        appendAndSelectTab(TRVNewTab(placeholderTab(file, source, TRVFileKind::oversize, bytes.size())));
        m_status.setStatusMessage(oversizeStatus(file.name));
        return;
    }
    // The decoded text goes in both as the text and as the saved text, so the tab starts
    // unmodified.
    TRVNewTab tab(placeholderTab(file, source, TRVFileKind::text, 0), decoded.text, decoded.text);
    tab.encoding = decoded.encoding;
    if (source.isLocal()) tab.diskStamp = fileStamp(source.url());
    if (source.isRemote()) {
        // A failed local copy is only logged; the tab still opens, with no mirrorURL set.
        try {
            tab.mirrorURL = writeRemoteEditCopy(tab.id, tab.name, bytes);
        } catch (const std::exception &error) {
            TransferLog::shared().append(
                QStringLiteral("✗ Local copy of %1: %2").arg(tab.name, QString::fromUtf8(error.what())));
        }
    }
    // Copied first, because the tab is moved into addTab and can't be read afterwards.
    const QUuid id = tab.id;
    const QString name = tab.name;
    // The engine is moved out through a const reference, so one prepared text can supply its
    // engine to a single tab.
    addTab(std::move(tab), prepared.engine ? std::move(*prepared.engine) : nullptr);
    setSelectedFileID(id);
    m_status.setStatusMessage(decoded.encoding == TRVTextEncoding::latin1 ? openedAsLatin1Message(name)
                                                                           : QStringLiteral("Opened %1").arg(name));
    recordSession();
}

QCoro::Task<QByteArray> Tabs::downloadForTab(QString path) {
    if (!m_session.client()) throw TransferError::notConnected();
    // Never more than the text limit and a byte: the listing's size may be wrong.
    co_return co_await downloadAtMost(m_session.client(), path, kTextLimit);
}

// ---- Adding, replacing, closing, selecting ----

void Tabs::appendAndSelectTab(TRVNewTab tab) {
    const QUuid id = tab.id;
    const QString name = tab.name;
    addTab(std::move(tab));
    setSelectedFileID(id);
    m_status.setStatusMessage(QStringLiteral("Selected %1").arg(name));
}

void Tabs::replaceTab(const QUuid &previousID, const QSet<QUuid> &earlierIDs) {
    OpenDocument *newTab = nullptr;
    // Takes the first document unknown before the load; tabs are appended, so that is the earliest
    // one added since.
    for (OpenDocument *document : std::as_const(m_documents)) {
        if (!earlierIDs.contains(document->id())) {
            newTab = document;
            break;
        }
    }
    if (!newTab || newTab->id() == previousID) return;
    const QUuid id = newTab->id();
    m_documents.removeOne(newTab);
    OpenDocument *previous = document(previousID);
    if (previous) {
        // Inserting behind the old tab and then dropping it gives the new one its place: with A,
        // B, C, N and B replaced, the order becomes A, B, N, C and then A, N, C.
        m_documents.insert(m_documents.indexOf(previous) + 1, newTab);
        dropDocuments({previousID});
    } else {
        // The old tab was closed during the load, so the new one stays at the end.
        m_documents.append(newTab);
    }
    announceList();
    setSelectedFileID(id);
    recordSession();
}

void Tabs::closeFile(const QUuid &id) {
    const auto index = tabIndex(id);
    if (!index) return;
    // An index found in m_openFiles is used on m_documents, which works because the two have the
    // same order.
    const qsizetype i = *index;
    // The right neighbour is preferred: closing the first of three tabs selects the second,
    // closing the third also selects the second, and closing the last one left clears the
    // selection. It is noted before the drop, while the positions still hold.
    std::optional<QUuid> neighbour;
    if (i + 1 < m_documents.size())
        neighbour = m_documents.at(i + 1)->id();
    else if (i > 0)
        neighbour = m_documents.at(i - 1)->id();
    const bool wasSelected = m_selectedFileID.get() == id;
    dropDocuments({id});
    announceList();
    if (wasSelected) setSelectedFileID(neighbour);
    recordSession();
}

void Tabs::closeTabs(const QList<QUuid> &ids) {
    QList<QUuid> closing;
    // Unknown identifiers are left out, so a call that closes nothing announces nothing. A
    // repeated one is harmless, since dropDocuments skips what it no longer finds.
    for (const QUuid &id : ids)
        if (tabIndex(id)) closing.append(id);
    if (closing.isEmpty()) return;
    dropDocuments(closing);
    announceList();
    if (m_selectedFileID.get() && closing.contains(*m_selectedFileID.get()))
        setSelectedFileID(m_documents.isEmpty() ? std::nullopt : std::optional<QUuid>(m_documents.first()->id()));
}

void Tabs::selectTab(const QUuid &id) {
    // Sent even when the tab is selected already, so that the trees still drop their own
    // selection.
    emit tabChosen();
    if (m_selectedFileID.get() == id) return;
    setSelectedFileID(id);
    recordSession();
}

bool Tabs::hasUnsavedTabs() const {
    const OpenFileList &files = m_openFiles;
    return std::any_of(files.begin(), files.end(), [](const OpenFile &tab) { return tab.isModified(); });
}

void Tabs::recordSession() {
    // While a session is being restored the list is incomplete, and recording it would overwrite
    // the stored session with a part of itself.
    if (m_isRestoringSession.get()) return;
    const std::optional<QUuid> projectID = m_project.activeProjectID();
    const std::optional<QUrl> projectFolder = m_project.localFolder();
    if (!projectID || !projectFolder) return;
    QString root = standardizedPath(*projectFolder);
    // The closing slash keeps sibling folders apart: "/work/app/" doesn't match
    // "/work/app2/x.txt", while "/work/app" would.
    if (!root.endsWith(QLatin1Char('/'))) root += QLatin1Char('/');
    QStringList openPaths;
    for (const OpenFile &tab : std::as_const(m_openFiles)) {
        if (tab.kind != TRVFileKind::text || !tab.source.isLocal()) continue;
        const QString path = standardizedPath(tab.source.url());
        if (path.startsWith(root)) openPaths.append(path);
    }
    std::optional<QString> selectedPath;
    if (const auto index = selectedFileIndex()) {
        const OpenFile &tab = m_openFiles.at(*index);
        if (tab.source.isLocal()) {
            const QString path = standardizedPath(tab.source.url());
            // A selected picture, placeholder or file outside the project isn't among the paths,
            // so the session is then recorded without a selection.
            if (openPaths.contains(path)) selectedPath = path;
        }
    }
    // An empty list is passed on as well; the store then removes the project's session.
    m_sessions.record(openPaths, selectedPath, *projectID);
}

// ---- Documents ----

OpenDocument *Tabs::document(const QUuid &id) const {
    for (OpenDocument *document : m_documents)
        if (document->id() == id) return document;
    return nullptr;
}

OpenDocument *Tabs::selectedDocument() const {
    return m_selectedFileID.get() ? document(*m_selectedFileID.get()) : nullptr;
}

OpenDocument *Tabs::makeDocument(TRVNewTab tab, std::unique_ptr<CodeDocument> engine) {
    auto *document = new OpenDocument(std::move(tab), this, this, std::move(engine));
    const QUuid id = document->id();
    connect(document, &OpenDocument::textChanged, this, [this, id] {
        // A keystroke reaches the views that show this tab's text, never the whole list's listeners.
        emit tabTextEdited(id);
        if (m_selectedFileID.get() == id) emit selectedTextEdited();
    });
    // The entry is refreshed before the signal, so listeners that read openFiles see the new
    // record.
    connect(document, &OpenDocument::recordChanged, this, [this, document] {
        refreshEntry(document);
        emit openFilesChanged();
    });
    connect(document, &OpenDocument::modifiedChanged, this, [this, document, id] {
        // hasUnsavedTabs and replaceableTabID read the modified state from the records, so the
        // entry has to follow the document here.
        refreshEntry(document);
        emit tabModifiedChanged(id);
    });
    connect(document, &OpenDocument::keepOrReloadQuestionChanged, this, &Tabs::keepOrReloadQuestionsChanged);
    return document;
}

OpenDocument *Tabs::addTab(TRVNewTab tab) { return addTab(std::move(tab), nullptr); }

OpenDocument *Tabs::addTab(TRVNewTab tab, std::unique_ptr<CodeDocument> engine) {
    // A refused tab gives a null result, and the engine passed along with it is destroyed.
    if (document(tab.id)) return nullptr;
    OpenDocument *made = makeDocument(std::move(tab), std::move(engine));
    m_documents.append(made);
    announceList();
    return made;
}

// m_openFiles still lists the dropped tabs when this returns, so the caller has to call
// announceList afterwards.
void Tabs::dropDocuments(const QList<QUuid> &ids) {
    for (const QUuid &id : ids) {
        OpenDocument *document = this->document(id);
        if (!document) continue;
        m_documents.removeOne(document);
        removeRemoteEditCopy(document->mirrorURL());
        // Closed first: views let go, and an open question ends (announced).
        document->close();
        // Disconnected only after close, so that the end of an open question still gets through to
        // this object's listeners.
        document->disconnect(this);
        // Deletion waits for the event loop, so code of the document that is still on the call
        // stack can finish.
        document->deleteLater();
    }
}

void Tabs::refreshEntry(OpenDocument *document) {
    // A document without an entry, such as one not yet announced, is passed over.
    if (const auto index = tabIndex(document->id())) m_openFiles[*index] = document->record();
}

void Tabs::announceList() {
    OpenFileList files;
    files.reserve(m_documents.size());
    for (const OpenDocument *document : std::as_const(m_documents)) files.append(document->record());
    // The finished list is put in place before the signal, so no listener sees it half built.
    m_openFiles = std::move(files);
    emit openFilesChanged();
}

bool Tabs::hasKeepOrReloadQuestion() const {
    return std::any_of(m_documents.begin(), m_documents.end(),
                       [](const OpenDocument *document) { return document->keepOrReloadQuestion().has_value(); });
}

std::optional<qsizetype> Tabs::tabIndex(const QUuid &id) const {
    // Searches the records and not the documents, so a tab just added is found only once
    // announceList has run.
    for (qsizetype i = 0; i < m_openFiles.size(); ++i)
        if (m_openFiles.at(i).id == id) return i;
    return std::nullopt;
}

std::optional<OpenFile> Tabs::selectedFile() const {
    const auto index = selectedFileIndex();
    if (!index) return std::nullopt;
    return m_openFiles.at(*index);
}

std::optional<qsizetype> Tabs::selectedFileIndex() const {
    if (!m_selectedFileID.get()) return std::nullopt;
    return tabIndex(*m_selectedFileID.get());
}

QHash<QString, QString> Tabs::openLocalTabTexts() const {
    QHash<QString, QString> texts;
    for (const OpenDocument *document : m_documents) {
        if (!document->source().isLocal() || !document->isText()) continue;
        const QString path = standardizedPath(document->source().url());
        // insert would overwrite an earlier entry, so the test is what makes the first tab of a
        // file win.
        if (!texts.contains(path)) texts.insert(path, document->text());
    }
    return texts;
}

void Tabs::setOpenTabText(const QString &path, const QString &text) {
    for (OpenDocument *document : std::as_const(m_documents)) {
        // The filter and the order match those of openLocalTabTexts, so a text taken from there
        // goes back to the same tab. The given path is compared as it is and must already be
        // standardized.
        if (!document->source().isLocal() || !document->isText() || standardizedPath(document->source().url()) != path)
            continue;
        document->write(text, TRVSavedText::stays);
        return;
    }
}

std::optional<TRVLocalPreviewContext> Tabs::previewContext() const {
    const auto index = selectedFileIndex();
    if (!index) return std::nullopt;
    const OpenFile &file = openFiles().at(*index);
    if (file.kind != TRVFileKind::text || !file.source.isLocal()) return std::nullopt;
    const QString filePath = standardizedPath(file.source.url());
    QUrl root;
    const std::optional<QUrl> folder = m_project.localFolder();
    // For "/work/site/docs/a.md" in the project "/work/site" the document path is "docs/a.md";
    // without a project the root is "/work/site/docs" and the path "a.md".
    if (folder && urlIsInside(*folder, file.source.url()))
        root = QUrl::fromLocalFile(standardizedPath(*folder));
    else
        root = QUrl::fromLocalFile(QFileInfo(filePath).path());
    QString prefix = standardizedPath(root);
    // The test avoids a double slash when the root is "/" itself.
    if (!prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
    // The remaining path is cut off by length, so it is only taken when the standardized text
    // really begins with the root.
    if (!filePath.startsWith(prefix)) return std::nullopt;
    const QString documentPath = filePath.mid(prefix.size());
    if (documentPath.isEmpty()) return std::nullopt;
    return TRVLocalPreviewContext{root, documentPath};
}

std::optional<OpenFile> Tabs::openTab(const QUrl &localURL) const {
    const QString wanted = standardizedPath(localURL);
    // Placeholders and pictures count as well; the kind of the tab isn't looked at.
    for (const OpenFile &tab : openFiles())
        if (tab.source.isLocal() && standardizedPath(tab.source.url()) == wanted) return tab;
    return std::nullopt;
}
