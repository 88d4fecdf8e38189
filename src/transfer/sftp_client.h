#pragma once

#include "transfer/file_transfer_client.h"
#include "transfer/sftp_session.h"
#include "transfer/transfer_gate.h"

#include <memory>

// The FileTransferClient for SFTP: password login to an SSH-2 server with a
// checked host key, then the operations as SFTP requests. Each operation
// passes the gate and awaits its session operation. Make it with
// std::make_shared: a running operation keeps the client alive.
class SFTPClient : public FileTransferClient {
public:
    SFTPClient();
    ~SFTPClient() override;

    QCoro::Task<> connect(ConnectionConfig config, QString password) override;
    void setHostKeyQuestion(HostKeyQuestion question) override;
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
    QCoro::Task<RemoteFile> stat(QString path) override;
    // Reads in pieces, readsInFlight ahead, and calls `take` on the session's thread.
    QCoro::Task<bool> downloadInPieces(QString path, PieceTaker take) override;

private:
    // Keeps the client alive, waits for the gate, then makes and awaits the
    // session's operation; the gate is released on both outcomes.
    template <typename Operation>
    auto gated(Operation operation) -> decltype(operation());

    TRVTransferGate m_gate;
    std::unique_ptr<SFTPSession> m_session;
    HostKeyQuestion m_hostKeyQuestion;
};
