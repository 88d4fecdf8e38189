#pragma once

#include "transfer/connection_config.h"
#include "transfer/remote_file.h"
#include "transfer/session_worker.h"
#include "transfer/transfer_error.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

struct ssh_session_struct;
struct sftp_session_struct;

// One SSH connection with its SFTP subsystem, owned by a worker thread of its
// own: libssh's calls block, so every operation is a job on that thread that
// the caller awaits. Operations never interleave. Log lines go to TransferLog
// on the main thread, and the session waits for each before it goes on.
class SFTPSession {
public:
    SFTPSession();
    // Closes the session without a log line.
    ~SFTPSession();

    SFTPSession(const SFTPSession &) = delete;
    SFTPSession &operator=(const SFTPSession &) = delete;

    QCoro::Task<> connect(ConnectionConfig config, QString password);
    QCoro::Task<> disconnect();
    QCoro::Task<QString> realPath(QString path);
    QCoro::Task<RemoteFileList> list(QString path);
    QCoro::Task<QByteArray> download(QString path);
    QCoro::Task<> upload(QByteArray data, QString path);
    // The streaming forms: the device is read or written on the session's thread.
    QCoro::Task<qint64> downloadTo(QString path, QIODevice *device);
    QCoro::Task<> uploadFrom(QIODevice *device, QString path);
    QCoro::Task<> removeFile(QString path);
    // The entry with links followed (SFTP stat).
    QCoro::Task<RemoteFile> stat(QString path);
    QCoro::Task<> makeDirectory(QString path);
    QCoro::Task<> removeDirectory(QString path);
    QCoro::Task<> rename(QString from, QString to);

    // The known-hosts file of the application: host keys trusted on first use.
    static QString knownHostsPath();

    // Maps any error of an SFTP session onto a TransferError.
    static TransferError sftpTransferError(const std::exception &error);

    // Bytes per write request, and read requests kept in flight of each size.
    static constexpr qsizetype writeChunkSize = 64 * 1024;
    static constexpr quint32 readChunkSize = 64 * 1024;
    static constexpr int readsInFlight = 32;

private:
    // All below run on the worker thread.
    void connectNow(const ConnectionConfig &config, QByteArray &password, const QString &knownHosts);
    void openSSH(const ConnectionConfig &config, const QByteArray &password, const QString &knownHosts);
    void verifyHostKey(const ConnectionConfig &config, const QString &knownHosts);
    void authenticate(const QByteArray &password);
    void openSFTP();
    void disconnectNow();
    void close();
    void entryCheck();
    bool isAlive() const;
    void log(const QString &line);
    // Throws the library's error of the request that just failed.
    [[noreturn]] void failRequest();
    QByteArray readWholeFile(const QByteArray &path);
    // Writes the file to the device in order, readsInFlight requests ahead.
    qint64 readInto(const QByteArray &path, QIODevice *device);
    // Sets `opened` once the server has opened (and truncated) the file.
    void writeWholeFile(const QByteArray &path, const QByteArray &data, bool &opened);
    void writeFrom(const QByteArray &path, QIODevice *device, bool &opened);
    // Runs one operation's requests: a failure is mapped onto a TransferError,
    // and a lost connection closes the session first.
    template <typename F>
    auto request(F &&body) -> decltype(body());

    ssh_session_struct *m_ssh = nullptr;
    sftp_session_struct *m_sftp = nullptr;
    std::optional<ConnectionConfig> m_config;

    // Declared last: destroyed first, so its thread has ended before the handles above go.
    SessionWorker m_worker;
};
