/*
 * Decides whether a start becomes the instance or passes its arguments to the one already running.
 * Arguments become URLs and then a JSON message; check() clears the lock's place, takes the lock
 * and tries to connect. A successful connection releases the lock and goes to handOver(), while a
 * failed one returns primary with the lock still held for listen(). Sentences for the user collect
 * in m_error and m_notice, which handOverArguments() prints when the process is about to end.
 */
#include "platform/single_instance.h"

#include "platform/app_paths.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <QtEndian>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// The half of the single instance a later start needs (the `corvallo`
// command links only this and Qt Core): the message, the check and the
// hand-over.

namespace {

// Carries a set-aside notice from the `corvallo` command to the program it starts.
constexpr char kNoticeVariable[] = "CORVALLO_INSTANCE_LOCK_NOTICE";
// A lock file holds a process id, a program and a host name.
constexpr qint64 kMaxLockBytes = 4096;

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent), m_path(std::move(socketPath)) {
    if (m_path.isEmpty()) {
        // Without a private folder the path stays empty, and check() refuses to start.
        const QString folder = appTempFolder();
        if (!folder.isEmpty()) m_path = folder + QStringLiteral("/instance");
    }
}

// Defined here because the header only declares QLockFile, and destroying the unique_ptr needs the
// complete type.
SingleInstance::~SingleInstance() = default;

QByteArray SingleInstance::frame(const QByteArray &json) {
    QByteArray framed(4, '\0');
    // The prefix counts the JSON alone, not itself: 15 bytes of JSON give 00 00 00 0F and a frame
    // of 19 bytes.
    qToBigEndian<quint32>(quint32(json.size()), framed.data());
    return framed + json;
}

QList<QUrl> SingleInstance::urlsForArguments(const QStringList &arguments, const QString &workingDirectory) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    QList<QUrl> urls;
    const QDir base(workingDirectory);
    for (const QString &argument : arguments) {
        if (argument.isEmpty()) continue;
        // A path that exists is a path even when it looks like "name:rest".
        if (scheme.match(argument).hasMatch() && !QFileInfo::exists(base.absoluteFilePath(argument))) {
            // An argument with a scheme that doesn't parse strictly is dropped without a message.
            // If that leaves nothing, the "open" list is sent empty.
            const QUrl url(argument, QUrl::StrictMode);
            if (url.isValid()) urls.append(url);
            continue;
        }
        // Resolved here because the running instance has its own current folder: "../a.txt" from
        // /home/u/docs is sent as /home/u/a.txt.
        urls.append(QUrl::fromLocalFile(QDir::cleanPath(base.absoluteFilePath(argument))));
    }
    return urls;
}

