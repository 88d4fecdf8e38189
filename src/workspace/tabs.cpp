#include "workspace/tabs.h"

#include "publishing/server_session.h"
#include "publishing/transfer_registry.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "workspace/local_preview_context.h"
#include "workspace/session_store.h"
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
    QByteArray bytes;
    std::optional<QString> error;
};

QString readFailure(const QString &path, const QString &reason) {
    return QStringLiteral("The file %1 couldn't be read: %2.").arg(path, reason);
}

// Reads the whole file; an error text instead when it can't be read.
std::variant<QByteArray, QString> readWholeFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return readFailure(path, file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return readFailure(path, file.errorString());
    return bytes;
}

// The text loader's disk work, off the main thread: the binary sniff, the size
// limit on the listing's size, then the read.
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
    auto read = readWholeFile(url.toLocalFile());
    if (auto *error = std::get_if<QString>(&read))
        result.error = *error;
    else
        result.bytes = std::move(std::get<QByteArray>(read));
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

// The image tab for the bytes, or its placeholder when they exceed the limit.
OpenFile imageTabFromBytes(const RemoteFile &file, const FileSource &source, const QByteArray &bytes) {
    const qint64 count = bytes.size();
    if (count > kImageLimit) return placeholderTab(file, source, TRVFileKind::oversize, count);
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

Tabs::Tabs(WindowStatus &status, ServerSession &session, TRVSessionStore &sessions, TabsProject project, QObject *parent)
    : QObject(parent), m_status(status), m_session(session), m_sessions(sessions), m_project(std::move(project)) {}

// ---- Opening ----

QCoro::Task<> Tabs::openFile(RemoteFile file, bool isLocal, bool newTab) {
    QPointer<Tabs> self(this);
    const FileSource source = sourceOf(file, isLocal);
    const std::optional<QUrl> projectFolder = m_project.folder ? m_project.folder() : std::nullopt;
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
    try {
        if (opensAsPicture(file)) {
            OpenFile tab = co_await loadImageTab(file, source);
            if (self) appendAndSelectTab(std::move(tab));
        } else {
            co_await loadTextTab(file, source, isLocal);
        }
    } catch (...) {
        failure = std::current_exception();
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
            auto read = readWholeFile(path);
            if (auto *error = std::get_if<QString>(&read)) return *error;
            return imageTabFromBytes(file, source, std::get<QByteArray>(read));
        });
        auto result = co_await pending;
        if (auto *error = std::get_if<QString>(&result)) throw TRVFileOpError::failed(*error);
        co_return std::get<OpenFile>(std::move(result));
    }
    if (!m_session.client()) throw TransferError::notConnected();
    FileTransferClientPtr client = m_session.client();
    const QByteArray bytes = co_await client->download(source.path());
    auto pending = QtConcurrent::run([file, source, bytes] { return imageTabFromBytes(file, source, bytes); });
    co_return co_await pending;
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
            appendAndSelectTab(placeholderTab(file, source, TRVFileKind::oversize, file.size));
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
    try {
        bytes = co_await downloadForTab(source.path());
    } catch (...) {
        registry.markFailed(recordID, localizedDescription(std::current_exception()));
        throw;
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
    const std::optional<QUuid> projectID = m_project.id ? m_project.id() : std::nullopt;
    const std::optional<QUrl> projectFolder = m_project.folder ? m_project.folder() : std::nullopt;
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
    const auto index = tabIndex(id);
    if (!index) return;
    OpenFile &tab = m_openFiles.raw()[*index];
    if (tab.kind != TRVFileKind::text) return;
    position = std::clamp<qsizetype>(position, 0, tab.text.size());
    length = std::clamp<qsizetype>(length, 0, tab.text.size() - position);
    if (length == 0 && replacement.isEmpty()) return;
    tab.text.replace(position, length, replacement);
    m_isApplyingTextEdit = true;
    emit openFilesChanged();
    m_isApplyingTextEdit = false;
    emit tabTextEdited(id);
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
    const OpenFileList &list = openFiles();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const OpenFile &tab = list.at(i);
        if (!tab.source.isLocal() || tab.kind != TRVFileKind::text || standardizedPath(tab.source.url()) != path)
            continue;
        if (tab.text == text) return;
        OpenFileList changed = list;
        changed[i].text = text;
        setOpenFiles(std::move(changed));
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
    const std::optional<QUrl> folder = m_project.folder();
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
