/*
 * Writes prefixed lines to standard error through raw write calls, holding one lock for the whole
 * line so that threads can't mix their text, and sends Qt's messages down the same path while
 * debugging is on.
 */
#include "bridge_log.h"

#include <QByteArray>
#include <QtGlobal>

#include <cerrno>
#include <mutex>

#include <unistd.h>

namespace {

std::mutex &stderrLock() {
    static std::mutex lock;
    return lock;
}

void qtMessageHandler(QtMsgType, const QMessageLogContext &, const QString &message) {
    if (isDebugEnabled()) logToStderr(message);
}

} // namespace

bool isDebugEnabled() {
    static const bool enabled = qgetenv("TRV_MCP_DEBUG") == "1";
    return enabled;
}

void logToStderr(const QString &message) {
    const QByteArray line = "corvallo-mcp: " + message.toUtf8() + '\n';
    std::lock_guard guard(stderrLock());
    const char *data = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, static_cast<size_t>(left));
        // Interrupted by a signal before a byte went out: try the same bytes again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        left -= n;
    }
}

void installQtMessageFilter() { qInstallMessageHandler(qtMessageHandler); }
