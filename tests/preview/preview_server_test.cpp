/*
 * Checks a local web server end to end: a fixture builds a folder tree with ordinary pages, hidden
 * names, links and FIFOs, starts TRVPreviewServer on it, and the tests talk to it over loopback.
 * Requests go out through curl where a real client is wanted, or as raw bytes where the exact
 * request matters, and answers are compared with a head and an error page rebuilt here. The server
 * runs inside the test process on its own thread, so tests may block on a socket or a child
 * process while it answers, and can inspect its threads, open files and memory through /proc. The
 * fixture's port is shared by the request helpers, so a test that restarts the fixture's server
 * must store the new port before sending anything.
 */
#include "preview/preview_server.h"
#include "support/async_helpers.h"
#include "support/folder_swapper.h"
#include "support/test_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Creates missing parent folders first, so callers can name deep paths directly. It returns void
// because ASSERT_TRUE needs that; a failed open is recorded and leaves only this helper, while the
// calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Rebuilds the whole body expected for an error or a redirect. The status text appears in both
// title and heading, and tests pass the size of this result to head(), so a change in the server's
// page must be made here too.
QByteArray errorPage(const QByteArray &statusAndReason) {
    return "<!doctype html><meta charset=\"utf-8\"><title>" + statusAndReason + "</title><h1>" + statusAndReason +
           "</h1>";
}

// Builds the expected response head byte for byte, so the order of the fields counts as well as
// their values. The extra text goes between Content-Type and Content-Length and must bring its own
// line end, as "Location: /docs/\r\n" does.
QByteArray head(const QByteArray &statusLine, const QByteArray &type, qsizetype length,
                const QByteArray &extra = {}) {
    return "HTTP/1.1 " + statusLine + "\r\nContent-Type: " + type + "\r\n" + extra +
           "Content-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";
}

// The prefix "HTTP/1.1 " is 9 bytes long, so the three digits start at index 9. An empty answer,
// or one with another prefix, gives 0, which matches no status a test expects.
int statusOf(const QByteArray &response) {
    if (!response.startsWith("HTTP/1.1 ")) return 0;
    return response.mid(9, 3).toInt();
}

// Ports first..first+count-1, held by listeners of the test.
struct HeldPorts {
    // The listener at index i holds port first + i. Destroying a listener frees its port, so a
    // port stays busy only as long as its entry lives here.
    std::vector<std::unique_ptr<QTcpServer>> listeners;
    quint16 first = 0;
};

// Holds `count` consecutive free ports, or returns none held.
HeldPorts holdPortBlock(int count) {
    // Picks a random start from 20000 to 39999 and claims ports upwards. When one is taken, the
    // partly filled block is destroyed at the end of that attempt, which frees its ports before
    // the next try. After 100 failed attempts the result has no listeners, and callers must check
    // for that before using first.
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        HeldPorts held;
        held.first = quint16(20000 + random() % 20000);
        for (int i = 0; i < count; ++i) {
            auto listener = std::make_unique<QTcpServer>();
            if (!listener->listen(QHostAddress::LocalHost, quint16(held.first + i))) break;
            held.listeners.push_back(std::move(listener));
        }
        if (int(held.listeners.size()) == count) return held;
    }
    return {};
}

