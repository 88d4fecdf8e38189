/*
 * Turns presses on rows of the project tree into drags, and drops on the tree or its background
 * into moves, copies, imports or opened folders. One event filter sees the events of the tree's
 * viewport and of the background widgets. Both lead to the same drop handler, which is given a
 * function that maps a point to a folder and another that shows the highlight. A hovering drag is
 * judged by the path remembered when the last drag began, while a drop reads its path from the
 * MIME data. The resulting work is posted to the event loop, so the drop event is answered before
 * it starts.
 */
#include "app/tree/tree_drag_drop.h"

#include "app/palettes/image_preview_window.h"
#include "app/tree/file_row_delegate.h"
#include "app/tree/sidebar_view.h"
#include "app/common/theme.h"
#include "platform/detached_task.h"
#include "app/common/icons.h"
#include "state/app_state.h"
#include "state/item_import.h"
#include "state/item_move.h"
#include "state/open_dropped_folders.h"
#include "tree/file_icon.h"
#include "tree/tree_paths.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QFileInfo>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStringDecoder>

namespace {

std::optional<QString> &lastTreeDragPath() {
    // Both accessors below go through this one variable, which is created empty on first use.
    static std::optional<QString> path;
    return path;
}

// The tree-item path of a drag's data: none for no data, bytes that are not
// UTF-8, or an empty path.
std::optional<QString> treeItemPath(const QMimeData *data) {
    const QByteArray bytes = data->data(QString::fromLatin1(kTreeItemMimeType));
    if (bytes.isEmpty()) return std::nullopt;
    // With Stateless, a sequence cut off at the end of the bytes counts as an error instead of
    // being kept for a next call. The error flag is set by the conversion, so it can only be read
    // afterwards.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString path = decoder(bytes);
    if (decoder.hasError() || path.isEmpty()) return std::nullopt;
    return path;
}

// The green outline over a background of the tree while a drop may land there.
class BackgroundDropHighlight : public QWidget {
public:
    explicit BackgroundDropHighlight(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("BackgroundDropHighlight"));
        // The overlay covers its whole parent, so mouse events have to pass through it to the
        // widgets below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        FileRowDelegate::paintDropHighlight(&painter, rect());
    }
};

// The highlight laid over `background`. Found by name: the class has no meta
// object of its own, so a typed lookup would take any child widget.
QWidget *highlightOf(QWidget *background) {
    return background->findChild<QWidget *>(QStringLiteral("BackgroundDropHighlight"), Qt::FindDirectChildrenOnly);
}

} // namespace

const std::optional<QString> &activeTreeDragPath() { return lastTreeDragPath(); }

void setActiveTreeDragPath(const QString &path) { lastTreeDragPath() = path; }

QMimeData *makeTreeItemMimeData(const RemoteFile &item) {
    auto *data = new QMimeData;
    // The URL is the form other programs can read; the second format is the one treeItemPath()
    // decodes, so its encoding must stay UTF-8.
    data->setUrls({QUrl::fromLocalFile(item.path)});
    data->setData(QString::fromLatin1(kTreeItemMimeType), item.path.toUtf8());
    return data;
}

bool isTreeItemDragActive(const QMimeData *data) {
    return data && data->hasFormat(QString::fromLatin1(kTreeItemMimeType));
}

bool acceptsActiveDrag(const QString &targetDir) {
    const std::optional<QString> &dragged = activeTreeDragPath();
    if (!dragged) return false;
    // For a dragged /site/css this turns down /site, where the item already is, and /site/css
    // itself.
    if (parentPath(*dragged) == targetDir || targetDir == *dragged) return false;
    // The closing slash keeps siblings with a common beginning apart: a dragged /site/css gives
    // "/site/css/", which refuses /site/css/img but allows /site/css-old. The comparison is by
    // text alone.
    const QString prefix = dragged->endsWith(u'/') ? *dragged : *dragged + u'/';
    return !targetDir.startsWith(prefix);
}

