// The longest main-thread stall of everyday actions, each on its own fixture,
// measured with the tests' stall monitor (a 5 ms timer tick on the main
// thread; the longest gap between ticks, less the tick):
// - tree.open, tree.expand: opening a project whose root holds 50,000 files,
//   and expanding a folder of 50,000 files, in a main window with its sidebar;
// - keyring.connect, keyring.sheet, keyring.autoconnect: a connect to vsftpd,
//   the connection sheet opened to edit a connection, and the automatic
//   connect at launch, while the keyring daemon answers a second late (it is
//   stopped and resumed from another thread);
// - xml.10mb, xml.50mb: Tools ▸ Validate ▸ As XML on a well-formed document;
// - css.selectors, css.media: the CSS Designer palette opened on a 2.6 MB
//   rule of 300,000 selectors, and on 270,000 nested @media blocks;
// - css.pick: a colour picked in the CSS Designer on a 1 MB style sheet open
//   in the main window (the edit, the parse and the rows);
// - put: a put of 1,000 files of 4 KiB to vsftpd with the Transfers palette
//   shown and hidden (alternating rounds): the times and the main thread's
//   processor time of each (the palette's cost, which other programs on the
//   machine don't blur as they do the times), and the longest stall during
//   the put with it shown, the ratios of each block of the alternation, and
//   the processor time the palette's own events took (PUTPALETTE).
// Each action runs `rounds` times on a fresh window; a line per action gives
// the median and the largest of its longest stalls:
//   STALL <action> <median ms> <max ms> [<note>]
// Actions that need a service missing here print "SKIP <action> <why>".
// Run through bench/run-stalls-bench, which starts the services, pins the
// program to two cores with a busy load and prints the before/after table.
//
//   bench_stalls [rounds] [action-prefix...]     (default 3, all actions)
// CORVALLO_STALLS_PUT_ROUNDS: the put's rounds instead (its ratio needs more).
#include "app/windows/application_setup.h"
#include "app/dialogs/connection_sheet.h"
#include "app/windows/main_window.h"
#include "app/palettes/css_designer_view.h"
#include "app/palettes/transfer_palette.h"
#include "bench_environment.h"
#include "platform/detached_task.h"
#include "platform/keychain.h"
#include "platform/preferences.h"
#include "publishing/connection_store.h"
#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "search/validation_state.h"
#include "state/app_state.h"
#if __has_include("state/project_lifecycle.h")
#include "state/project_lifecycle.h"
#include "state/tree_opening.h"
#endif
#if __has_include("state/server_operations.h")
#include "state/server_operations.h"
#endif
#include "support/stall_monitor.h"
#include "transfer/connection_config.h"
#include "transfer/ftp_client.h"
#include "transfer/transfer_registry.h"
#include "tree/project_trees.h"
#include "workspace/tabs.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <ctime>
#include <pwd.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The launch's automatic connect, where the window's code keeps it (the
// baseline's window model holds it itself).
template <typename Window>
void autoConnectAtLaunch(Window &state) {
    if constexpr (requires { state.serverOperations(); })
        state.serverOperations().autoConnectAtLaunch();
    else
        state.autoConnectAtLaunch();
}

// Opening a folder and a tree's entry, where the window's code keeps them
// (the baseline's window model does both itself).
template <typename Window>
void openLocalFolder(Window &state, const QUrl &folder) {
    if constexpr (requires { state.lifecycle(); })
        state.lifecycle().openLocalFolder(folder);
    else
        state.openLocalFolder(folder);
}
template <typename Window>
QCoro::Task<> openTreeEntry(Window &state, RemoteFile entry) {
    if constexpr (requires { state.treeOpening(); })
        return state.treeOpening().openFile(std::move(entry), true, true);
    else
        return state.openFile(std::move(entry), true, true);
}

// ---- Running the loop ----

