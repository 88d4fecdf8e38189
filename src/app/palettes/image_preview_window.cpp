#include "app/palettes/image_preview_window.h"

#include "app/common/main_window_tracker.h"
#include "app/palettes/image_preview_card_view.h"
#include "platform/detached_task.h"
#include "platform/clock.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>

ImagePreviewWindow &ImagePreviewWindow::shared() {
    static ImagePreviewWindow *instance = new ImagePreviewWindow; // lives as long as the process
    return *instance;
}

ImagePreviewWindow::ImagePreviewWindow() : m_clock(TRVClock::system()) {}

void ImagePreviewWindow::setClock(std::shared_ptr<TRVClock> clock) { m_clock = std::move(clock); }

std::optional<ImagePreviewCard> ImagePreviewWindow::card() const {
    if (!m_panel) return std::nullopt;
    return m_panel->card();
}

bool ImagePreviewWindow::isVisible() const { return m_panel && m_panel->isVisible(); }

QWidget *ImagePreviewWindow::panel() const { return m_panel; }

void ImagePreviewWindow::show(const ImagePreviewCard &card, const QUuid &owner) {
    if (!m_panel) {
        // Unmanaged on X11: a window manager's frame around it would take
        // the pointer that the card itself lets through.
        m_panel = new ImagePreviewCardView(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                        Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                                                        Qt::X11BypassWindowManagerHint);
        m_panel->setAttribute(Qt::WA_ShowWithoutActivating);
        // Never shown (no frame); names the window for the window system.
        m_panel->setWindowTitle(QStringLiteral("Image Preview"));
    }
    m_panel->setCard(card);
    m_owner = owner;
    fadeIn();
    placeNearMouse();
    QMetaObject::invokeMethod(
        this, [this, owner] { presentIfCurrent(owner); }, Qt::QueuedConnection);
}

void ImagePreviewWindow::followMouse(const QUuid &owner) {
    if (m_owner != owner || !m_panel || !m_panel->isVisible()) return;
    placeNearMouse();
}

void ImagePreviewWindow::hide(const std::optional<QUuid> &owner) {
    if (owner && m_owner != owner) return;
    m_owner.reset();
    if (m_panel) {
        fadeIn();
        m_panel->hide();
    }
    setRightClickMonitor(false);
}

void ImagePreviewWindow::fadeIn() {
    m_autoDismiss.request_stop();
    m_fadeWait.request_stop();
    ++m_fadeToken;
    if (m_fade) m_fade->stop();
    if (m_panel) m_panel->setWindowOpacity(1.0);
}

void ImagePreviewWindow::placeNearMouse() {
    if (!m_panel) return;
    const QSize size = m_panel->fittingSize();
    const QPoint mouse = QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(mouse);
    if (!screen)
        if (QWidget *main = TRVMainWindowTracker::shared().window()) screen = main->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect visible = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    const int right = visible.x() + visible.width();
    // Beside the pointer, 16 px away; to its left only when the right edge is strictly short.
    int x = mouse.x() + pointerGap;
    if (right < mouse.x() + pointerGap + size.width()) x = mouse.x() - pointerGap - size.width();
    int y = mouse.y() - size.height() / 2;
    // Screen y grows downwards: a card larger than the screen keeps its bottom edge on it.
    x = std::min(std::max(x, visible.x()), std::max(visible.x(), right - size.width()));
    y = std::min(std::max(y, visible.y()), visible.y() + visible.height() - size.height());
    m_panel->setGeometry(QRect(QPoint(x, y), size));
}

void ImagePreviewWindow::presentIfCurrent(const QUuid &owner) {
    if (!m_owner || *m_owner != owner || !m_panel) return;
    m_panel->show();
    m_panel->raise();
    setRightClickMonitor(true);
    m_autoDismiss.request_stop();
    m_autoDismiss = std::stop_source();
    // The window lives as long as the process, so it outlives the wait.
    startDetached([this, clock = m_clock, stop = m_autoDismiss.get_token(), owner]() -> QCoro::Task<> {
        if (co_await clock->sleep(autoDismissDelay, stop)) fadeOut(owner);
    });
}

void ImagePreviewWindow::fadeOut(const QUuid &owner) {
    if (m_owner != owner || !m_panel || !m_panel->isVisible()) return;
    m_owner.reset();
    const qint64 token = ++m_fadeToken;
    // The opacity follows real time (it shows only with a compositor); the
    // end of the fade runs on the clock.
    auto *fade = new QPropertyAnimation(m_panel, "windowOpacity", this);
    fade->setDuration(int(fadeDuration.count()));
    fade->setEndValue(0.0);
    m_fade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    m_fadeWait = std::stop_source();
    startDetached([this, clock = m_clock, stop = m_fadeWait.get_token(), token]() -> QCoro::Task<> {
        if (!co_await clock->sleep(fadeDuration, stop) || token != m_fadeToken || !m_panel) co_return;
        if (m_fade) m_fade->stop();
        m_panel->hide();
        m_panel->setWindowOpacity(1.0);
        setRightClickMonitor(false);
    });
}

void ImagePreviewWindow::setRightClickMonitor(bool on) {
    if (on == m_monitoring) return;
    m_monitoring = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool ImagePreviewWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::RightButton)
        hide(std::nullopt); // the click goes on to its target
    return QObject::eventFilter(watched, event);
}