// Gives each test a fresh tree and a running server. Files beside the site folder, under base,
// must never be served; what lies inside covers index lookup, hidden names, links and things that
// aren't regular files.
class PreviewServerTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // The canonical path has no links in it. Later tests compare paths built from it with the
        // targets in /proc/self/fd, which the kernel reports resolved, so an unresolved base could
        // keep them from matching.
        base = QDir(root()).canonicalPath();
        site = base + "/site";
        writeFile(site + "/index.html", "<!doctype html><p>home</p>\n");
        writeFile(site + "/a b.html", "<p>spaced</p>");
        writeFile(site + "/Photo.JPG", QByteArray("\xff\xd8\xff\xe0 not really a photo", 22));
        writeFile(site + "/css/site.css", "body { color: rgb(1, 2, 3); }");
        writeFile(site + "/docs/index.html", "<p>docs</p>");
        writeFile(site + "/docs/index.htm", "<p>docs htm</p>");
        writeFile(site + "/old/index.htm", "<p>old</p>");
        QDir().mkpath(site + "/empty");
        writeFile(site + "/.env", "PASSWORD=x");
        writeFile(site + "/.git/config", "[core]");
        writeFile(site + "/css/.hidden.css", "hidden");
        writeFile(site + "/.well-known/security.txt", "Contact: x");
        writeFile(site + "/.well-known/.private", "private");
        writeFile(base + "/secret", "secret");
        writeFile(base + "/outside/secret.txt", "outside secret");
        // The link's name looks like an ordinary page, but its target lies beside the served
        // folder. A request for it must end in 403, not in the target's text.
        QFile::link(base + "/secret", site + "/escape.html");
        // A plain blocking open of a FIFO for reading waits until a writer appears, and none ever
        // does here. A server that opened it like a regular file would hang instead of answering
        // 404.
        ASSERT_EQ(::mkfifo(QFile::encodeName(site + "/pipe.html").constData(), 0600), 0);
        QDir().mkpath(site + "/blocked");
        // Here the FIFO has the name of the first index candidate, with a regular index.htm next
        // to it. The expected answer for /blocked/ is 404, so an unusable index.html isn't skipped
        // in favour of index.htm.
        ASSERT_EQ(::mkfifo(QFile::encodeName(site + "/blocked/index.html").constData(), 0600), 0);
        writeFile(site + "/blocked/index.htm", "<p>never</p>");
        server = std::make_unique<TRVPreviewServer>();
        // Asking for port 0 lets the server end up on a port not known beforehand, so the result
        // of the start is the one to use in requests.
        port = runTask(server->start(QUrl::fromLocalFile(site), 0));
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        // The server goes before the base class tears down the environment that the server was
        // started in.
        server.reset();
        IsolatedTest::TearDown();
    }

    // Reads port at the time of the call, so text built before a restart of the server keeps the
    // old number.
    QByteArray hostLine() const { return "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n"; }
    QString address(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path); }

    // curl's output with the response head (-i), as received.
    QByteArray curl(QStringList arguments) const {
        QProcess process;
        // curl gives up after 20 seconds, before the 30 seconds allowed below, so a server that
        // hangs shows up as a missing answer rather than as a child process still running.
        process.start("curl", QStringList{"-s", "-i", "--max-time", "20"} + arguments);
        EXPECT_TRUE(process.waitForFinished(30000));
        return process.readAllStandardOutput();
    }

    // Sends raw bytes, optionally closes our sending side, and returns all
    // that comes back until the server closes.
    QByteArray raw(const QByteArray &request, bool halfClose = false) const {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket.waitForConnected(5000));
        socket.write(request);
        // Everything must have left Qt's own write buffer before the shutdown below, because that
        // call works on the bare descriptor and knows nothing of bytes still queued in the socket
        // object.
        socket.waitForBytesWritten(5000);
        while (socket.bytesToWrite() > 0) socket.waitForBytesWritten(5000);
        // SHUT_WR ends only our sending direction: the server sees the end of input while we can
        // still read its answer.
        if (halfClose) ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
        QByteArray received;
        QElapsedTimer timer;
        timer.start();
        // The server's close is the normal way out of this loop. The 10 second limit keeps a
        // connection left open from hanging the test, and the check on the state after the loop
        // then reports it.
        while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 10000) {
            socket.waitForReadyRead(200);
            received += socket.readAll();
        }
        // Bytes that arrived together with the close may still be in the socket's buffer after the
        // loop has ended.
        received += socket.readAll();
        EXPECT_NE(socket.state(), QAbstractSocket::ConnectedState) << "the server closes the connection";
        return received;
    }

    QString base;
    QString site;
    std::unique_ptr<TRVPreviewServer> server;
    // Used by hostLine(), address() and raw(). Tests that start the fixture's server again assign
    // it anew.
    quint16 port = 0;
};

TEST_F(PreviewServerTest, getAndHeadOfAPageGiveTheExactHead) {
    const QByteArray page = "<!doctype html><p>home</p>\n";
    // The page is 27 bytes long, so both GET and HEAD must announce Content-Length: 27, although
    // the HEAD answer ends right after the blank line.
    const QByteArray expectedHead = head("200 OK", "text/html; charset=utf-8", page.size());
    EXPECT_EQ(curl({address("/index.html")}), expectedHead + page);
    EXPECT_EQ(curl({"-I", address("/index.html")}), expectedHead);
    EXPECT_EQ(curl({address("/")}), expectedHead + page);
    EXPECT_EQ(server->url(), QStringLiteral("http://127.0.0.1:%1").arg(port));

    // Connections are handled on the server's own thread (names are cut at 15 bytes).
    QStringList threads;
    // Each entry here is one thread of this process, and its comm file holds the thread's name
    // followed by a newline. A thread can end between the listing and the open, so a file that
    // won't open is passed over.
    for (const QString &task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly)) threads << QString::fromUtf8(comm.readAll().trimmed());
    }
    EXPECT_TRUE(threads.contains(QString(TRVPreviewServer::queueLabel).left(15))) << threads.join(", ").toStdString();
}