// Runs the event loop until `done` holds (true) or `limitMs` passes (false).
bool spinUntil(const std::function<bool()> &done, int limitMs = 60000) {
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Runs the event loop for a while: deferred work (timers, coalesced
// refreshes, rows built on the next turn) shows in the stall it causes.
void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

template <typename T>
void await(QCoro::Task<T> task) {
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
    };
    auto started = runner();
    spinUntil([&] { return done; }, 300000);
}

// The longest stall of one run of an action: `act` starts it, `done` says
// when it has ended; the loop then runs `settleMs` more.
double measure(const std::function<void()> &act, const std::function<bool()> &done, int settleMs = 300) {
    StallMonitor stalls;
    stalls.start();
    act();
    if (!spinUntil(done)) std::fprintf(stderr, "an action did not end within a minute\n");
    settle(settleMs);
    return stalls.stop();
}

struct Result {
    std::vector<double> samples;
    QString note;
};

void report(const char *action, Result result) {
    if (result.samples.empty()) return;
    std::sort(result.samples.begin(), result.samples.end());
    std::printf("STALL %s %.1f %.1f %s\n", action, result.samples[result.samples.size() / 2], result.samples.back(),
                qPrintable(result.note));
    std::fflush(stdout);
}

void skip(const char *action, const char *why) {
    std::printf("SKIP %s %s\n", action, why);
    std::fflush(stdout);
}

// ---- Fixtures ----

void writeBytes(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "Can't write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// A folder of `count` small files, made once (a marker says it is complete).
void makeFolderOf(const QString &folder, int count) {
    const QString marker = folder + "/.complete";
    if (QFile::exists(marker)) return;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) writeBytes(QStringLiteral("%1/page-%2.html").arg(folder).arg(i, 5, 10, QChar('0')), "<p>x</p>\n");
    writeBytes(marker, {});
}

QByteArray xmlDocument(qsizetype bytes) {
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n";
    int n = 0;
    while (text.size() < bytes) {
        const QByteArray i = QByteArray::number(n++);
        text += "  <item id=\"i" + i + "\" kind=\"tea\">\n    <name>Green tea " + i +
                " &amp; friends</name>\n    <!-- item " + i + " -->\n    <note><![CDATA[<b>steep</b>]]></note>\n  </item>\n";
    }
    return text + "</catalog>\n";
}

// One rule whose selector lists 300,000 classes (about 2.6 MB).
QByteArray manySelectors() {
    QByteArray text;
    text.reserve(2800000);
    for (int i = 0; i < 300000; ++i) {
        if (i) text += ",";
        text += ".s" + QByteArray::number(i, 36);
        if (i % 8 == 7) text += "\n";
    }
    return text + " { color: #336699; margin: 0 auto; }\n";
}

// 270,000 @media blocks, each inside the one before, around one rule.
QByteArray nestedMedia() {
    QByteArray text;
    text.reserve(2800000);
    for (int i = 0; i < 270000; ++i) text += "@media a{";
    text += "p { color: red; }";
    for (int i = 0; i < 270000; ++i) text += "}";
    return text + "\n";
}

// About 1 MB of the style sheets installed with the system's JavaScript
// libraries, one after another.
QByteArray installedSheets(qsizetype size) {
    QStringList paths;
    QDirIterator it("/usr/share/javascript", {"*.css"}, QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) paths << it.next();
    paths.sort();
    QByteArray all;
    for (const QString &path : paths) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) all += file.readAll() + "\n";
    }
    QByteArray out;
    while (!all.isEmpty() && out.size() < size) out += all;
    out.truncate(out.lastIndexOf('}', size) + 1);
    return out;
}

RemoteFile localEntry(const QString &path, bool isDirectory) {
    RemoteFile file;
    file.name = QFileInfo(path).fileName();
    file.path = path;
    file.isDirectory = isDirectory;
    file.size = isDirectory ? 0 : QFileInfo(path).size();
    return file;
}

// A main window over a new model, shown.
struct Window {
    std::shared_ptr<AppState> state = AppState::create();
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(state);
    Window() {
        window->resize(1200, 800);
        window->show();
        settle(200);
    }
    ~Window() {
        window.reset();
        settle(100);
    }
};

// ---- Tree ----

