#pragma once

#include "transfer/connection_config.h"
#include "transfer/ftp_channel.h"
#include "transfer/remote_file.h"
#include "transfer/transfer_error.h"

#include <QByteArray>
#include <QIODevice>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// One complete reply of the server.
struct FTPReply {
    int code = 0;
    QString message; // every line less a leading reply code, joined with spaces, trimmed
    QStringList lines;

    bool isPositive() const { return code >= 200 && code <= 299; }
    bool isPreliminary() const { return code >= 100 && code <= 199; }
};

// The FTP or FTPS session of one client: the control connection, the login,
// commands and replies, and the operations on the server, including the
// passive-mode data transfers. Its operations never overlap (the client's gate
// admits one at a time); every command and reply goes to the transfer log but
// routine traffic, the password masked.
class FTPSession {
public:
    // Deadlines in seconds. The data deadline is one of inactivity: no byte
    // moved for that long.
    struct Timeouts {
        double start = 30;      // a connection start (TCP, and TLS for FTPS)
        double reply = 30;      // each line of a reply
        double quit = 5;        // the line after QUIT
        double owedReply = 10;  // the reply still owed after a failed transfer
        double data = 30;       // a download, upload or listing
    };

    FTPSession() = default;
    FTPSession(const FTPSession &) = delete;
    FTPSession &operator=(const FTPSession &) = delete;
    ~FTPSession();

    QCoro::Task<> connect(ConnectionConfig config, QString password);
    QCoro::Task<> disconnect();
    // Drops the control connection without a word to the server, also one
    // still being opened by connect (which then fails).
    void reset();

    QCoro::Task<QString> currentDirectory();
    QCoro::Task<> deleteFile(QString path);
    QCoro::Task<> makeDirectory(QString path);
    QCoro::Task<> removeDirectory(QString path);
    QCoro::Task<> rename(QString from, QString to);

    QCoro::Task<RemoteFileList> list(QString path);
    // RETR, MLSD or LIST: everything the server sends on a data connection.
    // With `atMost`, more than that stops the transfer and fails it with
    // invalidResponse(tooLongText); the session goes on.
    QCoro::Task<QByteArray> receiveData(QString command, qsizetype atMost = 0, QString tooLongText = {});
    // A listing's bound: room for 100,000 entries of some 670 bytes each.
    static constexpr qsizetype maxListingBytes = 64 * 1024 * 1024;
    // STOR: the bytes on a data connection.
    QCoro::Task<> sendData(QString command, QByteArray bytes);
    // RETR into a device, piece by piece as the bytes arrive; the byte count.
    QCoro::Task<qint64> receiveInto(QString command, QIODevice *device);
    // STOR from a device, in pieces of streamPiece bytes.
    QCoro::Task<> sendFrom(QString command, QIODevice *device);
    static constexpr qint64 streamPiece = 1024 * 1024;

    // A lost control connection or a time-out (a command not taken, a reply
    // not received in time) drops the session: a late reply would otherwise be
    // read as the answer to the next command. The operation fails with that
    // error; later ones fail with notConnected until the next connect.
    QCoro::Task<FTPReply> sendCommand(QString command, bool masked = false);
    QCoro::Task<FTPReply> readReply(double timeout);

    // Refuses a path (in normal form) that an FTP command cannot carry: a line
    // break or NUL, or a name this session listed but could not read exactly.
    void requireSendablePath(const QString &path) const;

    void setTimeouts(const Timeouts &timeouts) { m_timeouts = timeouts; }
    bool isConnected() const { return m_control != nullptr; }
    bool supportsMLSD() const { return m_supportsMLSD; }
    bool protectedData() const { return m_protectedData; }

private:
    FTPChannelPtr ensureAlive();
    QCoro::Task<> writeCommand(const QString &command, bool masked);
    QCoro::Task<FTPChannelPtr> openDataChannel();
    enum class DataDirection { receiveWhole, receivePieces, send };
    // Moves a transfer's bytes once the server has accepted the command (its
    // first reply given) and TLS is up where the data is protected.
    using DataMover = std::function<QCoro::Task<>(FTPChannel &data, const FTPReply &first)>;
    // One transfer on a passive data connection: the command, its first reply,
    // `move`, then the final reply. A failure closes the data connection and
    // reads the reply still owed; an upload the server accepted is marked as
    // having touched the server file.
    QCoro::Task<> transferOnData(QString command, DataDirection direction, DataMover move);
    QCoro::Task<> simpleCommand(QString command, bool accept350 = false);
    TransferError mapTransferError(const std::exception_ptr &error);
    // After a transfer's first reply, reads the final one unless that first
    // was final already; sets `owed` when the read fails.
    QCoro::Task<> readFinalReply(FTPReply first, bool &owed);
    QCoro::Task<> failTransfer(FTPChannelPtr data, bool finalReplyOwed, std::exception_ptr failure);
    void log(const QString &line);

    Timeouts m_timeouts;
    FTPChannelPtr m_control;
    FTPChannelPtr m_starting; // the control channel connect is opening
    std::optional<ConnectionConfig> m_config;
    bool m_authenticated = false;
    bool m_supportsMLSD = true;
    bool m_protectedData = false;
    // Paths of listed names that were not UTF-8: sent back as UTF-8 they
    // would name another file, or none.
    QSet<QString> m_inexactPaths;
};

// Refuses text that would break out of an FTP command line (CR, LF or NUL),
// naming what it is ("path", "user name", "password"); never echoes it.
void requireFTPSafeText(const QString &text, const QString &what);
