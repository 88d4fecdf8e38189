#include "platform/trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

#include <unistd.h>

namespace {

// The user's data folder, made private when it has to be made.
void ensureDataFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || QFileInfo::exists(data)) return;
    if (QDir().mkpath(data))
        QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Whether the path names an entry of the files/ folder of a trash: the home
// trash (<data folder>/Trash) or a volume's (.Trash/<uid> or .Trash-<uid>).
bool liesInTrashFiles(const QString &pathInTrash) {
    const QDir files = QFileInfo(pathInTrash).absoluteDir();
    if (files.dirName() != QLatin1String("files")) return false;
    QDir trash = files;
    if (!trash.cdUp() || !QFileInfo(trash.filePath(QStringLiteral("info"))).isDir()) return false;
    const QString uid = QString::number(::getuid());
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString home = QDir(data).filePath(QStringLiteral("Trash"));
    if (!data.isEmpty() && QFileInfo(home).canonicalFilePath() == trash.canonicalPath()) return true;
    if (trash.dirName() == QStringLiteral(".Trash-") + uid) return true;
    QDir volumeTrash = trash;
    return trash.dirName() == uid && volumeTrash.cdUp() && volumeTrash.dirName() == QLatin1String(".Trash");
}

} // namespace

TrashOutcome moveToTrash(const QString &path) {
    TrashOutcome outcome;
    ensureDataFolder();
    QFile file(path);
    if (!file.moveToTrash()) {
        // The system's text is a phrase ("Invalid cross-device link"): made a sentence.
        QString why = file.errorString().trimmed();
        while (why.endsWith(u'.')) why.chop(1);
        outcome.reason = why.isEmpty() ? QStringLiteral("The Trash refused the item.")
                                       : QStringLiteral("The Trash refused the item: %1.").arg(why);
        return outcome;
    }
    const QString moved = file.fileName();
    if (liesInTrashFiles(moved)) {
        outcome.moved = true;
        outcome.pathInTrash = moved;
        return outcome;
    }
    // Put the item back, and the record of it that was written beside it.
    const QFileInfo stray(moved);
    if (std::rename(QFile::encodeName(moved).constData(), QFile::encodeName(path).constData()) != 0) {
        outcome.reason = QStringLiteral("The item went to %1 instead of the Trash and couldn't be put back.").arg(moved);
        return outcome;
    }
    QDir trash = stray.absoluteDir();
    if (trash.cdUp()) {
        QFile::remove(trash.filePath(QStringLiteral("info/") + stray.fileName() + QStringLiteral(".trashinfo")));
        trash.rmdir(QStringLiteral("info"));  // only when empty
        trash.rmdir(QStringLiteral("files"));
    }
    outcome.reason = QStringLiteral("There is no Trash for this item.");
    return outcome;
}
