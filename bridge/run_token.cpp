#include "run_token.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kMaxTokenBytes = 256;

bool isPrivateFolder(const QByteArray &path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 0777) == 0700;
}

// The file's bytes without blanks at the ends; empty when it is missing,
// isn't ours alone or isn't a small regular file.
QByteArray readPrivateFile(const QByteArray &path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    QByteArray bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0 &&
        st.st_size > 0 && st.st_size <= kMaxTokenBytes) {
        bytes.resize(kMaxTokenBytes + 1);
        ssize_t n;
        do {
            n = ::read(fd, bytes.data(), size_t(bytes.size()));
        } while (n < 0 && errno == EINTR);
        bytes = n > 0 && n <= kMaxTokenBytes ? bytes.left(n).trimmed() : QByteArray();
    }
    ::close(fd);
    return bytes;
}

} // namespace

QStringList runTokenFolders() {
    QStringList folders;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        folders.append(QDir(runtime).filePath(QStringLiteral("Ferrowick")));
    // The usual runtime folder, for a client that starts the bridge with a
    // bare environment; taken only when it is ours alone, as any other.
    const QString usual = QStringLiteral("/run/user/%1/Ferrowick").arg(::geteuid());
    if (!folders.contains(usual)) folders.append(usual);
    folders.append(QDir(QDir::tempPath()).filePath(QStringLiteral("Ferrowick-") + QString::number(::geteuid())));
    return folders;
}

std::optional<QByteArray> readRunToken(int port, const QStringList &folders) {
    for (const QString &folder : folders) {
        const QByteArray native = QFile::encodeName(folder);
        if (!isPrivateFolder(native)) continue;
        const QByteArray file = native + "/automation-" + QByteArray::number(port) + ".token";
        if (QByteArray token = readPrivateFile(file); !token.isEmpty()) return token;
    }
    return std::nullopt;
}