TEST_F(PreviewServerTest, answersEachTargetAsAWebServerWould) {
    struct Row {
        QStringList arguments;
        QString path;
        int status;
        QByteArray contains;
    };
    // curl tidies "/../" out of a path before sending it, so rows with plain dot segments need
    // --path-as-is for the server to see them. It also drops "#top", which leaves only the query
    // to be ignored. Climbing out gives 403, whereas a hidden name gives the same 404 as a missing
    // one. "%zz" is no valid escape, and "%C3%28" decodes to bytes that aren't UTF-8, because C3
    // must be followed by a byte from 80 to BF; both give 400.
    const std::vector<Row> rows = {
        {{}, "/docs", 301, "\r\nLocation: /docs/\r\n"},
        {{}, "/docs?x=1", 301, "\r\nLocation: /docs/\r\n"},
        {{}, "/docs/", 200, "<p>docs</p>"},
        {{}, "/docs/?x=1#top", 200, "<p>docs</p>"},
        {{}, "/old/", 200, "<p>old</p>"},
        {{}, "/empty/", 404, errorPage("404 Not Found")},
        {{}, "/blocked/", 404, errorPage("404 Not Found")},
        {{}, "/missing.html", 404, errorPage("404 Not Found")},
        {{}, "/a%20b.html", 200, "<p>spaced</p>"},
        {{}, "/Photo.JPG", 200, "Content-Type: image/jpeg\r\n"},
        {{}, "/css/site.css", 200, "Content-Type: text/css; charset=utf-8\r\n"},
        // A climb out of the served folder is refused, however it is written.
        {{"--path-as-is"}, "/../secret", 403, errorPage("403 Forbidden")},
        {{"--path-as-is"}, "/a/%2E%2E/b", 403, errorPage("403 Forbidden")},
        {{}, "/..%2Fsecret", 403, errorPage("403 Forbidden")},
        {{"--path-as-is"}, "/../outside/secret.txt", 403, errorPage("403 Forbidden")},
        {{}, "/%2e%2e/outside/secret.txt", 403, errorPage("403 Forbidden")},
        {{}, "/..%2Foutside%2Fsecret.txt", 403, errorPage("403 Forbidden")},
        {{"--path-as-is"}, "/./index.html", 200, "<p>home</p>"},
        {{}, "/.env", 404, errorPage("404 Not Found")},
        {{}, "/%2Eenv", 404, errorPage("404 Not Found")},
        {{}, "/.git/config", 404, errorPage("404 Not Found")},
        {{}, "/.git/", 404, errorPage("404 Not Found")},
        {{}, "/css/.hidden.css", 404, errorPage("404 Not Found")},
        {{}, "/.well-known/security.txt", 200, "Contact: x"},
        {{}, "/.well-known/.private", 404, errorPage("404 Not Found")},
        {{}, "/%00.html", 403, errorPage("403 Forbidden")},
        {{}, "/escape.html", 403, errorPage("403 Forbidden")},
        {{}, "/%zz", 400, errorPage("400 Bad Request")},
        {{}, "/%C3%28", 400, errorPage("400 Bad Request")},
        {{}, "/pipe.html", 404, errorPage("404 Not Found")},
        {{}, "/index.html", 200, "<p>home</p>"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        const QByteArray response = curl(row.arguments + QStringList{address(row.path)});
        EXPECT_EQ(statusOf(response), row.status) << response.left(300).toStdString();
        EXPECT_TRUE(response.contains(row.contains)) << response.left(300).toStdString();
    }
    // The rows above look only for a fragment of the answer. This compares a complete redirect,
    // with its extra Location line and its body.
    const QByteArray moved = curl({address("/docs")});
    EXPECT_EQ(moved, head("301 Moved Permanently", "text/html; charset=utf-8",
                          errorPage("301 Moved Permanently").size(), "Location: /docs/\r\n") +
                         errorPage("301 Moved Permanently"));
}

TEST_F(PreviewServerTest, onlyLoopbackHostNamesOnOurPortAreServed) {
    const QString portText = QString::number(port);
    // Any port but ours will do. The sum is computed as int, so at 65535 adding one would give
    // 65536, which is no port number; that case steps down instead.
    const QString other = QString::number(port == 65535 ? port - 1 : port + 1);
    struct Row {
        QStringList arguments;
        int status;
    };
    const std::vector<Row> rows = {
        {{"--resolve", "attacker.test:" + portText + ":127.0.0.1", "http://attacker.test:" + portText + "/"}, 403},
        {{"-H", "Host: localhost:" + portText, address("/")}, 200},
        {{"-H", "Host: LocalHost:" + portText, address("/")}, 200},
        {{"-H", "Host: 127.0.0.1:" + other, address("/")}, 403},
        {{"-H", "Host: 127.0.0.1", address("/")}, 403},
        {{address("/")}, 200},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        EXPECT_EQ(statusOf(curl(row.arguments)), row.status);
    }
}

// The Host check keeps pages out only when there is exactly one Host to check;
// a request's end is beyond doubt only with at most one plain Content-Length.
TEST_F(PreviewServerTest, aRequestWithoutExactlyOneHostLineOrWithAnUnplainLengthIs400) {
    const QByteArray local = hostLine();
    const QByteArray foreign = "Host: rebound.example:" + QByteArray::number(port) + "\r\n";
    // The hosts field is pasted in as raw header lines and may carry Content-Length lines too. The
    // mixed pair of hosts is tried in both orders, so that neither taking the first line nor
    // taking the last one would pass.
    const struct Row {
        const char *what;
        QByteArray hosts;
        int status;
    } rows[] = {
        {"none", "", 400},
        {"none, HTTP/1.0", "", 400},
        {"two local ones", local + local, 400},
        {"foreign, then local", foreign + local, 400},
        {"local, then foreign", local + foreign, 400},
        {"one local", local, 200},
        {"one foreign", foreign, 403},
        {"one local, one length", local + "Content-Length: 0\r\n", 200},
        {"one local, two lengths", local + "Content-Length: 0\r\nContent-Length: 0\r\n", 400},
        {"one local, a length with a sign", local + "Content-Length: +0\r\n", 400},
        {"one local, an empty length", local + "Content-Length:\r\n", 400},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The label does more than name the row: one that ends in "1.0" selects the protocol
        // version. Changing that text changes the request that is sent.
        const QByteArray version = QByteArray(row.what).endsWith("1.0") ? "HTTP/1.0" : "HTTP/1.1";
        const QByteArray response = raw("GET / " + version + "\r\n" + row.hosts + "\r\n");
        EXPECT_EQ(statusOf(response), row.status) << response.left(200).toStdString();
        if (row.status == 400) {
            EXPECT_TRUE(response.endsWith(errorPage("400 Bad Request")));
        }
    }
}

TEST_F(PreviewServerTest, rawRequests) {
    const QByteArray page = "<!doctype html><p>home</p>\n";
    const QByteArray ok = head("200 OK", "text/html; charset=utf-8", page.size());
    const QByteArray notAllowed =
        head("405 Method Not Allowed", "text/html; charset=utf-8", errorPage("405 Method Not Allowed").size()) +
        errorPage("405 Method Not Allowed");
    // A lower-case method is accepted, and an HTTP/1.0 request is still answered with an HTTP/1.1
    // status line, as the expected head shows.
    EXPECT_EQ(raw("get / HTTP/1.0\r\n" + hostLine() + "\r\n"), ok + page);
    EXPECT_EQ(raw("HEAD /index.html HTTP/1.0\r\n" + hostLine() + "\r\n"), ok);
    // This request has no Host line either, yet the answer is 405 and not 400: the method is
    // judged before the Host.
    EXPECT_EQ(raw("POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"), notAllowed);
    EXPECT_EQ(raw("HEAD\r\n\r\n"), notAllowed) << "an invalid request gets its body";
    EXPECT_EQ(raw("GET\r\n\r\n"), notAllowed);
    EXPECT_EQ(statusOf(raw("GET http://127.0.0.1/ HTTP/1.1\r\n" + hostLine() + "\r\n")), 400);
    // The target begins with /docs, which normally leads to a redirect. If the bare line feed were
    // carried over into the Location value, the rest of the target would become a header line of
    // its own in the response.
    EXPECT_EQ(statusOf(raw("GET /docs\nSet-Cookie:x HTTP/1.1\r\n" + hostLine() + "\r\n")), 400);

    // The filler line never ends and no blank line follows, so the 431 has to come from the amount
    // received, here 70026 bytes, and not from parsing a finished head.
    const QByteArray tooLarge = "GET / HTTP/1.1\r\nX-Filler: " + QByteArray(70000, 'a');
    EXPECT_EQ(raw(tooLarge), head("431 Request Header Fields Too Large", "text/html; charset=utf-8",
                                  errorPage("431 Request Header Fields Too Large").size()) +
                                 errorPage("431 Request Header Fields Too Large"));

    EXPECT_EQ(raw("GET / HTTP/1.1\r\n", true), QByteArray()) << "a peer that half-closes early gets nothing";
    EXPECT_EQ(raw("GET / HTTP/1.0\r\n" + hostLine() + "\r\n", true), ok + page) << "a peer that half-closes after its request is answered";

    const QByteArray pipelined = raw("GET /index.html HTTP/1.1\r\n" + hostLine() + "\r\nGET /a%20b.html HTTP/1.1\r\n" + hostLine() + "\r\n");
    EXPECT_EQ(pipelined, ok + page) << "one response, then close";
}

TEST_F(PreviewServerTest, aRequestArrivingInPiecesIsAnswered) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(socket.waitForConnected(5000));
    // The cuts fall inside the method, inside the path and between the header's name part and its
    // port, so no single piece can be understood alone.
    for (const char *piece : {"GE", "T /a%20b", ".html HTTP/1.1\r\n", "Host: localhost:", "\r\n\r\n"}) {
        QByteArray bytes(piece);
        // The port is known only at run time, so it is put in front of the last piece, which
        // becomes for example "8080\r\n\r\n".
        if (bytes == "\r\n\r\n") bytes.prepend(QByteArray::number(port));
        socket.write(bytes);
        socket.waitForBytesWritten(1000);
        // The pause makes it likely that the server reads the pieces separately; sent back to back
        // they could arrive as one.
        QThread::msleep(20);
    }
    // Reading goes on until the server closes, when waitForReadyRead returns false, or until 5
    // seconds pass without data.
    QByteArray received;
    while (socket.waitForReadyRead(5000)) received += socket.readAll();
    EXPECT_TRUE(received.endsWith("<p>spaced</p>")) << received.toStdString();
}

