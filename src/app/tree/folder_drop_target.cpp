/*
 * Turns a drag of files over the sidebar into a request to open them, and paints the invitation
 * shown while such a drag hovers. A filter on the scroll area's viewport answers enter, move,
 * leave and drop itself, while a second filter on the sidebar just keeps the overlay the same
 * size. The overlay is shown and hidden through setTargeted and takes no part in the drop. A drop
 * is answered at once and the opening is queued, so the drag source has its answer before the
 * opening starts.
 */
#include "app/tree/folder_drop_target.h"

#include "app/tree/sidebar_view.h"
#include "app/tree/tree_drag_drop.h"
#include "app/common/theme.h"
#include "app/common/icons.h"
#include "state/app_state.h"
#include "state/open_dropped_folders.h"

#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>

TRVFolderDropOverlay::TRVFolderDropOverlay(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FolderDropOverlay"));
    // The drag must reach the viewport below. A panel that took mouse events would become the
    // target as soon as it was shown, and the viewport would see the drag leave.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void TRVFolderDropOverlay::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor &green = TRVTheme::green();
    const QRectF panel = QRectF(rect()).adjusted(6, 6, -6, -6);
    QColor fill = green;
    fill.setAlphaF(0.1);
    QPainterPath shape;
    shape.addRoundedRect(panel, 10, 10);
    painter.fillPath(shape, fill);
    // The 2 px dashed border lies inside the panel's edge: 5 on, 4 off.
    QPen border(green, 2);
    // Dash lengths count in pen widths: with a pen of 2, 2.5 gives 5 px and 2.0 gives 4 px.
    border.setDashPattern({2.5, 2.0});
    border.setDashOffset(0);
    border.setMiterLimit(10);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on its path, so the 2 px pen needs an inset of 1, and the radius drops
    // from 10 to 9 to follow the fill's corner.
    painter.drawRoundedRect(panel.adjusted(1, 1, -1, -1), 9, 9);

    QFont font = painter.font();
    font.setPointSizeF(10.5);
    const QRectF column = panel.adjusted(12, 0, -12, 0);
    const QFontMetricsF metrics(font);
    const QRectF textBounds = metrics.boundingRect(column, Qt::AlignHCenter | Qt::TextWordWrap, text());
    const qreal symbolSize = 22;
    const qreal height = symbolSize + 6 + textBounds.height();
    const qreal top = panel.center().y() - height / 2;
    painter.drawPixmap(QPointF(panel.center().x() - symbolSize / 2, top),
                       TRVIcons::pixmap(QStringLiteral("folder.badge.plus"), green, int(symbolSize),
                                        devicePixelRatioF()));
    painter.setFont(font);
    painter.setPen(green);
    painter.drawText(QRectF(column.left(), top + symbolSize + 6, column.width(), textBounds.height()),
                     Qt::AlignHCenter | Qt::TextWordWrap, text());
}

TRVFolderDropTarget::TRVFolderDropTarget(SidebarView &sidebar) : QObject(&sidebar), m_sidebar(sidebar) {
    setObjectName(QStringLiteral("FolderDropTarget"));
    m_overlay = new TRVFolderDropOverlay(&sidebar);
    QWidget *viewport = sidebar.scrollArea()->viewport();
    viewport->setAcceptDrops(true);
    viewport->installEventFilter(this);
    sidebar.installEventFilter(this);
}

bool TRVFolderDropTarget::handleDrop(const QMimeData *data) {
    if (!data || isTreeItemDragActive(data) || !data->hasUrls()) return false;
    QList<QUrl> files;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile()) files.append(url);
    QPointer<AppState> weak(&m_sidebar.state());
    // The weak pointer covers a window that closes before this queued call runs.
    QMetaObject::invokeMethod(&m_sidebar.state(), [weak, files] {
        if (weak && !files.isEmpty()) openDroppedFolders(files, *weak);
    }, Qt::QueuedConnection);
    return true;
}

bool TRVFolderDropTarget::eventFilter(QObject *watched, QEvent *event) {
    if (watched == &m_sidebar) {
        if (event->type() == QEvent::Resize) m_overlay->setGeometry(m_sidebar.rect());
        return false;
    }
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        const QMimeData *data = drag->mimeData();
        const bool takes = data && data->hasUrls() && !isTreeItemDragActive(data);
        setTargeted(takes);
        answerDropEvent(drag, takes);
        return true;
    }
    case QEvent::DragLeave: setTargeted(false); return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        setTargeted(false);
        answerDropEvent(drop, handleDrop(drop->mimeData()));
        return true;
    }
    default: return false;
    }
}

void TRVFolderDropTarget::setTargeted(bool on) {
    if (on) {
        // The stacking order is renewed at each show, since widgets added to the sidebar after the
        // overlay would otherwise lie above it.
        m_overlay->setGeometry(m_sidebar.rect());
        m_overlay->raise();
    }
    m_overlay->setVisible(on);
}

TRVFolderDropTarget *attachFolderDropTarget(SidebarView &sidebar) { return new TRVFolderDropTarget(sidebar); }
