#pragma once

#include "http_exchange.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

// The real corvallo, started offscreen with its own home and XDG folders, a
// preferences file that turns local automation on at a free port, and a
// project folder on the command line.
class RunningApp {
public:
    // `program` in place of corvallo (built with the same main), `environment`
    // added to the app's, `preferences` more stored preferences as JSON
    // members ("\"key\":{\"type\":\"string\",\"value\":\"x\"}").
    explicit RunningApp(const QString &program = appPath(), const QStringList &environment = {},
                        const QString &preferences = {}) {
        const QDir root(m_dir.path());
        for (const char *folder : {"home", "config/Ferrowick", "data", "cache", "runtime", "tmp", "project"})
            root.mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(root.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile index(root.filePath("project/index.html"));
        if (index.open(QIODevice::WriteOnly)) index.write("<!doctype html><title>Site</title>\n");
        index.close();
        m_port = freeLocalPort();
        const QString &extraPreferences = preferences;
        QFile preferencesFile(root.filePath("config/Ferrowick/preferences.json"));
        if (preferencesFile.open(QIODevice::WriteOnly))
            preferencesFile.write(QStringLiteral(R"({"values":{"trv.mcpServerEnabled":{"type":"bool","value":true},)"
                                             R"("trv.mcpServerPort":{"type":"integer","value":%1}%2}})")
                                  .arg(m_port)
                                  .arg(extraPreferences.isEmpty() ? QString() : QLatin1Char(',') + extraPreferences)
                                  .toUtf8());
        preferencesFile.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", root.filePath("home"));
        env.insert("XDG_CONFIG_HOME", root.filePath("config"));
        env.insert("XDG_DATA_HOME", root.filePath("data"));
        env.insert("XDG_CACHE_HOME", root.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
        env.insert("TMPDIR", root.filePath("tmp"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
        for (const QString &entry : environment) env.insert(entry.section('=', 0, 0), entry.section('=', 1));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(program, {projectFolder()});
    }
    ~RunningApp() { quit(); }

    // Asks the app to quit (SIGTERM) and waits; true when it ended by itself.
    bool quit() {
        if (m_process.state() == QProcess::NotRunning) return true;
        m_process.terminate();
        if (m_process.waitForFinished(20000)) return true;
        m_process.kill();
        m_process.waitForFinished();
        return false;
    }

    static QString appPath() { return QDir(testBinaryDir()).filePath("src/corvallo"); }
    static QString bridgePath() { return QDir(testBinaryDir()).filePath("src/corvallo-mcp"); }
    // corvallo with its AI engines pointed at CORVALLO_TEST_ENGINES_HOST.
    static QString localEnginesPath() { return QDir(testBinaryDir()).filePath("tests/corvallo-local-engines"); }
    // The folder that holds the project folder and the app's own folders.
    QString rootFolder() const { return m_dir.path(); }
    QString projectFolder() const { return QDir(m_dir.path()).filePath("project"); }
    QString configFolder() const { return QDir(m_dir.path()).filePath("config"); }
    // The app's private temporary folder, under its XDG_RUNTIME_DIR.
    QString privateFolder() const { return QDir(m_dir.path()).filePath("runtime/Ferrowick"); }
    quint16 port() const { return m_port; }
    // The access token the app wrote for this run (empty before it serves).
    QByteArray token() const {
        return readAutomationToken(privateFolder(), m_port);
    }
    // The curl options that pass the server's checks.
    QStringList passHeaders() const { return automationHeaders(token()); }
    qint64 pid() const { return m_process.processId(); }

    // Waits until the app answers the catalogue.
    bool waitUntilServing(int timeoutMs = 60000) {
        bool serving = false;
        waitUntil([&] {
            if (m_process.state() == QProcess::NotRunning) return true;
            // The token is written when the server listens; only then is it asked.
            if (token().isEmpty()) return false;
            serving = curl(passHeaders() + QStringList{QStringLiteral("http://127.0.0.1:%1/mcp/tools").arg(m_port)}).status == 200;
            return serving;
        }, timeoutMs);
        return serving;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
