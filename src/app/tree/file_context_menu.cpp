/*
 * Turns a clicked row into a context menu in three steps: a snapshot of the row and its selection,
 * a list of entries as plain data, then a menu with one action per entry. Enabled states and
 * titles are fixed when the list is built, while an entry's work starts only when it is triggered.
 * The entries carry copies of the items and a weak pointer to the window, so they hold nothing
 * that can dangle. Direct work runs at once, awaited work goes through a detached task, and
 * results and errors end up in the window's status.
 */
#include "app/tree/file_context_menu.h"

#include "app/tree/file_commands.h"
#include "app/palettes/image_preview_window.h"
#include "app/tree/sidebar_view.h"
#include "app/common/theme.h"
#include "platform/desktop_apps.h"
#include "platform/detached_task.h"
#include "platform/file_manager.h"
#include "platform/fs_ops.h"
#include "app/common/icons.h"
#include "platform/mime_types.h"
#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "publishing/sync_badges.h"
#include "state/app_state.h"
#include "state/item_delete.h"
#include "state/tree_opening.h"
#include "tree/file_icon.h"
#include "tree/project_trees.h"
#include "tree/tree_paths.h"
#include "workspace/window_status.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QMimeDatabase>
#include <QPointer>
#include <QSet>
#include <QStyleOptionMenuItem>

#include <algorithm>

namespace {

// Runs a window operation in a task nobody awaits; it never runs once the
// window has gone, and its failure goes to the window's error text.
void startMenuTask(AppState &state, std::function<QCoro::Task<>(AppState &)> action) {
    // The task and its error handler each keep a weak pointer, because the window can go before
    // the task starts or before its error arrives. The pointer turns null by itself when the
    // window is destroyed.
    QPointer<AppState> weak(&state);
    startDetached([weak, action = std::move(action)]() -> QCoro::Task<> {
        if (weak) co_await action(*weak);
    }, [weak](const QString &error) {
        if (weak) weak->status().setErrorMessage(error);
    });
}

// Runs a direct action only while the window lives.
std::function<void()> onWindow(AppState &state, std::function<void(AppState &)> action) {
    return [weak = QPointer<AppState>(&state), action = std::move(action)] {
        if (weak) action(*weak);
    };
}

std::function<void()> taskOnWindow(AppState &state, std::function<QCoro::Task<>(AppState &)> action) {
    // The window is checked twice: when the entry is triggered and again when the task begins. The
    // action is copied for each run, so the same entry can be triggered more than once.
    return onWindow(state, [action = std::move(action)](AppState &window) { startMenuTask(window, action); });
}

QString goneText(const QString &name) { return QStringLiteral("%1 no longer exists in this folder.").arg(name); }

// The leading space lets the suffix be joined straight to a title: 3 turns "Put" into "Put 3
// Items", while 1 leaves "Put".
QString countSuffix(qsizetype n) { return n > 1 ? QStringLiteral(" %1 Items").arg(n) : QString(); }

// Every item maps to the other side, checked in order.
bool transferAllowed(const TRVFileTarget &target, const AppState &state, const RemoteFileList &items) {
    // The target's flag dates from when the target was made, the session's is current, and both
    // must hold. After that, a single item without a counterpart rules out the transfer for the
    // whole selection.
    if (!target.isConnected || !state.session().isConnected()) return false;
    return std::all_of(items.begin(), items.end(), [&](const RemoteFile &item) {
        return target.isLocal ? state.badges().remotePathForLocal(item.path).has_value()
                              : state.badges().localPathForRemote(item.path).has_value();
    });
}

std::optional<QString> editRefusal(const TRVFileTarget &target) {
    // No value means that Edit is enabled; a text disables it and becomes its tooltip. Images are
    // decided before the editor's check by name and size, because a local one goes to a system
    // application instead. One on the server is refused even while connected.
    if (isRasterImageName(target.file.name)) {
        if (target.isLocal) return std::nullopt;
        return QStringLiteral("This image is on the server. Pull it into the project folder to edit it.");
    }
    if (target.isLocal || target.isConnected)
        return editorRefusalMessage(editorEligibility(target.file.name, target.file.size));
    return QStringLiteral("Connect to the server to edit this file.");
}

// The MIME types to look a default application up for: the one found by name
// and content, then the usual one of the extension (for a system without a
// MIME database).
QStringList imageTypesOf(const QString &path) {
    QStringList types;
    const QMimeType found = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchDefault);
    // The default type is what the database answers when it recognises nothing, so it would say
    // nothing about which application fits. The list can therefore end up empty, and callers must
    // allow for that.
    if (found.isValid() && !found.isDefault()) types << found.name();
    const QString usual = mimeTypeForExtension(pathExtension(lastPathComponent(path)).toLower(), TRVMimeUse::pictureApp);
    if (!usual.isEmpty() && !types.contains(usual)) types << usual;
    return types;
}

