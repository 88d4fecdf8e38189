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

constexpr qint64 kImageLimit = 16 * 1024 * 1024;
constexpr qint64 kTextLimit = 4 * 1024 * 1024;
constexpr qint64 kSniffBytes = 8192;

// Extensions opened as pictures; "svg" is listed but opens as text.
const QStringList &pictureExtensions() {
    static const QStringList list{"png", "jpg", "jpeg", "gif", "webp", "bmp", "tiff", "tif", "heic", "ico", "svg"};
    return list;
}

// The part of the path after the last dot of its last component, lower-cased.
QString lowerPathExtension(const QString &path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < slash) return {};
    return path.mid(dot + 1).toLower();
}

bool opensAsPicture(const RemoteFile &file) {
    const QString ext = lowerPathExtension(file.path.isEmpty() ? file.name : file.path);
    return ext != QLatin1String("svg") && pictureExtensions().contains(ext);
}

// What reading a local file for a tab found.
struct LocalRead {
    bool looksBinary = false;
    bool tooLarge = false;
    qint64 size = 0;
    QByteArray bytes;
    std::optional<QString> error;
};

QString readFailure(const QString &path, const QString &reason) {
    return QStringLiteral("The file %1 couldn't be read: %2.").arg(path, reason);
}

// Why a read of a regular file failed, as a sentence.
QString readFailure(const QString &path, const RegularFileRead &read) {
    return read.notRegular ? read.error : readFailure(path, read.error);
}

// The text loader's disk work, off the main thread: the binary sniff, the size
// limit on the listing's size and on the file's own, then the read.
LocalRead readTextCandidate(const QUrl &url, qint64 listingSize) {
    LocalRead result;
    if (fileLooksBinary(url)) {
        result.looksBinary = true;
        return result;
    }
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
    else
        result.bytes = read.bytes;
    return result;
}

QString mimeTypeForName(const QString &name) {
    const QString ext = lowerPathExtension(name);
    if (ext.isEmpty()) return QStringLiteral("application/octet-stream");
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return QStringLiteral("application/octet-stream");
    return type.name();
}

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
    if (count > kImageLimit) return placeholderTab(file, source, TRVFileKind::oversize, count);
    if (auto refusal = picturePixelRefusal(file.name, bytes)) return *refusal;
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
    if (!weak) co_return;
    try {
        co_await weak->loadTextTab(file, source, isLocal);
    } catch (...) {
    }
}

} // namespace

Tabs::Tabs(WindowStatus &status, TabsServer &session, TRVSessionStore &sessions, const WindowProject &project,
           QObject *parent)
    : QObject(parent), m_status(status), m_session(session), m_sessions(sessions), m_project(project) {}

// ---- Opening ----

QCoro::Task<> Tabs::openFile(RemoteFile file, bool isLocal, bool newTab) {
    QPointer<Tabs> self(this);
    const FileSource source = sourceOf(file, isLocal);
    const std::optional<QUrl> projectFolder = m_project.localFolder();
    if (source.isLocal() && projectFolder && !urlIsInside(*projectFolder, source.url())) {
        m_status.setStatusMessage(
            QStringLiteral("%1 isn't inside this project. Open its folder as a project to edit it.").arg(file.name));
        co_return;
    }
    for (const OpenFile &tab : std::as_const(m_openFiles.get())) {
        if (tab.source == source) {
            const QUuid id = tab.id;
            selectTab(id);
            co_return;
        }
    }
    // Local files are read off the main thread: an open of the same file that
    // is still reading makes the tab this open would have found.
    if (source.isLocal() && m_localFilesBeingOpened.contains(source.url())) co_return;
    std::optional<QUuid> replaceID;
    if (!newTab && m_selectedFileID.get()) replaceID = replaceableTabID(m_selectedFileID.get());
    QSet<QUuid> earlier;
    for (const OpenFile &tab : std::as_const(m_openFiles.get())) earlier.insert(tab.id);

    if (source.isLocal()) m_localFilesBeingOpened.append(source.url());
    m_status.setIsBusy(true);
    std::exception_ptr failure;
    if (opensAsPicture(file)) {
        OpenFile tab;
        co_await captureFailure(loadImageTab(file, source), tab, failure);
        if (self && !failure) appendAndSelectTab(std::move(tab));
    } else {
        co_await captureFailure(loadTextTab(file, source, isLocal), failure);
    }
    if (!self) co_return;
    if (source.isLocal()) m_localFilesBeingOpened.removeOne(source.url());
    if (failure) m_status.setErrorMessage(m_session.reportTransferError(QStringLiteral("Couldn't open the file"), failure, true));
    m_status.setIsBusy(false);
    if (replaceID) replaceTab(*replaceID, earlier);
}

