#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <optional>

// The symbols the interface draws, by their symbol names ("folder.fill",
// "photo.fill"), shown with the desktop's freedesktop icons. One table maps
// each symbol to an icon name; the breeze theme is the fallback when the
// desktop's theme lacks an icon.
namespace TRVIcons {

// Makes breeze the fallback theme (and the theme, when none is set). Idempotent.
void installThemeFallback();
// The freedesktop icon name of a symbol; none for a symbol not in the table.
std::optional<QString> iconName(const QString &symbol);
// Every symbol of the table, sorted, with its icon name.
QList<std::pair<QString, QString>> table();
// The symbol drawn in a square of `size` device-independent pixels, filled
// with `tint` over the icon's shape. An icon the theme lacks draws a small
// filled dot, so a slot is never empty; a symbol missing from the table also
// logs a warning.
QPixmap pixmap(const QString &symbol, const QColor &tint, int size, qreal devicePixelRatio = 1.0);
// The same as an icon (normal mode).
QIcon icon(const QString &symbol, const QColor &tint, int size);

} // namespace TRVIcons