TEST_F(PreviewServerTest, aHeldPortMovesTheServerToTheNextOne) {
    HeldPorts held = holdPortBlock(3);
    ASSERT_FALSE(held.listeners.empty()) << "no three free ports in a row";
    // Shrinking the vector destroys the last two listeners and frees their ports. Claiming three
    // first showed that the port after the busy one can be bound.
    held.listeners.resize(1); // only the first stays busy
    TRVPreviewServer own;
    QSignalSpy listenerChanges(&own, &TRVPreviewServer::listenerChanged);
    EXPECT_EQ(runTask(own.start(QUrl::fromLocalFile(site), held.first)), held.first + 1);
    EXPECT_EQ(own.url(), QStringLiteral("http://127.0.0.1:%1").arg(held.first + 1));
    EXPECT_EQ(own.activePort(), held.first + 1);
    EXPECT_EQ(own.requestedPort(), held.first);
    EXPECT_EQ(own.servedRoot(), QUrl::fromLocalFile(site));

    const auto changesAfterStart = listenerChanges.count();
    // The folder is spelled differently but is the same one, so it must be compared by the place
    // it names. The port passed is again the busy one, which matches the port requested earlier,
    // not the one in use.
    EXPECT_EQ(runTask(own.start(QUrl::fromLocalFile(site + "/css/.."), held.first)), held.first + 1);
    EXPECT_EQ(listenerChanges.count(), changesAfterStart) << "the same folder and port leave the listener alone";

    // Created after the first start, so it counts only what the restart emits.
    QSignalSpy rootChanges(&own, &TRVPreviewServer::servedRootChanged);
    EXPECT_EQ(runTask(own.start(QUrl::fromLocalFile(site + "/docs"), held.first)), held.first + 1);
    EXPECT_GT(listenerChanges.count(), changesAfterStart) << "another folder restarts";
    EXPECT_EQ(rootChanges.count(), 2) << "cleared by the stop, then set";
    EXPECT_EQ(own.servedRoot(), QUrl::fromLocalFile(site + "/docs"));

    own.stop();
    EXPECT_FALSE(own.activePort());
    EXPECT_FALSE(own.url());
    EXPECT_FALSE(own.servedRoot());
    EXPECT_FALSE(own.requestedPort());
}