std::optional<QUuid> Tabs::replaceableTabID(const std::optional<QUuid> &id) const {
    if (!id) return std::nullopt;
    const auto index = tabIndex(*id);
    if (!index || m_openFiles.get().at(*index).isModified()) return std::nullopt;
    return id;
}

// ---- Loading ----

QCoro::Task<OpenFile> Tabs::loadImageTab(RemoteFile file, FileSource source) {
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
        if (auto *error = std::get_if<QString>(&result)) throw TRVFileOpError::failed(*error);
        co_return std::get<OpenFile>(std::move(result));
    }
    if (!m_session.client()) throw TransferError::notConnected();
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
        QFuture<LocalRead> pending = QtConcurrent::run([url, size] { return readTextCandidate(url, size); });
        const LocalRead read = co_await pending;
        if (!self) co_return;
        if (read.looksBinary) {
            appendAndSelectTab(placeholderTab(file, source, TRVFileKind::binary, file.size));
            m_status.setStatusMessage(binaryStatus(file.name));
            co_return;
        }
        if (read.tooLarge) {
            appendAndSelectTab(placeholderTab(file, source, TRVFileKind::oversize, std::max(file.size, read.size)));
            m_status.setStatusMessage(oversizeStatus(file.name));
            co_return;
        }
        if (read.error) throw TRVFileOpError::failed(*read.error);
        installTextTab(file, source, read.bytes);
        co_return;
    }

    if (!m_session.client()) throw TransferError::notConnected();
    if (file.size > kTextLimit) {
        appendAndSelectTab(placeholderTab(file, source, TRVFileKind::oversize, file.size));
        m_status.setStatusMessage(oversizeStatus(file.name));
        co_return;
    }
    TRVTransfer record = TRVTransfer::started(file.name, source.path(), TRVTransfer::Direction::download);
    record.retry = [weak = QPointer<Tabs>(this), file, source, isLocal]() {
        return retryTextLoad(weak, file, source, isLocal);
    };
    const QUuid recordID = record.id;
    TRVTransferRegistry &registry = TRVTransferRegistry::shared();
    m_session.beginTransfer(std::move(record));

    QByteArray bytes;
    std::exception_ptr failure;
    co_await captureFailure(downloadForTab(source.path()), bytes, failure);
    if (failure) {
        registry.markFailed(recordID, localizedDescription(failure));
        std::rethrow_exception(failure);
    }
    registry.markDone(recordID);
    if (!self) co_return;
    installTextTab(file, source, bytes);
}

