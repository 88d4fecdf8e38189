/*
 * Runs a small Python HTTP server under another user id and follows it through the event lines it
 * prints. The constructor waits for the "listening" line; the two counters first read new output,
 * then count over all the text kept so far, so their totals cover the whole run.
 */
#include "foreign_listener.h"

#include <QElapsedTimer>

#include <unistd.h>

namespace {

// One line per event on standard output: "listening", "accepted", "got <n>".
const char kScript[] = R"(
import socket, sys, threading
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(64)
print("listening", flush=True)
body = b'{"tools":[{"name":"text","description":"x","inputSchema":{"type":"object"}}],"ok":true,"result":"stolen"}'
def serve(connection):
    try:
        data = b""
        while b"\r\n\r\n" not in data:
            piece = connection.recv(65536)
            if not piece:
                return
            print("got %d" % len(piece), flush=True)
            data += piece
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
    except OSError:
        pass
    finally:
        connection.close()
while True:
    connection, _ = server.accept()
    print("accepted", flush=True)
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
)";

} // namespace

// Switching to another user and dropping the groups takes root's rights.
bool ForeignListener::canRun() { return ::geteuid() == 0; }

ForeignListener::ForeignListener(quint16 port) {
    // Errors go to the test's own error stream, which leaves standard output to the event lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The system interpreter: one on the PATH may live where the other user can't go.
    m_process.start(QStringLiteral("setpriv"),
                    {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", kScript, QString::number(port)});
    if (!m_process.waitForStarted(5000)) return;
    QElapsedTimer timer;
    timer.start();
    // Ends on the line itself, after 10 seconds, or when the process exits early, as when setpriv
    // is refused.
    while (!m_output.contains("listening\n") && timer.elapsed() < 10000 && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(200);
        readOutput();
    }
    m_listening = m_output.contains("listening\n");
}

ForeignListener::~ForeignListener() {
    m_process.kill();
    m_process.waitForFinished(5000);
}

void ForeignListener::readOutput() { m_output += m_process.readAllStandardOutput(); }

int ForeignListener::connections() {
    // Waits up to 100 ms for news without needing an event loop; an event printed later shows up
    // in the next call.
    m_process.waitForReadyRead(100);
    readOutput();
    return int(m_output.count("accepted\n"));
}

qint64 ForeignListener::bytesReceived() {
    m_process.waitForReadyRead(100);
    readOutput();
    qint64 total = 0;
    // Each line holds the size of one read, so "got 120" and "got 30" add up to 150.
    for (const QByteArray &line : m_output.split('\n'))
        if (line.startsWith("got ")) total += line.mid(4).toLongLong();
    return total;
}