TEST_F(PreviewServerTest, aBlockOfBusyPortsEndsTheStart) {
    // Twenty is the number of ports one start tries, so the block from first to first + 19 leaves
    // it nothing to bind.
    HeldPorts held = holdPortBlock(20);
    ASSERT_FALSE(held.listeners.empty()) << "no twenty free ports in a row";
    TRVPreviewServer own;
    try {
        // The error raised by the start comes out of runTask as an exception. Reaching the next
        // line therefore means the start succeeded, and FAIL() ends the test there.
        runTask(own.start(QUrl::fromLocalFile(site), held.first));
        FAIL() << "the start succeeded";
    } catch (const TRVPreviewServerError &error) {
        EXPECT_EQ(error.kind(), TRVPreviewServerError::Case::noFreePort);
        EXPECT_EQ(error.tried(), 20);
        EXPECT_EQ(error.userText(), QStringLiteral("No free port between %1 and %2: choose another one in Project "
                                                   "Configuration.")
                                        .arg(held.first)
                                        .arg(held.first + 19));
    }
    EXPECT_FALSE(own.activePort());
    EXPECT_FALSE(own.servedRoot());
}

TEST_F(PreviewServerTest, probingStopsAtTheLastPort) {
    std::vector<std::unique_ptr<QTcpServer>> held;
    // The counter is 16 bits wide, so adding one to 65535 gives 0, and that ends the loop after
    // the six ports from 65530 to 65535.
    for (quint16 p = 65530; p != 0; ++p) {
        auto listener = std::make_unique<QTcpServer>();
        listener->listen(QHostAddress::LocalHost, p); // already busy is as good
        held.push_back(std::move(listener));
    }
    TRVPreviewServer own;
    try {
        runTask(own.start(QUrl::fromLocalFile(site), 65530));
        FAIL() << "the start succeeded";
    } catch (const TRVPreviewServerError &error) {
        EXPECT_EQ(error.kind(), TRVPreviewServerError::Case::noFreePort);
        // Six instead of the usual twenty: the search must end at 65535 rather than wrap round to
        // low port numbers.
        EXPECT_EQ(error.tried(), 6);
        EXPECT_EQ(error.userText(),
                  "No free port between 65530 and 65535: choose another one in Project Configuration.");
    }
}

TEST_F(PreviewServerTest, aFolderSwappedForALinkOutsideNeverLetsAFileOutsideBeServed) {
    writeFile(site + "/docs/page.html", "<p>inside</p>");
    writeFile(base + "/outside/page.html", "<p>outside</p>");
    writeFile(base + "/outside/index.html", "<p>outside</p>");
    int served = 0;
    QList<QByteArray> leaked;
    // Odd rounds ask for the folder, which needs an index lookup, and even rounds name a file
    // directly, so both ways of reaching a file are raced against the swap. Both names exist
    // inside and outside, and the word "outside" appears only in the files out there.
    const SwapRace race = raceWithSwappedFolder(site + "/docs", base + "/outside", 20'000, [&](int i) {
        const QByteArray target = i % 2 ? "/docs/" : "/docs/page.html";
        const QByteArray response = raw("GET " + target + " HTTP/1.1\r\n" + hostLine() + "\r\n");
        if (response.contains("outside")) leaked.append(target);
        if (statusOf(response) == 200) ++served;
    });
    // Without enough swaps and at least one answer with 200, an empty list of leaks would prove
    // nothing.
    EXPECT_GE(race.swaps, 200);
    EXPECT_GT(served, 0);
    // At most three entries are compared, which keeps a failure message short; the full number
    // follows in the text.
    EXPECT_EQ(leaked.mid(0, 3), QList<QByteArray>{}) << leaked.size() << " answers served a file outside";
}

