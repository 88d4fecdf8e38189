#pragma once

#include "platform/preferences.h"
#include "platform/clock.h"
#include "publishing/connection_store.h"
#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "publishing/site_settings_store.h"
#include "publishing/sync_state.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "support/manual_clock.h"
#include "support/qt_printers.h"
#include "support/scripted_dialogs.h"
#include "support/tab_records.h"
#include "support/test_environment.h"
#include "transfer/connection_config.h"
#include "transfer/file_transfer_client.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "transfer/transfer_registry.h"
#include "tree/project_trees.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/session_store.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"
#include "workspace/work_folders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <coroutine>
#include <limits>
#include <map>
#include <vector>

inline const char *syncStateName(TRVSyncState state) {
    switch (state) {
    case TRVSyncState::inSync: return "inSync";
    case TRVSyncState::localNewer: return "localNewer";
    case TRVSyncState::remoteNewer: return "remoteNewer";
    case TRVSyncState::localOnly: return "localOnly";
    case TRVSyncState::remoteOnly: return "remoteOnly";
    case TRVSyncState::mixed: return "mixed";
    case TRVSyncState::unknown: return "unknown";
    }
    return "?";
}
inline void PrintTo(TRVSyncState state, std::ostream *os) { *os << syncStateName(state); }
inline void PrintTo(const std::optional<QString> &s, std::ostream *os) {
    if (s)
        *os << '"' << s->toStdString() << '"';
    else
        *os << "none";
}

// An in-memory server: a tree of folders and files, every call recorded,
// failures and pauses injected per call.
class FakeTransferClient : public FileTransferClient {
public:
    struct Node {
        bool isDirectory = false;
        QByteArray data;
        QDateTime modified;
    };

    FakeTransferClient() { nodes.insert(QStringLiteral("/"), Node{true, {}, {}}); }

    // Adds a folder and the folders above it.
    void addFolder(const QString &path) {
        QString current;
        for (const QString &part : path.split('/', Qt::SkipEmptyParts)) {
            current += '/' + part;
            if (!nodes.contains(current)) nodes.insert(current, Node{true, {}, QDateTime::currentDateTimeUtc()});
        }
    }
    void addFile(const QString &path, const QByteArray &data, QDateTime modified = QDateTime::currentDateTimeUtc()) {
        addFolder(QFileInfo(path).path());
        nodes.insert(path, Node{false, data, modified});
    }
    // A symbolic link at `path` naming `target` (which may be missing).
    void addLink(const QString &path, const QString &target) {
        addFolder(QFileInfo(path).path());
        links.insert(path, target);
    }
    QByteArray fileData(const QString &path) const { return nodes.value(path).data; }
    bool hasFile(const QString &path) const { return nodes.contains(path) && !nodes.value(path).isDirectory; }

    // Called before every operation with its verb and path; may throw to fail it.
    std::function<void(const QString &verb, const QString &path)> before;
    // A listing sent in place of the tree's (none: the tree's).
    std::function<std::optional<RemoteFileList>(const QString &path)> listOverride;
    // Entries added to a folder's listing as the server sends them (unsafe names, say).
    QMap<QString, RemoteFileList> extraEntries;
    // When set, every operation waits here before it runs.
    std::shared_ptr<TestGate> gate;
    // "verb path" of every call, in order.
    QStringList calls;
    QString currentFolder = QStringLiteral("/home/u");
    std::optional<TransferError> connectError;
    int connectCount = 0;
    bool isConnected = false;

