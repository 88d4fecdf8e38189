#pragma once

#include <QObject>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <functional>

class FileWatchSession;

// Reports changes made inside a window's project folder: a recursive inotify
// watch (every folder watched; new folders are watched and scanned, so files
// made in them before their watch are reported too) on the watcher's own
// thread "it.ferrowick.filewatcher". Changed paths are collected for 0.5 s and
// handed to `onChange` in one batch on the main thread, mapped back under the
// folder as it was asked for when it was reached through a symbolic link. A
// queue overflow, and the folder itself moved or deleted, are reported as the
// folder's own path. Batches that arrive after `stop` are dropped. When the
// system's limit of watches is reached, the watches made so far keep working
// and one line goes to the session log. Main thread only.
class TRVFileWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr const char *queueLabel = "it.ferrowick.filewatcher";
    static constexpr int latencyMs = 500;

    explicit TRVFileWatcher(QObject *parent = nullptr);
    ~TRVFileWatcher() override;

    // Called with the changed paths (at least one), on the main thread.
    std::function<void(const QStringList &)> onChange;

    // Watches the folder, or goes on unchanged when that folder (by its
    // standardised path) is watched already. Never reports an error.
    void start(const QUrl &folder);
    // Stops watching; harmless when stopped.
    void stop();

    bool isWatching() const { return m_session != nullptr; }
    // The folder as it was asked for, standardised; "" while stopped.
    const QString &requestedRoot() const { return m_requestedRoot; }
    // The same folder with symbolic links resolved; "" while stopped.
    const QString &resolvedRoot() const { return m_resolvedRoot; }
    // Whether the first walk of the folder has set every watch.
    bool isReady() const { return m_ready; }
    // The thread the watches run on (made with the first start).
    const QThread *queueThread() const { return m_thread; }
    // Batches handed to the main thread so far (delivered or not); any thread.
    int postedBatches() const { return m_postedBatches.load(); }

signals:
    // The first walk after a start has set its watches.
    void watchesReady();

private:
    friend class FileWatchSession;
    void markReady(quint64 generation);
    void deliver(quint64 generation, const QStringList &paths);

    QThread *m_thread = nullptr;
    FileWatchSession *m_session = nullptr;
    quint64 m_generation = 0;
    QString m_requestedRoot;
    QString m_resolvedRoot;
    bool m_ready = false;
    std::atomic<int> m_postedBatches{0};
};
