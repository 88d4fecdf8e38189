/*
 * Offers the SFTP operations as coroutines that take turns on one session. Each public operation
 * wraps its session call in a lambda and hands it to gated(), which runs it once the gate is
 * acquired. Paths and data are moved into the lambda, so they outlast the wait.
 */
#include "transfer/sftp_client.h"

SFTPClient::SFTPClient() : m_session(std::make_unique<SFTPSession>()) {}

SFTPClient::~SFTPClient() = default;

// The operation is called after the gate is acquired, so no session work starts early. Awaiting it
// here, rather than returning its task, keeps the holder alive until the work has ended. Locals
// are destroyed in reverse order, so the holder goes before self and the gate still exists then.
template <typename Operation>
auto SFTPClient::gated(Operation operation) -> decltype(operation()) {
    const auto self = weak_from_this().lock();
    co_await m_gate.acquire();
    TRVTransferGate::Holder holder(m_gate);
    co_return co_await operation();
}

// The question is read when this call's turn comes, so one set during the wait is used.
QCoro::Task<> SFTPClient::connect(ConnectionConfig config, QString password) {
    return gated([this, config = std::move(config), password = std::move(password)] {
        return m_session->connect(config, password, m_hostKeyQuestion);
    });
}

void SFTPClient::setHostKeyQuestion(HostKeyQuestion question) { m_hostKeyQuestion = std::move(question); }

// Waits its turn like the others, so it does not interrupt a running transfer.
QCoro::Task<> SFTPClient::disconnect() {
    return gated([this] { return m_session->disconnect(); });
}

QCoro::Task<QString> SFTPClient::currentDirectory() {
    return gated([this] { return m_session->realPath(QStringLiteral(".")); });
}

QCoro::Task<RemoteFileList> SFTPClient::list(QString path) {
    return gated([this, path = std::move(path)] { return m_session->list(path); });
}

QCoro::Task<QByteArray> SFTPClient::download(QString path) {
    return gated([this, path = std::move(path)] { return m_session->download(path); });
}

QCoro::Task<> SFTPClient::upload(QByteArray data, QString path) {
    return gated([this, data = std::move(data), path = std::move(path)] { return m_session->upload(data, path); });
}

QCoro::Task<> SFTPClient::deleteFile(QString path) {
    return gated([this, path = std::move(path)] { return m_session->removeFile(path); });
}

QCoro::Task<> SFTPClient::makeDirectory(QString path) {
    return gated([this, path = std::move(path)] { return m_session->makeDirectory(path); });
}

QCoro::Task<> SFTPClient::removeDirectory(QString path) {
    return gated([this, path = std::move(path)] { return m_session->removeDirectory(path); });
}

QCoro::Task<> SFTPClient::rename(QString from, QString to) {
    return gated([this, from = std::move(from), to = std::move(to)] { return m_session->rename(from, to); });
}

// The device is held as a plain pointer and must stay valid until the task ends.
QCoro::Task<qint64> SFTPClient::downloadTo(QString path, QIODevice *device) {
    return gated([this, path = std::move(path), device] { return m_session->downloadTo(path, device); });
}

QCoro::Task<> SFTPClient::uploadFrom(QIODevice *device, QString path) {
    return gated([this, device, path = std::move(path)] { return m_session->uploadFrom(device, path); });
}

QCoro::Task<RemoteFile> SFTPClient::stat(QString path) {
    return gated([this, path = std::move(path)] { return m_session->stat(path); });
}

// The result is false when take asked to stop and true when the file was read to its end; failures
// are thrown.
QCoro::Task<bool> SFTPClient::downloadInPieces(QString path, PieceTaker take) {
    return gated([this, path = std::move(path), take = std::move(take)] { return m_session->downloadInPieces(path, take); });
}