// Puts one field of each item on the clipboard, one a line, and says so.
void copyItemLines(AppState &state, const RemoteFileList &items, QString RemoteFile::*field, const QString &manyText,
                   const QString &oneText) {
    // An empty list leaves the clipboard as it was. The field is a pointer to member, so names and
    // paths share this code. Only manyText gets the count put into its %1; oneText is shown as it
    // comes.
    if (items.isEmpty()) return;
    QStringList lines;
    for (const RemoteFile &item : items) lines << item.*field;
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
    state.status().setStatusMessage(items.size() > 1 ? manyText.arg(items.size()) : oneText);
}

} // namespace

bool isRasterImageName(const QString &name) {
    // The entries are lower case and so is the extension looked up, so "Scan.TIFF" matches "tiff".
    // An extension that isn't listed, such as "svg", takes the text editor's route in editRefusal
    // and in the Edit entry.
    static const QSet<QString> raster{"png", "jpg", "jpeg", "gif", "webp", "bmp", "tiff", "tif", "heic", "ico"};
    return raster.contains(pathExtension(name).toLower());
}

TRVFileTarget fileTargetForRow(const AppState &state, const RemoteFile &file, bool isLocal) {
    // The values are assigned by position, so their order has to follow the fields of
    // TRVFileTarget.
    return TRVFileTarget{file, isLocal, state.trees().expanded().contains(file.path), state.session().isConnected(),
                         state.trees().treeActionTargets(file, isLocal)};
}

