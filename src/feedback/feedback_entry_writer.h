#pragma once

#include <QIODevice>
#include <QJsonObject>

// Writes an outbox entry as compact JSON, byte for byte what
// QJsonDocument(entry).toJson(QJsonDocument::Compact) gives, a piece at a
// time: long texts (the attachments' Base64) go to the device in slices, so
// the whole document is never held in memory. False when the device refuses
// a write. Any thread.
bool writeFeedbackEntry(QIODevice &device, const QJsonObject &entry);
