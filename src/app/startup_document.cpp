/*
 * Opens the first argument that names an existing file, or else the sample site's home page, by
 * describing the local file as a RemoteFile and passing it to the state.
 */
#include "app/startup_document.h"

#include "workspace/app_state.h"
#include "workspace/work_folders.h"

#include <QFileInfo>

QCoro::Task<> openStartupDocument(AppState &state, QStringList arguments) {
    QString path;
    // Options, folders and missing files are passed over. The program's own path must not be in
    // the list, as it is a file too and would match.
    for (const QString &argument : arguments) {
        if (QFileInfo(argument).isFile()) {
            path = QFileInfo(argument).absoluteFilePath();
            break;
        }
    }
    if (path.isEmpty()) {
        const auto site = installSampleSite();
        if (!site) co_return;
        path = site->toLocalFile() + QLatin1Char('/') + QString::fromLatin1(kSampleSiteHomePage);
    }
    const QFileInfo info(path);
    // An installed site does not prove that its home page is there, so the path is checked again.
    if (!info.isFile()) co_return;
    RemoteFile file;
    file.name = info.fileName();
    file.path = info.absoluteFilePath();
    file.size = info.size();
    file.modified = info.lastModified().toUTC();
    co_await state.openFile(file, true, true);
}