QList<TRVFileMenuItem> buildFileMenu(const TRVFileTarget &target, AppState &state) {
    using Section = TRVFileMenuItem::Section;
    const RemoteFile file = target.file;
    const bool isLocal = target.isLocal;
    // The clicked row stands in for an empty selection, so there is at least one item from here
    // on. Edit, Rename and Refresh act on the clicked row alone; transfer, copying, duplicating
    // and deleting act on all the items.
    const RemoteFileList items = target.selection.isEmpty() ? RemoteFileList{file} : target.selection;
    const qsizetype n = items.size();
    const bool canAct = isLocal || target.isConnected;
    // New items go into a clicked folder, or beside a clicked file: for "/site/index.html" the
    // folder is "/site".
    const QString folder = file.isDirectory ? file.path : parentPath(file.path);
    QList<TRVFileMenuItem> menu;
    // The returned reference points into the list, and the next append may move the entries. Set
    // further fields, such as help, before adding another entry.
    const auto add = [&menu](Section section, QString id, QString title, QString symbol, bool enabled,
                             std::function<void()> action) -> TRVFileMenuItem & {
        menu.append(TRVFileMenuItem{section, std::move(id), std::move(title), std::move(symbol), false, enabled,
                                    std::nullopt, std::move(action)});
        return menu.last();
    };

    // Transfer: all or nothing.
    if (transferAllowed(target, state, items)) {
        // Transfer entries are left out, not disabled, when the transfer isn't allowed, so they
        // need no help text.
        if (isLocal) {
            add(Section::transfer, "put", "Put" + countSuffix(n), "arrow.up.circle", true,
                taskOnWindow(state, [items](AppState &w) { return w.publisher().putItems(items); }));
            add(Section::transfer, "get", "Get" + countSuffix(n), "arrow.down.circle", true,
                taskOnWindow(state, [items](AppState &w) { return w.publisher().getItems(items); }));
        } else {
            add(Section::transfer, "pull", "Pull" + countSuffix(n), "square.and.arrow.down", true,
                taskOnWindow(state, [items](AppState &w) { return w.publisher().pullItems(items); }));
        }
    }

    // Open.
    if (file.isDirectory) {
        add(Section::open, "toggle", target.isExpanded ? "Collapse" : "Expand",
            target.isExpanded ? "chevron.down" : "chevron.right", canAct,
            taskOnWindow(state,
                         [file, isLocal](AppState &w) { return w.treeOpening().openFile(file, isLocal, true); }));
    } else {
        const std::optional<QString> refusal = editRefusal(target);
        TRVFileMenuItem &edit = add(Section::open, "edit", "Edit", "square.and.pencil", !refusal,
                                    onWindow(state, [file, isLocal](AppState &w) {
                                        // This closes the shared image preview before either kind
                                        // of editor opens.
                                        ImagePreviewWindow::shared().hide();
                                        if (isLocal && isRasterImageName(file.name)) {
                                            openInSystemImageEditor(w, file);
                                            return;
                                        }
                                        // Only this route has to be awaited, so the entry is a
                                        // direct action that starts a task itself. The image route
                                        // above ends without one.
                                        startMenuTask(w, [file, isLocal](AppState &window) {
                                            return window.treeOpening().openFile(file, isLocal, false);
                                        });
                                    }));
        edit.help = refusal;
    }
    // The paths are looked up in this computer's file system, so rows of the server can't use the
    // entry.
    add(Section::open, "reveal", "Show in File Manager", "folder", isLocal,
        onWindow(state, [items](AppState &w) { revealItemsInFileManager(w, items); }));

    // File.
    if (isLocal)
        add(Section::file, "new-file", "New File…", "doc.badge.plus", true,
            taskOnWindow(state, [folder](AppState &w) { return newFileIn(w, folder); }));
    add(Section::file, "new-folder", "New Folder…", "folder.badge.plus", canAct,
        taskOnWindow(state, [folder, isLocal](AppState &w) { return newFolderIn(w, folder, isLocal); }));
    if (file.isDirectory) {
        // Loading a local folder is a plain call, while the server's is a coroutine. The two
        // wrappers return the same function type, which lets one expression choose between them.
        add(Section::file, "reload", "Refresh", "arrow.clockwise", canAct,
            isLocal ? onWindow(state, [folder](AppState &w) { w.trees().loadLocalFolder(folder); })
                    : taskOnWindow(state, [folder](AppState &w) { return w.serverTree().loadRemoteFolder(folder); }));
    }
    add(Section::file, "rename", "Rename…", "pencil", canAct,
        taskOnWindow(state, [file, isLocal](AppState &w) { return renameWithPrompt(w, file, isLocal); }));
    // One folder among the items is enough to disable Duplicate on the server; local folders can
    // be duplicated.
    const bool hasFolder = std::any_of(items.begin(), items.end(), [](const RemoteFile &f) { return f.isDirectory; });
    add(Section::file, "duplicate", "Duplicate" + countSuffix(n), "plus.square.on.square",
        isLocal || (target.isConnected && !hasFolder),
        taskOnWindow(state, [items, isLocal](AppState &w) { return duplicateItems(w, items, isLocal); }));

    // Clipboard.
    add(Section::clipboard, "copy-name", n > 1 ? QStringLiteral("Copy %1 Names").arg(n) : QStringLiteral("Copy Name"),
        "doc.on.doc", true, onWindow(state, [items](AppState &w) { copyItemNames(w, items); }));
    add(Section::clipboard, "copy-path", n > 1 ? QStringLiteral("Copy %1 Paths").arg(n) : QStringLiteral("Copy Path"),
        "link", true, onWindow(state, [items](AppState &w) { copyItemPaths(w, items); }));

    // Delete.
    const std::optional<QString> blocked = deleteBlockedReason(state, items, isLocal);
    // The reason found here only sets the enabled state and the tooltip. deleteItemsCommand asks
    // for it again when triggered, as things may have changed while the menu was open.
    TRVFileMenuItem &remove =
        add(Section::remove, "delete", isLocal ? "Move to Trash" + countSuffix(n) : "Delete" + countSuffix(n) + "…",
            "trash", !blocked,
            taskOnWindow(state, [items, isLocal](AppState &w) { return deleteItemsCommand(w, items, isLocal); }));
    remove.isDestructive = true;
    remove.help = blocked;
    return menu;
}

