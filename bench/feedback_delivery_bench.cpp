// 200 feedback reports of 1 MiB posted from the outbox by the real queue to a
// local feedback service over TLS (the scripted HTTP server in a process of
// its own, answering 204), beside curl posting the same 200 bodies with the
// same four headers in one run (--parallel --parallel-max 1). Both sides start
// each run from the same files on disk; median of the runs. Targets: at most
// 1.5× curl's time; the main thread never stalls 16 ms or more.
//
//   bench/run-feedback-delivery-bench [runs, default 3]
#include "bench_environment.h"
#include "feedback/feedback_queue.h"
#include "support/async_helpers.h"
#include "support/scripted_http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The program builds one set of reports, stores it both as queue entries and as plain body files,
// then has the queue and curl post it to the same local service in turn. Each round refills a
// fresh outbox, lets the queue load it while its network monitor reports offline, and starts the
// clock just before going online. A 1 ms ticker in the same event loop measures stalls and notices
// the end. A setup step, delivery or curl run that fails ends the program with exit code 1, so the
// printed medians cover complete rounds only.
constexpr int kReports = 200;
// Shared by the queue's key reader and curl's X-Api-Key header, so both sides send the same value.
const QString kBenchKey = QStringLiteral("00112233445566778899aabbccddeeff");

// Takes a copy, so sorting leaves the caller's samples in run order. Three samples give the one at
// index 1; four give the mean of those at 1 and 2. The vector must not be empty, which holds
// because at least one run is made.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Offline until told otherwise, so the outbox fills before the clock starts.
class BenchSwitch : public TRVNetworkMonitor {
public:
    void start(std::function<void(bool)> onUpdate) override {
        m_onUpdate = std::move(onUpdate);
        // Reports offline from inside start(), so the queue hears it before it could send
        // anything.
        m_onUpdate(false);
    }
    // Call only after start() has stored the callback: invoking an empty std::function throws.
    void goOnline() { m_onUpdate(true); }

private:
    std::function<void(bool)> m_onUpdate;
};

// A report of about 1 MiB: one picture's Base64 and the usual members.
QJsonObject benchReport(int n, QRandomGenerator &random) {
    // 786,000 bytes become 1,048,000 Base64 characters, just under 1 MiB (1,048,576). The size
    // also divides by 4, so the fill below covers it exactly as 196,500 32-bit words and leaves no
    // uninitialized tail.
    QByteArray picture(786'000, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(picture.data()), picture.size() / 4);
    const QJsonObject image{{"name", QStringLiteral("shot-%1.png").arg(n)}, {"mime", "image/png"},
                            {"dataB64", QString::fromLatin1(picture.toBase64())}};
    return QJsonObject{{"type", "feedback"}, {"app", "Corvallo"}, {"bundle", "ferrowick"},
                       {"message", QStringLiteral("Report %1 of the delivery benchmark.").arg(n)},
                       {"ts", 1'700'000'000'000.0 + n}, {"images", QJsonArray{image}}};
}

// The queue's own sender, timed: how much of a run the requests take.
class TimedSender : public TRVFeedbackSender {
public:
    explicit TimedSender(TRVFeedbackQueue &queue) : m_queue(queue) {}
    QCoro::Task<TRVFeedbackDelivery> send(QByteArray body) override {
        QElapsedTimer timer;
        timer.start();
        // The time spent suspended here counts too, so the sum is wall time from handing over the
        // body to having the outcome, not CPU time.
        const TRVFeedbackDelivery outcome = co_await m_queue.send(std::move(body));
        sendingMs += double(timer.nsecsElapsed()) / 1e6;
        co_return outcome;
    }
    double sendingMs = 0;

private:
    // Not owned: the queue has to outlive any send through this object.
    TRVFeedbackQueue &m_queue;
};

struct Service {
    // Destroying a QProcess kills a process that still runs, so the early returns in main don't
    // leave the server behind.
    QProcess process;
    quint16 port = 0;
};

bool startService(Service &service, const TestCertificateAuthority &authority, const QString &folder) {
    const QJsonObject script{{"tls", QJsonObject{{"certificate", authority.certificatePath()}, {"key", authority.keyPath()}}},
                             {"paths", QJsonObject{{"/report", QJsonObject{{"status", 204}}}}},
                             {"logBodies", false}};
    QFile scriptFile(folder + "/service.json");
    if (!scriptFile.open(QIODevice::WriteOnly)) return false;
    scriptFile.write(QJsonDocument(script).toJson());
    scriptFile.close();
    const QString log = folder + "/service.log";
    // A log left from before could hold an old port, which the loop below would take for the new
    // one.
    QFile::remove(log);
    service.process.setStandardOutputFile(log);
    service.process.start(QStringLiteral(CORVALLO_SCRIPTED_SERVER), {scriptFile.fileName()});
    if (!service.process.waitForStarted(10000)) return false;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        QFile file(log);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray line = file.readLine();
            // The server's first line is JSON with its port. A line without its newline may be
            // half written, so it is read again on the next pass, 20 ms later. A missing or
            // unreadable port becomes 0 and counts as failure.
            if (line.endsWith('\n')) {
                service.port = quint16(QJsonDocument::fromJson(line).object().value("port").toInt());
                return service.port != 0;
            }
        }
        QThread::msleep(20);
    }
    return false;
}

