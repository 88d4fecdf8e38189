/*
 * Builds the bridge's errors and puts them into words, once as advice for the user and once as a
 * short form for the log. The named factories fill one shared set of fields, whose meaning depends
 * on the case, and the user's text is rendered while the error is being made. A separate helper
 * shortens a response body so that it can be quoted in such an error.
 */
#include "bridge_error.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

// `number` is a port, a number of seconds or an HTTP status depending on the case, and 0 where the
// case has none. description() reads the other fields, so they must be initialised before m_what,
// which follows their order of declaration in the class and not the order written here.
BridgeError::BridgeError(Case c, int number, const QString &text)
    : m_case(c), m_number(number), m_text(text), m_what(description().toUtf8()) {}

BridgeError BridgeError::appUnreachable(const QString &detail) { return {Case::appUnreachable, 0, detail}; }
BridgeError BridgeError::headerRejected(int port) { return {Case::headerRejected, port, {}}; }
BridgeError BridgeError::tokenNotFound(int port, const QStringList &folders) {
    BridgeError error(Case::tokenNotFound, port, {});
    error.m_folders = folders;
    // The constructor rendered its text before the folders were known, so it has to be rendered
    // again once they are set.
    error.m_what = error.description().toUtf8();
    return error;
}
BridgeError BridgeError::timedOut(int seconds) { return {Case::timedOut, seconds, {}}; }
BridgeError BridgeError::unexpectedStatus(int code, const QString &body) { return {Case::unexpectedStatus, code, body}; }
BridgeError BridgeError::invalidResponse(const QString &reason) { return {Case::invalidResponse, 0, reason}; }
BridgeError BridgeError::connectionRefused(int port) { return {Case::connectionRefused, port, {}}; }

QString BridgeError::description() const {
    const QString n = QString::number(m_number);
    switch (m_case) {
    case Case::appUnreachable:
        return QStringLiteral("Corvallo did not answer on 127.0.0.1 (") + m_text +
               QStringLiteral(").\nEither the app is not running, or its automation server is turned off.\n"
                              "Open Corvallo, go to Settings \u25B8 Automation, turn the server on, and try again.");
    case Case::headerRejected:
        return QStringLiteral("Corvallo refused the request on 127.0.0.1:") + n +
               QStringLiteral(" (HTTP 403): it did not accept the automation handshake header this bridge sends.\n"
                              "The bridge and the app are out of sync \u2014 rebuild corvallo-mcp from the same "
                              "version of the project as the running app.");
    case Case::tokenNotFound: {
        // A copy, since takeLast() shortens the list. Folders a, b and c read "a, b and c", a
        // single one stands alone, and an empty list gives an empty text.
        QStringList shown = m_folders;
        const QString last = shown.isEmpty() ? QString() : shown.takeLast();
        const QString places = shown.isEmpty() ? last : shown.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
        return QStringLiteral("Corvallo refused the request on 127.0.0.1:") + n +
               QStringLiteral(" (HTTP 403): this bridge found no access token to send with it.\n"
                              "It looked for automation-") +
               n + QStringLiteral(".token in ") + places +
               QStringLiteral(".\nCorvallo writes that file under $XDG_RUNTIME_DIR: the program that starts "
                              "corvallo-mcp must pass XDG_RUNTIME_DIR on to it, with the value it has in the session "
                              "where Corvallo runs.");
    }
    case Case::timedOut:
        return QStringLiteral("Corvallo did not answer within ") + n +
               QStringLiteral(" seconds. The app may be busy, or waiting on a dialog that blocks it.\n"
                              "Dismiss anything on screen, wait for the app to go idle, then try again.");
    case Case::unexpectedStatus: {
        QString text = QStringLiteral("Corvallo answered with an unexpected HTTP status ") + n + QLatin1Char('.');
        // The response is left out when there is no text to quote, which includes a body that
        // bodySnippet() could not decode.
        if (!m_text.isEmpty()) text += QStringLiteral(" Response: ") + m_text;
        return text;
    }
    case Case::invalidResponse:
        return QStringLiteral("Corvallo sent a response the bridge could not understand (") + m_text +
               QStringLiteral(").");
    case Case::connectionRefused:
        return QStringLiteral("Could not connect to Corvallo on 127.0.0.1:") + n + QLatin1Char('.');
    }
    return {};
}

// One line per error for the debug log. Texts are inserted without escaping, and tokenNotFound
// leaves out its folders.
QString BridgeError::debugForm() const {
    const QString n = QString::number(m_number);
    switch (m_case) {
    case Case::appUnreachable:
        return QStringLiteral("appUnreachable(detail: \"%1\")").arg(m_text);
    case Case::headerRejected:
        return QStringLiteral("headerRejected(port: %1)").arg(n);
    case Case::tokenNotFound:
        return QStringLiteral("tokenNotFound(port: %1)").arg(n);
    case Case::timedOut:
        return QStringLiteral("timedOut(seconds: %1)").arg(n);
    case Case::unexpectedStatus:
        // Both places are filled in one pass, so a "%1" inside the body text stays as it is.
        return QStringLiteral("unexpectedStatus(code: %1, body: \"%2\")").arg(n, m_text);
    case Case::invalidResponse:
        return QStringLiteral("invalidResponse(reason: \"%1\")").arg(m_text);
    case Case::connectionRefused:
        return QStringLiteral("connectionRefused(port: %1)").arg(n);
    }
    return {};
}

QString bodySnippet(const QByteArray &body) {
    // Stateless, because the whole body is decoded in one go: a character cut off at the end
    // counts as an error instead of being held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    // Meaningful only after the conversion to QString above, which does the decoding. A body that
    // isn't UTF-8 gives an empty snippet, not one with replacement characters.
    if (decoder.hasError()) return {};
    text = text.trimmed();

    // Count user-perceived characters, so a cut never splits one.
    constexpr int kLimit = 300;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder starts at 0 and stops at the end of each character, so `count` is the number of
    // characters passed. An empty text has no next boundary and is returned as it is.
    while (finder.toNextBoundary() != -1) {
        if (++count == kLimit) {
            // The position is in UTF-16 units and can exceed the limit: 300 emoji of two units
            // each end at 600. The ellipsis is added only if text follows, so exactly 300
            // characters come back whole and 301 are cut to 300 plus the ellipsis.
            const qsizetype cut = finder.position();
            if (cut < text.size()) return text.left(cut) + QChar(0x2026);
            return text;
        }
    }
    return text;
}
