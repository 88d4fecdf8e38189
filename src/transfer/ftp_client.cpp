#include "transfer/ftp_client.h"

#include "transfer/transfer_error.h"

#include <QSslSocket>
#include <QThreadPool>

#include <mutex>

namespace {

// Hands every write to a piece taker; once the taker refuses, it refuses
// every write.
class PieceTakingDevice final : public QIODevice {
public:
    explicit PieceTakingDevice(FileTransferClient::PieceTaker take) : m_take(std::move(take)) {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    bool refused() const { return m_refused; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override {
        if (!m_refused && m_take(data, qsizetype(size))) return size;
        m_refused = true;
        setErrorString(QStringLiteral("no more bytes are wanted"));
        return -1;
    }

private:
    FileTransferClient::PieceTaker m_take;
    bool m_refused = false;
};

} // namespace

// Every operation keeps the client alive while it runs (when it is shared),
// holds the gate while the session works, and passes the result or the error
// on unchanged.
#define FTP_CLIENT_ENTER                                  \
    const auto keepAlive = weak_from_this().lock();       \
    co_await m_gate.acquire();                            \
    TRVTransferGate::Holder gateHolder(m_gate)

void FTPClient::prepareTLS() {
    static std::once_flag started;
    std::call_once(started, [] { QThreadPool::globalInstance()->start([] { QSslSocket::supportsSsl(); }); });
}

QCoro::Task<> FTPClient::connect(ConnectionConfig config, QString password) {
    FTP_CLIENT_ENTER;
    co_await m_session.connect(std::move(config), std::move(password));
}

QCoro::Task<> FTPClient::disconnect() {
    FTP_CLIENT_ENTER;
    co_await m_session.disconnect();
}

QCoro::Task<QString> FTPClient::currentDirectory() {
    FTP_CLIENT_ENTER;
    co_return co_await m_session.currentDirectory();
}

QCoro::Task<RemoteFileList> FTPClient::list(QString path) {
    FTP_CLIENT_ENTER;
    co_return co_await m_session.list(std::move(path));
}

QCoro::Task<QByteArray> FTPClient::download(QString path) {
    FTP_CLIENT_ENTER;
    const QString p = normalizeRemotePath(path);
    m_session.requireSendablePath(p);
    co_return co_await m_session.receiveData(QStringLiteral("RETR ") + p);
}

QCoro::Task<> FTPClient::upload(QByteArray data, QString path) {
    FTP_CLIENT_ENTER;
    const QString p = normalizeRemotePath(path);
    m_session.requireSendablePath(p);
    co_await m_session.sendData(QStringLiteral("STOR ") + p, std::move(data));
}

QCoro::Task<> FTPClient::deleteFile(QString path) {
    FTP_CLIENT_ENTER;
    co_await m_session.deleteFile(std::move(path));
}

QCoro::Task<> FTPClient::makeDirectory(QString path) {
    FTP_CLIENT_ENTER;
    co_await m_session.makeDirectory(std::move(path));
}

QCoro::Task<> FTPClient::removeDirectory(QString path) {
    FTP_CLIENT_ENTER;
    co_await m_session.removeDirectory(std::move(path));
}

QCoro::Task<> FTPClient::rename(QString from, QString to) {
    FTP_CLIENT_ENTER;
    co_await m_session.rename(std::move(from), std::move(to));
}

QCoro::Task<qint64> FTPClient::downloadTo(QString path, QIODevice *device) {
    FTP_CLIENT_ENTER;
    const QString p = normalizeRemotePath(path);
    m_session.requireSendablePath(p);
    co_return co_await m_session.receiveInto(QStringLiteral("RETR ") + p, device);
}

QCoro::Task<> FTPClient::uploadFrom(QIODevice *device, QString path) {
    FTP_CLIENT_ENTER;
    const QString p = normalizeRemotePath(path);
    m_session.requireSendablePath(p);
    co_await m_session.sendFrom(QStringLiteral("STOR ") + p, device);
}

// A refusal fails the streamed download like a full disk would: the data
// connection is closed and the server's reply to that read, so the session
// goes on.
QCoro::Task<bool> FTPClient::downloadInPieces(QString path, PieceTaker take) {
    PieceTakingDevice device(std::move(take));
    try {
        co_await downloadTo(std::move(path), &device);
    } catch (...) {
        if (!device.refused()) throw;
    }
    co_return !device.refused();
}
