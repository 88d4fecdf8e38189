/*
 * Starts a private X server on a free display number and, if asked, openbox on it. The constructor
 * tries numbers until a server's socket appears, sets m_name, and only then starts the window
 * manager, which takes its DISPLAY from that name. Both steps block until the program is ready,
 * has exited or runs out of time, and the destructor ends both programs.
 */
#include "support/xvfb_display.h"

#include "support/async_helpers.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

XvfbDisplay::XvfbDisplay(int first, int step, const QString &screen, WindowManager manager) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty()) {
        m_failure = "Xvfb is not installed (scripts/install-deps installs it).";
        return;
    }
    // With first 100 and step 2 this goes through 100, 102 and so on up to 798.
    for (int n = first; n < first + 700; n += step) {
        if (QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(n)) || QFileInfo::exists(QString("/tmp/.X%1-lock").arg(n)))
            continue;
        // -noreset: the server doesn't reset (refusing connections meanwhile) when its last client goes.
        m_server.start("Xvfb", {QString(":%1").arg(n), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
        if (!m_server.waitForStarted(5000)) return;
        // The wait also ends if the server exits, for instance because another process took the
        // number first; the state check after it tells the two apart, and the loop moves on.
        if (waitUntil([&] { return QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(n)) ||
                                   m_server.state() != QProcess::Running; }, 10000) &&
            m_server.state() == QProcess::Running) {
            m_name = QString(":%1").arg(n);
            if (manager == WindowManager::openbox) startWindowManager();
            return;
        }
        m_server.waitForFinished(1000);
    }
    m_failure = "No Xvfb display could start.";
}

void XvfbDisplay::startWindowManager() {
    if (QStandardPaths::findExecutable("openbox").isEmpty()) {
        m_failure = "openbox is not installed (scripts/install-deps installs it).";
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", m_name);
    m_manager.setProcessEnvironment(environment);
    m_manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_manager.setStandardOutputFile(QProcess::nullDevice());
    m_manager.start("openbox", {"--sm-disable"});
    if (!m_manager.waitForStarted(5000)) {
        m_failure = "openbox did not start.";
        return;
    }
    // openbox owns the screen's WM_S0 selection once it manages the display.
    const bool managing = waitUntil([&] {
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        probe.waitForFinished(2000);
        return probe.readAll().contains("window id") || m_manager.state() != QProcess::Running;
    }, 10000);
    if (!managing || m_manager.state() != QProcess::Running) m_failure = "openbox did not manage the display.";
}

XvfbDisplay::~XvfbDisplay() {
    // The window manager is a client of the server, so it goes first.
    if (m_manager.state() != QProcess::NotRunning) {
        m_manager.terminate();
        m_manager.waitForFinished(3000);
    }
    m_server.terminate();
    m_server.waitForFinished(3000);
}
