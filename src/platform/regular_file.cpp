/*
 * Opens a path first and judges the open descriptor afterwards, so the file that was checked is
 * the one that is read, even if the path is renamed meanwhile. Both constructors pass their
 * descriptor to keepIfRegular(), which keeps or closes it. The size noted there bounds the later
 * reads, whether through read(), readRegularFile() or the device.
 */
#include "platform/regular_file.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString notRegularFileText(const QString &path) {
    return QStringLiteral("%1 isn't a regular file.").arg(QFileInfo(path).fileName());
}

RegularFile::RegularFile(const QString &path) {
    // O_NOCTTY keeps a terminal from becoming the process's controlling one, and O_CLOEXEC keeps
    // the descriptor out of programs started later.
    keepIfRegular(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), path);
}

RegularFile::RegularFile(int folderFd, const QByteArray &name) {
    // O_NOFOLLOW makes opening a link fail, so a link shows up as a system error and not as
    // isNotRegular().
    keepIfRegular(::openat(folderFd, name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC),
                  QFile::decodeName(name));
}

// Takes over the descriptor: it is either stored in m_fd or closed here.
void RegularFile::keepIfRegular(int fd, const QString &path) {
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Read before the close, which may change errno.
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        m_notRegular = true;
        m_error = notRegularFileText(path);
        ::close(fd);
        return;
    }
    // A regular file reads the same either way; some network file systems
    // would pass the flag on, though.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    m_size = st.st_size;
}

RegularFile::~RegularFile() {
    if (m_fd >= 0) ::close(m_fd);
}

// Appends to `into` and keeps what it already held. True may still mean fewer bytes than asked
// for, so callers go by the array's size.
bool RegularFile::read(qint64 count, QByteArray &into) {
    if (m_fd < 0) return false;
    // With size 100 and offset 80, a request for 50 becomes 20.
    count = std::clamp<qint64>(count, 0, m_size - m_offset);
    const qsizetype start = into.size();
    into.resize(start + count);
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::read(m_fd, into.data() + start + done, size_t(count - done));
        // A signal interrupted the call before it read anything, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            into.resize(start + done);
            return false;
        }
        if (n == 0) break; // shrunk meanwhile
        done += n;
    }
    m_offset += done;
    into.resize(start + done);
    return true;
}

RegularFileRead readRegularFile(const QString &path, qint64 limit) {
    RegularFileRead result;
    RegularFile file(path);
    if (!file.isOpen()) {
        result.notRegular = file.isNotRegular();
        result.error = file.error();
        return result;
    }
    result.size = file.size();
    // A file of exactly `limit` bytes is still read.
    if (file.size() > limit) {
        result.outcome = RegularFileRead::Outcome::tooLarge;
        return result;
    }
    if (!file.read(file.size(), result.bytes)) {
        result.error = file.error();
        // A failed read may leave a first part behind; callers get all or nothing.
        result.bytes.clear();
        return result;
    }
    result.outcome = RegularFileRead::Outcome::read;
    return result;
}

RegularFileDevice::RegularFileDevice(const QString &path) : m_file(path) {
    // Without a regular file the device stays closed, so QIODevice refuses reads.
    if (m_file.isOpen()) open(QIODevice::ReadOnly);
}

qint64 RegularFileDevice::readData(char *data, qint64 maxSize) {
    const qint64 count = std::clamp<qint64>(maxSize, 0, m_file.size() - pos());
    for (;;) {
        // Reads at the device's own position, so seeking needs no call on the descriptor. At the
        // end the count is 0, and so is the result.
        const ssize_t n = ::pread(m_file.fd(), data, size_t(count), off_t(pos()));
        if (n >= 0) return n;
        if (errno != EINTR) {
            setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
            return -1;
        }
    }
}