    QCoro::Task<> connect(ConnectionConfig, QString) override {
        co_await step("connect", kNoPath);
        ++connectCount;
        if (connectError) throw *connectError;
        isConnected = true;
    }
    QCoro::Task<> disconnect() override {
        calls << QStringLiteral("disconnect");
        isConnected = false;
        co_return;
    }
    QCoro::Task<QString> currentDirectory() override {
        co_await step("pwd", kNoPath);
        co_return currentFolder;
    }
    QCoro::Task<RemoteFileList> list(QString path) override {
        path = normalizeRemotePath(path);
        co_await step("list", path);
        if (listOverride)
            if (auto listing = listOverride(path)) co_return *listing;
        const auto it = nodes.constFind(path);
        if (it == nodes.cend() || !it->isDirectory) throw TransferError::protocolError(550, "No such file or directory");
        RemoteFileList entries;
        const QString prefix = path == "/" ? path : path + '/';
        for (auto n = nodes.cbegin(); n != nodes.cend(); ++n) {
            if (!n.key().startsWith(prefix) || n.key() == path) continue;
            const QString rest = n.key().mid(prefix.size());
            if (rest.contains('/')) continue;
            RemoteFile f;
            f.name = rest;
            f.path = n.key();
            f.isDirectory = n->isDirectory;
            f.size = n->isDirectory ? 0 : n->data.size();
            if (n->modified.isValid()) f.modified = n->modified;
            entries << f;
        }
        for (auto l = links.cbegin(); l != links.cend(); ++l) {
            if (!l.key().startsWith(prefix) || l.key().mid(prefix.size()).contains('/')) continue;
            RemoteFile f;
            f.name = l.key().mid(prefix.size());
            f.path = l.key();
            f.isLink = true;
            entries << f;
        }
        entries += extraEntries.value(path);
        sortFoldersFirstByName(entries);
        co_return entries;
    }
    QCoro::Task<QByteArray> download(QString path) override {
        path = normalizeRemotePath(path);
        co_await step("download", path);
        const QByteArray data = contentOf(path);
        if (data.size() > inMemoryLimit)
            throw TransferError::connectionFailed(QStringLiteral("%1 is too large to hold in memory.").arg(path));
        co_return data;
    }
    // Streams in pieces; a path in breakMidDownload fails after half its bytes.
    QCoro::Task<qint64> downloadTo(QString path, QIODevice *device) override {
        path = normalizeRemotePath(path);
        co_await step("download", path);
        const QByteArray data = contentOf(path);
        const qsizetype half = data.size() / 2;
        writeAllTo(device, data.constData(), half);
        if (breakMidDownload.contains(path)) throw TransferError::protocolError(426, "Connection closed; transfer aborted.");
        writeAllTo(device, data.constData() + half, data.size() - half);
        co_return data.size();
    }
    // Follows a link once, as an SFTP server does.
    QCoro::Task<RemoteFile> stat(QString path) override {
        path = normalizeRemotePath(path);
        co_await step("stat", path);
        const QString target = links.value(path, path);
        if (!nodes.contains(target)) throw TransferError::connectionFailed("SFTP server: No such file");
        RemoteFile f;
        f.name = QFileInfo(path).fileName();
        f.path = path;
        f.isDirectory = nodes.value(target).isDirectory;
        f.size = nodes.value(target).data.size();
        co_return f;
    }
    QCoro::Task<> upload(QByteArray data, QString path) override {
        path = normalizeRemotePath(path);
        co_await step("upload", path);
        if (!nodes.contains(QFileInfo(path).path())) throw TransferError::protocolError(553, "Could not create file.");
        if (data.size() > inMemoryLimit)
            throw TransferError::connectionFailed(QStringLiteral("%1 is too large to hold in memory.").arg(path));
        nodes.insert(path, Node{false, data, QDateTime::currentDateTimeUtc()});
    }
    // Reads the device in pieces.
    QCoro::Task<> uploadFrom(QIODevice *device, QString path) override {
        path = normalizeRemotePath(path);
        co_await step("upload", path);
        if (!nodes.contains(QFileInfo(path).path())) throw TransferError::protocolError(553, "Could not create file.");
        QByteArray data;
        while (!device->atEnd()) {
            const QByteArray piece = device->read(64 * 1024);
            if (piece.isEmpty()) throw deviceError(device, false);
            data += piece;
        }
        nodes.insert(path, Node{false, data, QDateTime::currentDateTimeUtc()});
    }
    QCoro::Task<> deleteFile(QString path) override {
        path = normalizeRemotePath(path);
        co_await step("delete", path);
        if (!hasFile(path)) throw TransferError::protocolError(550, "No such file");
        nodes.remove(path);
    }
    QCoro::Task<> makeDirectory(QString path) override {
        path = normalizeRemotePath(path);
        co_await step("mkdir", path);
        if (nodes.contains(path)) throw TransferError::protocolError(550, "Exists");
        if (!nodes.contains(QFileInfo(path).path())) throw TransferError::protocolError(550, "No parent");
        nodes.insert(path, Node{true, {}, QDateTime::currentDateTimeUtc()});
    }
    QCoro::Task<> removeDirectory(QString path) override {
        path = normalizeRemotePath(path);
        co_await step("rmdir", path);
        nodes.remove(path);
    }
    QCoro::Task<> rename(QString from, QString to) override {
        co_await step("rename", from);
        nodes.insert(normalizeRemotePath(to), nodes.take(normalizeRemotePath(from)));
    }

    QMap<QString, Node> nodes;
    QMap<QString, QString> links;
    // Files larger than this are refused by the in-memory download.
    qsizetype inMemoryLimit = std::numeric_limits<qsizetype>::max();
    QSet<QString> breakMidDownload;

private:
    QByteArray contentOf(const QString &path) const {
        if (links.contains(path)) {
            // Opening a link opens what it names, when that is a file.
            if (!hasFile(links.value(path))) throw TransferError::protocolError(550, "Not a regular file");
            return nodes.value(links.value(path)).data;
        }
        if (!hasFile(path)) throw TransferError::protocolError(550, "No such file or directory");
        return nodes.value(path).data;
    }
    // Every call records itself, waits one turn of the event loop (a real
    // client never answers synchronously), then any gate, then the hook.
    // (Called with a literal and a named string: GCC 12 destroys temporaries
    // made inside a co_await expression twice.)
    QCoro::Task<> step(const char *verb, const QString &path) {
        calls << (path.isEmpty() ? QString::fromLatin1(verb) : QString::fromLatin1(verb) + ' ' + path);
        auto self = shared_from_this();
        QTimer turn;
        turn.setSingleShot(true);
        turn.start(0);
        co_await turn;
        if (gate) {
            const auto held = gate;
            co_await held->wait();
        }
        if (before) before(QString::fromLatin1(verb), path);
    }
    inline static const QString kNoPath;
};