TEST_F(PreviewServerTest, aLinkToAHiddenNameIsNotFoundLikeTheNameItself) {
    writeFile(site + "/node_modules/pkg/index.js", "export const pkg = 1;");
    writeFile(site + "/page.html", "<p>page</p>");
    struct Row {
        QList<std::pair<QString, QString>> links; // (link, target), made in order
        QString path;
        int status;
        QByteArray contains;
    };
    // Relative targets are resolved from the folder the link lies in, so "../hiddenindex/config"
    // starts at site/dir. What counts is where the chain of links ends: ".git/../page.html" passes
    // through a hidden folder but ends at a visible page and is served. /gitlink3 must give 404
    // rather than the redirect an ordinary folder gets, since that would reveal that the folder
    // exists. Link names must stay unique across rows, because links from earlier rows remain and
    // ::symlink fails on an existing name.
    const std::vector<Row> rows = {
        {{{"envlink.txt", ".env"}}, "/envlink.txt", 404, errorPage("404 Not Found")},
        {{{"abslink.txt", site + "/.env"}}, "/abslink.txt", 404, errorPage("404 Not Found")},
        {{{"linkcfg.html", ".git/config"}}, "/linkcfg.html", 404, errorPage("404 Not Found")},
        {{{"hiddencss.css", "css/.hidden.css"}}, "/hiddencss.css", 404, errorPage("404 Not Found")},
        {{{"gitlink", ".git"}}, "/gitlink/config", 404, errorPage("404 Not Found")},
        {{{"gitlink2", ".git"}}, "/gitlink2/", 404, errorPage("404 Not Found")},
        {{{"gitlink3", ".git"}}, "/gitlink3", 404, errorPage("404 Not Found")},
        {{{"chain1.txt", ".env"}, {"chain2.txt", "chain1.txt"}}, "/chain2.txt", 404, errorPage("404 Not Found")},
        {{{"viagit", ".git"}, {"cfg.txt", "viagit/config"}}, "/cfg.txt", 404, errorPage("404 Not Found")},
        {{{"privlink.txt", ".well-known/.private"}}, "/privlink.txt", 404, errorPage("404 Not Found")},
        {{{"hiddenindex", ".git"}, {"dir/index.html", "../hiddenindex/config"}}, "/dir/", 404,
         errorPage("404 Not Found")},
        {{{"out.txt", base + "/secret"}, {"outchain.txt", "out.txt"}}, "/outchain.txt", 403, errorPage("403 Forbidden")},
        // What the rule lets through: a visible target, however it is reached.
        {{{"pagelink.html", "page.html"}, {"pagechain.html", "pagelink.html"}}, "/pagechain.html", 200, "<p>page</p>"},
        {{{"back.html", ".git/../page.html"}}, "/back.html", 200, "<p>page</p>"},
        {{{"wk.txt", ".well-known/security.txt"}}, "/wk.txt", 200, "Contact: x"},
        {{{"mods", "node_modules"}}, "/mods/pkg/index.js", 200, "export const pkg"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        for (const auto &[link, target] : row.links) {
            QDir().mkpath(QFileInfo(site + "/" + link).path());
            // ::symlink stores the target text exactly as given, without checking that it exists,
            // so relative targets and those with ".." reach the file system unchanged.
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(site + "/" + link).constData()), 0);
        }
        for (const QStringList &method : {QStringList{}, QStringList{"-I"}}) {
            const QByteArray response = curl(method + QStringList{address(row.path)});
            EXPECT_EQ(statusOf(response), row.status) << response.left(300).toStdString();
            if (method.isEmpty()) {
                EXPECT_TRUE(response.contains(row.contains)) << response.left(300).toStdString();
            }
            // Checked for GET and HEAD alike, and for the rows that succeed too; none of the
            // visible files contains these words.
            for (const QByteArray secret : {"PASSWORD", "[core]", "private", "secret"})
                EXPECT_FALSE(response.contains(secret)) << response.left(300).toStdString();
        }
    }
}

TEST_F(PreviewServerTest, aFolderSwappedForALinkToAHiddenOneNeverLetsItBeServed) {
    // The file has the same name as the one in .git, so the request finds something on either side
    // of a swap, and only "[core]" tells the hidden one.
    writeFile(site + "/docs/config", "<p>inside</p>");
    int served = 0;
    QList<QByteArray> leaked;
    const SwapRace race = raceWithSwappedFolder(site + "/docs", site + "/.git", 20'000, [&](int) {
        const QByteArray response = raw("GET /docs/config HTTP/1.1\r\n" + hostLine() + "\r\n");
        if (response.contains("[core]")) leaked.append(response.left(100));
        if (statusOf(response) == 200) ++served;
    });
    EXPECT_GE(race.swaps, 200);
    EXPECT_GT(served, 0);
    EXPECT_EQ(leaked.mid(0, 3), QList<QByteArray>{}) << leaked.size() << " answers served the hidden folder's file";
}

TEST(PreviewServerErrorTexts, areWholeSentences) {
    EXPECT_EQ(TRVPreviewServerError::portInUse(8080).userText(), "Port 8080 is already in use.");
    // The second argument is the number of ports tried, so the last port named is 8080 + 20 - 1 =
    // 8099.
    EXPECT_EQ(TRVPreviewServerError::noFreePort(8080, 20).userText(),
              "No free port between 8080 and 8099: choose another one in Project Configuration.");
    EXPECT_EQ(TRVPreviewServerError::listenerFailed("Permission denied").userText(),
              "The local server didn't start: Permission denied");
}

