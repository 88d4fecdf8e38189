/*
 * Opens a path below a folder descriptor without letting it lead outside. The kernel's openat2 is
 * tried first; only when it reports ENOSYS does a walk take over that opens one component after
 * another. Both report failure as -1 with errno, and both set close-on-exec on the descriptor they
 * return.
 */
#include "platform/open_beneath.h"

#include <QByteArrayList>

#include <cerrno>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

int openBeneath(int folderFd, const QByteArray &relative, int flags, mode_t mode) {
    const int fd = openBeneathResolving(folderFd, relative, flags, mode);
    // Any other error is final: a path that openat2 refused is not tried again by the walk.
    if (fd >= 0 || errno != ENOSYS) return fd;
    return openBeneathWalking(folderFd, relative, flags, mode);
}

int openBeneathResolving(int folderFd, const QByteArray &relative, int flags, mode_t mode) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = quint64(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const QByteArray path = relative.isEmpty() ? QByteArray(".") : relative;
    // EAGAIN: a rename somewhere raced the lookup; tried again a few times.
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, folderFd, path.constData(), &how, sizeof how);
        if (fd >= 0) return int(fd);
        // An interrupted call is repeated without limit; EAGAIN is given up when `attempt` has
        // reached 64.
        if (errno == EINTR || (errno == EAGAIN && attempt < 64)) continue;
        return -1;
    }
#else
    (void)folderFd, (void)relative, (void)flags, (void)mode;
    errno = ENOSYS;
    return -1;
#endif
}

namespace {

// A link opened as a folder without following it fails with ENOTDIR: ELOOP
// says better that a link was in the way.
int linkAware(int folderFd, const QByteArray &name, int error) {
    struct stat st {};
    if (error == ENOTDIR && ::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return ELOOP;
    return error;
}

} // namespace

int openBeneathWalking(int folderFd, const QByteArray &relative, int flags, mode_t mode) {
    QByteArrayList parts = relative.split('/');
    // "a//b/./c" becomes a, b, c; a leading "/" vanishes too, so the path still starts at the
    // folder.
    parts.removeAll(QByteArray());
    parts.removeAll(QByteArray("."));
    if (parts.contains("..")) {
        // The error openat2 gives for a path that leaves the folder, so leadsOutOfFolder covers
        // both ways.
        errno = EXDEV;
        return -1;
    }
    if (parts.isEmpty()) return ::openat(folderFd, ".", flags | O_CLOEXEC, mode);
    int current = folderFd;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        // O_PATH needs no read permission on the folders along the way.
        const int next = ::openat(current, parts.at(i).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Worked out before the close, which may change errno and would take away the descriptor
        // that linkAware looks through.
        const int err = next < 0 ? linkAware(current, parts.at(i), errno) : 0;
        // folderFd belongs to the caller and stays open; only the walk's own descriptors are
        // closed.
        if (current != folderFd) ::close(current);
        if (next < 0) {
            errno = err;
            return -1;
        }
        current = next;
    }
    const int fd = ::openat(current, parts.last().constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    const int err = fd < 0 ? linkAware(current, parts.last(), errno) : 0;
    if (current != folderFd) ::close(current);
    errno = err;
    return fd;
}

bool leadsOutOfFolder(int error) { return error == EXDEV || error == ELOOP; }
