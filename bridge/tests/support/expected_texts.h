/*
 * Builds the full wording of three failure messages, one for a missing answer and two for HTTP
 * 403, from the port, detail or folders passed in.
 */
#pragma once

#include <QString>
#include <QStringList>

// The texts the agent reads, written out as they must appear.
inline QString unreachableText(const QString &detail) {
    // The escapes are UTF-8 bytes, so that part goes through fromUtf8() to become a single
    // character.
    return QStringLiteral("Corvallo did not answer on 127.0.0.1 (") + detail +
           QString::fromUtf8(").\nEither the app is not running, or its automation server is turned off.\n"
                             "Open Corvallo, go to Settings \xE2\x96\xB8 Automation, turn the server on, and try again.");
}

inline QString rejectedText(int port) {
    return QStringLiteral("Corvallo refused the request on 127.0.0.1:%1").arg(port) +
           QString::fromUtf8(" (HTTP 403): it did not accept the automation handshake header this bridge sends.\n"
                             "The bridge and the app are out of sync \xE2\x80\x94 rebuild corvallo-mcp from the same "
                             "version of the project as the running app.");
}

inline QString tokenNotFoundText(int port, const QStringList &folders) {
    // One arg() call fills both %1 places. The list must not be empty, because last() is called on
    // it, and the wording suits two folders or more: a, b, c reads "a, b and c".
    return QStringLiteral("Corvallo refused the request on 127.0.0.1:%1 (HTTP 403): this bridge found no access token "
                          "to send with it.\nIt looked for automation-%1.token in ")
               .arg(port) +
           folders.mid(0, folders.size() - 1).join(", ") + " and " + folders.last() +
           ".\nCorvallo writes that file under $XDG_RUNTIME_DIR: the program that starts corvallo-mcp must pass "
           "XDG_RUNTIME_DIR on to it, with the value it has in the session where Corvallo runs.";
}