struct OurRun {
    double ms = 0;
    double sendingMs = 0;
    double worstStallMs = 0;
    int delivered = 0;
};

// The outbox holds the 200 entries; the queue comes online and sends them all.
OurRun runOurs(const QString &outbox, const QString &base, const TestCertificateAuthority &authority) {
    TRVFeedbackQueue queue(outbox);
    auto owned = std::make_unique<BenchSwitch>();
    // The queue takes ownership below; this pointer is kept only to switch the network on later.
    BenchSwitch *network = owned.get();
    queue.setNetworkMonitor(std::move(owned));
    queue.setExtraAuthorities({authority.caCertificate()});
    queue.setEndpointReader([base] { return base; });
    queue.setIngestKeyReader([] { return kBenchKey; });
    auto sender = std::make_shared<TimedSender>(queue);
    queue.setSender(sender);
    queue.start();
    OurRun run;
    QObject::connect(&queue, &TRVFeedbackQueue::updated, [&](const QVariantMap &info) {
        if (info.value("state").toString() == "delivered") ++run.delivered;
    });
    // Loading the entries from disk ends before the clock starts, so it isn't part of the measured
    // time.
    waitUntil([&] { return queue.pendingCount() == kReports; }, 30000);

    QEventLoop loop;
    QElapsedTimer clock, gap;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // The ticker can fire only when the main thread is back in the event loop, so work that
        // blocks it for 20 ms shows as a gap of at least 20 ms. An undisturbed gap is about the 1
        // ms interval.
        run.worstStallMs = std::max(run.worstStallMs, double(gap.nsecsElapsed()) / 1e6);
        gap.restart();
        // The last delivery alone isn't the end: the run also waits for the queue to finish
        // flushing.
        if (run.delivered >= kReports && !queue.isFlushing()) loop.quit();
    });
    clock.start();
    gap.start();
    ticker.start();
    // Comes after both clocks have started, so work the queue does directly in the callback counts
    // as time and as a stall.
    network->goOnline();
    // Gives up after ten minutes; main then sees too few deliveries. With the loop as receiver,
    // the timer is dropped once the loop is destroyed and can't reach a later run.
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    run.ms = double(clock.nsecsElapsed()) / 1e6;
    run.sendingMs = sender->sendingMs;
    return run;
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that isn't a number, which becomes one run.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    TestCertificateAuthority authority;
    if (!authority.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(authority.error()));
        return 1;
    }
    QTemporaryDir work;
    Service service;
    if (!startService(service, authority, work.path())) {
        std::fprintf(stderr, "The local feedback service did not start.\n");
        return 1;
    }
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(service.port);

    // The reports, once as the queue's entries (kept aside and copied in per
    // run) and once as the bodies curl posts.
    const QString entries = work.path() + "/entries";
    // The fixed seed gives the same picture bytes at each launch.
    QRandomGenerator random(20261217);
    qint64 bodyBytes = 0;
    QString config;
    const QString device = TRVFeedbackQueue::deviceIdentifier();
    {
        TRVFeedbackQueue filler(entries);
        // This switch never goes online, so the entries stay on disk instead of being sent.
        filler.setNetworkMonitor(std::make_unique<BenchSwitch>());
        filler.setEndpointReader([base] { return base; });
        filler.start();
        for (int n = 0; n < kReports; ++n) {
            const QJsonObject report = benchReport(n, random);
            const QByteArray body = QJsonDocument(report).toJson(QJsonDocument::Compact);
            bodyBytes += body.size();
            const QString bodyPath = work.path() + QStringLiteral("/body-%1.json").arg(n);
            QFile bodyFile(bodyPath);
            if (!bodyFile.open(QIODevice::WriteOnly) || bodyFile.write(body) != body.size()) return 1;
            if (!runTask(filler.enqueueAwaited(report, n))) return 1;
            // In a curl config, "next" starts a new transfer with its own options, which is why
            // each block repeats the certificate and headers. 200 blocks need 199 separators.
            if (n > 0) config += "next\n";
            config += QStringLiteral("url = \"%1/report\"\ncacert = \"%2\"\noutput = \"/dev/null\"\n"
                                     "data-binary = \"@%3\"\nheader = \"Content-Type: application/json\"\n"
                                     "header = \"X-Api-Key: %4\"\nheader = \"X-Device-Id: %5\"\nheader = \"X-Bundle: ferrowick\"\n")
                          .arg(base, authority.caPath(), bodyPath, kBenchKey, device);
        }
    }
    QFile configFile(work.path() + "/curl.conf");
    if (!configFile.open(QIODevice::WriteOnly)) return 1;
    configFile.write(config.toUtf8());
    configFile.close();

    std::vector<double> ours, peer, stalls, sending;
    for (int i = 0; i < runs; ++i) {
        const QString outbox = work.path() + "/outbox";
        // The previous round used up its entries, so each one starts from a fresh copy of the full
        // set.
        QDir(outbox).removeRecursively();
        QDir().mkpath(outbox);
        for (const QString &name : QDir(entries).entryList(QDir::Files))
            QFile::copy(entries + "/" + name, outbox + "/" + name);
        const OurRun run = runOurs(outbox, base, authority);
        if (run.delivered != kReports) {
            std::fprintf(stderr, "Only %d of %d reports were delivered.\n", run.delivered, kReports);
            return 1;
        }
        QProcess curl;
        QElapsedTimer timer;
        // Started before the process, so curl's launch and its reading of the config count in its
        // time.
        timer.start();
        curl.start("curl", {"--silent", "--show-error", "--fail", "--parallel", "--parallel-max", "1", "--config",
                            configFile.fileName()});
        if (!curl.waitForFinished(600000) || curl.exitCode() != 0) {
            std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
            return 1;
        }
        peer.push_back(double(timer.nsecsElapsed()) / 1e6);
        ours.push_back(run.ms);
        stalls.push_back(run.worstStallMs);
        sending.push_back(run.sendingMs);
    }
    service.process.terminate();
    service.process.waitForFinished(5000);

    std::printf("%d reports, %.1f MiB of bodies, over TLS to a local service answering 204\n", kReports,
                double(bodyBytes) / (1024 * 1024));
    // The ratio is between the two medians, not the median of each round's ratio: 3000, 3300, 3600
    // ms against 2000, 3000, 2400 ms gives 3300 / 2400 = 1.38, though the rounds' own ratios have
    // a median of 1.5.
    std::printf("time:  ours %.0f ms, curl %.0f ms, ratio %.2f (target <= 1.5)\n", median(ours), median(peer),
                median(ours) / median(peer));
    std::printf("of ours, in requests: %.0f ms; reading and removing entries: the rest\n", median(sending));
    std::printf("longest main-thread stall: %.2f ms median, %.2f ms worst (target < 16)\n", median(stalls),
                *std::max_element(stalls.begin(), stalls.end()));
    return 0;
}
