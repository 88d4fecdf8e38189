/*
 * Builds a private set of XDG folders filled with browser entries, and shell programs that note
 * how they were started. The constructor saves three environment variables and changes them for
 * the whole process; the destructor puts them back. A test writes entries whose Exec runs a
 * recorder, has one started, then waits in recordedArguments for the file that the recorder
 * leaves.
 */
#include "support/fake_browsers.h"

#include "platform/desktop_apps.h"
#include "support/async_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const char *const kVariables[] = {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"};

} // namespace

XdgFixture::XdgFixture(const QString &root) : m_root(root) {
    for (const char *name : kVariables) {
        const QByteArray value = qgetenv(name);
        // qgetenv gives an empty array both for an empty variable and for an unset one, so the
        // unset case is kept as nullopt and the destructor can unset it again.
        m_saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(value) : std::nullopt});
    }
    QDir().mkpath(userApps());
    QDir().mkpath(systemApps());
    QDir().mkpath(userConfig());
    qputenv("XDG_DATA_DIRS", QFile::encodeName(m_root + "/system-data"));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_root + "/system-config"));
    qunsetenv("XDG_CURRENT_DESKTOP");
    DesktopApps::clearCache();
}

XdgFixture::~XdgFixture() {
    for (const auto &[name, value] : m_saved) {
        if (value) qputenv(name.constData(), *value);
        else qunsetenv(name.constData());
    }
    DesktopApps::clearCache();
}

QString XdgFixture::userApps() const { return qEnvironmentVariable("XDG_DATA_HOME") + "/applications"; }
QString XdgFixture::systemApps() const { return m_root + "/system-data/applications"; }
QString XdgFixture::userConfig() const { return qEnvironmentVariable("XDG_CONFIG_HOME"); }

void XdgFixture::write(const QString &folder, const QString &relativePath, const QString &text) {
    const QString path = QDir(folder).filePath(relativePath);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text.toUtf8());
}

QString XdgFixture::browserEntry(const QString &name, const QString &exec, const QString &extra) {
    QString text = "[Desktop Entry]\nType=Application\n";
    if (!name.isEmpty()) text += "Name=" + name + "\n";
    // `extra` lands in the same group and must bring whole lines, such as "NoDisplay=true\n".
    text += "Exec=" + exec + "\nMimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;\n" + extra;
    return text;
}

QString XdgFixture::argsFile(const QString &name) const { return m_root + "/" + name + ".args"; }
QString XdgFixture::bodyFile(const QString &name) const { return m_root + "/" + name + ".body"; }

QString XdgFixture::recorder(const QString &name) const {
    const QString path = m_root + "/bin/" + name;
    QDir().mkpath(QFileInfo(path).path());
    const QString args = argsFile(name);
    const QString body = bodyFile(name);
    // Paths are single-quoted for sh: the fixture's root holds no quote.
    const QString script = "#!/bin/sh\n"
                           "case \"$1\" in http://*) curl -sS --max-time 10 -o '" + body + "' \"$1\" ;; esac\n"
                           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + args + ".part'\n"
                           "mv '" + args + ".part' '" + args + "'\n";
    write(QFileInfo(path).path(), QFileInfo(path).fileName(), script);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

std::optional<QStringList> XdgFixture::recordedArguments(const QString &argsFile) {
    if (!waitUntil([&] { return QFileInfo::exists(argsFile); }, 30000)) return std::nullopt;
    QFile file(argsFile);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QStringList arguments;
    const QList<QByteArray> parts = file.readAll().split('\0');
    // Each argument ends in a NUL, so the split leaves one empty part at the end, which is
    // dropped: "a\0\0" splits into three parts and yields "a" and "". An empty file yields an
    // empty list, not nullopt.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) arguments.append(QString::fromUtf8(parts.at(i)));
    return arguments;
}

void XdgFixture::writeBrowsers(const QString &exec) const {
    write(systemApps(), "gamma.desktop", browserEntry("gamma", exec));
    write(systemApps(), "alpha.desktop", browserEntry("Alpha", exec));
    write(systemApps(), "beta.desktop", browserEntry("beta", exec));
    write(systemApps(), "delta.desktop", browserEntry("delta (system)", exec));
    // Same file name as the system copy: by the XDG rules the one under the data home folder takes
    // precedence.
    write(userApps(), "delta.desktop", browserEntry("delta (user)", exec));
    write(systemApps(), "noname.desktop", browserEntry({}, exec));
    write(systemApps(), "quiet.desktop", browserEntry("quiet", exec, "NoDisplay=true\n"));
    write(systemApps(), "removed.desktop", browserEntry("removed", exec));
    write(systemApps(), "editor.desktop",
          "[Desktop Entry]\nType=Application\nName=Editor\nExec=" + exec + " %f\nMimeType=text/plain;\n");
    // Takes away the http association alone; the entry itself still claims https and text/html.
    write(userConfig(), "mimeapps.list", "[Removed Associations]\nx-scheme-handler/http=removed.desktop;\n");
}
