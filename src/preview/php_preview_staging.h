#pragma once

#include "platform/observed_value.h"
#include "transfer/file_transfer_client.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

// What one staging run needs, built by the window for its selected PHP tab.
struct TRVPHPStagingInputs {
    // The local project folder, standardised.
    QUrl projectRoot;
    // The page, relative to the project folder, without a leading "/".
    QString documentPath;
    // The page's text in the editor, saved or not: uploaded in place of the disk copy.
    QString editedFileText;
    // The server folder the site's public address serves.
    QString docRoot;
    // The site's public address.
    QUrl baseURL;
    bool operator==(const TRVPHPStagingInputs &) const = default;
};

// A window's PHP preview staging on the user's server: a hidden folder inside
// the site's served folder holding a copy of the project, with the page's
// editor text, that the preview loads from the site's public address.
// Made idle: no preview URL, no document served, not syncing, no status, no
// staging folder, document root or base URL, nothing uploaded yet. Main
// thread only; every field announces a change through its signal only when
// the assigned value differs.
//
// Runs are neither serialised nor cancellable; they may interleave at their
// suspension points, and only the check at publishing decides which run's
// page is shown. A teardown resets the state before its first server call, so
// a run still in flight finds no folder and fails or publishes nothing.
class TRVPHPPreviewStaging final : public QObject {
    Q_OBJECT
public:
    // One file found by the project walk.
    struct ProjectFile {
        // Relative to the project folder, "/" between the parts.
        QString rel;
        // Empty for a name that isn't valid UTF-8 (it can't be sent under its own name).
        QUrl url;
        // diskFingerprint of the file.
        QString fingerprint;
        bool operator==(const ProjectFile &) const = default;
    };

    explicit TRVPHPPreviewStaging(QObject *parent = nullptr);
    ~TRVPHPPreviewStaging() override;

    // The address the preview loads for servingDocumentPath.
    const std::optional<QUrl> &previewURL() const { return m_previewURL.get(); }
    void setPreviewURL(std::optional<QUrl> value) { m_previewURL.set(std::move(value)); }
    // The project-relative path of the page previewURL shows.
    const std::optional<QString> &servingDocumentPath() const { return m_servingDocumentPath.get(); }
    void setServingDocumentPath(std::optional<QString> value) { m_servingDocumentPath.set(std::move(value)); }
    bool isSyncing() const { return m_isSyncing.get(); }
    void setIsSyncing(bool value) { m_isSyncing.set(value); }
    // The text of the last outcome; never cleared.
    const std::optional<QString> &statusMessage() const { return m_statusMessage.get(); }
    void setStatusMessage(std::optional<QString> value) { m_statusMessage.set(std::move(value)); }
    // The staging folder's name, once one is made.
    const std::optional<QString> &folderName() const { return m_folderName.get(); }
    void setFolderName(std::optional<QString> value) { m_folderName.set(std::move(value)); }
    // The server folder the staging folder was made in.
    const std::optional<QString> &docRoot() const { return m_docRoot.get(); }
    void setDocRoot(std::optional<QString> value) { m_docRoot.set(std::move(value)); }
    // The site address given to the run that made the folder.
    const std::optional<QUrl> &baseURL() const { return m_baseURL.get(); }
    void setBaseURL(std::optional<QUrl> value) { m_baseURL.set(std::move(value)); }
    // Project-relative path → fingerprint of the copy now in the staging folder.
    const QHash<QString, QString> &manifest() const { return m_manifest.get(); }
    void setManifest(QHash<QString, QString> value) { m_manifest.set(std::move(value)); }
    // Full server paths of the folders known to exist in the staging area.
    const QSet<QString> &ensuredDirs() const { return m_ensuredDirs.get(); }
    void setEnsuredDirs(QSet<QString> value) { m_ensuredDirs.set(std::move(value)); }
    // The page the latest sync or update asked for.
    const std::optional<QString> &desiredDocumentPath() const { return m_desiredDocumentPath.get(); }
    void setDesiredDocumentPath(std::optional<QString> value) { m_desiredDocumentPath.set(std::move(value)); }
    // Publishes so far; goes into the preview address; never reset.
    qint64 syncCounter() const { return m_syncCounter.get(); }
    void setSyncCounter(qint64 value) { m_syncCounter.set(value); }

    // Names of staging folders begin with this.
    static constexpr const char *folderPrefix = "trv-preview-";
    // Larger project files are not staged.
    static constexpr qint64 maxStagedFileSize = 26'214'400;

    // The staging folder on the server, when one is held.
    std::optional<QString> stagingFolderPath() const;

    // Makes or reuses the staging folder, uploads the project's changed files
    // and the page's editor text, and publishes the page's address. Without a
    // client only desiredDocumentPath is recorded. Never fails: the outcome is
    // in the state, the status text and the log.
    QCoro::Task<> sync(TRVPHPStagingInputs inputs, FileTransferClientPtr client);
    // Uploads only the page's text when that page is the one served from a
    // held folder, then publishes; otherwise a full sync. Never fails.
    QCoro::Task<> update(TRVPHPStagingInputs inputs, FileTransferClientPtr client);

