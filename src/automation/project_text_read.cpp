#include "automation/project_text_read.h"

#include "state/project_paths.h"

#include <QFile>
#include <QFileInfo>

ProjectTextFile readProjectTextFile(const AppState &window, const QString &path) {
    ProjectTextFile file;
    file.location = resolveProjectPath(window, path).toLocalFile();
    QFile reader(file.location);
    // Only regular files: opening a pipe would wait for a writer on the main thread.
    if (!QFileInfo(file.location).isFile() || !reader.open(QIODevice::ReadOnly)) throw TRVFileOpError::notFound(path);
    // One byte past the limit is enough to tell a file that is too large.
    const QByteArray bytes = reader.read(kMaxTextFileBytes + 1);
    if (reader.error() != QFileDevice::NoError) throw TRVFileOpError::notFound(path);
    file.decoded = decodeTextFile(bytes);
    if (file.decoded.outcome == DecodedText::Outcome::binary) throw TRVFileOpError::notText(path);
    if (file.decoded.outcome == DecodedText::Outcome::tooLarge) throw TRVFileOpError::tooLarge(path);
    // Text read as UTF-8 encodes back to the same bytes; Latin-1 text grows.
    file.utf8Bytes = file.decoded.encoding == TRVTextEncoding::utf8 ? qint64(bytes.size())
                                                                     : qint64(file.decoded.text.toUtf8().size());
    return file;
}