QByteArray SingleInstance::messageForArguments(const QStringList &arguments, const QString &workingDirectory) {
    QJsonObject object;
    if (arguments.isEmpty()) {
        object.insert(QStringLiteral("reopen"), true);
    } else {
        QJsonArray open;
        // The fully encoded form is plain ASCII with percent escapes, which the receiver's strict
        // parsing accepts.
        for (const QUrl &url : urlsForArguments(arguments, workingDirectory))
            open.append(url.toString(QUrl::FullyEncoded));
        object.insert(QStringLiteral("open"), open);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<int> SingleInstance::handOverArguments(const QStringList &arguments) {
    switch (check(messageForArguments(arguments, QDir::currentPath()))) {
    case Outcome::handedOver:
        // This process ends here, so the notice must be printed now. In the primary case it stays
        // in m_notice for the caller to show or pass on.
        if (m_notice) std::fprintf(stderr, "%s\n", qPrintable(*m_notice));
        return 0;
    case Outcome::failed:
        if (m_notice) std::fprintf(stderr, "%s\n", qPrintable(*m_notice));
        std::fprintf(stderr, "%s\n", qPrintable(errorText()));
        return 1;
    case Outcome::primary:
        break;
    }
    return std::nullopt;
}

SingleInstance::Outcome SingleInstance::check(const QByteArray &message, std::chrono::milliseconds timeout) {
    if (m_path.isEmpty()) {
        m_error = QStringLiteral("Corvallo Pro can't start because it has no private temporary folder for its instance socket.");
        return Outcome::failed;
    }
    const QByteArray path = QFile::encodeName(m_path);
    sockaddr_un address{};
    // `>=` keeps a byte free for the closing NUL, which the zeroed address supplies. With the 108
    // bytes Linux has here, a path may take up to 107.
    if (size_t(path.size()) >= sizeof address.sun_path) {
        m_error = QStringLiteral("Corvallo Pro can't start because the path of its instance socket is too long.");
        return Outcome::failed;
    }
    if (qEnvironmentVariableIsSet(kNoticeVariable)) {
        m_notice = qEnvironmentVariable(kNoticeVariable);
        // Removed once read, so programs started later don't inherit the notice and repeat it.
        qunsetenv(kNoticeVariable);
    }
    // The lock file is read when another start holds it: a FIFO there would
    // wait for ever, /dev/zero never end.
    if (!setAsideOddLock(m_path + QStringLiteral(".lock"))) return Outcome::failed;
    m_lock = std::make_unique<QLockFile>(m_path + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(30000);
    // The lock is held from this check until the socket listens, which may
    // take a while; a racing start waits for it longer than for an answer.
    if (!m_lock->tryLock(int(timeout.count()) * 4)) {
        m_lock.reset();
        m_error = QStringLiteral("Corvallo Pro can't start because another start holds its lock.");
        return Outcome::failed;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_lock.reset();
        m_error = QStringLiteral("Corvallo Pro can't start because it can't make a local socket.");
        return Outcome::failed;
    }
    // Connecting while holding the lock means that no other start can be between its own check and
    // its listen, so a refusal really shows that nobody is there yet.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        // An instance exists, so the lock has done its work; other starts needn't wait while this
        // one hands over.
        m_lock.reset();
        const Outcome outcome = handOver(fd, message, timeout);
        ::close(fd);
        return outcome;
    }
    ::close(fd);
    return Outcome::primary;
}

void SingleInstance::passNoticeOn() const {
    if (m_notice) qputenv(kNoticeVariable, m_notice->toUtf8());
}

bool SingleInstance::setAsideOddLock(const QString &lockPath) {
    const QByteArray encoded = QFile::encodeName(lockPath);
    struct stat entry {};
    // lstat looks at the entry itself, so a link is noticed instead of the file it points to. When
    // nothing can be looked at, there is nothing to move.
    if (::lstat(encoded.constData(), &entry) != 0) return true;
    QString reason;
    if (S_ISLNK(entry.st_mode))
        reason = QStringLiteral("it is a link");
    else if (!S_ISREG(entry.st_mode))
        reason = QStringLiteral("it isn't a regular file");
    else if (entry.st_size > kMaxLockBytes)
        reason = QStringLiteral("it is larger than a lock file can be");
    else
        return true;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString why = QStringLiteral("no free name was found beside it");
    // Several moves can fall within the same second, so the first name has no number and later
    // ones end in -2 to -99.
    for (int n = 1; n < 100; ++n) {
        const QString aside = lockPath + QStringLiteral(".unreadable-") + stamp +
                              (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
        struct stat taken {};
        // rename would silently replace a file already at that name, so a taken one is passed
        // over.
        if (::lstat(QFile::encodeName(aside).constData(), &taken) == 0) continue;
        if (::rename(encoded.constData(), QFile::encodeName(aside).constData()) != 0) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        m_notice = QStringLiteral("Corvallo Pro's instance lock %1 couldn't be used (%2), so it was kept as %3 and a "
                                  "new one was made.")
                       .arg(lockPath, reason, aside);
        return true;
    }
    m_error = QStringLiteral("Corvallo Pro can't start because its instance lock %1 couldn't be used (%2) or moved "
                             "aside (%3).")
                  .arg(lockPath, reason, why);
    return false;
}

// Sends the framed message, then waits for the one-byte answer, with a single deadline covering
// both. The caller keeps ownership of fd and closes it.
SingleInstance::Outcome SingleInstance::handOver(int fd, const QByteArray &message, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    const QByteArray framed = frame(message);
    qsizetype sent = 0;
    bool answered = false;
    while (!deadline.hasExpired()) {
        // Waits for room to write until the whole frame is sent, and after that for something to
        // read.
        pollfd entry{fd, short(sent < framed.size() ? POLLOUT : POLLIN), 0};
        // At least 1 ms, because a wait of 0 would return at once and end the loop below.
        const int ready = ::poll(&entry, 1, int(std::max<qint64>(1, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if (sent < framed.size()) {
            // MSG_NOSIGNAL turns a closed connection into an error return; without it SIGPIPE
            // would end the process.
            const ssize_t n = ::send(fd, framed.constData() + sent, size_t(framed.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += n;
            continue;
        }
        char answer = 0;
        const ssize_t n = ::recv(fd, &answer, 1, 0);
        // A connection closed without an answer makes recv return 0, which counts as a failure
        // just like a wrong byte.
        answered = n == 1 && answer == acknowledgementByte;
        break;
    }
    if (answered) return Outcome::handedOver;
    m_error = QStringLiteral("Corvallo Pro is already running but did not answer within %1 seconds.")
                  .arg(double(timeout.count()) / 1000.0);
    return Outcome::failed;
}

