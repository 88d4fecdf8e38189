/*
 * Turns symbol names into tinted pixmaps and icons drawn from SVG resources. A fixed table gives
 * the icon name, the name gives a resource path, and the drawing found there is rendered and
 * recoloured. On the main thread finished pixmaps are kept in Qt's pixmap cache; on other threads
 * each call draws again. An unknown symbol or an unreadable drawing gives a transparent pixmap of
 * the requested size and a warning, so callers need no error path. Apart from this, the system
 * icon theme can be given more search folders and a fallback.
 */
#include "app/common/icons.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QThread>

#include <algorithm>
#include <optional>

namespace {

// The category of the missing-icon warnings, so that logging rules can turn them on or off by the
// name trv.icons.
Q_LOGGING_CATEGORY(iconsLog, "trv.icons")

const QHash<QString, QString> &symbolTable() {
    // Built once, at the first lookup. A value is the bare name of a drawing, without folder or
    // ending, and several symbols may share one, as "photo" and "photo.fill" do. A key listed
    // twice keeps its last value, so an entry in the file included at the end overrides one above
    // it.
    static const QHash<QString, QString> table{
        // File kinds
        {"chevron.left.forwardslash.chevron.right", "format-text-code"},
        {"paintbrush.fill", "draw-brush"},
        {"paintbrush.pointed", "draw-brush"},
        {"curlybraces", "code-context"},
        {"doc.badge.gearshape", "document-properties"},
        {"gearshape.fill", "corvallo-gear-filled"},
        {"gearshape", "corvallo-gear"},
        {"text.alignleft", "format-justify-left"},
        {"swift", "code-function"},
        {"terminal.fill", "akonadiconsole"},
        {"tablecells.fill", "table"},
        {"scribble.variable", "draw-bezier-curves"},
        {"photo.fill", "viewimage"},
        {"photo", "viewimage"},
        {"textformat", "font"},
        {"film.fill", "media-playback-start"},
        {"waveform", "view-media-visualization"},
        {"archivebox.fill", "archive-insert"},
        {"doc.richtext.fill", "x-office-document"},
        {"doc.plaintext.fill", "view-list-text"},
        {"doc.text.fill", "text-x-generic"},
        {"folder", "folder"},
        {"folder.fill", "corvallo-folder-filled"},
        {"questionmark.folder", "folder-grey"},
        {"leaf", "bookmarks"},
        // Tree and sidebar
        {"chevron.right", "arrow-right"},
        {"chevron.left", "arrow-left"},
        {"chevron.down", "arrow-down"},
        // Preview toolbar
        {"chevron.backward", "go-previous"},
        {"chevron.forward", "go-next"},
        {"cursorarrow.rays", "edit-select"},
        {"arrow.clockwise", "view-refresh"},
        {"arrow.triangle.2.circlepath", "state-sync"},
        {"arrow.up.circle.fill", "cloud-upload"},
        {"arrow.down.circle.fill", "cloud-download"},
        {"circle.lefthalf.filled", "corvallo-half-filled-circle"},
        {"line.3.horizontal", "application-menu"},
        {"line.3.horizontal.decrease.circle", "view-filter"},
        {"line.3.horizontal.decrease.circle.fill", "view-filter"},
        {"checkmark", "dialog-ok-apply"},
        {"plus", "list-add"},
        {"globe", "globe"},
        {"magnifyingglass", "edit-find"},
        // File menus
        {"arrow.up.circle", "go-up"},
        {"arrow.down.circle", "go-down"},
        {"square.and.arrow.down", "download"},
        {"square.and.arrow.up", "document-export"},
        {"plus.rectangle", "list-add"},
        {"square.and.pencil", "document-edit"},
        {"doc.badge.plus", "document-new"},
        {"folder.badge.plus", "folder-new"},
        {"pencil", "edit-rename"},
        {"plus.square.on.square", "edit-duplicate"},
        {"doc.on.doc", "edit-copy"},
        {"link", "link"},
        {"trash", "edit-delete"},
        // Connection test results and automation status
        {"checkmark.circle.fill", "corvallo-ok-filled"},
        {"xmark.circle.fill", "corvallo-cancel-filled"},
        {"pause.circle", "media-playback-pause"},
        // Editor column and the window's top bar
        {"xmark", "corvallo-xmark"},
        {"chevron.up", "arrow-up"},
        {"macwindow.on.rectangle", "window-new"},
        {"macwindow", "window"},
        {"safari", "compass"},
        {"arrow.down", "arrow-down"},
        {"arrow.up", "arrow-up"},
        {"arrow.up.arrow.down", "document-swap"},
        {"exclamationmark.bubble", "dialog-messages"},
        {"exclamationmark.bubble.fill", "dialog-messages"},
        {"checkmark.icloud", "cloud-upload"},
        // Menus
        {"network", "network-connect"},
        {"clock", "document-open-recent"},
        {"folder.badge.minus", "project-development-close"},
        {"folder.badge.gearshape", "folder-network"},
        {"server.rack", "network-server"},
        {"bolt.horizontal.circle", "network-disconnect"},
        {"paperplane", "document-send"},
        {"arrow.up.to.line.circle", "go-top"},
        {"power", "application-exit"},
        {"arrow.uturn.backward", "edit-undo"},
        {"arrow.uturn.forward", "edit-redo"},
        {"scissors", "edit-cut"},
        {"doc.on.clipboard", "edit-paste"},
        {"checkmark.circle", "edit-select-all"},
        {"arrow.up.to.line", "go-top"},
        {"arrow.down.to.line", "go-bottom"},
        {"arrow.right.to.line", "go-jump"},
        {"increase.indent", "format-indent-more"},
        {"paragraphsign", "format-text-direction-ltr"},
        {"list.bullet", "format-list-unordered"},
        {"bold", "format-text-bold"},
        {"italic", "format-text-italic"},
        {"underline", "format-text-underline"},
        {"paintpalette", "color-picker"},
        {"strikethrough", "format-text-strikethrough"},
        {"textformat.superscript", "format-text-superscript"},
        {"textformat.subscript", "format-text-subscript"},
        {"textformat.size", "format-font-size-more"},
        {"doc.plaintext", "text-plain"},
        {"text.quote", "corvallo-quote"},
        {"square.dashed", "select-rectangular"},
        {"list.number", "format-list-ordered"},
        {"list.bullet.indent", "format-indent-more"},
        {"text.magnifyingglass", "edit-find"},
        {"rectangle.and.text.magnifyingglass", "edit-find-replace"},
        {"arrow.2.squarepath", "edit-find-replace"},
        {"text.line.first.and.arrowtriangle.forward", "edit-select-all"},
        {"plus.circle", "list-add"},
        {"forward", "go-next"},
        {"doc.text.magnifyingglass", "edit-find"},
        {"tablecells", "table"},
        {"paintbrush", "draw-brush"},
        {"iphone", "smartphone"},
        {"number", "text-markdown"},
        {"minus.square", "window-minimize"},
        {"arrow.up.left.and.arrow.down.right", "window-maximize"},
        {"info.circle", "help-about"},
        {"1.square", "format-font-size-more"},
        {"2.square", "format-font-size-more"},
        {"3.square", "format-font-size-more"},
        {"4.square", "format-font-size-more"},
        {"5.square", "format-font-size-more"},
        {"6.square", "format-font-size-more"},
        // View, Window, Assistant, Tools and Help menus
        {"square.split.2x1", "view-split-left-right"},
        {"eye", "view-visible"},
        {"rectangle.split.2x1", "view-split-left-right"},
        {"rectangle.split.1x2", "view-split-top-bottom"},
        {"rectangle.tophalf.inset.filled", "go-top"},
        {"square.bottomthird.inset.filled", "view-split-top-bottom"},
        {"stop.circle", "process-stop"},
        {"stop.fill", "media-playback-stop"},
        {"checkmark.seal", "view-certificate"},
        {"square.and.arrow.down.on.square", "document-export"},
        {"sparkles", "tools-wizard"},
        {"list.bullet.rectangle", "view-list-text"},
        {"text.badge.plus", "insert-text"},
        {"square.grid.2x2", "view-grid"},
        {"rectangle.righthalf.inset.filled", "view-right-new"},
        {"bubble.left.and.text.bubble.right", "dialog-messages"},
        {"bubble.left", "help-feedback"},
        // Feedback palette
        {"bubble.left.and.exclamationmark.bubble.right.fill", "dialog-messages"},
        {"paperclip", "mail-attachment"},
        {"doc.zipper", "application-zip"},
        {"doc", "text-x-generic"},
        {"arrow.uturn.left", "edit-undo"},
        {"person.crop.circle", "user-identity"},
        // Validation sheet
        {"xmark.octagon.fill", "corvallo-error-filled"},
        {"exclamationmark.triangle.fill", "corvallo-warning-filled"},
        {"info.circle.fill", "corvallo-info-filled"},
        {"wifi.exclamationmark", "corvallo-network-trouble"},
        // Settings window
        {"app.connected.to.app.below.fill", "network-connect"},
        {"exclamationmark.circle", "corvallo-attention"},
        // Account views
        {"person.crop.circle.fill", "user-identity"},
        {"laptopcomputer", "computer-laptop"},
        {"ipad.and.iphone", "smartphone"},
        {"desktopcomputer", "computer"},
        {"linux.computer", "preferences-system-linux"},
#include "app/common/icons_element_library.inc"
    };
    // Returned by reference, so iterators taken from separate calls belong to the same table and
    // can be compared.
    return table;
}

} // namespace

