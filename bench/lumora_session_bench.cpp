// 1,000 authorised "GET account/me" in sequence through TRVLumoraSession
// against a local keep-alive HTTP/1.1 server on its own thread, beside curl
// making the same 1,000 requests with the same headers in one process (one
// config file, one connection). Then the same run of ours with the keyring
// copy in memory turned off, every send reading the token over D-Bus, to
// show what the copy saves. Target: ours at most 1.5 times curl.
//
//   bench_lumora_session [requests [rounds]]   (defaults 1000 and 5; run it
//                                              through bench/run-lumora-bench)
#include "account/lumora_session.h"
#include "bench_environment.h"
#include "support/async_helpers.h"
#include "support/lumora_session_testing.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <qcoro/qcoronetworkreply.h>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <memory>

namespace {

// Takes its own copy, so sorting leaves the caller's samples in the order they were measured. With
// an even count it picks the upper of the two middle values: four samples give index 2. It needs
// at least one sample, which the minimum of one round guarantees.
double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Answers every request on a connection with the same small JSON profile and
// keeps the connection open.
class KeepAliveServer : public QTcpServer {
public:
    KeepAliveServer() {
        const QByteArray body = R"({"account":{"id":"acc_1"},"apps":[],"devices":[],"email":{"general":true}})";
        // Content-Length is taken from the body itself. On a connection that stays open, it tells
        // the client where one answer ends and the next begins.
        m_answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

protected:
    // Runs on the thread the server was moved to, so the socket, its child, also belongs to that
    // thread.
    void incomingConnection(qintptr descriptor) override {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        // Holds what has arrived of a request not yet complete. The lambda's copy of the pointer
        // keeps it alive as long as the readyRead connection exists.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            qsizetype end;
            // A blank line ends a request, as a GET carries no body. Two requests in one read get
            // two answers, and half a request stays in the buffer until the rest arrives.
            while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                buffer->remove(0, end + 4);
                socket->write(m_answer);
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    QByteArray m_answer;
};

// Each reply is awaited before the next send, so there is never more than one request under way.
// The result counts the replies with status 200.
QCoro::Task<int> sendAll(TRVLumoraSession &session, int count) {
    int ok = 0;
    for (int i = 0; i < count; ++i) {
        const LumoraReply reply = co_await session.send(QStringLiteral("GET"), QStringLiteral("account/me"));
        ok += reply.status == 200;
    }
    co_return ok;
}

// `ok` is overwritten with this run's count, not added to.
double timedRun(TRVLumoraSession &session, int count, int &ok) {
    QElapsedTimer timer;
    timer.start();
    ok = runTask(sendAll(session, count));
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, so such an argument means one request, not the
    // default of 1000.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        std::fprintf(stderr, "curl is missing (Debian package curl).\n");
        return 1;
    }

    QThread serverThread;
    serverThread.setObjectName(QStringLiteral("bench.server"));
    serverThread.start();
    KeepAliveServer server;
    server.moveToThread(&serverThread);
    quint16 port = 0;
    // Listening has to start on the server's own thread. No port is given, so the system picks a
    // free one, and the blocking call makes sure `port` is filled in before it is read below. The
    // thread must already be running, or this call would wait forever.
    QMetaObject::invokeMethod(
        &server, [&] { server.listen(QHostAddress::LocalHost); port = server.serverPort(); },
        Qt::BlockingQueuedConnection);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    TRVLumoraSession session;
    TRVLumoraSessionTesting::setBaseUrl(session, QUrl(base));
    TRVLumoraSessionTesting::setKeychainService(session, QStringLiteral("com.qz.int.ferrowick.lumora-account.bench"));
    // The coroutine uses the lambda's captures, so it has to finish within this expression, before
    // the temporary lambda is destroyed.
    runTask([&]() -> QCoro::Task<int> { co_await session.load(); co_return 0; }());
    // Three parts joined by dots, in the form of a JWT. The middle one is JSON whose `exp` lies an
    // hour ahead, in unpadded base64url.
    const QString token = QString::fromLatin1(
        "eyJhbGciOiJub25lIn0." +
        QJsonDocument(QJsonObject{{"exp", QDateTime::currentSecsSinceEpoch() + 3600}})
            .toJson(QJsonDocument::Compact)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
        ".c2ln");
    // Whether this write succeeded decides below if the run without the copy is made.
    const bool inKeyring = runTask(session.keychainWrite(token, LumoraItem::accessToken));
    runTask(session.keychainWrite(QStringLiteral("bench-refresh"), LumoraItem::refreshToken));

    // curl: the same URL and headers, `count` times, one process, one connection.
    QTemporaryDir work;
    QFile config(work.filePath(QStringLiteral("curl.conf")));
    config.open(QIODevice::WriteOnly);
    // This request is never sent; it only collects the app's headers so they can be copied into
    // curl's config.
    QNetworkRequest headers;
    applyAppHeaders(headers);
    config.write("silent\nheader = \"Accept: application/json\"\n");
    for (const QByteArray &name : headers.rawHeaderList())
        config.write("header = \"" + name + ": " + headers.rawHeader(name) + "\"\n");
    config.write("header = \"Authorization: Bearer " + token.toUtf8() + "\"\n");
    // curl pairs each output with one url, so the output line is repeated for every request.
    for (int i = 0; i < count; ++i)
        config.write("url = \"" + base.toUtf8() + "/account/me\"\noutput = \"/dev/null\"\n");
    config.close();

    // Qt's own floor: a bare QNetworkAccessManager with no headers.
    QNetworkAccessManager plain;
    const auto plainRun = [&] {
        QElapsedTimer t;
        t.start();
        runTask([&]() -> QCoro::Task<int> {
            for (int i = 0; i < count; ++i) {
                // The unique_ptr frees each reply at the end of its turn; otherwise they would
                // pile up under the manager until it is destroyed.
                std::unique_ptr<QNetworkReply> r(plain.get(QNetworkRequest(QUrl(base + "/account/me"))));
                QNetworkReply *pending = r.get();
                co_await pending;
                r->readAll();
            }
            co_return 0;
        }());
        return double(t.nsecsElapsed()) / 1e6;
    };

    // Rounds in turn, so a busy machine weighs on all three alike; medians.
    int ok = 0;
    // Unmeasured warm-up: both results are dropped, and `ok` is set again in the first round.
    timedRun(session, 10, ok);
    plainRun();
    std::vector<double> ours, peer, bare;
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(timedRun(session, count, ok));
        if (ok != count) std::fprintf(stderr, "only %d of our %d requests were answered 200\n", ok, count);
        QElapsedTimer timer;
        timer.start();
        // Blocks the main thread until curl exits, while the server goes on answering from its own
        // thread. The time includes starting the process.
        const int curlExit = QProcess::execute(curl, {QStringLiteral("--config"), config.fileName()});
        peer.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (curlExit != 0) std::fprintf(stderr, "curl exited with %d\n", curlExit);
        bare.push_back(plainRun());
    }
    const double oursMs = median(ours), peerMs = median(peer);
    std::printf("%d authorised GET account/me in sequence, one keep-alive connection, median of %d rounds\n", count,
                rounds);
    std::printf("  ours (keyring copy in memory):   %9.1f ms\n", oursMs);
    std::printf("  curl --config (one process):     %9.1f ms\n", peerMs);
    std::printf("  ratio ours / curl:               %9.2f (target <= 1.5)\n", oursMs / peerMs);
    std::printf("  bare QNetworkAccessManager GET:  %9.1f ms (Qt's own floor)\n", median(bare));

    if (inKeyring) {
        // Turned off only after the measured rounds, so they all ran with the copy. This is a
        // single run, set against the median of the others.
        TRVLumoraSessionTesting::setKeychainCopyEnabled(session, false);
        const double direct = timedRun(session, count, ok);
        std::printf("  ours, token read from the keyring at each send: %9.1f ms (%.1f x the copy)\n", direct,
                    direct / oursMs);
        runTask([&]() -> QCoro::Task<int> { co_await session.keychainClearSession(); co_return 0; }());
    } else {
        std::printf("  (no keyring in this session: the run without the copy is skipped; use bench/run-lumora-bench)\n");
    }
    // Closed on its own thread, and before quit, because the blocking call needs that thread's
    // event loop to be running.
    QMetaObject::invokeMethod(&server, [&] { server.close(); }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    // The thread must have ended before `server` and `serverThread` are destroyed on return.
    serverThread.wait();
    return 0;
}
