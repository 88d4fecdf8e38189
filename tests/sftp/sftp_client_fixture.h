/*
 * Gives each test a private folder on a local sshd and a client to reach it. SetUp reads the
 * server's address and login from the environment and picks an unused folder name, config() turns
 * them into a connection, and connected() opens it and creates the folder. The server runs on the
 * same machine, so tests can check through the local disk what the client did over SFTP. Tests
 * call REQUIRE_SSHD() before they connect, since the values are empty or zero without the service.
 */
#pragma once

// The fixture of the SFTP client's tests against the suite's sshd
// (scripts/services.d/30-sshd.sh).

#include "transfer/sftp_client.h"
#include "transfer/transfer_log.h"
#include "support/async_helpers.h"
#include "support/host_key_answers.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

class SFTPClientTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // The log is shared by the whole process, so lines from earlier tests are dropped before
        // any are compared.
        TransferLog::shared().setLines({});
        m_port = qEnvironmentVariable("CORVALLO_TEST_SSHD_PORT").toInt();
        m_user = qEnvironmentVariable("CORVALLO_TEST_USER");
        m_password = qEnvironmentVariable("CORVALLO_TEST_PASSWORD");
        m_home = qEnvironmentVariable("CORVALLO_TEST_USER_HOME");
        // The random UUID keeps runs that share the same home folder apart.
        m_folder = m_home + QStringLiteral("/sftp-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    void TearDown() override {
        // Ends the session before the folder it worked in is removed.
        if (m_client) runTask(m_client->disconnect());
        m_client.reset();
        // Without the service m_home is empty and the path would start at the root of the disk, so
        // nothing is removed then.
        if (!m_home.isEmpty()) QDir(m_folder).removeRecursively();
        IsolatedTest::TearDown();
    }

    ConnectionConfig config(quint16 port = 0) const {
        ConnectionConfig c;
        c.id = QUuid::createUuid();
        c.name = QStringLiteral("Test server");
        c.host = QStringLiteral("127.0.0.1");
        // A port of 0 stands for the suite's server; other values let a test aim elsewhere.
        c.port = port ? port : m_port;
        c.username = m_user;
        c.remotePath = m_folder;
        c.proto = TransferProtocol::sftp;
        c.passive = false;
        return c;
    }

    // A connected client with a fresh, empty working folder of its own.
    SFTPClient &connected() {
        m_client = std::make_shared<SFTPClient>();
        m_hostKeys = HostKeyAnswers::on(*m_client);
        runTask(m_client->connect(config(), m_password));
        if (!QFileInfo::exists(m_folder)) runTask(m_client->makeDirectory(m_folder));
        return *m_client;
    }

    QString remote(const QString &name) const { return m_folder + QLatin1Char('/') + name; }
    // Refers to the live log, so what it shows changes with each operation and each setLines.
    const QStringList &logLines() const { return TransferLog::shared().lines(); }

    quint16 m_port = 0;
    QString m_user;
    QString m_password;
    QString m_home;
    QString m_folder;
    std::shared_ptr<SFTPClient> m_client;
    // The host-key questions m_client was asked (it trusts).
    std::shared_ptr<HostKeyAnswers> m_hostKeys;
};

// Skips the test (or fails it under scripts/test) when the sshd service is not running.
#define REQUIRE_SSHD()                                                              \
    do {                                                                            \
        CORVALLO_REQUIRE_SERVICE(port_, "CORVALLO_TEST_SSHD_PORT");                 \
        CORVALLO_REQUIRE_SERVICE(user_, "CORVALLO_TEST_USER");                      \
        CORVALLO_REQUIRE_SERVICE(password_, "CORVALLO_TEST_PASSWORD");              \
        CORVALLO_REQUIRE_SERVICE(home_, "CORVALLO_TEST_USER_HOME");                 \
        CORVALLO_REQUIRE_SERVICE(fingerprint_, "CORVALLO_TEST_SSHD_HOST_KEY_FINGERPRINT"); \
    } while (0)
