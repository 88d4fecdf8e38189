#pragma once

#include "transfer/file_transfer_client.h"
#include "transfer/ftp_session.h"
#include "transfer/transfer_gate.h"

// The FileTransferClient for FTP and FTPS (explicit TLS). Each operation waits
// for the gate (first come, first served), runs on the session and releases
// the gate however it ends.
class FTPClient final : public FileTransferClient {
public:
    FTPClient() = default;

    // Loads the TLS library on a worker, once: its first use otherwise takes
    // the main thread a while inside a connect.
    static void prepareTLS();

    QCoro::Task<> connect(ConnectionConfig config, QString password) override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<QString> currentDirectory() override;
    QCoro::Task<RemoteFileList> list(QString path) override;
    QCoro::Task<QByteArray> download(QString path) override;
    QCoro::Task<> upload(QByteArray data, QString path) override;
    QCoro::Task<> deleteFile(QString path) override;
    QCoro::Task<> makeDirectory(QString path) override;
    QCoro::Task<> removeDirectory(QString path) override;
    QCoro::Task<> rename(QString from, QString to) override;
    QCoro::Task<qint64> downloadTo(QString path, QIODevice *device) override;
    QCoro::Task<> uploadFrom(QIODevice *device, QString path) override;
    QCoro::Task<bool> downloadInPieces(QString path, PieceTaker take) override;

    // The session's state (and, for tests, its deadlines).
    const FTPSession &session() const { return m_session; }
    FTPSession &session() { return m_session; }

private:
    FTPSession m_session;
    TRVTransferGate m_gate;
};
