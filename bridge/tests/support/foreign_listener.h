#pragma once

#include <QByteArray>
#include <QProcess>

// A stand-in HTTP server run as another local user (nobody, uid 65534) on
// 127.0.0.1:`port`: it answers every request 200 with a tool catalogue and
// counts the bytes it receives. Needs root to start as another user.
class ForeignListener {
public:
    static constexpr uid_t kUid = 65534;
    static bool canRun();

    explicit ForeignListener(quint16 port);
    ~ForeignListener();

    // Whether it is listening (false when it couldn't start).
    bool listening() const { return m_listening; }
    // How many connections it accepted and bytes it received so far.
    int connections();
    qint64 bytesReceived();

private:
    void readOutput();

    QProcess m_process;
    QByteArray m_output;
    bool m_listening = false;
};