    // Steps of sync and update.
    // Makes the folder with its access file when none is held; throws the client's error.
    QCoro::Task<> ensureStagingFolder(TRVPHPStagingInputs inputs, FileTransferClientPtr client);
    // Uploads every walked file whose fingerprint differs from the manifest's,
    // logging and passing over the ones that fail. Never fails.
    QCoro::Task<> uploadProjectFiles(TRVPHPStagingInputs inputs, FileTransferClientPtr client);
    // Makes the folders above a project-relative path that aren't known to
    // exist (ignoring failures); throws notConnected without a folder.
    QCoro::Task<> ensureParentFolders(QString rel, FileTransferClientPtr client);
    // Uploads the page's editor text unless the manifest already holds it;
    // throws the client's error, or notConnected without a folder.
    QCoro::Task<> uploadDocument(TRVPHPStagingInputs inputs, FileTransferClientPtr client);
    // Publishes the page's address, unless another page is wanted now or no
    // folder is held.
    void publishPreview(const TRVPHPStagingInputs &inputs);

    // The project's stageable files, unsorted: regular files of at most
    // maxStagedFileSize bytes. Links (to anything) are never taken; hidden
    // entries (names beginning with ".") and "node_modules" folders are not
    // entered. Blocking: run it off the main thread. Empty when the folder
    // can't be read.
    static QList<ProjectFile> collectProjectFiles(const QUrl &projectRoot);
    // The address of the staged page: the base's path, the folder, the page's
    // percent-encoded segments, and the query "trvpreview=<counter>". None for
    // a base that can't be parsed.
    static std::optional<QUrl> makePreviewURL(const QUrl &base, const QString &folderName, const QString &documentPath,
                                              qint64 counter);
    // The path of a file under a folder (both standardised), or none for the
    // folder itself and anything outside it.
    static std::optional<QString> relativePath(const QUrl &file, const QUrl &folder);
    // FNV-1a 64-bit of the text's UTF-8 bytes, lowercase hex without leading zeros.
    static QString fnv1aHex(const QString &text);
    // The fingerprint of a file on disk: "<size>:<mtime seconds>".
    static QString diskFingerprint(qint64 size, qint64 modifiedSeconds);
    // "trv-preview-" and 24 lowercase hex digits from new random UUIDs.
    static QString makeFolderName();
    // The access file put first into every staging folder.
    static QByteArray accessFileBytes();

    // Returns the staging to having no folder (the status and the counter
    // stay) and, when a folder was held and a client is given, removes it
    // with everything in it. Never fails.
    QCoro::Task<> teardown(FileTransferClientPtr client);

    // Removes every folder directly in `folder` whose name begins with
    // "trv-preview-", with its contents, logging each; folders a staging of
    // this process holds are left alone. Without a client, or when the folder
    // can't be listed, does nothing. Never fails.
    static QCoro::Task<> removeOrphans(QString folder, FileTransferClientPtr client);
    // Deletes a server folder depth first: its access file, its entries (only
    // entries listed as folders are entered, so a link goes and its target
    // stays), then the folder. Ignores every failure.
    static QCoro::Task<> removeRemoteTree(QString path, FileTransferClientPtr client);

    // Whether a staging of this process holds the server folder now.
    static bool isHeldFolder(const QString &path);

signals:
    void previewURLChanged();
    void servingDocumentPathChanged();
    void isSyncingChanged();
    void statusMessageChanged();
    void folderNameChanged();
    void docRootChanged();
    void baseURLChanged();
    void manifestChanged();
    void ensuredDirsChanged();
    void desiredDocumentPathChanged();
    void syncCounterChanged();

private:
    // The state of having no folder.
    void resetFolderState();
    void failSync(const std::exception_ptr &error);
    void setManifestEntry(const QString &rel, const QString &fingerprint);
    void insertEnsuredDir(const QString &path);

    ObservedValue<std::optional<QUrl>> m_previewURL{std::nullopt, [this] { emit previewURLChanged(); }};
    ObservedValue<std::optional<QString>> m_servingDocumentPath{std::nullopt, [this] { emit servingDocumentPathChanged(); }};
    ObservedValue<bool> m_isSyncing{false, [this] { emit isSyncingChanged(); }};
    ObservedValue<std::optional<QString>> m_statusMessage{std::nullopt, [this] { emit statusMessageChanged(); }};
    ObservedValue<std::optional<QString>> m_folderName{std::nullopt, [this] { emit folderNameChanged(); }};
    ObservedValue<std::optional<QString>> m_docRoot{std::nullopt, [this] { emit docRootChanged(); }};
    ObservedValue<std::optional<QUrl>> m_baseURL{std::nullopt, [this] { emit baseURLChanged(); }};
    ObservedValue<QHash<QString, QString>> m_manifest{{}, [this] { emit manifestChanged(); }};
    ObservedValue<QSet<QString>> m_ensuredDirs{{}, [this] { emit ensuredDirsChanged(); }};
    ObservedValue<std::optional<QString>> m_desiredDocumentPath{std::nullopt, [this] { emit desiredDocumentPathChanged(); }};
    ObservedValue<qint64> m_syncCounter{0, [this] { emit syncCounterChanged(); }};
    // Teardowns so far: a folder made while one ran is not recorded.
    quint64 m_teardowns = 0;
};