bool performTreeDrop(AppState &state, const QString &targetDir, const QMimeData *data, bool fromThisApplication,
                     Qt::KeyboardModifiers modifiers) {
    if (!data) return false;
    const bool copy = modifiers.testFlag(Qt::ControlModifier);
    // The posted calls run later and the model may be gone by then; the guarded pointer turns null
    // in that case and is tested before each use.
    QPointer<AppState> weak(&state);
    if (fromThisApplication && isTreeItemDragActive(data)) {
        const std::optional<QString> path = treeItemPath(data);
        // The tree-item format was there but its path was unreadable. The drop still counts as
        // handled, so it does not fall through to the import of outside files below.
        if (!path) return true;
        // The lambda holds copies of the path and the folder, because the drag's data need not
        // outlive the drop event.
        QMetaObject::invokeMethod(&state, [weak, path = *path, targetDir, copy] {
            if (!weak) return;
            if (!copy) return moveItems(*weak, path, targetDir);
            startDetached([weak, path, targetDir]() -> QCoro::Task<> {
                if (weak) co_await copyItems(*weak, path, targetDir);
            });
        }, Qt::QueuedConnection);
        return true;
    }
    if (!data->hasUrls()) return false;
    QList<QUrl> files;
    QList<QUrl> folders;
    for (const QUrl &url : data->urls()) {
        // URLs that are not local files are skipped. If none is left, both lists are empty and the
        // posted call does nothing.
        if (!url.isLocalFile()) continue;
        (QFileInfo(url.toLocalFile()).isDir() ? folders : files).append(url);
    }
    QMetaObject::invokeMethod(&state, [weak, files, folders, targetDir, copy] {
        if (!weak) return;
        // Files take precedence: a drop of two files and one folder imports the two files and
        // leaves the folder out.
        if (!files.isEmpty())
            startDetached([weak, files, targetDir, copy]() -> QCoro::Task<> {
                if (weak) co_await importDroppedFiles(*weak, files, targetDir, copy);
            });
        else if (!folders.isEmpty())
            openDroppedFolders(folders, *weak);
    }, Qt::QueuedConnection);
    return true;
}

void answerDropEvent(QDropEvent *event, bool taken) {
    if (!taken) {
        event->ignore();
        return;
    }
    // The action is set before a plain accept(); acceptProposedAction() would put the source's own
    // proposal back.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// As a child of the sidebar this object is deleted along with it, which is what allows it to keep
// a plain reference.
TRVTreeDragDrop::TRVTreeDragDrop(SidebarView &sidebar) : QObject(&sidebar), m_sidebar(sidebar) {
    setObjectName(QStringLiteral("TreeDragDrop"));
    dragSource = [](const QDropEvent &event) { return event.source(); };
    QWidget *viewport = sidebar.treeView(true)->viewport();
    viewport->setAcceptDrops(true);
    // An item view receives its mouse and drag events on the viewport, so the filter belongs there
    // and not on the view.
    viewport->installEventFilter(this);
    m_backgrounds = {sidebar.localSection(), sidebar.filler()};
    for (QWidget *background : std::as_const(m_backgrounds)) {
        background->setAcceptDrops(true);
        background->installEventFilter(this);
        // No pointer is kept: the background owns the overlay, and highlightOf() finds it by its
        // object name.
        new BackgroundDropHighlight(background);
    }
}

std::optional<QString> TRVTreeDragDrop::targetDirAt(const QPoint &viewportPos) const {
    if (const auto row = m_sidebar.rowAt(true, viewportPos))
        return row->file.isDirectory ? row->file.path : parentPath(row->file.path);
    // No row lies under the point. Without an open project folder there is no target either, and
    // the caller refuses the drop.
    const auto &folder = m_sidebar.state().localFolder();
    if (!folder) return std::nullopt;
    return folder->toLocalFile();
}

bool TRVTreeDragDrop::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_sidebar.treeView(true)->viewport()) return handleTreeEvent(event);
    for (QWidget *background : std::as_const(m_backgrounds))
        if (watched == background) return handleBackgroundEvent(background, event);
    return false;
}

bool TRVTreeDragDrop::handleTreeEvent(QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *press = static_cast<QMouseEvent *>(event);
        // Each press first forgets the previous row, so a right click or a press beside the rows
        // leaves nothing for a later move to drag.
        m_pressed.reset();
        if (press->button() != Qt::LeftButton) return false;
        const QPoint at = press->position().toPoint();
        if (const auto row = m_sidebar.rowAt(true, at)) {
            m_pressAt = at;
            m_pressed = row->file;
        }
        // The press is only noted; the view still has to handle it, for instance to select the
        // row.
        return false;
    }
    case QEvent::MouseMove: {
        auto *move = static_cast<QMouseEvent *>(event);
        // m_pressed is what arms a drag. m_pressAt keeps its old value after a release and means
        // nothing alone.
        if (!m_pressed || !m_pressAt || !(move->buttons() & Qt::LeftButton)) return false;
        // With a start distance of 10, a move by (4, 5) adds up to 9 and is still a click, while
        // (6, 4) reaches 10 and starts the drag.
        if ((move->position().toPoint() - *m_pressAt).manhattanLength() < QApplication::startDragDistance())
            return false;
        // The row is copied and disarmed first, because startDrag() returns only when the drag is
        // over, and a move handled in the meantime must not start a second one.
        const RemoteFile file = *m_pressed;
        m_pressed.reset();
        startDrag(file);
        return true;
    }
    case QEvent::MouseButtonRelease: m_pressed.reset(); return false;
    default:
        return handleDropEvent(
            event, [this](const QPoint &at) { return targetDirAt(at); },
            [this](const std::optional<QPoint> &at) {
                // The row under the pointer is marked even when it is a file, although the drop
                // then goes to the folder that holds it.
                const auto row = at ? m_sidebar.rowAt(true, *at) : std::nullopt;
                setRowHighlight(row ? std::optional<QString>(row->file.path) : std::nullopt);
            });
    }
}

