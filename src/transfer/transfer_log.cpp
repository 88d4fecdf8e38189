/*
 * Keeps the log lines and emits linesChanged() after each change. log() queues its line to the
 * shared object's thread, where append() trims, shortens and stores it.
 */
#include "transfer/transfer_log.h"

#include <QCoreApplication>
#include <QMetaObject>

TransferLog::TransferLog(QObject *parent) : QObject(parent) {}

TransferLog &TransferLog::shared() {
    // Never deleted, so log() has a valid target for as long as the process runs.
    static TransferLog *instance = [] {
        auto *log = new TransferLog;
        if (QCoreApplication *app = QCoreApplication::instance()) log->moveToThread(app->thread());
        return log;
    }();
    return *instance;
}

void TransferLog::setLines(const QStringList &lines) {
    if (m_lines == lines) return;
    m_lines = lines;
    emit linesChanged();
}

void TransferLog::append(const QString &line) {
    QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) return;
    if (trimmed.size() > maxLineLength) {
        // 1200 characters keep 1000 and report 200 more; if the 1000th is a high surrogate, 999
        // stay and 201 are reported.
        qsizetype keep = maxLineLength;
        if (trimmed[keep - 1].isHighSurrogate()) --keep; // never half a character
        const qsizetype left = trimmed.size() - keep;
        trimmed.truncate(keep);
        trimmed += QStringLiteral("… (%1 more characters)").arg(left);
        trimmed.squeeze();
    }
    m_lines.append(trimmed);
    if (m_lines.size() > maxLines) m_lines.erase(m_lines.begin(), m_lines.end() - maxLines);
    emit linesChanged();
}

void TransferLog::log(const QString &line) {
    TransferLog *target = &shared();
    QMetaObject::invokeMethod(target, [target, line] { target->append(line); }, Qt::QueuedConnection);
}
