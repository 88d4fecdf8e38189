#pragma once

#include "transfer/connection_config.h"
#include "transfer/file_transfer_client.h"
#include "transfer/remote_file.h"
#include "transfer/session_worker.h"
#include "transfer/transfer_error.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <qcoro/qcorotask.h>

#include <deque>
#include <exception>
#include <functional>
#include <optional>

struct ssh_session_struct;
struct sftp_session_struct;
struct sftp_file_struct;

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

    // Opens the connection and checks the host key; an unknown key is put to
    // `trust` (none: refused) before anything is sent, and recorded only when
    // trusted. Then logs in with the password and opens SFTP.
    QCoro::Task<> connect(ConnectionConfig config, QString password, HostKeyQuestion trust);
    QCoro::Task<> disconnect();
    QCoro::Task<QString> realPath(QString path);
    QCoro::Task<RemoteFileList> list(QString path);
    QCoro::Task<QByteArray> download(QString path);
    QCoro::Task<> upload(QByteArray data, QString path);
    // The streaming forms: the device is read or written on the session's thread.
    QCoro::Task<qint64> downloadTo(QString path, QIODevice *device);
    QCoro::Task<> uploadFrom(QIODevice *device, QString path);
    // Hands the file to `take` in order, on the session's thread; a refusal
    // stops the read (the session goes on) and gives false.
    QCoro::Task<bool> downloadInPieces(QString path, std::function<bool(const char *, qsizetype)> take);
    QCoro::Task<> removeFile(QString path);
    // The entry with links followed (SFTP stat).
    QCoro::Task<RemoteFile> stat(QString path);
    QCoro::Task<> makeDirectory(QString path);
    QCoro::Task<> removeDirectory(QString path);
    QCoro::Task<> rename(QString from, QString to);

    // The known-hosts file of the application: the host keys the user trusted.
    static QString knownHostsPath();

    // Maps any error of an SFTP session onto a TransferError.
    static TransferError sftpTransferError(const std::exception &error);

    // Bytes per request, and requests kept in flight, each way (a write above
    // about 256 KiB ends OpenSSH's SFTP channel).
    static constexpr qsizetype writeChunkSize = 64 * 1024;
    static constexpr int writesInFlight = 32;
    // Writes keep at least this many in flight, and one more for each step of
    // the fastest answer's round trip, up to writesInFlight. On a fast link,
    // writes beyond what the server keeps up with only wait in its buffers,
    // which costs OpenSSH's sshd more than the writes themselves; a distant
    // server needs them all to keep the line busy.
    static constexpr int writesInFlightLeast = 8;
    static constexpr qint64 writeWindowStepNs = 400'000;
    static int writeWindowFor(qint64 fastestAnswerNs);
    static constexpr quint32 readChunkSize = 64 * 1024;
    static constexpr int readsInFlight = 32;

private:
    // The steps of connect, each a job on the worker thread.
    QCoro::Task<std::optional<TRVHostKey>> open(ConnectionConfig config, QString knownHosts);
    QCoro::Task<> recordHostKey(TRVHostKey key, QString knownHosts);
    QCoro::Task<> refuseHostKey(TRVHostKey key);
    QCoro::Task<> logIn(QString password);

    // All below run on the worker thread.
    // Connects and checks the host key: the unknown key, or none when it is known.
    std::optional<TRVHostKey> openNow(const ConnectionConfig &config, const QString &knownHosts);
    // Wipes `password` once it has been sent (or the attempt failed).
    void logInNow(QByteArray &password);
    void openSSH(const ConnectionConfig &config, const QString &knownHosts);
    std::optional<TRVHostKey> verifyHostKey(const ConnectionConfig &config, const QString &knownHosts);
    void authenticate(const QByteArray &password);
    void openSFTP();
    void disconnectNow();
    void close();
    void entryCheck();
    bool isAlive() const;
    void log(const QString &line);
    // Throws the library's error of the request that just failed.
    [[noreturn]] void failRequest();
    // Takes the file's bytes in order; false stops the read.
    using PieceSink = std::function<bool(const char *data, quint32 size)>;
    // Fills at most `room` bytes of `buffer` with what comes next; 0 at the end.
    using PieceSource = std::function<qsizetype(char *buffer, qsizetype room)>;
    // Hands the file to `sink` in order, readsInFlight requests ahead. Returns
    // false when the sink stopped it; the answers still due are read first.
    // `sized` learns the size the server gives for the file, before any piece.
    bool readPieces(const QByteArray &path, const PieceSink &sink, const std::function<void(quint64)> &sized = {});
    // Creates or truncates the file and writes what `source` yields, with
    // up to writesInFlight requests ahead. Once the server has opened the
    // file, a failure is marked as having touched it.
    void writeFile(const QByteArray &path, const PieceSource &source);
    void sendPieces(sftp_file_struct *file, const PieceSource &source);
    struct PendingWrite {
        quint32 id;
        qint64 sentNs; // on the clock of its sendPieces
    };
    // Reads the server's answer to one of the `pending` writes and takes it
    // off the list; a refusal throws once it is taken off. Returns when the
    // answered write was sent.
    qint64 readWriteStatus(std::deque<PendingWrite> &pending);
    // Exactly `size` bytes from the SFTP channel.
    void readChannel(char *data, quint32 size);
    // One operation as a job on the worker thread: the session check,
    // `prepare` (which gives the log line), then `body` as one request.
    template <typename Prepare, typename Body>
    auto operation(Prepare prepare, Body body) -> QCoro::Task<decltype(body())>;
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
