#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Pure text rules of the FTP client: reply codes, routine log lines and
// passive-mode replies.

// Bounds on what a server may send on the control connection: one reply line,
// and all that waits unread (or one whole reply). Beyond them the session ends.
constexpr qsizetype maxFTPReplyLineBytes = 64 * 1024;
constexpr qsizetype maxFTPReplyBytes = 1024 * 1024;

// What is wrong with the unread bytes of a control connection: a line without
// its end that is longer than `maxLine`, or more than maxFTPReplyBytes in all.
// None while they keep to the bounds.
std::optional<QString> ftpReplyLimitProblem(const QByteArray &unread, qsizetype maxLine = maxFTPReplyLineBytes);

struct FTPReplyCode {
    int code = 0;
    bool continues = false; // "-" after the code: a line of a multi-line reply that is not its last
    bool operator==(const FTPReplyCode &) const = default;
};

// The code of one reply line ("230-Welcome" → 230, continues); none when the
// line is not a reply line (under 4 characters, code outside 100-599, or a
// fourth character other than "-" or " ").
std::optional<FTPReplyCode> ftpReplyCode(const QString &line);

// Whether a log line ("→ TYPE I", "← 226 Transfer complete") is routine traffic
// that the session keeps out of the transfer log.
bool isRoutineFTPLogLine(const QString &line);

// The port of an EPSV reply ("229 Entering Extended Passive Mode (|||6446|)").
std::optional<int> parseEPSVPort(const QString &text);

struct FTPPassiveAddress {
    QString host;
    int port = 0;
    bool operator==(const FTPPassiveAddress &) const = default;
};

// The host and port of a PASV reply ("227 Entering Passive Mode (192,168,1,2,19,137)").
std::optional<FTPPassiveAddress> parsePASVAddress(const QString &text);

// Whether a host is an IPv4 address of a private, loopback, link-local or
// "this network" range.
bool isPrivateIPv4(const QString &host);

// The size a transfer reply announces ("150 Opening BINARY mode data connection
// for a.bin (2048 bytes)": 2048), from its last "(<digits> bytes)"; none when it
// names none. Only a hint: the data connection decides what arrives.
std::optional<qint64> announcedTransferSize(const QString &message);
