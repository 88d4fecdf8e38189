/*
 * Follows a folder tree through inotify on a thread of its own and hands batches of changed paths
 * to its owner's thread. `start` makes a session and queues its `begin`; from then on a socket
 * notifier wakes `readEvents`, `handle` turns events into paths, `add` gathers them and a timer's
 * `flush` posts them to `deliver`. The calls back to the owner carry a generation number, and the
 * owner drops those whose number is no longer current.
 */
#include "workspace/file_watcher.h"

#include "transfer/transfer_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// IN_ONLYDIR makes adding a watch fail on anything but a folder. IN_DONT_FOLLOW refuses symbolic
// links, so a link to a parent folder can't send the walk round in a loop.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// Gives `/a/b/` and `/a/./b` the one spelling `/a/b`, so roots can be compared as texts. An empty
// path stays empty, which `start` takes as nothing to watch.
QString standardized(const QUrl &url) {
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

} // namespace

// One inotify instance watching one folder tree; lives on the watcher's thread.
class FileWatchSession : public QObject {
public:
    FileWatchSession(TRVFileWatcher *owner, quint64 generation, QString root)
        : m_owner(owner), m_generation(generation), m_root(std::move(root)) {}

    ~FileWatchSession() override {
        delete m_notifier; // before its descriptor closes
        if (m_fd >= 0) ::close(m_fd);
    }

    // Runs on the watcher's thread.
    void begin() {
        // Non-blocking, because `readEvents` reads until the queue is empty and would otherwise
        // hang this thread there.
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0) {
            TransferLog::log(QStringLiteral("⚠ Changes made to %1 by other apps won't show: the folder can't be watched (%2).")
                                 .arg(m_root, QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        // Made here, so both belong to this thread.
        m_batchTimer = new QTimer(this);
        m_batchTimer->setSingleShot(true);
        m_batchTimer->setInterval(TRVFileWatcher::latencyMs);
        QObject::connect(m_batchTimer, &QTimer::timeout, this, [this] { flush(); });
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
        // Watched before the walk, so an entry made in the root meanwhile raises an event of its
        // own.
        m_rootWatch = addWatch(m_root);
        if (m_rootWatch >= 0) watchTree(m_root, false);
        TRVFileWatcher *owner = m_owner;
        const quint64 generation = m_generation;
        QMetaObject::invokeMethod(owner, [owner, generation] { owner->markReady(generation); }, Qt::QueuedConnection);
    }

private:
    int addWatch(const QString &folder) {
        const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kFolderEvents);
        if (wd < 0) {
            // Later folders would fail the same way, so the limit is logged once per session.
            if (errno == ENOSPC && !m_reportedLimit) {
                m_reportedLimit = true;
                TransferLog::log(
                    QStringLiteral("⚠ The system's limit of watched folders was reached: changes in some folders of %1 "
                                   "won't show until the project is opened again. Raise fs.inotify.max_user_watches "
                                   "to watch them all.")
                        .arg(m_root));
            }
            return -1;
        }
        // Kept in both directions: events name only the watch number, while `unwatchTree` searches
        // by path.
        m_paths.insert(wd, folder);
        m_watches.insert(folder, wd);
        return wd;
    }

    // Watches every folder below `top` (not following links); with `report`,
    // every entry found is reported, because it may have been made before its
    // folder was watched.
    void watchTree(const QString &top, bool report) {
        // A folder is watched before it is listed, so what appears in between is found by the
        // listing, by an event or by both, and `add` drops the repeat.
        QStringList pending{top};
        while (!pending.isEmpty()) {
            const QString folder = pending.takeLast();
            DIR *dir = ::opendir(QFile::encodeName(folder).constData());
            // A folder that vanished or can't be opened is skipped and the walk goes on.
            if (!dir) continue;
            while (const dirent *entry = ::readdir(dir)) {
                const char *name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                const QString path = folder + QLatin1Char('/') + QFile::decodeName(name);
                bool isFolder = entry->d_type == DT_DIR;
                // Some file systems don't fill in the entry type; lstat settles it without
                // following a link.
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    isFolder = ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
                }
                if (report) add(path);
                if (isFolder && !m_watches.contains(path) && addWatch(path) >= 0) pending.append(path);
            }
            ::closedir(dir);
        }
    }

    void unwatchTree(const QString &top) {
        // The slash keeps siblings apart: unwatching `/p/img` must leave `/p/img2` alone.
        const QString prefix = top + QLatin1Char('/');
        for (auto it = m_watches.begin(); it != m_watches.end();) {
            if (it.key() == top || it.key().startsWith(prefix)) {
                ::inotify_rm_watch(m_fd, it.value());
                // Forgotten at once, so events still queued for this watch, its IN_IGNORED among
                // them, are passed over by `handle`.
                m_paths.remove(it.value());
                it = m_watches.erase(it);
            } else {
                ++it;
            }
        }
    }