void Tabs::installTextTab(const RemoteFile &file, const FileSource &source, const QByteArray &bytes) {
    DecodedText decoded = decodeTextFile(bytes);
    if (decoded.outcome == DecodedText::Outcome::binary) {
        appendAndSelectTab(placeholderTab(file, source, TRVFileKind::binary, bytes.size()));
        m_status.setStatusMessage(binaryStatus(file.name));
        return;
    }
    if (decoded.outcome == DecodedText::Outcome::tooLarge) {
        appendAndSelectTab(placeholderTab(file, source, TRVFileKind::oversize, bytes.size()));
        m_status.setStatusMessage(oversizeStatus(file.name));
        return;
    }
    OpenFile tab = placeholderTab(file, source, TRVFileKind::text, 0);
    tab.text = std::move(decoded.text);
    tab.savedText = tab.text;
    tab.encoding = decoded.encoding;
    if (source.isLocal()) tab.diskStamp = fileStamp(source.url());
    if (source.isRemote()) {
        try {
            tab.mirrorURL = writeRemoteEditCopy(tab.id, tab.name, bytes);
        } catch (const std::exception &error) {
            TransferLog::shared().append(
                QStringLiteral("✗ Local copy of %1: %2").arg(tab.name, QString::fromUtf8(error.what())));
        }
    }
    const QUuid id = tab.id;
    const QString name = tab.name;
    OpenFileList files = m_openFiles.get();
    files.append(std::move(tab));
    setOpenFiles(std::move(files));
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

void Tabs::appendAndSelectTab(OpenFile tab) {
    const QUuid id = tab.id;
    const QString name = tab.name;
    OpenFileList files = m_openFiles.get();
    files.append(std::move(tab));
    setOpenFiles(std::move(files));
    setSelectedFileID(id);
    m_status.setStatusMessage(QStringLiteral("Selected %1").arg(name));
}

void Tabs::replaceTab(const QUuid &previousID, const QSet<QUuid> &earlierIDs) {
    if (m_openFiles.get().isEmpty()) return;
    std::optional<OpenFile> newTab;
    for (const OpenFile &tab : std::as_const(m_openFiles.get())) {
        if (!earlierIDs.contains(tab.id)) {
            newTab = tab;
            break;
        }
    }
    if (!newTab || newTab->id == previousID) return;
    OpenFileList files;
    files.reserve(m_openFiles.get().size());
    for (const OpenFile &tab : std::as_const(m_openFiles.get()))
        if (tab.id != newTab->id) files.append(tab);
    qsizetype previousIndex = -1;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (files.at(i).id == previousID) {
            previousIndex = i;
            break;
        }
    }
    if (previousIndex >= 0) {
        removeRemoteEditCopy(files.at(previousIndex).mirrorURL);
        files.removeAt(previousIndex);
        files.insert(previousIndex, *newTab);
    } else {
        files.append(*newTab);
    }
    const QUuid id = newTab->id;
    newTab.reset();
    setOpenFiles(std::move(files));
    setSelectedFileID(id);
    recordSession();
}

void Tabs::closeFile(const QUuid &id) {
    const auto index = tabIndex(id);
    if (!index) return;
    const qsizetype i = *index;
    removeRemoteEditCopy(m_openFiles.get().at(i).mirrorURL);
    OpenFileList files = m_openFiles.get();
    files.removeAt(i);
    std::optional<QUuid> neighbour;
    if (i < files.size())
        neighbour = files.at(i).id;
    else if (!files.isEmpty())
        neighbour = files.last().id;
    const bool wasSelected = m_selectedFileID.get() == id;
    setOpenFiles(std::move(files));
    if (wasSelected) setSelectedFileID(neighbour);
    recordSession();
}

void Tabs::selectTab(const QUuid &id) {
    emit tabChosen();
    if (m_selectedFileID.get() == id) return;
    setSelectedFileID(id);
    recordSession();
}

bool Tabs::hasUnsavedTabs() const {
    const OpenFileList &files = m_openFiles.get();
    return std::any_of(files.begin(), files.end(), [](const OpenFile &tab) { return tab.isModified(); });
}

