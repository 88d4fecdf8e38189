#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <optional>

// The symbols the interface draws, by their symbol names ("folder.fill",
// "photo.fill"). One table maps each symbol to an icon name, and every icon
// of the table ships with the application as a resource (resources/symbols:
// Breeze's monochrome icons and a few of our own), so a symbol looks the same
// under every icon theme of the desktop, light or dark, and is never missing.
namespace TRVIcons {

// Adds the system's icon folders to the search paths and makes breeze the
// fallback theme (and the theme, when none is set), for the icons the desktop
// names itself (a browser's). Idempotent.
void installThemeFallback();
// The icon name of a symbol; none for a symbol not in the table.
std::optional<QString> iconName(const QString &symbol);
// Every symbol of the table, sorted, with its icon name.
QList<std::pair<QString, QString>> table();
// The resource file that draws an icon name.
QString iconFile(const QString &name);
// The symbol is in the table and its file is there.
bool hasIcon(const QString &symbol);
// The symbol drawn in a square of `size` device-independent pixels, filled
// with `tint` over the icon's shape. A symbol without an icon logs a warning
// ("No icon for the symbol ...") and leaves the square empty.
QPixmap pixmap(const QString &symbol, const QColor &tint, int size, qreal devicePixelRatio = 1.0);
// The same as an icon (normal mode).
QIcon icon(const QString &symbol, const QColor &tint, int size);

} // namespace TRVIcons
