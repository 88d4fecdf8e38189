#include "transfer/sftp_client.h"

SFTPClient::SFTPClient() : m_session(std::make_unique<SFTPSession>()) {}

SFTPClient::~SFTPClient() = default;

// Every operation: keep the client alive, pass the gate (released on both
// outcomes), run the session's operation.

QCoro::Task<> SFTPClient::connect(ConnectionConfig config, QString password) {
    const auto self = weak_from_this().lock();
    co_await m_gate.acquire();
    TRVTransferGate::Holder holder(m_gate);
    co_await m_session->connect(std::move(config), std::move(password));
}

QCoro::Task<> SFTPClient::disconnect() {
    const auto self = weak_from_this().lock();
    co_await m_gate.acquire();
    TRVTransferGate::Holder holder(m_gate);
    co_await m_session->disconnect();
}

QCoro::Task<QString> SFTPClient::currentDirectory() {
    const auto self = weak_from_this().lock();
    co_await m_gate.acquire();
    TRVTransferGate::Holder holder(m_gate);
    co_return co_await m_session->realPath(QStringLiteral("."));
}

QCoro::Task<RemoteFileList> SFTPClient::list(QString path) {
    const auto self = weak_from_this().lock();
    co_await m_gate.acquire();
    TRVTransferGate::Holder holder(m_gate);
    co_return co_await m_session->list(std::move(path));
}

QCoro::Task<QByteArray> SFTPClient::download(QString path) {
    const auto self = weak_from_this().lock();
    co_await m_gate.acquire();
    TRVTransferGate::Holder holder(m_gate);
    co_return co_await m_session->download(std::move(path));
}

QCoro::Task<> SFTPClient::upload(QByteArray data, QString path) {
    const auto self = weak_from_this().lock();
    co_await m_gate.acquire();
    TRVTransferGate::Holder holder(m_gate);
    co_await m_session->upload(std::move(data), std::move(path));
}

QCoro::Task<> SFTPClient::deleteFile(QString path) {
    const auto self = weak_from_this().lock();
    co_await m_gate.acquire();
    TRVTransferGate::Holder holder(m_gate);
    co_await m_session->removeFile(std::move(path));
}

QCoro::Task<> SFTPClient::makeDirectory(QString path) {
    const auto self = weak_from_this().lock();
    co_await m_gate.acquire();
    TRVTransferGate::Holder holder(m_gate);
    co_await m_session->makeDirectory(std::move(path));
}

QCoro::Task<> SFTPClient::removeDirectory(QString path) {
    const auto self = weak_from_this().lock();
    co_await m_gate.acquire();
    TRVTransferGate::Holder holder(m_gate);
    co_await m_session->removeDirectory(std::move(path));
}

QCoro::Task<> SFTPClient::rename(QString from, QString to) {
    const auto self = weak_from_this().lock();
    co_await m_gate.acquire();
    TRVTransferGate::Holder holder(m_gate);
    co_await m_session->rename(std::move(from), std::move(to));
}

QCoro::Task<qint64> SFTPClient::downloadTo(QString path, QIODevice *device) {
    const auto self = weak_from_this().lock();
    co_await m_gate.acquire();
    TRVTransferGate::Holder holder(m_gate);
    co_return co_await m_session->downloadTo(std::move(path), device);
}

QCoro::Task<> SFTPClient::uploadFrom(QIODevice *device, QString path) {
    const auto self = weak_from_this().lock();
    co_await m_gate.acquire();
    TRVTransferGate::Holder holder(m_gate);
    co_await m_session->uploadFrom(device, std::move(path));
}

QCoro::Task<RemoteFile> SFTPClient::stat(QString path) {
    const auto self = weak_from_this().lock();
    co_await m_gate.acquire();
    TRVTransferGate::Holder holder(m_gate);
    co_return co_await m_session->stat(std::move(path));
}
