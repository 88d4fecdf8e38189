#pragma once

#include "platform/json_coding.h"
#include "transfer/transfer_protocol.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <stdexcept>

// One saved server connection. The password is never part of it.
struct ConnectionConfig {
    QUuid id;
    QString name;
    QString host;
    qint64 port = 21;
    QString username;
    QString remotePath;
    TransferProtocol proto = TransferProtocol::ftp;
    bool passive = true;
    std::optional<QUuid> projectID;

    bool operator==(const ConnectionConfig &) const = default;

    // Reads what a user typed into a host field, which may be a whole address
    // ("sftp://example.com:2222/www" gives example.com and 2222).
    struct HostEntry {
        QString host;
        std::optional<qint64> port;
        bool operator==(const HostEntry &) const = default;
    };
    static HostEntry normalizedHost(const QString &entry);
};

size_t qHash(const ConnectionConfig &config, size_t seed = 0);

// The stored JSON form: keys in field order, projectID only when present.
json::Value toJson(const ConnectionConfig &config);

// Decodes one stored connection strictly: every key but projectID is required
// with its exact JSON type; proto must be "ftp", "ftps" or "sftp". Throws
// ConnectionDecodeError with a sentence naming what is wrong.
class ConnectionDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
ConnectionConfig connectionConfigFromJson(const QJsonObject &object);

// The normal form of a remote path: "/" when empty, a leading "/", no trailing
// "/" (but the root). Nothing else changes: a path built from names keeps
// every character of them, spaces at either end included.
QString normalizeRemotePath(const QString &path);

// The normal form of a path a user typed into a path field (a connection's
// remote folder): spaces and tabs at both ends are dropped first.
QString normalizeTypedRemotePath(const QString &path);