Result treeOpen(const QString &fixtures, int rounds) {
    const QString project = fixtures + "/wide-project";
    makeFolderOf(project, 50000);
    Result result;
    for (int round = 0; round < rounds; ++round) {
        Window w;
        AppState &state = *w.state;
        result.samples.push_back(measure([&] { openLocalFolder(state, QUrl::fromLocalFile(project)); },
                                         [&] { return state.trees().localChildren().contains(project); }, 500));
    }
    return result;
}

Result treeExpand(const QString &fixtures, int rounds) {
    const QString project = fixtures + "/deep-project";
    makeFolderOf(project + "/big", 50000);
    writeBytes(project + "/index.html", "<p>home</p>\n");
    Result result;
    for (int round = 0; round < rounds; ++round) {
        Window w;
        AppState &state = *w.state;
        openLocalFolder(state, QUrl::fromLocalFile(project));
        spinUntil([&] { return state.trees().localChildren().contains(project); });
        settle(300);
        const QString big = project + "/big";
        result.samples.push_back(measure([&] { state.trees().toggleFolderExpansion(localEntry(big, true)); },
                                         [&] { return state.trees().localChildren().contains(big); }, 500));
    }
    return result;
}

// ---- Keyring ----

// The keyring daemon stopped now and resumed a second later from another
// thread (the main thread may be waiting on it).
class LateKeyring {
public:
    explicit LateKeyring(pid_t daemon) : m_daemon(daemon) {
        ::kill(m_daemon, SIGSTOP);
        m_resume = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            ::kill(m_daemon, SIGCONT);
        });
    }
    ~LateKeyring() { m_resume.join(); }

private:
    pid_t m_daemon;
    std::thread m_resume;
};

struct FtpServer {
    QString user = qEnvironmentVariable("CORVALLO_TEST_USER");
    QString password = qEnvironmentVariable("CORVALLO_TEST_PASSWORD");
    QString home = qEnvironmentVariable("CORVALLO_TEST_USER_HOME");
    quint16 port = quint16(qEnvironmentVariable("CORVALLO_TEST_VSFTPD_PORT").toUInt());
    bool isThere() const { return !user.isEmpty() && port != 0; }

    ConnectionConfig config(const QString &remote) const {
        ConnectionConfig c;
        c.id = QUuid::createUuid();
        c.name = QStringLiteral("bench");
        c.host = QStringLiteral("127.0.0.1");
        c.port = port;
        c.username = user;
        c.remotePath = remote;
        c.proto = TransferProtocol::ftp;
        return c;
    }
};

void handToUser(const QString &path, const QString &user) {
    const passwd *pw = ::getpwnam(user.toLocal8Bit().constData());
    if (pw && ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0)
        std::fprintf(stderr, "Can't hand %s to %s\n", qPrintable(path), qPrintable(user));
}

// A saved connection to the test server with its password in the keyring.
ConnectionConfig savedConnection(const FtpServer &server) {
    ConnectionConfig config = server.config(server.home);
    ConnectionStore::shared().add(config);
    keychainSave(server.password, ConnectionStore::passwordAccount(config.id));
    return config;
}

