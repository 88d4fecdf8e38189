#pragma once

#include <QList>
#include <QString>

#include <optional>

// The three protocols, in the order pickers list them.
enum class TransferProtocol { ftp, ftps, sftp };

inline const QList<TransferProtocol> &allTransferProtocols() {
    static const QList<TransferProtocol> all{TransferProtocol::ftp, TransferProtocol::ftps, TransferProtocol::sftp};
    return all;
}

// "ftp", "ftps", "sftp": the stored form.
QString storedText(TransferProtocol proto);
// "FTP", "FTPS (TLS)", "SFTP".
QString displayName(TransferProtocol proto);
std::optional<TransferProtocol> transferProtocolFromText(const QString &text);
