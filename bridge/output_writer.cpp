#include "output_writer.h"

#include "bridge_log.h"
#include "large_pages.h"

#include <QString>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace {

// Writes every byte, looping over partial writes and waiting when the
// descriptor is non-blocking and full. Returns 0 or the errno of the failure.
int writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{fd, POLLOUT, 0};
            if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return errno;
            continue;
        }
        return n < 0 ? errno : EIO;
    }
    return 0;
}

} // namespace

void OutputWriter::write(QByteArray line) {
    line.append('\n');
    std::lock_guard guard(m_lock);
    if (const int error = writeAll(m_fd, line.constData(), static_cast<size_t>(line.size())))
        logToStderr(QStringLiteral("could not write to stdout: ") + QString::fromLocal8Bit(std::strerror(error)));
    keepLargeBuffer(std::move(line));
}
