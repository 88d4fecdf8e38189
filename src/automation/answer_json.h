#pragma once

#include <QByteArray>
#include <QJsonObject>

// The compact JSON text of an answer, the same bytes QJsonDocument writes,
// made without holding a UTF-16 copy of each string: a long Base64 text
// goes from its storage into the answer once.
QByteArray compactAnswerJson(const QJsonObject &object);

// Appends a string's JSON text, quoted and escaped, as compactAnswerJson
// writes it inside an answer.
void appendAnswerJsonString(QByteArray &json, const QString &text);