TRVFileMenu::TRVFileMenu(const QList<TRVFileMenuItem> &items, QWidget *parent) : TRVRoleMenu(parent) {
    setObjectName(QStringLiteral("FileContextMenu"));
    // QMenu doesn't show its actions' tooltips by default; without this the reason for a disabled
    // Edit or Delete would stay hidden.
    setToolTipsVisible(true);
    std::optional<TRVFileMenuItem::Section> section;
    for (const TRVFileMenuItem &item : items) {
        // The section is empty before the first entry, so the menu never starts with a separator,
        // even when the transfer section is missing. Entries of one section have to be adjacent,
        // or the section would be split by extra lines.
        if (section && *section != item.section) addSeparator();
        section = item.section;
        const QColor &tint = item.isDestructive ? TRVTheme::red() : TRVTheme::ink();
        QAction *action = addAction(TRVIcons::icon(item.symbol, tint, 14), item.title);
        // The id stays the same when the title changes with the item count or the expanded state,
        // so it can be used to find the action.
        action->setObjectName(item.id);
        action->setEnabled(item.isEnabled);
        action->setToolTip(item.help.value_or(QString()));
        if (item.isDestructive) markDestructive(action);
        connect(action, &QAction::triggered, this, [run = item.action] {
            if (run) run();
        });
    }
}

void revealItemsInFileManager(AppState &state, const RemoteFileList &items) {
    if (items.isEmpty()) return;
    QList<QUrl> existing;
    for (const RemoteFile &item : items)
        if (existsNoFollow(item.path)) existing.append(QUrl::fromLocalFile(item.path));
    // Missing items are passed over as long as one is left: with one of three gone, the other two
    // are shown and no error appears.
    if (existing.isEmpty()) {
        state.status().setErrorMessage(items.size() == 1
                                           ? goneText(items.first().name)
                                           : QStringLiteral("None of the selected items exist in this folder any more."));
        return;
    }
    TRVFileManager::showItems(existing);
}

void openInSystemImageEditor(AppState &state, const RemoteFile &file) {
    // Checked before the search for an application, so that a vanished file isn't reported as
    // having no app to open it.
    if (!existsNoFollow(file.path)) {
        state.status().setErrorMessage(goneText(file.name));
        return;
    }
    std::optional<DesktopApps::Entry> app;
    // The types come in order of preference, and the first one with a default application wins.
    for (const QString &type : imageTypesOf(file.path)) {
        app = DesktopApps::defaultHandler(type);
        if (app) break;
    }
    // A missing application and a failed launch give the same message. The order of the test
    // matters, as app may only be dereferenced once it is known to be set.
    if (!app || !DesktopApps::launch(*app, QUrl::fromLocalFile(file.path))) {
        state.status().setErrorMessage(QStringLiteral("No app available to open %1.").arg(file.name));
        return;
    }
    state.status().setStatusMessage(QStringLiteral("Opened %1 in the system image editor").arg(file.name));
}

void copyItemNames(AppState &state, const RemoteFileList &items) {
    // The arguments are evaluated before copyItemLines can test for an empty list, so first()
    // needs its own guard here.
    copyItemLines(state, items, &RemoteFile::name, QStringLiteral("Copied %1 names to the clipboard"),
                  items.isEmpty() ? QString() : QStringLiteral("Copied %1 to the clipboard").arg(items.first().name));
}

void copyItemPaths(AppState &state, const RemoteFileList &items) {
    copyItemLines(state, items, &RemoteFile::path, QStringLiteral("Copied %1 paths to the clipboard"),
                  QStringLiteral("Copied the path to the clipboard"));
}

TRVFileMenu *popUpFileContextMenu(SidebarView &sidebar, const RemoteFile &file, bool isLocal, const QPoint &globalPos) {
    AppState &state = sidebar.state();
    auto *menu = new TRVFileMenu(buildFileMenu(fileTargetForRow(state, file, isLocal), state), &sidebar);
    // The menu deletes itself when it closes, and popup() returns while it is still open. The
    // returned pointer must not be used after the menu has closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
    return menu;
}

void attachFileContextMenu(SidebarView &sidebar) {
    // The sidebar is also the connection's context, so the connection ends with it and the
    // captured reference can't outlive it. Call this once per sidebar: a second call would open
    // two menus for each request.
    QObject::connect(&sidebar, &SidebarView::rowContextMenuRequested, &sidebar,
                     [&sidebar](const RemoteFile &file, bool isLocal, const QPoint &globalPos) {
                         popUpFileContextMenu(sidebar, file, isLocal, globalPos);
                     });
}