namespace TRVIcons {

// Prepares Qt's own theme lookup, which the SVG drawing below doesn't use. It can be called again
// and again: each setting is compared first and written only when it differs.
void installThemeFallback() {
    // Some platform plugins (offscreen, minimal) search no system folders.
    // The data folders are looked up again only when the environment that
    // names them changes: every icon drawn passes here.
    static std::optional<QByteArray> lookedUpFor;
    // Kept between calls together with the environment it was found for, so that the disk isn't
    // searched each time.
    static QStringList iconFolders;
    // The line breaks keep the three values apart: without them, text moving from the end of one
    // variable to the start of the next would not show as a change.
    const QByteArray environment = qgetenv("XDG_DATA_HOME") + '\n' + qgetenv("XDG_DATA_DIRS") + '\n' + qgetenv("HOME");
    // The empty optional differs from every string, so the first call looks the folders up even
    // when none of the variables is set.
    if (environment != lookedUpFor) {
        lookedUpFor = environment;
        iconFolders = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                QStandardPaths::LocateDirectory);
    }
    // Read afresh at each call, because other code may have replaced the list since the last one.
    QStringList searchPaths = QIcon::themeSearchPaths();
    bool added = false;
    for (const QString &folder : std::as_const(iconFolders))
        if (!searchPaths.contains(folder)) {
            // Appended at the end, so folders that are already in the list are still searched
            // first.
            searchPaths.append(folder);
            added = true;
        }
    if (added) QIcon::setThemeSearchPaths(searchPaths);
    if (QIcon::fallbackThemeName() != QLatin1String("breeze")) QIcon::setFallbackThemeName(QStringLiteral("breeze"));
    // "hicolor" is the bare base theme of the desktop standard, so it is treated like having no
    // theme. Any other theme name is left as it is, with breeze only as its fallback.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("breeze"));
}

