#include "automation/project_text_read.h"

#include "platform/path_containment.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"
#include "state/app_state.h"
#include "state/project_paths.h"
#include "workspace/open_file.h"

#include <QFile>
#include <QFileInfo>

ProjectTextFile readProjectTextFile(const AppState &window, const QString &path) {
    ProjectTextFile file;
    file.location = resolveProjectPath(window, path).toLocalFile();
    // Read from its folder opened beneath the project, where its links lead:
    // a folder swapped for a link meanwhile can't lead the read out.
    const std::optional<QUrl> &projectFolder = window.localFolder();
    const auto physical = resolvedLocalPath(file.location);
    if (!physical || !projectFolder || physical == resolvedLocalPath(standardizedPath(*projectFolder)))
        throw TRVFileOpError::notFound(path);
    const UniqueFd folder(openProjectFolderBeneath(*projectFolder, QFileInfo(*physical).path(), false, path));
    if (!folder) throw TRVFileOpError::notFound(path);
    // Only regular files: opening a pipe would wait for a writer on the main thread.
    RegularFile reader(folder.get(), QFile::encodeName(QFileInfo(*physical).fileName()));
    if (!reader.isOpen()) throw TRVFileOpError::notFound(path);
    // One byte past the limit is enough to tell a file that is too large.
    QByteArray bytes;
    if (!reader.read(kMaxTextFileBytes + 1, bytes)) throw TRVFileOpError::notFound(path);
    file.decoded = decodeTextFile(bytes);
    if (file.decoded.outcome == DecodedText::Outcome::binary) throw TRVFileOpError::notText(path);
    if (file.decoded.outcome == DecodedText::Outcome::tooLarge) throw TRVFileOpError::tooLarge(path);
    // Text read as UTF-8 encodes back to the same bytes; Latin-1 text grows.
    file.utf8Bytes = file.decoded.encoding == TRVTextEncoding::utf8 ? qint64(bytes.size())
                                                                     : qint64(file.decoded.text.toUtf8().size());
    return file;
}
