#pragma once

#include <QtGlobal>

// A port on 127.0.0.1 that refuses every connection for as long as this
// lives: a socket bound to it that never listens, so no other server (of this
// process or another) can be given the port meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};