bool TRVTreeDragDrop::handleBackgroundEvent(QWidget *background, QEvent *event) {
    // The overlay is in no layout, so it has to follow the background's size by hand.
    if (event->type() == QEvent::Resize) {
        if (auto *highlight = highlightOf(background))
            highlight->setGeometry(background->rect());
        return false;
    }
    return handleDropEvent(
        event,
        [this](const QPoint &) -> std::optional<QString> {
            const auto &folder = m_sidebar.state().localFolder();
            return folder ? std::optional<QString>(folder->toLocalFile()) : std::nullopt;
        },
        [this, background](const std::optional<QPoint> &at) { setBackgroundHighlight(background, at.has_value()); });
}

bool TRVTreeDragDrop::handleDropEvent(QEvent *event, const std::function<std::optional<QString>(const QPoint &)> &dirAt,
                                      const std::function<void(const std::optional<QPoint> &)> &highlight) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so the cast holds for both cases.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        const QMimeData *data = drag->mimeData();
        const QPoint at = drag->position().toPoint();
        const std::optional<QString> dir = dirAt(at);
        const bool takes = dir && data && (data->hasUrls() || isTreeItemDragActive(data));
        // A tree item over a folder it may not enter only loses the highlight; the answer to the
        // drag depends on `takes` alone.
        const bool refused = takes && isTreeItemDragActive(data) && !acceptsActiveDrag(*dir);
        highlight(takes && !refused ? std::optional<QPoint>(at) : std::nullopt);
        answerDropEvent(drag, takes);
        // Consuming the event keeps the widget's own drag handling from answering it again.
        return true;
    }
    case QEvent::DragLeave: highlight(std::nullopt); return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        // No DragLeave follows a drop, so the highlight has to be cleared here.
        highlight(std::nullopt);
        const std::optional<QString> dir = dirAt(drop->position().toPoint());
        answerDropEvent(drop, dir && performTreeDrop(m_sidebar.state(), *dir, drop->mimeData(),
                                                     dragSource(*drop) != nullptr, drop->modifiers()));
        return true;
    }
    default: return false;
    }
}

void TRVTreeDragDrop::startDrag(const RemoteFile &file) {
    ImagePreviewWindow::shared().hide();
    // This must come before exec(): the hover events arrive while it runs, and acceptsActiveDrag()
    // reads this path.
    setActiveTreeDragPath(file.path);
    QWidget *viewport = m_sidebar.treeView(true)->viewport();
    // Qt deletes the drag object once it is finished, and the drag owns its MIME data, so neither
    // is deleted here.
    auto *drag = new QDrag(viewport);
    drag->setMimeData(makeTreeItemMimeData(file));
    const TRVFileIcon icon = file.isDirectory ? TRVFileIcon{QStringLiteral("folder.fill"), TRVTheme::skyBlue()}
                                              : fileIcon(pathExtension(file.name).toLower());
    drag->setPixmap(TRVIcons::pixmap(icon.symbol, icon.tint, 16, viewport->devicePixelRatioF()));
    // The resulting action is ignored, since the drop target carries out the move itself.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

void TRVTreeDragDrop::setRowHighlight(std::optional<QString> path) {
    auto *delegate = qobject_cast<FileRowDelegate *>(m_sidebar.treeView(true)->itemDelegate());
    // Hover events come with every small movement; the viewport is repainted only when the marked
    // row changes.
    if (!delegate || delegate->dropTarget() == path) return;
    delegate->setDropTarget(std::move(path));
    m_sidebar.treeView(true)->viewport()->update();
}

void TRVTreeDragDrop::setBackgroundHighlight(QWidget *background, bool on) {
    // m_targeted records the state, so repeated hover events over the same background stop here.
    if (m_targeted.contains(background) == on) return;
    if (on)
        m_targeted.insert(background);
    else
        m_targeted.remove(background);
    if (auto *highlight = highlightOf(background)) {
        highlight->setGeometry(background->rect());
        highlight->setVisible(on);
        highlight->raise();
    }
}

TRVTreeDragDrop *attachTreeDragDrop(SidebarView &sidebar) { return new TRVTreeDragDrop(sidebar); }
