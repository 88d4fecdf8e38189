#include "workspace/local_text_files.h"

#include "platform/regular_file.h"
#include "platform/safe_files.h"

#include <QFileInfo>

bool writeLocalBytes(const QUrl &url, const QByteArray &bytes, QString *reason, TRVHardLinks links) {
    // A linked file is saved where the link leads; the link stays.
    const QFileInfo info(url.toLocalFile());
    const QString target = info.isSymLink() && info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    return writeFileAtomically(target, bytes, kKeepFileMode, reason, links);
}

std::optional<DecodedText> readLocalText(const QUrl &url) {
    // A FIFO or device in a tab's place is no text: it is never read.
    const RegularFileRead read = readRegularFile(url.toLocalFile(), kMaxTextFileBytes);
    if (read.outcome != RegularFileRead::Outcome::read) return std::nullopt;
    DecodedText decoded = decodeTextFile(read.bytes);
    if (decoded.outcome != DecodedText::Outcome::text) return std::nullopt;
    return decoded;
}
