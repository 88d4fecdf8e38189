/*
 * Builds the automation server's answers and turns them into HTTP/1.1 bytes. error() goes through
 * json(), and json() through written(), which pairs the status with its reason phrase; prebuilt()
 * then stores the finished head and body in one buffer. The head is worked out from the status and
 * the body when serialized() runs, so both have to be final by then.
 */
#include "automation/command_response.h"

#include "automation/answer_json.h"

QString TRVCommandResponse::reasonPhrase(int status) {
    switch (status) {
    case 200: return QStringLiteral("OK");
    case 400: return QStringLiteral("Bad Request");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 405: return QStringLiteral("Method Not Allowed");
    case 413: return QStringLiteral("Payload Too Large");
    case 431: return QStringLiteral("Request Header Fields Too Large");
    // A status without a case here still gets a phrase: 500 would go out as "500 Error".
    default: return QStringLiteral("Error");
    }
}

TRVCommandResponse TRVCommandResponse::json(int status, const QJsonObject &object) {
    return written(status, compactAnswerJson(object));
}

TRVCommandResponse TRVCommandResponse::written(int status, QByteArray body) {
    TRVCommandResponse response;
    response.status = status;
    response.reason = reasonPhrase(status);
    response.body = std::move(body);
    return response;
}

TRVCommandResponse TRVCommandResponse::error(int status, const QString &code, const QString &message) {
    return json(status, QJsonObject{{QStringLiteral("ok"), false},
                                    {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code},
                                                                          {QStringLiteral("message"), message}}}});
}

TRVCommandResponse TRVCommandResponse::prebuilt(TRVCommandResponse response) {
    // From here on bytes() returns this copy, so a later change to status or body would not show
    // in it.
    response.wire = response.serialized() + response.body;
    return response;
}

QByteArray TRVCommandResponse::serialized() const {
    QByteArray head;
    head += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason.toUtf8() + "\r\n";
    head += "Content-Type: application/json; charset=utf-8\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Connection: close\r\n";
    head += "Cache-Control: no-store\r\n";
    head += "\r\n";
    return head;
}