void Tabs::recordSession() {
    if (m_isRestoringSession.get()) return;
    const std::optional<QUuid> projectID = m_project.activeProjectID();
    const std::optional<QUrl> projectFolder = m_project.localFolder();
    if (!projectID || !projectFolder) return;
    QString root = standardizedPath(*projectFolder);
    if (!root.endsWith(QLatin1Char('/'))) root += QLatin1Char('/');
    QStringList openPaths;
    for (const OpenFile &tab : std::as_const(m_openFiles.get())) {
        if (tab.kind != TRVFileKind::text || !tab.source.isLocal()) continue;
        const QString path = standardizedPath(tab.source.url());
        if (path.startsWith(root)) openPaths.append(path);
    }
    std::optional<QString> selectedPath;
    if (const auto index = selectedFileIndex()) {
        const OpenFile &tab = m_openFiles.get().at(*index);
        if (tab.source.isLocal()) {
            const QString path = standardizedPath(tab.source.url());
            if (openPaths.contains(path)) selectedPath = path;
        }
    }
    m_sessions.record(openPaths, selectedPath, *projectID);
}

void Tabs::removeTabs(OpenFileList tabs, const QList<QUuid> &ids) {
    tabs.removeIf([&](const OpenFile &t) { return ids.contains(t.id); });
    setOpenFiles(tabs);
    if (m_selectedFileID.get() && ids.contains(*m_selectedFileID.get()))
        setSelectedFileID(tabs.isEmpty() ? std::nullopt : std::optional<QUuid>(tabs.first().id));
}

// ---- Editing ----

void Tabs::editTabText(const QUuid &id, qsizetype position, qsizetype length, const QString &replacement) {
    const OpenFile *tab = tabEntry(id);
    if (!tab || tab->kind != TRVFileKind::text) return;
    if (OpenDocument *doc = document(id)) doc->applyInPlace(position, length, replacement);
}

void Tabs::announceTextEdit(const QUuid &id) {
    // A keystroke reaches the views that show this tab's text, never the whole list's listeners.
    m_isApplyingTextEdit = true;
    emit tabTextEdited(id);
    m_isApplyingTextEdit = false;
}

void Tabs::announceListEdit() { emit openFilesChanged(); }

// ---- Documents ----

namespace {

bool sameText(const QString &a, const QString &b) {
    if (a.size() != b.size()) return false;
    if (a.constData() == b.constData()) return true;
    return a == b;
}

} // namespace

void Tabs::setOpenFiles(OpenFileList value) {
    // Text changes of open text tabs go through their documents, after the list.
    struct Write {
        QUuid id;
        QString text;
        QString savedText;
    };
    std::vector<Write> writes;
    for (OpenFile &tab : value) {
        const OpenFile *old = tabEntry(tab.id);
        if (!old || old->kind != TRVFileKind::text || tab.kind != TRVFileKind::text || sameText(old->text, tab.text))
            continue;
        writes.push_back({tab.id, std::move(tab.text), tab.savedText});
        tab.text = old->text;
        tab.savedText = old->savedText;
    }
    QSet<QUuid> kept;
    for (const OpenFile &tab : std::as_const(value)) kept.insert(tab.id);
    for (const OpenFile &tab : m_openFiles.get())
        if (!kept.contains(tab.id))
            if (OpenDocument *doc = document(tab.id)) doc->close(tab.text);
    m_openFiles.set(std::move(value));
    for (Write &write : writes) {
        OpenDocument *doc = document(write.id);
        if (!doc) continue;
        doc->write(write.text, TRVSavedText::stays);
        doc->setSavedText(write.savedText);
    }
}

OpenDocument *Tabs::document(const QUuid &id) const { return m_documents.value(id); }

void Tabs::writeTabText(const QUuid &id, const QString &text, TRVSavedText saved,
                        std::optional<TRVTextEncoding> encoding, std::optional<std::optional<TRVFileStamp>> stamp) {
    const OpenFile *tab = tabEntry(id);
    OpenDocument *doc = document(id);
    if (!tab || tab->kind != TRVFileKind::text || !doc) return;
    doc->write(text, saved);
    setFileFacts(id, encoding, stamp);
}

void Tabs::markTabSaved(const QUuid &id, const QString &text, std::optional<TRVTextEncoding> encoding,
                        std::optional<std::optional<TRVFileStamp>> stamp) {
    OpenDocument *doc = document(id);
    if (!doc) return;
    doc->markSaved(text);
    setFileFacts(id, encoding, stamp);
}

