#include "state/app_state.h"

#include "tree/project_trees.h"
#include "workspace/file_watcher.h"
#include "workspace/local_text_files.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_services.h"
#include "workspace/window_status.h"

#include <QFileInfo>
#include <QSet>

namespace {

// The path without its last component ("/" for a path directly below the root).
QString parentPath(const QString &path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) return QStringLiteral("/");
    return path.left(slash);
}

QString withSlash(QString path) {
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

} // namespace

void AppState::handleOutsideChanges(const QStringList &paths) {
    if (!localFolder()) return;
    refreshLocalListings(paths);
    reloadTabsChangedOnDisk(paths);
}

void AppState::refreshLocalListings(const QStringList &paths) {
    if (!localFolder()) return;
    const QString root = localFolder()->toLocalFile();
    RemoteListing children = m_trees->localChildren();
    QSet<QString> expanded = m_trees->expanded();

    QStringList vanished;
    for (auto it = children.constBegin(); it != children.constEnd(); ++it)
        if (it.key() != root && !QFileInfo::exists(it.key())) vanished.append(it.key());
    for (const QString &key : std::as_const(vanished)) {
        children.remove(key);
        expanded.remove(key);
    }

    QSet<QString> candidates;
    for (const QString &path : paths) {
        candidates.insert(parentPath(path));
        candidates.insert(path);
    }
    for (const QString &folder : std::as_const(candidates)) {
        if (!children.contains(folder)) continue;
        try {
            RemoteFileList entries = listLocalFolder(folder);
            sortFoldersFirstByName(entries);
            children.insert(folder, entries);
        } catch (const TRVFileOpError &) {
            // The old listing stays.
        }
    }
    m_trees->setLocalChildren(children);
    m_trees->setExpanded(expanded);
}

void AppState::reloadTabsChangedOnDisk(const QStringList &paths) {
    if (m_isResolvingConflict.get()) return;
    const OpenFileList snapshot = tabs().openFiles();
    for (const OpenFile &tab : snapshot) {
        // Pictures and placeholders show no text to reload.
        if (!tab.source.isLocal() || tab.kind != TRVFileKind::text) continue;
        const QString path = standardizedPath(tab.source.url());
        const bool affected = std::any_of(paths.begin(), paths.end(), [&](const QString &changed) {
            return changed == path || path.startsWith(withSlash(changed));
        });
        if (!affected) continue;
        const auto disk = readLocalText(tab.source.url());
        if (!disk) continue;
        // Same text: nothing to do; a save then finds nothing lost either.
        if (disk->text == tab.savedText) continue;
        qsizetype index = -1;
        for (qsizetype i = 0; i < tabs().openFiles().size(); ++i)
            if (tabs().openFiles()[i].id == tab.id) index = i;
        if (index < 0) continue;
        if (!tabs().openFiles()[index].isModified()) {
            OpenFileList list = tabs().openFiles();
            list[index].text = disk->text;
            list[index].savedText = disk->text;
            list[index].encoding = disk->encoding;
            list[index].diskStamp = fileStamp(tab.source.url());
            tabs().setOpenFiles(list);
            status().setStatusMessage(tab.name + QStringLiteral(" changed outside the app: reloaded"));
        } else {
            askKeepOrReload(index, *disk);
        }
    }
}

bool AppState::askKeepOrReload(qsizetype index, const DecodedText &disk) {
    const QString &diskText = disk.text;
    if (index < 0 || index >= tabs().openFiles().size()) return false;
    const QUuid id = tabs().openFiles()[index].id;
    const QString name = tabs().openFiles()[index].name;
    setIsResolvingConflict(true);
    const TRVAlert alert{
        QStringLiteral("\"%1\" was modified by another app").arg(name),
        QStringLiteral("There are unsaved changes in the editor. The version on disk and yours can't be merged: choose "
                       "which one to keep."),
        {{QStringLiteral("Keep My Changes"), {}, false}, {QStringLiteral("Reload and Discard Mine"), {}, true}},
    };
    const int answer = askingWindow().runAlert(alert);
    OpenFileList list = tabs().openFiles();
    const auto it = std::find_if(list.begin(), list.end(), [&](const OpenFile &t) { return t.id == id; });
    const auto stamp = it != list.end() && it->source.isLocal() ? fileStamp(it->source.url()) : std::nullopt;
    if (answer == 0) {
        if (it != list.end()) {
            it->savedText = diskText;
            it->diskStamp = stamp;
        }
        tabs().setOpenFiles(list);
        status().setStatusMessage(name + QStringLiteral(": kept the editor's changes"));
    } else {
        if (it != list.end()) {
            it->text = diskText;
            it->savedText = diskText;
            it->encoding = disk.encoding;
            it->diskStamp = stamp;
        }
        tabs().setOpenFiles(list);
        status().setStatusMessage(QStringLiteral("Reloaded ") + name + QStringLiteral(" from disk"));
    }
    setIsResolvingConflict(false);
    return answer == 0;
}

void AppState::revealInLocalTree(const QUrl &file, const QUrl &folder) {
    const QString root = standardizedPath(folder);
    const QString prefix = withSlash(root);
    QStringList chain;
    QString current = parentPath(standardizedPath(file));
    while (current != root && current.startsWith(prefix)) {
        chain.prepend(current);
        current = parentPath(current);
    }
    for (const QString &path : std::as_const(chain)) {
        QSet<QString> expanded = m_trees->expanded();
        expanded.insert(path);
        m_trees->setExpanded(expanded);
        if (!m_trees->localChildren().contains(path)) m_trees->loadLocalFolder(path);
    }
}

void AppState::stopWatching() { fileWatcher().stop(); }