// What happens to its session while a folder listing is held, and whether
// the listing is stored after it: the same table for the in-memory server and
// the real ones.
enum class ListingMeanwhile { disconnect, switchConnection, dropAndRetry };
struct HeldListingCase {
    const char *name;
    ListingMeanwhile meanwhile;
    bool stored; // else nothing is stored under the folder
};
inline const std::vector<HeldListingCase> kHeldListingCases{
    {"disconnected", ListingMeanwhile::disconnect, false},
    {"switched to another connection", ListingMeanwhile::switchConnection, false},
    {"dropped and logged in again by the retry routine", ListingMeanwhile::dropAndRetry, true},
};

// Window models over fresh user folders, with the process-wide stores made anew.
class PublishingTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        resetStores();
        dialogs = ScriptedDialogs::install();
        TransferLog::shared().setLines({});
        TRVTransferRegistry::shared().clearFinished();
        state = std::make_unique<AppState>();
    }
    void TearDown() override {
        state.reset();
        ScriptedDialogs::uninstall();
        resetStores();
        IsolatedTest::TearDown();
    }
    static void resetStores() {
        resetSharedStores();
        resetWorkFoldersForTesting();
    }

public:
    static void writeFile(const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(bytes);
    }
    static QByteArray readFile(const QString &path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }
    static void setModified(const QString &path, const QDateTime &when) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    static QStringList logLines() { return TransferLog::shared().lines(); }
    static QStringList logLinesStartingWith(const QString &sign) {
        QStringList lines;
        for (const QString &line : TransferLog::shared().lines())
            if (line.startsWith(sign)) lines << line;
        return lines;
    }
    static ConnectionConfig connection(const QString &remotePath) {
        ConnectionConfig c;
        c.id = QUuid::createUuid();
        c.name = QStringLiteral("Test site");
        c.host = QStringLiteral("example.test");
        c.username = QStringLiteral("u");
        c.remotePath = remotePath;
        return c;
    }
    // Connects the window to the fake server without a login: the session
    // state a successful connect leaves, with the project folder set.
    static void attach(AppState &state, const std::shared_ptr<FakeTransferClient> &client, const QString &project,
                       const QString &remotePath) {
        state.setLocalFolder(QUrl::fromLocalFile(project));
        state.session().setActiveConnection(connection(remotePath));
        state.session().setClient(client);
        state.session().setConnectionState(ConnectionState::connected());
    }
    static TRVNewTab serverTab(const QString &path, const QString &text, const QString &saved) {
        TRVNewTab tab;
        tab.id = QUuid::createUuid();
        tab.name = QFileInfo(path).fileName();
        tab.source = FileSource::remote(path);
        tab.text = text;
        tab.savedText = saved;
        tab.kind = TRVFileKind::text;
        return tab;
    }
    static TRVNewTab localTab(const QString &path, const QString &text, const QString &saved) {
        TRVNewTab tab = serverTab(path, text, saved);
        tab.source = FileSource::local(QUrl::fromLocalFile(path));
        return tab;
    }
    static void addAndSelect(AppState &state, const TRVNewTab &tab) {
        state.tabs().addTab(tab);
        state.tabs().setSelectedFileID(tab.id);
    }
    // The tab as it is now, with its document's text and saved text.
    static std::optional<TRVNewTab> tabWithID(const AppState &state, const QUuid &id) {
        return tabNow(state.tabs(), id);
    }
    static RemoteFile localItem(const QString &path, bool isDirectory) {
        RemoteFile item;
        item.name = QFileInfo(path).fileName();
        item.path = path;
        item.isDirectory = isDirectory;
        return item;
    }

protected:
    std::shared_ptr<ScriptedDialogs> dialogs;
    // The window under test, made once the test's folders and stores exist.
    std::unique_ptr<AppState> state;
};

// A window model with a project folder "demo", an in-memory server (empty;
// each test adds its folders and files) and a clock moved by hand.
class FakeServerTest : public PublishingTest {
protected:
    void SetUp() override {
        PublishingTest::SetUp();
        project = makeFolder("demo");
        server = std::make_shared<FakeTransferClient>();
        clock = std::make_shared<ManualClock>();
        state->session().setClock(clock);
    }

    QString project;
    std::shared_ptr<FakeTransferClient> server;
    std::shared_ptr<ManualClock> clock;
};
