#pragma once

#include "platform/preferences.h"
#include "platform/update_feed.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

// The feed fixtures served by `python3 -m http.server` on a free port of
// 127.0.0.1; its request log tells what was asked for.
class FeedFileServer {
public:
    explicit FeedFileServer(const QString &folder = testFixturesDir() + QStringLiteral("/update-feed")) {
        m_process.setWorkingDirectory(folder);
        // Debian's own Python when there, else whichever is on the path.
        const QString debianPython = QStringLiteral("/usr/bin/python3");
        m_process.start(QFileInfo::exists(debianPython) ? debianPython : QStringLiteral("python3"),
                        {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                         QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("0")});
        static const QRegularExpression served(QStringLiteral("port (\\d+)"));
        waitUntil([&] {
            m_out += m_process.readAllStandardOutput();
            return served.match(QString::fromUtf8(m_out)).hasMatch();
        }, 30000);
        m_port = served.match(QString::fromUtf8(m_out)).captured(1).toUShort();
    }
    ~FeedFileServer() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool isRunning() const { return m_port != 0; }
    QUrl url(const QString &file) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(file));
    }
    // The request lines logged so far ("GET /newer.json").
    QStringList requests() {
        m_log += m_process.readAllStandardError();
        static const QRegularExpression line(QStringLiteral("\"([A-Z]+ \\S+) HTTP/[0-9.]+\""));
        QStringList out;
        for (auto it = line.globalMatch(QString::fromUtf8(m_log)); it.hasNext();) out << it.next().captured(1);
        return out;
    }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_log;
    quint16 m_port = 0;
};

// An HTTP server that answers every request with what the test gives it, or
// stays silent when that is empty; it keeps each request line.
class ScriptedHTTPServer {
public:
    explicit ScriptedHTTPServer(QByteArray response) : m_response(std::move(response)) {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray &buffer = m_buffers[socket];
                    buffer += socket->readAll();
                    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
                    if (headEnd < 0) return;
                    requestLines << QString::fromLatin1(buffer.left(buffer.indexOf("\r\n")));
                    // Each request is answered once, however often the socket says it can be read.
                    buffer.remove(0, headEnd + 4);
                    if (m_response.isEmpty()) return;
                    socket->write(m_response);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(m_server.serverPort())); }
    QStringList requestLines;

private:
    QTcpServer m_server;
    QByteArray m_response;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// Records what the user would have seen; a found update is answered with
// `answer` when one is set.
class RecordingDriver : public TRVUpdateUserDriver {
public:
    void showChecking(std::function<void()> cancelCheck) override {
        ++checkingShown;
        cancel = std::move(cancelCheck);
    }
    void dismissChecking() override { ++checkingDismissed; }
    void showUpdateFound(const TRVUpdateNotice &notice, std::function<void(int)> reply) override {
        found << notice;
        if (answer) reply(*answer);
        else pendingReply = std::move(reply);
    }
    void showNotice(const TRVUpdateNotice &notice) override { notices << notice; }

    int checkingShown = 0;
    int checkingDismissed = 0;
    std::function<void()> cancel;
    QList<TRVUpdateNotice> found;
    QList<TRVUpdateNotice> notices;
    std::optional<int> answer;
    std::function<void(int)> pendingReply;
};

// Runs one check to its end; gives its failure text (empty when the feed was read).
inline QString runCheck(TRVUpdateFeed &feed, bool background, int timeoutMs = 10000) {
    QSignalSpy finished(&feed, &TRVUpdateFeed::checkFinished);
    background ? feed.checkForUpdatesInBackground() : feed.checkForUpdates();
    if (finished.isEmpty() && !finished.wait(timeoutMs)) {
        ADD_FAILURE() << "The check did not finish.";
        return QStringLiteral("(unfinished)");
    }
    return finished.constFirst().at(1).toString();
}

// A test with fresh per-user folders and preferences of its own.
class UpdatePreferencesTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        preferences = std::make_unique<Preferences>(root() + QStringLiteral("/prefs.json"));
    }
    void TearDown() override {
        preferences.reset();
        IsolatedTest::TearDown();
    }
    std::unique_ptr<Preferences> preferences;
};
