#pragma once

// A window model against the real test servers on 127.0.0.1 (vsftpd and
// sshd, started by scripts/services.d), with its password in the test keyring.

#include "publishing/publishing_fixture.h"
#include "state/server_operations.h"
#include "support/server_processes.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

// The real client of the protocol, recording the listings and the uploads it is asked for.
class RecordingClient : public FileTransferClient {
public:
    explicit RecordingClient(FileTransferClientPtr inner) : m_inner(std::move(inner)) {}
    QStringList listed;
    QStringList uploaded;

    QCoro::Task<> connect(ConnectionConfig config, QString password) override {
        return m_inner->connect(std::move(config), std::move(password));
    }
    void setHostKeyQuestion(HostKeyQuestion question) override { m_inner->setHostKeyQuestion(std::move(question)); }
    QCoro::Task<> disconnect() override { return m_inner->disconnect(); }
    QCoro::Task<QString> currentDirectory() override { return m_inner->currentDirectory(); }
    QCoro::Task<RemoteFileList> list(QString path) override {
        listed << path;
        return m_inner->list(std::move(path));
    }
    QCoro::Task<QByteArray> download(QString path) override { return m_inner->download(std::move(path)); }
    QCoro::Task<> upload(QByteArray data, QString path) override {
        uploaded << path;
        return m_inner->upload(std::move(data), std::move(path));
    }
    QCoro::Task<> deleteFile(QString path) override { return m_inner->deleteFile(std::move(path)); }
    QCoro::Task<> makeDirectory(QString path) override { return m_inner->makeDirectory(std::move(path)); }
    QCoro::Task<> removeDirectory(QString path) override { return m_inner->removeDirectory(std::move(path)); }
    QCoro::Task<> rename(QString from, QString to) override { return m_inner->rename(std::move(from), std::move(to)); }
    QCoro::Task<qint64> downloadTo(QString path, QIODevice *device) override {
        return m_inner->downloadTo(std::move(path), device);
    }
    QCoro::Task<> uploadFrom(QIODevice *device, QString path) override {
        uploaded << path;
        return m_inner->uploadFrom(device, std::move(path));
    }
    QCoro::Task<RemoteFile> stat(QString path) override { return m_inner->stat(std::move(path)); }

private:
    FileTransferClientPtr m_inner;
};

struct TestServer {
    const char *name;
    const char *portVariable;
    TransferProtocol proto;
};

inline void PrintTo(const TestServer &s, std::ostream *os) { *os << s.name; }

// Passes bytes between clients and a server port, and can be stopped as a
// server going away would: listener closed, every relayed connection dropped.
class TcpRelay : public QObject {
public:
    explicit TcpRelay(quint16 target) : m_target(target) {
        m_listener.listen(QHostAddress::LocalHost);
        m_port = m_listener.serverPort();
        QObject::connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_listener.nextPendingConnection()) {
                auto *server = new QTcpSocket(this);
                client->setParent(this);
                m_pairs.append(std::make_pair(QPointer<QTcpSocket>(client), QPointer<QTcpSocket>(server)));
                QObject::connect(client, &QTcpSocket::readyRead, server, [client, server] { server->write(client->readAll()); });
                QObject::connect(server, &QTcpSocket::readyRead, client, [client, server] { client->write(server->readAll()); });
                QObject::connect(server, &QTcpSocket::connected, client, [client, server] { server->write(client->readAll()); });
                QObject::connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
                QObject::connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                server->connectToHost(QHostAddress::LocalHost, m_target);
            }
        });
    }
    quint16 port() const { return m_port; }
    // Listens again on the same port, as a server coming back would.
    bool restart() { return m_listener.listen(QHostAddress::LocalHost, m_port); }
    void stop() {
        m_listener.close();
        for (const auto &[client, server] : std::as_const(m_pairs)) {
            if (client) client->abort();
            if (server) server->abort();
        }
    }

