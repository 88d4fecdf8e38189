/*
 * Gives each protocol a stored text and a display name. Reading goes through storedText() itself,
 * so both directions use the same spelling.
 */
#include "transfer/transfer_protocol.h"

QString storedText(TransferProtocol proto) {
    switch (proto) {
    case TransferProtocol::ftp: return QStringLiteral("ftp");
    case TransferProtocol::ftps: return QStringLiteral("ftps");
    case TransferProtocol::sftp: return QStringLiteral("sftp");
    }
    return {};
}

QString displayName(TransferProtocol proto) {
    switch (proto) {
    case TransferProtocol::ftp: return QStringLiteral("FTP");
    case TransferProtocol::ftps: return QStringLiteral("FTPS (TLS)");
    case TransferProtocol::sftp: return QStringLiteral("SFTP");
    }
    return {};
}

std::optional<TransferProtocol> transferProtocolFromText(const QString &text) {
    // The comparison is exact and case-sensitive: "sftp" is found, while "SFTP" or an empty text
    // gives none.
    for (TransferProtocol p : allTransferProtocols())
        if (storedText(p) == text) return p;
    return std::nullopt;
}
