#pragma once

#include <QByteArray>

#include <mutex>

// Writes whole messages to a file descriptor (standard output by default),
// one per line, never interleaving two of them.
class OutputWriter {
public:
    explicit OutputWriter(int fd = 1) : m_fd(fd) {}

    // Writes the message and one line feed as one unit. A failed write is
    // logged on standard error; the program goes on.
    void write(QByteArray message);

private:
    std::mutex m_lock;
    int m_fd;
};