    void readEvents() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t offset = 0; offset < n;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
                // The name follows the header and `len` includes its padding: a 16-byte header
                // with a `len` of 16 puts the next event 32 bytes on.
                offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
                handle(*event);
            }
        }
    }

    void handle(const struct inotify_event &event) {
        // Events were lost, so no single path can be named and the root stands for the whole tree.
        // Tested first, because an overflow belongs to no watch and the lookup below would discard
        // it.
        if (event.mask & IN_Q_OVERFLOW) {
            add(m_root);
            return;
        }
        const auto folderIt = m_paths.constFind(event.wd);
        if (folderIt == m_paths.constEnd()) return;
        const QString folder = *folderIt;
        if (event.mask & IN_IGNORED) {
            m_paths.remove(event.wd);
            // A folder deleted and made again under the same name may already have a newer watch,
            // whose entry must stay.
            if (m_watches.value(folder) == event.wd) m_watches.remove(folder);
            return;
        }
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // The root is reported as itself; other folders are reported by
            // their parent's event as well.
            add(folder);
            return;
        }
        const QString path = event.len > 0 ? folder + QLatin1Char('/') + QFile::decodeName(event.name) : folder;
        if (event.mask & IN_ISDIR) {
            // The stored paths below a moved folder are now wrong. When it only moved from `/p/a`
            // to `/p/b`, the IN_MOVED_TO that follows watches it again under its new name.
            if (event.mask & IN_MOVED_FROM) unwatchTree(path);
            if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                if (addWatch(path) >= 0) watchTree(path, true);
            }
        }
        add(path);
    }

    void add(const QString &path) {
        if (m_batchSet.contains(path)) return;
        m_batchSet.insert(path);
        m_batch.append(path);
        // A running timer isn't restarted, so steady changes can't put delivery off: changes at 0,
        // 300 and 450 ms go out together at about 500 ms.
        if (m_batchTimer && !m_batchTimer->isActive()) m_batchTimer->start();
    }

    void flush() {
        if (m_batch.isEmpty()) return;
        const QStringList paths = std::exchange(m_batch, {});
        m_batchSet.clear();
        TRVFileWatcher *owner = m_owner;
        const quint64 generation = m_generation;
        // The call carries its own copies, so it still works when the session is gone by the time
        // it runs.
        QMetaObject::invokeMethod(owner, [owner, generation, paths] { owner->deliver(generation, paths); },
                                  Qt::QueuedConnection);
        ++owner->m_postedBatches;
    }

    TRVFileWatcher *m_owner;
    const quint64 m_generation;
    const QString m_root;
    int m_fd = -1;
    int m_rootWatch = -1;
    bool m_reportedLimit = false;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_batchTimer = nullptr;
    QHash<int, QString> m_paths;
    QHash<QString, int> m_watches;
    QStringList m_batch;
    QSet<QString> m_batchSet;
};

TRVFileWatcher::TRVFileWatcher(QObject *parent) : QObject(parent) {}

TRVFileWatcher::~TRVFileWatcher() {
    if (m_session) {
        // The session goes on its own thread before this object does, so it
        // never posts to a watcher that is gone.
        FileWatchSession *session = std::exchange(m_session, nullptr);
        // Waits for the deletion, which needs the thread's event loop, so this comes before
        // `quit`.
        QMetaObject::invokeMethod(session, [session] { delete session; }, Qt::BlockingQueuedConnection);
    }
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
    }
}

void TRVFileWatcher::start(const QUrl &folder) {
    const QString requested = standardized(folder);
    const QString canonical = QFileInfo(requested).canonicalFilePath();
    const QString resolved = canonical.isEmpty() ? requested : QDir::cleanPath(canonical);
    if (m_session && m_requestedRoot == requested) return;
    // Comes before the folder is checked, so a start with an unusable folder also ends the earlier
    // watch.
    stop();
    if (requested.isEmpty() || !QFileInfo(resolved).isDir()) return;

    if (!m_thread) {
        m_thread = new QThread;
        m_thread->setObjectName(QString::fromLatin1(queueLabel));
        m_thread->start();
    }
    ++m_generation;
    m_session = new FileWatchSession(this, m_generation, resolved);
    m_session->moveToThread(m_thread);
    FileWatchSession *session = m_session;
    QMetaObject::invokeMethod(session, [session] { session->begin(); }, Qt::QueuedConnection);
    m_requestedRoot = requested;
    m_resolvedRoot = resolved;
    m_ready = false;
}

void TRVFileWatcher::stop() {
    if (m_session) {
        // Left to the session's own thread, where its timer and notifier live. Until then it may
        // still post, and the raised generation makes the owner ignore that.
        m_session->deleteLater();
        m_session = nullptr;
    }
    ++m_generation; // batches already posted are dropped
    m_requestedRoot.clear();
    m_resolvedRoot.clear();
    m_ready = false;
}

void TRVFileWatcher::markReady(quint64 generation) {
    if (!m_session || generation != m_generation) return;
    m_ready = true;
    emit watchesReady();
}

void TRVFileWatcher::deliver(quint64 generation, const QStringList &paths) {
    if (!m_session || generation != m_generation) return;
    QStringList mapped;
    mapped.reserve(paths.size());
    // With `/home/me/site` a link to `/srv/site`, the session reports `/srv/site/a.html` and the
    // window is told `/home/me/site/a.html`.
    const bool differs = m_resolvedRoot != m_requestedRoot;
    for (const QString &path : paths) {
        if (differs && path.startsWith(m_resolvedRoot))
            mapped.append(m_requestedRoot + path.mid(m_resolvedRoot.size()));
        else
            mapped.append(path);
    }
    if (mapped.isEmpty()) return;
    if (onChange) onChange(mapped);
}