// Reads the memory this process has in RAM, which includes the server because it runs on a thread
// of the same process. The kernel gives the value in kB: a line "VmRSS: 1234 kB" becomes 1234 *
// 1024 = 1263616 bytes. If the file can't be read, the result is 0.
qint64 residentBytes() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

TEST_F(PreviewServerTest, aLargeFileIsStreamedWithoutHoldingIt) {
    constexpr qint64 kBigSize = qint64(512) << 20;
    const QString bigPath = site + "/big.bin";
    {
        // The inner block closes the file before the download starts. Otherwise the test's own
        // descriptor would be taken for the server's when the open files are searched below.
        QFile big(bigPath);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(kBigSize)); // sparse, larger than the memory allowed to grow
        big.seek(12345);
        big.write("marks the start");
        // Eleven bytes written 100 bytes before the end stay within the size already set, so the
        // file doesn't grow.
        big.seek(kBigSize - 100);
        big.write("and the end");
    }
    const qint64 before = residentBytes();
    qint64 peak = before;
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // restart() returns the milliseconds since the previous tick, so the largest value shows
        // how long the main thread's event loop was held up between two ticks.
        longestGap = std::max(longestGap, sinceTick.restart());
        peak = std::max(peak, residentBytes());
    });

    QProcess download;
    // The "sh" after the script fills $0, which makes the address $1 and the path $2. The
    // pipeline's exit code is that of cmp, so 0 means that the received bytes equal the file from
    // start to end; a download cut short gives a different code.
    download.start("sh", {"-c", "curl -s --max-time 120 \"$1\" | cmp - \"$2\"", "sh", address("/big.bin"), bigPath});
    ASSERT_TRUE(download.waitForStarted());
    ticker.start();
    // Waiting for the process to start blocked this thread, so the clock is reset to keep that
    // wait out of the longest gap.
    sinceTick.restart();
    // The server holds the file open while it sends it.
    const auto sending = [&] {
        for (const QFileInfo &fd : QDir("/proc/self/fd").entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            if (fd.symLinkTarget() == bigPath) return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(sending, 60000));
    // Stopping while the file is being sent closes the listener but must let the running download
    // finish, which the exit code of 0 checks below.
    server->stop();
    ASSERT_TRUE(waitUntil([&] { return download.state() == QProcess::NotRunning; }, 120000));
    ticker.stop();
    EXPECT_FALSE(server->activePort()) << "stopped during the download";
    EXPECT_EQ(download.exitCode(), 0) << download.readAllStandardOutput().toStdString();
    // A server that read the whole 512 MiB file into memory would go far beyond the 64 MiB allowed
    // here.
    EXPECT_LT(peak - before, qint64(64) << 20);
    // The main thread keeps running while the file goes out. Sending 512 MiB in
    // one piece takes seconds; the bound leaves room for a busy machine.
    EXPECT_LT(longestGap, 1000);
}

