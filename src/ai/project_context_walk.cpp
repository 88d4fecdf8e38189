/*
 * Gathers a project's file list and the text of its readable files for use as context. build()
 * opens the root, and ContextWalker goes down from there through directory descriptors, listing
 * files first and then deciding whether to read each one. Entry count and characters taken are
 * shared by the whole walk, not kept per folder. Files reached through a link take a stricter
 * route, which checks where they really lie. Sorting follows the walk, so which files fit the
 * budget depends on the order the directories return them.
 */
#include "ai/project_context_walk.h"

#include "ai/ai_vocabulary.h"
#include "platform/graphemes.h"
#include "platform/open_beneath.h"
#include "platform/path_containment.h"
#include "platform/project_walk_names.h"
#include "platform/unique_fd.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool hasContextTextExtension(const QString &name) {
    static const QSet<QString> extensions{"html", "htm", "css",  "js",  "mjs", "cjs", "json", "svg", "txt", "md",
                                          "xml",  "php", "ts",   "tsx", "jsx", "yml", "yaml", "csv", "webmanifest"};
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    // Takes what follows the last dot, in lower case: "app.min.JS" gives "js".
    return extensions.contains(name.mid(dot + 1).toLower());
}

// The whole file behind an open descriptor, when it is a regular file of at
// most the size limit; takes the descriptor.
std::optional<QByteArray> readContextFile(int fd) {
    if (fd < 0) return std::nullopt;
    QByteArray bytes;
    struct stat info {};
    // Checked on the open descriptor, so the answer is about the very file that will be read.
    // Pipes and devices are turned away here.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // One byte more than the limit, so a file that is too long shows itself by filling the
        // extra byte.
        bytes.resize(ProjectContextWalk::fileSizeLimit + 1);
        qsizetype filled = 0;
        while (filled < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            filled += n;
        }
        bytes.truncate(filled);
        ::close(fd);
        // Grown past the limit since its size was read.
        if (filled > ProjectContextWalk::fileSizeLimit) return std::nullopt;
        return bytes;
    }
    ::close(fd);
    return std::nullopt;
}

// Holds the state of one walk: the result, the running totals and the resolved root, which is
// worked out only when the first link needs it. Use an instance for one walk only, since nothing
// is reset.
class ContextWalker {
public:
    ContextWalker(QString root, std::optional<QString> selected)
        : m_root(std::move(root)), m_selected(std::move(selected)) {}

    bool walk(int rootFd) { return walkFolder(rootFd, QString()); }
    ProjectContext &result() { return m_result; }

private:
    // Takes ownership of the descriptor: closedir() releases it on success. False means the folder
    // couldn't be opened for listing, which matters for the root alone, as visit() ignores it for
    // subfolders. Reaching the entry limit still returns true, with what was found so far.
    bool walkFolder(int folderFd, const QString &prefix) {
        DIR *dir = ::fdopendir(folderFd);
        if (!dir) {
            ::close(folderFd);
            return false;
        }
        while (m_entries < ProjectContextWalk::entryLimit) {
            errno = 0;
            const dirent *entry = ::readdir(dir);
            if (!entry) break;
            const QByteArray raw(entry->d_name);
            if (ProjectWalkNames::isHidden(QByteArrayView(raw))) continue;
            // Hidden names are passed over before this and don't use up the limit; folders do
            // count.
            ++m_entries;
            const QString name = QFile::decodeName(raw);
            // The raw bytes go along for the system calls, because a decoded name needn't turn
            // back into the same bytes. The decoded path is for the result.
            visit(::dirfd(dir), raw, prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name);
        }
        ::closedir(dir);
        return true;
    }