void Tabs::setFileFacts(const QUuid &id, std::optional<TRVTextEncoding> encoding,
                        std::optional<std::optional<TRVFileStamp>> stamp) {
    OpenFile *tab = tabEntry(id);
    if (!tab) return;
    bool changed = false;
    if (encoding && tab->encoding != *encoding) {
        tab->encoding = *encoding;
        changed = true;
    }
    if (stamp && tab->diskStamp != *stamp) {
        tab->diskStamp = *stamp;
        changed = true;
    }
    if (changed) announceListEdit();
}

OpenFile *Tabs::tabEntry(const QUuid &id) {
    const auto index = tabIndex(id);
    return index ? &m_openFiles.raw()[*index] : nullptr;
}

const OpenFile *Tabs::tabEntry(const QUuid &id) const {
    const auto index = tabIndex(id);
    return index ? &m_openFiles.get().at(*index) : nullptr;
}

void Tabs::addDocument(const QUuid &id) {
    auto *doc = new OpenDocument(*this, id, this);
    m_documents.insert(id, doc);
    connect(doc, &OpenDocument::modifiedChanged, this, [this, id] { emit tabModifiedChanged(id); });
}

void Tabs::syncDocuments() {
    QSet<QUuid> live;
    for (const OpenFile &tab : m_openFiles.get()) {
        live.insert(tab.id);
        if (OpenDocument *doc = m_documents.value(tab.id))
            doc->listChanged(false);
        else
            addDocument(tab.id);
    }
    for (auto it = m_documents.begin(); it != m_documents.end();) {
        if (live.contains(it.key())) {
            ++it;
            continue;
        }
        it.value()->deleteLater();
        it = m_documents.erase(it);
    }
}

std::optional<qsizetype> Tabs::tabIndex(const QUuid &id) const {
    for (qsizetype i = 0; i < m_openFiles.get().size(); ++i)
        if (m_openFiles.get().at(i).id == id) return i;
    return std::nullopt;
}

std::optional<OpenFile> Tabs::selectedFile() const {
    const auto index = selectedFileIndex();
    if (!index) return std::nullopt;
    return m_openFiles.get().at(*index);
}

std::optional<qsizetype> Tabs::selectedFileIndex() const {
    if (!m_selectedFileID.get()) return std::nullopt;
    return tabIndex(*m_selectedFileID.get());
}

QHash<QString, QString> Tabs::openLocalTabTexts() const {
    QHash<QString, QString> texts;
    for (const OpenFile &tab : openFiles()) {
        if (!tab.source.isLocal() || tab.kind != TRVFileKind::text) continue;
        const QString path = standardizedPath(tab.source.url());
        if (!texts.contains(path)) texts.insert(path, tab.text);
    }
    return texts;
}

void Tabs::setOpenTabText(const QString &path, const QString &text) {
    for (const OpenFile &tab : openFiles()) {
        if (!tab.source.isLocal() || tab.kind != TRVFileKind::text || standardizedPath(tab.source.url()) != path)
            continue;
        if (OpenDocument *doc = document(tab.id)) doc->write(text, TRVSavedText::stays);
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
    if (folder && urlIsInside(*folder, file.source.url()))
        root = QUrl::fromLocalFile(standardizedPath(*folder));
    else
        root = QUrl::fromLocalFile(QFileInfo(filePath).path());
    QString prefix = standardizedPath(root);
    if (!prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
    if (!filePath.startsWith(prefix)) return std::nullopt;
    const QString documentPath = filePath.mid(prefix.size());
    if (documentPath.isEmpty()) return std::nullopt;
    return TRVLocalPreviewContext{root, documentPath};
}

std::optional<OpenFile> Tabs::openTab(const QUrl &localURL) const {
    const QString wanted = standardizedPath(localURL);
    for (const OpenFile &tab : openFiles())
        if (tab.source.isLocal() && standardizedPath(tab.source.url()) == wanted) return tab;
    return std::nullopt;
}
