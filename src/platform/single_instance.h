#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QLocalServer;
class QLockFile;
class QLocalSocket;

// One application process per user. The first process listens on a local
// socket in the user's private temporary folder; a later start hands its
// arguments over that socket and ends. A message is a 4-byte big-endian
// length followed by a JSON object: {"reopen": true} or {"open": [urls]}.
// Connections from another user are closed unread; a malformed or oversized
// message is dropped. Main thread only.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        // This process listens: it is the application.
        primary,
        // The running process took the message and acknowledged it.
        handedOver,
        // A process runs but gave no acknowledgement in time (or the socket
        // could not be reached or made): this process must not run.
        failed,
    };

    static constexpr qsizetype maxMessageSize = 1024 * 1024;
    // What the running instance answers once it has the message.
    static constexpr char acknowledgementByte = '\x06';

    // `socketPath` defaults to appTempFolder() + "/instance".
    explicit SingleInstance(QString socketPath = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Becomes the listening instance, or hands `message` to the one running and
    // waits for its acknowledgement (at most `timeout`). A stale socket left by
    // a process that died is removed and taken over. Launches racing each other
    // take a lock file around check-and-listen, so exactly one listens.
    Outcome start(const QByteArray &message,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // start() in two halves, so a later start can hand over before it pays
    // for the application object: check() needs no application object and,
    // when nothing answers, keeps the lock and returns primary; listen() then
    // takes the socket over and lets the lock go.
    Outcome check(const QByteArray &message, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool listen();
    // Why start() failed, as a whole sentence.
    const QString &errorText() const { return m_error; }
    // When check() found something other than a small regular file where
    // the lock goes and moved it aside: the sentence telling where it went.
    // A start that hands over to the program beside it passes the sentence
    // on (passNoticeOn), and that program's check takes it up.
    const std::optional<QString> &setAsideNotice() const { return m_notice; }
    void passNoticeOn() const;
    const QString &socketPath() const { return m_path; }

    // The message a start with these command-line arguments sends: "reopen"
    // without arguments, else every argument as a URL (one with a scheme) or
    // an absolute file URL (a path, resolved against `workingDirectory`).
    static QByteArray messageForArguments(const QStringList &arguments, const QString &workingDirectory);
    static QList<QUrl> urlsForArguments(const QStringList &arguments, const QString &workingDirectory);
    // A start with these command-line arguments: check() with their message
    // (against the current folder). Handed over: 0, the code the process ends
    // with; failed: 1, with the error written to the standard error; primary
    // (this process is the instance, holding the lock): none.
    std::optional<int> handOverArguments(const QStringList &arguments);
    // Wraps a JSON payload in the length prefix.
    static QByteArray frame(const QByteArray &json);

signals:
    // A later start handed these over.
    void urlsReceived(const QList<QUrl> &urls);
    // A later start without arguments.
    void reopenRequested();

private:
    Outcome handOver(int fd, const QByteArray &message, std::chrono::milliseconds timeout);
    // Moves aside what at the lock's place isn't a lock file; false (with
    // the error set) when something is there and can't be moved.
    bool setAsideOddLock(const QString &lockPath);
    void accept();
    void read(QLocalSocket *socket);
    void deliver(const QByteArray &payload);

    QString m_path;
    QString m_error;
    std::optional<QString> m_notice;
    QPointer<QLocalServer> m_server;
    std::unique_ptr<QLockFile> m_lock;
};
