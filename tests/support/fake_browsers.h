#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Desktop entries for tests, in folders of the test's own: the user's
// applications folder ($XDG_DATA_HOME/applications, which IsolatedTest has
// made private), one system data folder ($XDG_DATA_DIRS), one system config
// folder ($XDG_CONFIG_DIRS), and no current desktop. The variables are put
// back when the fixture goes.
class XdgFixture {
public:
    explicit XdgFixture(const QString &root);
    ~XdgFixture();
    XdgFixture(const XdgFixture &) = delete;
    XdgFixture &operator=(const XdgFixture &) = delete;

    QString userApps() const;
    QString systemApps() const;
    QString userConfig() const;
    // Writes a .desktop file (or a mimeapps.list) at folder/relativePath.
    static void write(const QString &folder, const QString &relativePath, const QString &text);
    // A [Desktop Entry] text of a browser named `name` (no Name line when empty)
    // that runs `exec`, with extra lines appended.
    static QString browserEntry(const QString &name, const QString &exec, const QString &extra = {});

    // A program that writes its arguments, NUL-separated, to <name>.args in the
    // fixture's root, after fetching its first argument, when it is an http
    // URL, with curl into <name>.body. Its path.
    QString recorder(const QString &name) const;
    QString argsFile(const QString &name) const;
    QString bodyFile(const QString &name) const;
    // The recorded arguments once the file exists (waits up to 10 s); none when it never came.
    static std::optional<QStringList> recordedArguments(const QString &argsFile);

    // Gamma, Alpha and beta; "delta.desktop" in both folders (the user's copy
    // named "delta (user)"); "noname.desktop" without Name; a NoDisplay
    // browser; "removed.desktop", removed in the user's mimeapps.list; and a
    // text editor. All run `exec`.
    void writeBrowsers(const QString &exec) const;

private:
    QString m_root;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};
