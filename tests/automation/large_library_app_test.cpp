// The real corvallo with a snippet library of 100,000 snippets (about 10 MB
// of JSON) in its preferences: it serves within a few seconds, and while
// snippets and preferences change, another client's calls are answered all
// along. The figures themselves are the preferences benchmark's
// (bench/run-preferences-bench); the bounds here only catch a window that
// freezes for whole seconds.
#include "running_app.h"
#include "support/test_environment.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSnippets = 100'000;

QByteArray libraryJson() {
    QByteArray out = "{\"folders\":[";
    for (int f = 0; f < kSnippets / 1000; ++f) {
        if (f) out += ',';
        out += "{\"id\":\"" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1() +
               "\",\"name\":\"Folder " + QByteArray::number(f) + "\",\"snippets\":[";
        for (int i = 0; i < 1000; ++i) {
            const QByteArray n = QByteArray::number(f * 1000 + i);
            if (i) out += ',';
            out += "{\"id\":\"" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1() +
                   "\",\"name\":\"Snippet " + n + "\",\"trigger\":\"s" + n + "\",\"body\":\"<p>" + n + "<\\/p>\"}";
        }
        out += "]}";
    }
    return out + "],\"rootSnippets\":[]}";
}

// One windows.list over a socket of its own; the time to its whole answer, or -1.
double pingMs(quint16 port, const QByteArray &token) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const QByteArray body = R"({"tool":"windows.list"})";
    const QByteArray request = "POST /mcp/call HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                               "\r\nX-TRV-MCP: c\r\nX-TRV-MCP-Token: " + token +
                               "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                               "\r\n\r\n" + body;
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
    }
    ::close(fd);
    if (!answer.startsWith("HTTP/1.1 200")) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(LargeLibraryAppTest, servesWithinSecondsAndNoChangeFreezesIt) {
    const QByteArray stored = "\"TRVSnippets\":{\"type\":\"data\",\"value\":\"" + libraryJson().toBase64() +
                              "\"},\"TRVSnippetsSeeded\":{\"type\":\"bool\",\"value\":true}";
    QElapsedTimer launch;
    launch.start();
    RunningApp app(RunningApp::appPath(), {}, QString::fromLatin1(stored));
    ASSERT_TRUE(app.waitUntilServing(60000)) << "the app didn't serve";
    const qint64 servingMs = launch.elapsed();
    std::cout << "serving after " << servingMs << " ms\n";
    // Usually a second or two; a start that rewrites the whole file on the main thread takes far longer.
    EXPECT_LT(servingMs, 30000);

    std::atomic<bool> stop = false;
    std::vector<double> pings;
    bool pingFailed = false;
    std::thread pinger([&] {
        while (!stop) {
            const double ms = pingMs(app.port(), app.token());
            if (ms < 0) pingFailed = true;
            pings.push_back(ms);
        }
    });
    const QStringList pass = app.passHeaders() + QStringList{"-H", "Content-Type: application/json"};
    const QString call = QStringLiteral("http://127.0.0.1:%1/mcp/call").arg(app.port());
    for (int i = 0; i < 10; ++i) {
        const QByteArray body =
            i % 2 ? QByteArray(R"({"tool":"prefs.set","arguments":{"reopenLastProject":)") + (i % 4 == 1 ? "false" : "true") + "}}"
                  : R"({"tool":"snippets.add","arguments":{"name":"Added )" + QByteArray::number(i) +
                        R"(","trigger":"added","body":"<b>x<\/b>"}})";
        const HttpExchange e = curl(pass + QStringList{"--data-binary", QString::fromUtf8(body), call});
        ASSERT_EQ(e.status, 200) << e.raw.left(300).toStdString();
        EXPECT_TRUE(e.json().value("ok").toBool()) << e.body.toStdString();
    }
    stop = true;
    pinger.join();
    ASSERT_FALSE(pings.empty());
    EXPECT_FALSE(pingFailed);
    const double longest = *std::max_element(pings.begin(), pings.end());
    std::cout << pings.size() << " pings while the library changed, the longest " << longest << " ms\n";
    // A change that froze the window would hold every call for its whole length.
    EXPECT_LT(longest, 500.0);

    // Nothing is lost: ended, the app leaves the whole library and the last setting on disk.
    ASSERT_TRUE(app.quit());
    QFile file(app.configFolder() + "/Ferrowick/preferences.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject values = QJsonDocument::fromJson(file.readAll()).object().value("values").toObject();
    EXPECT_EQ(values.value("trv.reopenLastProject").toObject().value("value"), QJsonValue(false)) << "the last one set";
    const QByteArray library =
        QByteArray::fromBase64(values.value("TRVSnippets").toObject().value("value").toString().toLatin1());
    const QJsonObject document = QJsonDocument::fromJson(library).object();
    qsizetype snippets = 0;
    for (const QJsonValue &folder : document.value("folders").toArray()) snippets += folder.toObject().value("snippets").toArray().size();
    EXPECT_EQ(snippets, kSnippets + 5);
}