void keyringRows(int rounds, const std::function<bool(const char *)> &wants) {
    const pid_t daemon = pid_t(qEnvironmentVariable("CORVALLO_STALLS_KEYRING_PID").toInt());
    const FtpServer server;
    if (!wants("keyring.connect") && !wants("keyring.sheet") && !wants("keyring.autoconnect")) return;
    if (daemon <= 0 || !server.isThere()) {
        skip("keyring", "(no keyring daemon or test server: run through bench/run-stalls-bench)");
        return;
    }
    if (wants("keyring.connect")) {
        Result result;
        for (int round = 0; round < rounds; ++round) {
            Window w;
            const ConnectionConfig config = savedConnection(server);
            ServerSession &session = w.state->session();
            bool ended = false;
            {
                LateKeyring late(daemon);
                result.samples.push_back(measure(
                    [&] {
                        startDetached([&]() -> QCoro::Task<> {
                            co_await session.connect(config);
                            ended = true;
                        });
                    },
                    [&] { return ended; }));
            }
            if (!session.isConnected()) result.note = "(a connect failed: " + session.connectionState().message() + ")";
            await(session.disconnect(false));
            ConnectionStore::shared().remove(config.id);
        }
        report("keyring.connect", result);
    }
    if (wants("keyring.sheet")) {
        Result result;
        for (int round = 0; round < rounds; ++round) {
            Window w;
            const ConnectionConfig config = savedConnection(server);
            std::unique_ptr<ConnectionSheet> sheet;
            {
                LateKeyring late(daemon);
                result.samples.push_back(measure(
                    [&] {
                        sheet = std::make_unique<ConnectionSheet>(w.state->connections(), config, w.state->projects(),
                                                                  std::nullopt, nullptr, nullptr, w.window.get());
                        sheet->open();
                    },
                    [&] { return sheet->passwordField()->text() == server.password; }));
            }
            sheet.reset();
            ConnectionStore::shared().remove(config.id);
        }
        report("keyring.sheet", result);
    }
    if (wants("keyring.autoconnect")) {
        Result result;
        for (int round = 0; round < rounds; ++round) {
            Window w;
            const ConnectionConfig config = savedConnection(server);
            ServerSession &session = w.state->session();
            session.storeLastConnectedConnectionID(config.id);
            {
                LateKeyring late(daemon);
                result.samples.push_back(measure([&] { autoConnectAtLaunch(*w.state); },
                                                 [&] { return session.isConnected() || session.connectionState().is(ConnectionState::Case::failed); }));
            }
            if (!session.isConnected()) result.note = "(an automatic connect failed)";
            await(session.disconnect(false));
            ConnectionStore::shared().remove(config.id);
        }
        report("keyring.autoconnect", result);
    }
}

// ---- Validate As XML ----

Result validateXML(int megabytes, int rounds) {
    // Larger than a file opens as text: the document grew in the editor.
    const QString text = QString::fromUtf8(xmlDocument(qsizetype(megabytes) * 1000 * 1000));
    Result result;
    for (int round = 0; round < rounds; ++round) {
        const std::shared_ptr<AppState> state = AppState::create();
        settle(100);
        TRVValidationState &validation = state->validation();
        result.samples.push_back(measure([&] { validation.checkXML(text); },
                                         [&] { return validation.isPresented() && !validation.messages().isEmpty() && !validation.isRunning(); }));
        if (validation.messages().isEmpty() || validation.messages().first().severity != TRVValidationSeverity::info)
            result.note = "(the check did not say well-formed)";
    }
    return result;
}

// ---- CSS Designer ----

Result cssPalette(const QString &fixtures, const char *name, const std::function<QByteArray()> &make, int rounds) {
    const QString path = fixtures + "/" + name;
    if (!QFile::exists(path)) writeBytes(path, make());
    Result result;
    for (int round = 0; round < rounds; ++round) {
        const std::shared_ptr<AppState> state = AppState::create();
        await(openTreeEntry(*state, localEntry(path, false)));
        settle(100);
        std::unique_ptr<QWidget> root;
        CSSDesignerView *designer = nullptr;
        result.samples.push_back(measure(
            [&] {
                root.reset(makeCSSDesignerRoot(state.get()));
                designer = qobject_cast<CSSDesignerView *>(root.get());
                root->resize(360, 640);
                root->show();
            },
            [&] { return designer && !designer->model().isParsePending(); }, 500));
        result.note = QStringLiteral("(%1 rules)").arg(designer ? designer->model().rules().size() : 0);
    }
    return result;
}