    void visit(int folderFd, const QByteArray &raw, const QString &relative) {
        struct stat own {};
        // Looks at the entry itself first, then at a link's target, so that links to folders can
        // be told from real ones. A link whose target is gone is still treated as a file and
        // listed.
        const bool known = ::fstatat(folderFd, raw.constData(), &own, AT_SYMLINK_NOFOLLOW) == 0;
        const bool isLink = known && S_ISLNK(own.st_mode);
        struct stat target = own;
        bool targetKnown = known;
        if (isLink) targetKnown = ::fstatat(folderFd, raw.constData(), &target, 0) == 0;
        if (known && S_ISDIR(own.st_mode)) {
            if (ProjectWalkNames::isToolFolder(QFile::decodeName(raw))) return;
            // O_NOFOLLOW makes the open fail if the folder has been replaced by a link since it
            // was examined.
            const int child = ::openat(folderFd, raw.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) walkFolder(child, relative);
            return;
        }
        // A link to a folder is a folder that is not entered.
        if (isLink && targetKnown && S_ISDIR(target.st_mode)) return;

        // Listed before any of the checks below, so a file that is too large, not text or over the
        // budget still appears by name.
        m_result.files.append(relative);
        const QString path = m_root + QLatin1Char('/') + relative;
        // The selected file is listed without its contents. The comparison is by spelling, which
        // is why build() cleans both paths.
        if (m_selected && path == *m_selected) return;
        if (!hasContextTextExtension(relative.section(QLatin1Char('/'), -1))) return;
        if (targetKnown && target.st_size > ProjectContextWalk::fileSizeLimit) return;
        // Tested before reading, so the file that crosses the budget is kept whole. If the budget
        // were 100 with 99 taken, a file of 50 would still go in, making 149, and later candidates
        // would only be counted as omitted.
        if (m_taken > ProjectContextWalk::characterBudget) {
            ++m_result.omittedForBudget;
            return;
        }
        std::optional<QByteArray> bytes;
        if (isLink) {
            // Only what lies inside the project, and not in a place the walk
            // leaves out (a hidden file, .git, node_modules …), leaves the
            // computer, whatever chain of links leads there.
            const auto resolved = resolvedLocalPath(path);
            if (!resolved || !isInsideResolvedFolder(resolvedRoot(), *resolved)) return;
            // Drops the root and the slash after it: with root "/srv/site", the target
            // "/srv/site/docs/a.md" gives "docs/a.md".
            const QString inside = resolved->mid(resolvedRoot().size()).section(QLatin1Char('/'), 0, -1,
                                                                                   QString::SectionSkipEmpty);
            if (leadsIntoLeftOut(inside) || !resolvedRootFd()) return;
            // Opened one component at a time without following a link, so a
            // link swapped in after the check fails the open.
            bytes = readContextFile(openBeneathWalking(resolvedRootFd().get(), QFile::encodeName(inside),
                                                       O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        } else {
            // O_NONBLOCK keeps the open from hanging on a pipe without a writer. A failed open
            // gives -1, which readContextFile turns into none.
            bytes = readContextFile(::openat(folderFd, raw.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        }
        if (!bytes) return;
        const auto text = decodeStrictUtf8(*bytes);
        // Bytes that don't decode as UTF-8 leave the file listed without text.
        if (!text) return;
        m_taken += Graphemes::count(*text);
        m_result.contents.append({relative, *text});
    }

    const QString &resolvedRoot() {
        // A root that can't be resolved is remembered as an empty string and not tried again.
        if (!m_resolvedRoot) m_resolvedRoot = resolvedLocalPath(m_root).value_or(QString());
        return *m_resolvedRoot;
    }

    const UniqueFd &resolvedRootFd() {
        // Opened when first needed; O_PATH is enough because the descriptor only serves as a
        // starting point for opening files beneath it.
        if (!m_rootFd && !resolvedRoot().isEmpty())
            m_rootFd = UniqueFd(::open(QFile::encodeName(resolvedRoot()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        return m_rootFd;
    }

    // Whether a file's path inside the project passes through a folder the
    // walk never enters or ends in a hidden name (a file may bear a tool
    // folder's name: it is listed and read).
    static bool leadsIntoLeftOut(const QString &relative) {
        const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // An empty path would mean the root itself. Returning here also keeps cend() - 1 below
        // valid.
        if (parts.isEmpty() || ProjectWalkNames::isHidden(parts.last())) return true;
        return std::any_of(parts.cbegin(), parts.cend() - 1,
                           [](const QString &part) { return ProjectWalkNames::isLeftOut(part); });
    }

    QString m_root;
    std::optional<QString> m_selected;
    std::optional<QString> m_resolvedRoot;
    UniqueFd m_rootFd;
    ProjectContext m_result;
    qint64 m_entries = 0;
    qint64 m_taken = 0;
};

// Code-point order: UTF-8 bytes compare that way, UTF-16 units don't.
void sortByCodePoint(QStringList &paths) {
    // The UTF-8 keys are made once per path instead of in each comparison. U+FF5E sorts before
    // U+1F600 by its bytes (EF before F0), while by UTF-16 units the second would come first (D83D
    // before FF5E).
    QList<std::pair<QByteArray, QString>> keyed;
    keyed.reserve(paths.size());
    for (QString &path : paths) keyed.append({path.toUtf8(), std::move(path)});
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    paths.clear();
    for (auto &entry : keyed) paths.append(std::move(entry.second));
}

} // namespace

std::optional<ProjectContext> ProjectContextWalk::build(const QString &folder, const std::optional<QString> &selectedLocalPath) {
    QString root = QDir::cleanPath(folder);
    while (root.size() > 1 && root.endsWith(QLatin1Char('/'))) root.chop(1);
    // Without O_NOFOLLOW, so the project folder itself may be a link.
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    ContextWalker walker(root, selectedLocalPath ? std::optional<QString>(QDir::cleanPath(*selectedLocalPath)) : std::nullopt);
    if (!walker.walk(fd)) return std::nullopt;
    ProjectContext &context = walker.result();
    // A folder without any listed file gives none, just like one that can't be opened.
    if (context.files.isEmpty()) return std::nullopt;
    context.name = root.section(QLatin1Char('/'), -1);
    sortByCodePoint(context.files);
    std::sort(context.contents.begin(), context.contents.end(),
              [](const ProjectContext::File &a, const ProjectContext::File &b) { return a.path.toUtf8() < b.path.toUtf8(); });
    // context is a reference into the walker, so without the move the whole result would be
    // copied.
    return std::move(context);
}
