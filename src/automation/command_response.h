#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// One answer of the automation server: a JSON object with its status.
struct TRVCommandResponse {
    int status = 200;
    QString reason;
    QByteArray body;
    // The head and body together, when built ahead (see prebuilt()).
    QByteArray wire;

    // Compact JSON text of the object, with the reason phrase of the status.
    static TRVCommandResponse json(int status, const QJsonObject &object);
    // An answer whose compact JSON body is already written, sent as it is.
    static TRVCommandResponse written(int status, QByteArray body);
    // {"ok": false, "error": {"code": code, "message": message}}
    static TRVCommandResponse error(int status, const QString &code, const QString &message);
    static QString reasonPhrase(int status);

    // The status line and the header block, ended by the empty line.
    QByteArray serialized() const;
    // The head followed by the body.
    QByteArray bytes() const { return wire.isEmpty() ? serialized() + body : wire; }
    // The answer with its bytes built once, for an answer sent again and again.
    static TRVCommandResponse prebuilt(TRVCommandResponse response);
};
