#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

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
};