private:
    quint16 m_target;
    QTcpServer m_listener;
    quint16 m_port = 0;
    QList<std::pair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> m_pairs;
};

// Kills the server processes serving this process's connections to the port
// (the FTP or SSH session processes, not the listening server).
inline int killServerSideOfConnections(quint16 serverPort) {
    return killHoldersOf(serverSideOfConnections(serverPort));
}

class ServerHarness : public PublishingTest, public ::testing::WithParamInterface<TestServer> {
protected:
    // Reads the services' variables; false (the test skipped or failed) without them.
    bool setUpServer() {
        user = qEnvironmentVariable("CORVALLO_TEST_USER");
        password = qEnvironmentVariable("CORVALLO_TEST_PASSWORD");
        home = qEnvironmentVariable("CORVALLO_TEST_USER_HOME");
        port = quint16(qEnvironmentVariable(GetParam().portVariable).toUInt());
        if (user.isEmpty() || password.isEmpty() || home.isEmpty() || port == 0 ||
            qEnvironmentVariable("CORVALLO_TEST_KEYRING").isEmpty())
            return false;
        if (GetParam().proto == TransferProtocol::ftps) {
            if (qEnvironmentVariable("CORVALLO_TEST_CA_CERT").isEmpty()) return false;
            trustTestCA();
        }
        // The tests expect to connect: an unknown host key is trusted as asked.
        dialogs->hostKeyAnswer = 0;
        work = home + QStringLiteral("/pub-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        makeServerFolder(work);
        project = makeFolder("project");
        return true;
    }
    void TearDown() override {
        if (state && state->session().client()) runTask(state->serverOperations().disconnectServer(false));
        if (!work.isEmpty()) QDir(work).removeRecursively();
        PublishingTest::TearDown();
    }

    // Files made on the server's disk belong to the test user, as if uploaded.
    void chownToUser(const QString &path) const { chownToServerUser(path, user); }
    void makeServerFolder(const QString &path) const {
        QDir().mkpath(path);
        for (QString p = path; p.startsWith(work) && p.size() >= work.size(); p = QFileInfo(p).path()) chownToUser(p);
    }
    void writeServerFile(const QString &path, const QByteArray &bytes) const {
        makeServerFolder(QFileInfo(path).path());
        writeFile(path, bytes);
        chownToUser(path);
    }

    // A saved connection to the server with the password in the keyring.
    ConnectionConfig savedConnection(const QString &remotePath, quint16 viaPort = 0,
                                     const QString &storedPassword = {}) {
        ConnectionConfig c;
        c.id = QUuid::createUuid();
        c.name = QString::fromLatin1(GetParam().name);
        c.host = QStringLiteral("127.0.0.1");
        c.port = viaPort ? viaPort : port;
        c.username = user;
        c.remotePath = remotePath;
        c.proto = GetParam().proto;
        c.passive = true;
        ConnectionStore::shared().add(c);
        runTask(ConnectionStore::shared().setPassword(storedPassword.isEmpty() ? password : storedPassword, c.id));
        return c;
    }
    // Connects the window with its project folder to the work folder.
    void connectToWork() {
        state->setLocalFolder(QUrl::fromLocalFile(project));
        runTask(state->serverOperations().connectServer(savedConnection(work)));
        ASSERT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected)) << state->session().connectionState().message().toStdString();
        ASSERT_EQ(state->session().activeConnection()->remotePath, work);
    }

    QString user;
    QString password;
    QString home;
    quint16 port = 0;
    QString work;
    QString project;
};

#define REQUIRE_TEST_SERVER()                                                                              \
    do {                                                                                                   \
        CORVALLO_REQUIRE_SERVICE(serverPort, GetParam().portVariable);                                     \
        CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");                                        \
        CORVALLO_REQUIRE_SERVICE(testUser, "CORVALLO_TEST_USER");                                          \
        ASSERT_TRUE(setUpServer());                                                                        \
    } while (0)