// Gives the icon name for a symbol, or nothing for an unknown one. A name found here doesn't prove
// that its drawing exists; hasIcon() checks that as well.
std::optional<QString> iconName(const QString &symbol) {
    const auto it = symbolTable().constFind(symbol);
    if (it == symbolTable().cend()) return std::nullopt;
    return *it;
}

// Sorted because a hash has no fixed order and may list its entries differently from run to run.
// Keys are unique, so the order depends on the symbol alone.
QList<std::pair<QString, QString>> table() {
    QList<std::pair<QString, QString>> rows;
    for (auto it = symbolTable().cbegin(); it != symbolTable().cend(); ++it) rows.append({it.key(), it.value()});
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Makes the path inside the application's resources: "edit-find" becomes
// ":/symbols/edit-find.svg". It doesn't look whether the file is there.
QString iconFile(const QString &name) { return QStringLiteral(":/symbols/%1.svg").arg(name); }

// True only when the symbol is in the table and its drawing exists. The drawing isn't parsed, so
// pixmap() can still fail to load it.
bool hasIcon(const QString &symbol) {
    const auto name = iconName(symbol);
    return name && QFile::exists(iconFile(*name));
}

// Draws a symbol in a square of `size` logical pixels. The result always has the requested size
// and ratio, even when there is nothing to draw, so a layout doesn't shift over a missing icon.
QPixmap pixmap(const QString &symbol, const QColor &tint, int size, qreal devicePixelRatio) {
    // Views draw their symbols at every paint: a symbol drawn once is kept
    // (pixmaps, and so the cache, belong to the main thread).
    const auto name = iconName(symbol);
    // The instance is tested before its thread is asked for, as there may be no application object
    // yet. Unknown symbols are never cached.
    const bool cached = name && QCoreApplication::instance() &&
                        QThread::currentThread() == QCoreApplication::instance()->thread();
    // Holds everything the drawing depends on; a new parameter that changes the picture must be
    // added here, or callers would get each other's pixmaps. The tint is written with its alpha,
    // so two strengths of one colour stay apart. For "plus" in opaque #112233 at size 16 and ratio
    // 2 the key is "trv.icon|plus|#ff112233|16|2".
    const QString key = cached ? QStringLiteral("trv.icon|%1|%2|%3|%4")
                                     .arg(symbol, tint.name(QColor::HexArgb), QString::number(size),
                                          QString::number(devicePixelRatio))
                               : QString();
    // `cached` is tested first, so the cache isn't touched from another thread or with the empty
    // key.
    if (QPixmap found; cached && QPixmapCache::find(key, &found)) return found;
    // The canvas is measured in device pixels: size 16 at ratio 2 gives 32 by 32, and size 14 at
    // ratio 1.25 gives 17.5, rounded to 18.
    QImage canvas(QSize(size, size) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    // From here on the painter works in logical pixels, which is why the drawing and the fill
    // below use `size` without the ratio.
    canvas.setDevicePixelRatio(devicePixelRatio);
    // A new QImage holds undefined pixels. They must be fully transparent, since the tint is later
    // laid on by the alpha that is found here.
    canvas.fill(Qt::transparent);
    QSvgRenderer renderer;
    if (!name) {
        qCWarning(iconsLog, "No icon for the symbol \"%s\".", qPrintable(symbol));
        // Returns without caching, so the warning comes again each time the symbol is asked for.
        return QPixmap::fromImage(canvas);
    }
    if (!renderer.load(iconFile(*name))) {
        qCWarning(iconsLog, "No icon for the symbol \"%s\": %s can't be read.", qPrintable(symbol),
                  qPrintable(iconFile(*name)));
        // A failed load isn't cached either; the next call tries the file again.
        return QPixmap::fromImage(canvas);
    }
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    // Stretched to the whole square, whatever size the SVG gives for itself.
    renderer.render(&painter, QRectF(0, 0, size, size));
    // The icon's shape, filled with the tint.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // With SourceIn the tint replaces the drawing's own colours and takes over its alpha. An edge
    // pixel of alpha 0.5 ends as an opaque tint at 0.5, and the empty ground stays empty, so the
    // smooth outline is kept.
    painter.fillRect(QRect(0, 0, size, size), tint);
    // The painter must be finished before the canvas is moved away below, because it would
    // otherwise still be active on that image.
    painter.end();
    QPixmap drawn = QPixmap::fromImage(std::move(canvas));
    // The cache has a size limit and may drop the pixmap again; the next call then just draws it
    // anew.
    if (cached) QPixmapCache::insert(key, drawn);
    return drawn;
}

// Holds the symbol at ratio 1 and 2, so Qt can pick the sharper one for a dense screen: size 16
// gives pictures of 16 and 32 pixels. The tint is fixed when the icon is made, so a change of
// colour needs a new icon.
QIcon icon(const QString &symbol, const QColor &tint, int size) {
    QIcon result;
    result.addPixmap(pixmap(symbol, tint, size, 1.0));
    result.addPixmap(pixmap(symbol, tint, size, 2.0));
    return result;
}

} // namespace TRVIcons
