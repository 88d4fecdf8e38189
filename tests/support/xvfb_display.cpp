#include "support/xvfb_display.h"

#include "support/async_helpers.h"

#include <QFileInfo>

XvfbDisplay::XvfbDisplay(int first, int step, const QString &screen) {
    for (int n = first; n < first + 700; n += step) {
        if (QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(n)) || QFileInfo::exists(QString("/tmp/.X%1-lock").arg(n)))
            continue;
        // -noreset: the server doesn't reset (refusing connections meanwhile) when its last client goes.
        m_server.start("Xvfb", {QString(":%1").arg(n), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
        if (!m_server.waitForStarted(5000)) return;
        if (waitUntil([&] { return QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(n)) ||
                                   m_server.state() != QProcess::Running; }, 10000) &&
            m_server.state() == QProcess::Running) {
            m_name = QString(":%1").arg(n);
            return;
        }
        m_server.waitForFinished(1000);
    }
}

XvfbDisplay::~XvfbDisplay() {
    m_server.terminate();
    m_server.waitForFinished(3000);
}
