#pragma once

#include "app/common/role_menu.h"
#include "transfer/remote_file.h"

#include <QList>
#include <QMenu>
#include <QString>

#include <functional>
#include <optional>

class AppState;
class QPoint;
class SidebarView;

// What a tree row's context menu acts on: the clicked row, its side, its
// folder state, the window's connection, and the items the menu's
// multi-item actions apply to (the row's selection, else the row alone).
struct TRVFileTarget {
    RemoteFile file;
    bool isLocal = true;
    bool isExpanded = false;
    bool isConnected = false;
    RemoteFileList selection;
};

// One item of the context menu. Its action keeps copies of the values it
// acts on, taken when the menu was built.
struct TRVFileMenuItem {
    enum class Section { transfer, open, file, clipboard, remove };
    Section section = Section::file;
    QString id;
    QString title;
    QString symbol;
    bool isDestructive = false;
    bool isEnabled = true;
    // Why the item is disabled, when the user should read it.
    std::optional<QString> help;
    std::function<void()> action;
};

// A png, jpg, jpeg, gif, webp, bmp, tiff, tif, heic or ico file, by its
// extension in any letter case (svg is text).
bool isRasterImageName(const QString &name);

// The target of a right-click on a row, as the window stands now.
TRVFileTarget fileTargetForRow(const AppState &state, const RemoteFile &file, bool isLocal);

// The menu's items in section order: transfer, open, file, clipboard, delete.
QList<TRVFileMenuItem> buildFileMenu(const TRVFileTarget &target, AppState &state);

// A menu of the items: a separator between the non-empty sections, icons,
// the destructive item in red, disabled items with their help as tooltip.
class TRVFileMenu : public TRVRoleMenu {
    Q_OBJECT
public:
    TRVFileMenu(const QList<TRVFileMenuItem> &items, QWidget *parent = nullptr);
};

// The actions carried out by the menu itself; each sets the window's status
// or error text.
// Shows the items that still exist in the file manager, all in one call.
void revealItemsInFileManager(AppState &state, const RemoteFileList &items);
// Opens a local image with the desktop's default application for its type.
void openInSystemImageEditor(AppState &state, const RemoteFile &file);
// Puts the names or the paths of the items on the clipboard, one a line.
void copyItemNames(AppState &state, const RemoteFileList &items);
void copyItemPaths(AppState &state, const RemoteFileList &items);

// Opens the context menu of a row at a global position; the menu deletes
// itself when closed.
TRVFileMenu *popUpFileContextMenu(SidebarView &sidebar, const RemoteFile &file, bool isLocal, const QPoint &globalPos);
// Opens the context menu on every right-click on a row of the sidebar's trees.
void attachFileContextMenu(SidebarView &sidebar);