Result cssPick(const QString &fixtures, int rounds) {
    const QString folder = fixtures + "/sheet-site";
    const QByteArray sheet = installedSheets(1000 * 1000);
    if (sheet.isEmpty()) return {{}, "(no style sheets under /usr/share/javascript)"};
    if (!QFile::exists(folder + "/sheet.css")) writeBytes(folder + "/sheet.css", sheet);
    Result result;
    Window w;
    await(openTreeEntry(*w.state, localEntry(folder + "/sheet.css", false)));
    settle(300);
    auto *designer = qobject_cast<CSSDesignerView *>(makeCSSDesignerRoot(w.state.get()));
    designer->resize(360, 640);
    designer->show();
    spinUntil([&] { return !designer->model().rules().empty() && !designer->model().isParsePending(); });
    settle(300);
    std::vector<QString> keys;
    const auto &rules = designer->model().rules();
    for (size_t i = 0; i < rules.size() && int(keys.size()) < 4 * rounds; i += rules.size() / (4 * rounds) + 1)
        if (!rules[i].declarations.empty()) keys.push_back(rules[i].key());
    for (size_t i = 0; i < keys.size(); ++i) {
        designer->model().selectRule(keys[i]);
        settle(50);
        const CSSColor colour{i % 2 ? 1.0 : 0.0, 0.5, i % 2 ? 0.0 : 1.0, 1};
        result.samples.push_back(measure([&] { designer->model().pickColor("color", colour); },
                                         [&] { return !designer->model().isParsePending(); }, 300));
    }
    delete designer;
    return result;
}

// ---- Put with the Transfers palette ----

double mainThreadCpuMs();

// The application, counting the main thread's processor time spent on the
// events of one widget and its children (the palette's own share of a put:
// its timers, layouts and paints), which the load of the machine blurs less
// than the put's whole time.
class CountingApplication : public QApplication {
public:
    using QApplication::QApplication;
    void count(QObject *root) {
        m_root = root;
        m_spent = 0;
    }
    double spent() const { return m_spent; }
    bool notify(QObject *receiver, QEvent *event) override {
        if (!m_root || m_inside || !isWithin(receiver)) return QApplication::notify(receiver, event);
        m_inside = true;
        const double before = mainThreadCpuMs();
        const bool handled = QApplication::notify(receiver, event);
        m_spent += mainThreadCpuMs() - before;
        m_inside = false;
        return handled;
    }

private:
    bool isWithin(const QObject *object) const {
        for (; object; object = object->parent())
            if (object == m_root) return true;
        return false;
    }
    QObject *m_root = nullptr;
    bool m_inside = false;
    double m_spent = 0;
};

