#include "workspace/local_text_files.h"

#include <QFile>
#include <QSaveFile>

bool writeLocalBytes(const QUrl &url, const QByteArray &bytes, QString *reason) {
    QSaveFile file(url.toLocalFile());
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return true;
    if (reason) *reason = file.errorString();
    file.cancelWriting();
    return false;
}

std::optional<DecodedText> readLocalText(const QUrl &url) {
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    if (file.size() > kMaxTextFileBytes) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    DecodedText decoded = decodeTextFile(bytes);
    if (decoded.outcome != DecodedText::Outcome::text) return std::nullopt;
    return decoded;
}