TEST_F(PreviewServerTest, aFileThatShrinksWhileSentEndsTheBodyEarly) {
    constexpr qint64 kSize = qint64(64) << 20;
    QByteArray pattern(1 << 20, Qt::Uninitialized);
    // Each 4 KiB block starts one value higher than the one before: byte 0 is 0, and byte 4096 is
    // 28672 + 1, whose low byte is 1. Zeros, or data from the neighbouring block, would therefore
    // not match the original.
    for (qsizetype i = 0; i < pattern.size(); ++i) pattern[i] = char(i * 7 + i / 4096);
    const QString path = site + "/shrinking.bin";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (qint64 written = 0; written < kSize; written += pattern.size()) file.write(pattern);
    }
    // Read back before the file is cut, as the reference for the bytes that reach curl.
    const QByteArray original = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const QString received = base + "/received.bin";
    QProcess download;
    // At 8 MiB per second the 64 MiB take about 8 seconds, which leaves time to cut the file while
    // it is being sent.
    download.start("curl", {"-s", "--limit-rate", "8M", "-o", received, address("/shrinking.bin")});
    ASSERT_TRUE(download.waitForStarted());
    const auto sending = [&] {
        for (const QFileInfo &fd : QDir("/proc/self/fd").entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            if (fd.symLinkTarget() == path) return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(sending, 30000));
    // The head (with the whole length) is out once body bytes have arrived;
    // a shrink before that is a smaller file, not a shrinking one.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(received).size() > 0; }, 30000));
    ASSERT_TRUE(QFile::resize(path, qint64(4) << 20));
    ASSERT_TRUE(waitUntil([&] { return download.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(download.exitCode(), 18) << "curl reports a partial body";
    QFile got(received);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    const QByteArray bytes = got.readAll();
    // No exact size is expected, because how much went out before the cut varies. What did arrive
    // must be shorter than the file was and match its beginning.
    EXPECT_LT(bytes.size(), kSize);
    EXPECT_TRUE(original.startsWith(bytes)) << "never wrong bytes";
    EXPECT_EQ(statusOf(curl({"-I", address("/index.html")})), 200) << "the server goes on";
}

// A connection that sends no whole request in time is closed unanswered;
// the time counts from the connection, not from its last byte.
TEST_F(PreviewServerTest, aConnectionWithoutAWholeRequestInTimeIsClosedUnanswered) {
    server->setRequestTimeout(std::chrono::milliseconds(600));
    // The folder differs from the one already served, so this start sets up a new listener instead
    // of keeping the old one. Paths now begin with /site, and base is served only in the timeout
    // tests.
    port = runTask(server->start(QUrl::fromLocalFile(base), 0));
    const struct Case {
        const char *what;
        QList<QByteArray> pieces; // one every 200 ms
    } cases[] = {
        {"nothing at all", {}},
        {"half a head", {"GET / HTTP/1.1\r\nHo"}},
        {"a head that keeps trickling", {"G", "E", "T", " ", "/", " ", "H", "T"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(socket.waitForConnected(5000));
        QElapsedTimer elapsed;
        elapsed.start();
        QByteArray received;
        qsizetype next = 0;
        while (socket.state() == QAbstractSocket::ConnectedState && elapsed.elapsed() < 10000) {
            // Piece n is due n * 200 ms after the connection: the fourth, at index 3, goes out at
            // 600 ms if the connection is still open by then.
            if (next < c.pieces.size() && elapsed.elapsed() >= 200 * next) socket.write(c.pieces.at(next++));
            socket.waitForReadyRead(50);
            received += socket.readAll();
        }
        EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
        // The clock here starts only after the connect has returned, when the server may already
        // be counting, so the lower bound is a little under 600 ms. The upper bound leaves room
        // for a busy machine.
        EXPECT_GE(elapsed.elapsed(), 500);
        EXPECT_LT(elapsed.elapsed(), 5000);
        EXPECT_TRUE(received.isEmpty()) << received.toStdString();
    }
    // A whole request in time is answered as before.
    EXPECT_EQ(statusOf(raw("GET /site/index.html HTTP/1.1\r\n" + hostLine() + "\r\n")), 200);
}

// Idle connections opened one after another, with answered requests coming
// and going between them, are each closed at their own time.
TEST_F(PreviewServerTest, idleConnectionsAreEachClosedAtTheirOwnTime) {
    server->setRequestTimeout(std::chrono::milliseconds(800));
    port = runTask(server->start(QUrl::fromLocalFile(base), 0));
    constexpr int kIdle = 4;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<QElapsedTimer> opened(kIdle);
    // -1 means not seen closed yet. A connection that never closes keeps it and so fails the lower
    // bound at the end.
    std::vector<qint64> closedAfter(kIdle, -1);
    const QByteArray request = "GET /site/index.html HTTP/1.1\r\n" + hostLine() + "\r\n";
    // No event loop runs here, so the short wait is what lets each socket notice that the server
    // has closed it. Only the first sighting is recorded; later rounds leave the time alone.
    const auto poll = [&] {
        for (size_t i = 0; i < sockets.size(); ++i) {
            sockets[i]->waitForReadyRead(5);
            if (closedAfter[i] < 0 && sockets[i]->state() == QAbstractSocket::UnconnectedState)
                closedAfter[i] = opened[i].elapsed();
        }
    };
    for (int i = 0; i < kIdle; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(sockets.back()->waitForConnected(5000));
        opened[size_t(i)].start();
        // raw() returns once this request's own connection is closed, so connections come and go
        // while the idle ones are still waiting for their time to run out.
        EXPECT_EQ(statusOf(raw(request)), 200) << "answered between idle connections";
        QElapsedTimer gap;
        gap.start();
        while (gap.elapsed() < 250) poll();
    }
    QElapsedTimer whole;
    whole.start();
    while (std::count(closedAfter.begin(), closedAfter.end(), -1) > 0 && whole.elapsed() < 10000) poll();
    for (int i = 0; i < kIdle; ++i) {
        SCOPED_TRACE(i);
        // The limit is 800 ms, measured for each socket from its own connect. The openings lie at
        // least 250 ms apart, so the first connection runs out around the time the fourth one
        // opens.
        EXPECT_GE(closedAfter[size_t(i)], 700);
        EXPECT_LT(closedAfter[size_t(i)], 4000);
        EXPECT_TRUE(sockets[size_t(i)]->readAll().isEmpty());
    }
    EXPECT_EQ(statusOf(raw(request)), 200) << "the server goes on";
}

// Every local account can reach 127.0.0.1: another user's curl gets no byte.
TEST_F(PreviewServerTest, anotherLocalUserGetsNothing) {
    if (::getuid() != 0) GTEST_SKIP() << "Runs only as root, which can start curl as another user (setpriv).";
    for (const QString &path : {QStringLiteral("/index.html"), QStringLiteral("/css/site.css")}) {
        QProcess other;
        // Changing the user and clearing the groups needs root, hence the skip above. Only curl
        // runs under the other id; the server keeps that of the test.
        other.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "curl", "-s", "-i", "--max-time",
                                "20", address(path)});
        ASSERT_TRUE(other.waitForFinished(30000));
        // curl exits with 52 when the server closes without sending anything and with 56 when
        // receiving fails, as on a reset. A refused connection would give another code, so the
        // connection was made and then dropped.
        EXPECT_TRUE(other.exitCode() == 52 || other.exitCode() == 56) << "curl as another user exited " << other.exitCode();
        EXPECT_TRUE(other.readAllStandardOutput().isEmpty());
        // The same address works for our own user, so the empty answer above comes from who asked
        // and not from the path.
        EXPECT_EQ(statusOf(curl({address(path)})), 200) << "our own user is served";
    }
}

} // namespace
