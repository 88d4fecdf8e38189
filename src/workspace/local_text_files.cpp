#include "workspace/local_text_files.h"

#include "platform/safe_files.h"

#include <QFile>
#include <QFileInfo>

bool writeLocalBytes(const QUrl &url, const QByteArray &bytes, QString *reason) {
    // A linked file is saved where the link leads; the link stays.
    const QFileInfo info(url.toLocalFile());
    const QString target = info.isSymLink() && info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    return writeFileAtomically(target, bytes, kKeepFileMode, reason);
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
