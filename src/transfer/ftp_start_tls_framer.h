#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// One complete server reply taken from the front of a byte buffer.
struct FTPRawReply {
    int code = 0;        // the first line's code; 0 when the first line has none
    QString text;        // its lines joined with single spaces
    QStringList lines;
};

// Takes one complete reply (a single line, or every line up to the final line
// of a multi-line reply) from the front of `pending`; none, and nothing
// consumed, while it is incomplete.
std::optional<FTPRawReply> takeFTPReply(QByteArray &pending);

// The bytes as UTF-8 when they are valid UTF-8, else as ISO Latin-1.
QString decodeFTPText(const QByteArray &bytes);

// The explicit-TLS switch-over of an FTPS control connection, before TLS:
// reads the greeting, writes "AUTH TLS", reads the reply, and declares itself
// ready once it is accepted; the channel then starts the TLS handshake. The
// replies and the command go to the transfer log.
class FTPStartTLSFramer {
public:
    enum class Phase { greeting, authSent, ready };

    struct Step {
        QByteArray toSend;                 // bytes to write to the server
        bool ready = false;                // AUTH TLS was accepted: start TLS now
        std::optional<int> failure;        // a POSIX error number: the connection fails
        std::optional<QString> invalid;    // the server broke the bounds of a reply: the connection fails
    };

    // Feeds bytes received in clear text.
    Step handleInput(const QByteArray &bytes);

    Phase phase() const { return m_phase; }
    // Bytes received and not consumed as replies (after ready: bytes that came
    // after the reply to AUTH TLS, unencrypted).
    const QByteArray &pending() const { return m_pending; }

private:
    Phase m_phase = Phase::greeting;
    QByteArray m_pending;
};
