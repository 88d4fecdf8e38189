#include "transfer/transfer_log.h"

#include <QCoreApplication>
#include <QMetaObject>

TransferLog::TransferLog(QObject *parent) : QObject(parent) {}

TransferLog &TransferLog::shared() {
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
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) return;
    m_lines.append(trimmed);
    if (m_lines.size() > maxLines) m_lines.erase(m_lines.begin(), m_lines.end() - maxLines);
    emit linesChanged();
}

void TransferLog::log(const QString &line) {
    TransferLog *target = &shared();
    QMetaObject::invokeMethod(target, [target, line] { target->append(line); }, Qt::QueuedConnection);
}
