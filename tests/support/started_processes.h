#pragma once

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// The programs a test starts, output and errors merged; whatever still runs
// is killed by stopAll() (and at the latest when this goes).
class StartedProcesses {
public:
    StartedProcesses() = default;
    StartedProcesses(const StartedProcesses &) = delete;
    StartedProcesses &operator=(const StartedProcesses &) = delete;
    ~StartedProcesses() { stopAll(); }

    QProcess *start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment) {
        auto *process = new QProcess;
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(30000));
        m_processes.append(process);
        return process;
    }

    void stopAll() {
        for (QProcess *p : std::as_const(m_processes)) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(30000);
            }
            delete p;
        }
        m_processes.clear();
    }

private:
    QList<QProcess *> m_processes;
};
