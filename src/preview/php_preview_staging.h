#pragma once

#include "transfer/file_transfer_client.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

// A window's PHP preview staging on the user's server. Made idle: no preview
// URL, no document served, not syncing, no status, no staging folder, document
// root or base URL, nothing uploaded yet.
class TRVPHPPreviewStaging : public QObject {
    Q_OBJECT
public:
    explicit TRVPHPPreviewStaging(QObject *parent = nullptr);

    std::optional<QUrl> previewURL;
    std::optional<QString> servingDocument;
    bool isSyncing = false;
    std::optional<QString> statusMessage;
    std::optional<QString> stagingFolderName;
    std::optional<QString> documentRoot;
    std::optional<QUrl> baseURL;
    // Fingerprints of the files already uploaded, by remote path.
    QHash<QString, QByteArray> uploadedFingerprints;
    QSet<QString> createdFolders;
    std::optional<QString> desiredDocument;
    int counter = 0;

    // Names of staging folders begin with this.
    static constexpr const char *folderPrefix = "trv-preview-";

    // The staging folder on the server, when one is held.
    std::optional<QString> stagingFolderPath() const;

    // Returns the staging to having no folder (the status and the counter
    // stay) and, when a folder was held and a client is given, removes it
    // with everything in it. Never fails.
    QCoro::Task<> teardown(FileTransferClientPtr client);

    // Removes every folder directly in `folder` whose name begins with
    // "trv-preview-", with its contents, logging each. Without a client, or
    // when the folder can't be listed, does nothing. Never fails.
    static QCoro::Task<> removeOrphans(QString folder, FileTransferClientPtr client);

    // base + "/" + relative, without doubled slashes ("/" + relative for a base of "/").
    static QString joinRemotePath(const QString &base, const QString &relative);
};