// The processor time the calling thread has used, in milliseconds.
double mainThreadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void putRows(const QString &scratch, int rounds) {
    const FtpServer server;
    if (!server.isThere()) {
        skip("put", "(no test server: run through bench/run-stalls-bench)");
        return;
    }
    const QString site = scratch + QStringLiteral("/put-site");
    QByteArray bytes(4096, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    for (int i = 0; i < 1000; ++i) writeBytes(QStringLiteral("%1/f%2/page-%3.html").arg(site).arg(i % 10).arg(i), bytes);
    TRVTransferPaletteRoot palette;
    palette.resize(320, 380);
    std::vector<double> shown, hidden, shownCpu, hiddenCpu, shownOwn, hiddenOwn;
    auto *counting = dynamic_cast<CountingApplication *>(QCoreApplication::instance());
    Result stallsShown;
    // A round to warm up, not counted; then hidden and shown as ABBA, so a
    // drift of the machine weighs on both alike. Each round puts into a
    // folder of its own: removing the last round's files would leave the
    // disk busy during the next.
    const QString remotes = server.home + QStringLiteral("/stalls-put");
    QDir(remotes).removeRecursively();
    for (int round = -1; round < 4 * ((rounds + 1) / 2); ++round) {
        const bool visible = round % 4 == 1 || round % 4 == 2;
        palette.setVisible(visible);
        TRVTransferRegistry::shared().clearFinished();
        const QString remote = remotes + QStringLiteral("/round%1").arg(round + 1);
        QDir().mkpath(remote);
        handToUser(remotes, server.user);
        handToUser(remote, server.user);
        AppState window;
        const ConnectionConfig config = server.config(remote);
        auto client = std::make_shared<FTPClient>();
        await(client->connect(config, server.password));
        window.setLocalFolder(QUrl::fromLocalFile(site));
        window.session().setActiveConnection(config);
        window.session().setClient(client);
        window.session().setConnectionState(ConnectionState::connected());
        settle(100);
        bool ended = false;
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = mainThreadCpuMs();
        if (counting) counting->count(&palette);
        const double stall = measure(
            [&] {
                startDetached([&]() -> QCoro::Task<> {
                    co_await window.publisher().putProject();
                    ended = true;
                });
            },
            [&] { return ended; }, 0);
        if (round >= 0) {
            (visible ? shown : hidden).push_back(double(timer.elapsed()));
            (visible ? shownCpu : hiddenCpu).push_back(mainThreadCpuMs() - cpuBefore);
            if (counting) (visible ? shownOwn : hiddenOwn).push_back(counting->spent());
            if (visible) stallsShown.samples.push_back(stall);
        }
        await(client->disconnect());
        settle(100);
    }
    QDir(remotes).removeRecursively();
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double a = median(shown), b = median(hidden);
    std::printf("PUT shown %.0f hidden %.0f ratio %.3f\n", a, b, a / b);
    const double c = median(shownCpu), d = median(hiddenCpu);
    std::printf("PUTCPU shown %.0f hidden %.0f ratio %.3f\n", c, d, c / d);
    if (!shownOwn.empty() && !hiddenOwn.empty())
        std::printf("PUTPALETTE shown %.1f hidden %.1f of the main thread's ms\n", median(shownOwn), median(hiddenOwn));
    // The ratio of each hidden-shown-shown-hidden block: their spread says
    // how far the medians' ratio can be trusted.
    for (const auto &[name, s, h] : {std::tuple{"PUTBLOCKS", &shown, &hidden}, std::tuple{"PUTCPUBLOCKS", &shownCpu, &hiddenCpu}}) {
        std::vector<double> blocks;
        for (size_t k = 0; 2 * k + 1 < s->size(); ++k)
            blocks.push_back(((*s)[2 * k] + (*s)[2 * k + 1]) / ((*h)[2 * k] + (*h)[2 * k + 1]));
        std::sort(blocks.begin(), blocks.end());
        std::printf("%s", name);
        for (double r : blocks) std::printf(" %.3f", r);
        std::printf("\n");
    }
    report("put.shown", std::move(stallsShown));
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir scratch;
    prepareBenchEnvironment(scratch.path());
    prepareApplication();
    CountingApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 3;
    QStringList wanted;
    for (int i = 2; i < argc; ++i) wanted << QString::fromLocal8Bit(argv[i]);
    auto wants = [&](const char *name) {
        return wanted.isEmpty() || std::any_of(wanted.begin(), wanted.end(), [&](const QString &w) { return QString(name).startsWith(w); });
    };
    QString fixtures = qEnvironmentVariable("CORVALLO_STALLS_FIXTURES");
    if (fixtures.isEmpty()) fixtures = scratch.path() + "/fixtures";
    QDir().mkpath(fixtures);

    if (wants("tree.open")) report("tree.open", treeOpen(fixtures, rounds));
    if (wants("tree.expand")) report("tree.expand", treeExpand(fixtures, rounds));
    keyringRows(rounds, wants);
    if (wants("xml.10mb")) report("xml.10mb", validateXML(10, rounds));
    if (wants("xml.50mb")) report("xml.50mb", validateXML(50, rounds));
    if (wants("css.selectors")) report("css.selectors", cssPalette(fixtures, "selectors.css", manySelectors, rounds));
    if (wants("css.media")) report("css.media", cssPalette(fixtures, "media.css", nestedMedia, rounds));
    if (wants("css.pick")) report("css.pick", cssPick(fixtures, rounds));
    if (wants("put")) putRows(scratch.path(), qEnvironmentVariableIsSet("CORVALLO_STALLS_PUT_ROUNDS")
                                                  ? std::max(1, qEnvironmentVariableIntValue("CORVALLO_STALLS_PUT_ROUNDS"))
                                                  : rounds);
    return 0;
}
