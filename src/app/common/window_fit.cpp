#include "app/common/window_fit.h"

#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace {

const char *const wantedMinimumKey = "trvWantedMinimumSize";
const char *const fillOnShowKey = "trvFillScreenOnShow";
const char *const keptKey = "trvWindowFitKept";
const char *const settlingUntilKey = "trvWindowFitSettlingUntil";
const char *const pendingFitsKey = "trvWindowFitPending";
// The window manager frames a window shortly after it maps; its decorations are known then.
constexpr int framedDelayMs = 250;
// After a window shows or fills the screen, the window manager's own moves
// and resizes (framing it) are followed by a fit, until one fit knew the
// frame or for this long at most; later ones are the user's, and stay.
constexpr qint64 settlingMs = 3000;

void startSettling(QWidget *window) {
    window->setProperty(settlingUntilKey, QDateTime::currentMSecsSinceEpoch() + settlingMs);
}

// Whether the window's moves and resizes are still taken for the window manager's framing.
bool followsFraming(const QWidget *window) {
    return QDateTime::currentMSecsSinceEpoch() < window->property(settlingUntilKey).toLongLong();
}

// Runs `fit` on the window after `delayMs`, unless the window is gone first.
// The window settles until every fit still to come has run: a stalled event
// loop runs them late, and they must not undo a resize made after the
// settling time.
void fitAfter(QWidget *window, int delayMs, void (*fit)(QWidget *)) {
    window->setProperty(pendingFitsKey, window->property(pendingFitsKey).toInt() + 1);
    QPointer<QWidget> guarded(window);
    QTimer::singleShot(delayMs, window, [guarded, fit] {
        if (!guarded) return;
        guarded->setProperty(pendingFitsKey, guarded->property(pendingFitsKey).toInt() - 1);
        fit(guarded);
    });
}

QScreen *screenOf(const QWidget *window) {
    QScreen *screen = window->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

QMargins decorations(const QWidget *window) {
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

QSize room(const QWidget *window, const QRect &available) {
    const QMargins margins = decorations(window);
    return available.size().shrunkBy(margins).expandedTo(QSize(0, 0));
}

void applyMinimum(QWidget *window, QSize room) {
    const QVariant wanted = window->property(wantedMinimumKey);
    if (!wanted.isValid()) return;
    window->setMinimumSize(TRVWindowFit::minimumWithin(wanted.toSize(), room));
}

void fill(QWidget *window) {
    QScreen *screen = screenOf(window);
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    window->resize(room(window, available));
    // move() places the frame, title bar included.
    window->move(available.topLeft());
}

// Runs `step` once the window manager has framed the window (its
// decorations are known): first after framedDelayMs, then again every
// framedRetryMs while the frame is still unknown, for settlingMs at most. A
// busy window manager may frame a window well after it mapped.
constexpr int framedRetryMs = 100;
// The window settles while a step is still to come (as for fitAfter).
void whenFramed(QWidget *window, const std::function<void(QWidget *)> &step, int delayMs = framedDelayMs,
                qint64 until = 0) {
    window->setProperty(pendingFitsKey, window->property(pendingFitsKey).toInt() + 1);
    QPointer<QWidget> guarded(window);
    if (until == 0) until = QDateTime::currentMSecsSinceEpoch() + settlingMs;
    QTimer::singleShot(delayMs, window, [guarded, step, until] {
        if (!guarded) return;
        guarded->setProperty(pendingFitsKey, guarded->property(pendingFitsKey).toInt() - 1);
        if (!guarded->isVisible()) return;
        step(guarded);
        if (decorations(guarded).isNull() && QDateTime::currentMSecsSinceEpoch() < until)
            whenFramed(guarded, step, framedRetryMs, until);
    });
}

void fitLater(QWidget *window) {
    fitAfter(window, 0, TRVWindowFit::fitNow);
    whenFramed(window, [](QWidget *framed) { TRVWindowFit::fitNow(framed); });
}

class Keeper : public QObject {
public:
    explicit Keeper(QWidget *window) : QObject(window), m_window(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != m_window) return false;
        if (event->type() == QEvent::Show) {
            startSettling(m_window);
            if (m_window->property(fillOnShowKey).toBool()) {
                m_window->setProperty(fillOnShowKey, false);
                fitAfter(m_window, 0, TRVWindowFit::fillScreen);
            } else {
                fitLater(m_window);
            }
        } else if (event->type() == QEvent::ScreenChangeInternal) {
            fitLater(m_window);
        } else if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && !m_fitPending &&
                   m_window->isVisible() && followsFraming(m_window)) {
            // The frame may just have become known: fit once the events settle.
            m_fitPending = true;
            m_window->setProperty(pendingFitsKey, m_window->property(pendingFitsKey).toInt() + 1);
            QTimer::singleShot(0, this, [this] {
                m_fitPending = false;
                m_window->setProperty(pendingFitsKey, m_window->property(pendingFitsKey).toInt() - 1);
                TRVWindowFit::fitNow(m_window);
                // Fitted with its frame known: what moves it from now on is not the framing.
                if (!decorations(m_window).isNull()) m_window->setProperty(settlingUntilKey, 0);
            });
        }
        return false;
    }

private:
    QWidget *m_window;
    bool m_fitPending = false;
};

void ensureKeeper(QWidget *window) {
    if (window->property(keptKey).toBool()) return;
    window->setProperty(keptKey, true);
    new Keeper(window);
}

} // namespace

namespace TRVWindowFit {

QSize minimumWithin(QSize wanted, QSize room) { return wanted.boundedTo(room).expandedTo(QSize(0, 0)); }

QRect frameWithin(const QRect &frame, const QRect &available) {
    const QSize size = frame.size().boundedTo(available.size());
    const int x = std::clamp(frame.x(), available.left(), available.left() + available.width() - size.width());
    const int y = std::clamp(frame.y(), available.top(), available.top() + available.height() - size.height());
    return {QPoint(x, y), size};
}

QRect centredFrame(const QRect &over, QSize size, const QRect &available) {
    const QPoint centre = over.center();
    return frameWithin(QRect(QPoint(centre.x() - (size.width() - 1) / 2, centre.y() - (size.height() - 1) / 2), size),
                       available);
}

void centreOver(QWidget *window, const QWidget *over) {
    if (!over) return;
    QScreen *screen = screenOf(over);
    if (!screen) return;
    const QSize frame = window->size().grownBy(decorations(over));
    // move() places the frame, title bar included.
    window->move(centredFrame(over->frameGeometry(), frame, screen->availableGeometry()).topLeft());
}

void keep(QWidget *window, QSize minimum) {
    window->setProperty(wantedMinimumKey, minimum);
    ensureKeeper(window);
    if (QScreen *screen = screenOf(window)) {
        const QRect available = screen->availableGeometry();
        applyMinimum(window, room(window, available));
        // Before it shows, the size alone is brought within the screen.
        if (!window->isVisible()) window->resize(window->size().boundedTo(room(window, available)));
    } else {
        window->setMinimumSize(minimum);
    }
    if (window->isVisible()) fitNow(window);
}

void fillScreen(QWidget *window) {
    ensureKeeper(window);
    if (!window->isVisible()) {
        // A frame placed before the window manager framed the window puts
        // the title bar above the screen's top edge: the size now, the place once shown.
        if (QScreen *screen = screenOf(window)) window->resize(room(window, screen->availableGeometry()));
        window->setProperty(fillOnShowKey, true);
        return;
    }
    fill(window);
    startSettling(window);
    whenFramed(window, [](QWidget *framed) {
        // Not once a fit knew the frame: the window fills the screen then, and
        // what moved it since (the user, a window manager) stays.
        if (framed->property(settlingUntilKey).toLongLong() != 0) fill(framed);
    });
}

bool isSettling(const QWidget *window) {
    return window->property(pendingFitsKey).toInt() > 0 || followsFraming(window);
}

void fitNow(QWidget *window) {
    QScreen *screen = screenOf(window);
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    const QSize inside = room(window, available);
    applyMinimum(window, inside);
    if (window->isMaximized() || window->isFullScreen() || !window->isVisible()) return;
    const QRect frame = window->frameGeometry();
    const QRect fitted = frameWithin(frame, available);
    if (fitted == frame) return;
    if (fitted.size() != frame.size()) window->resize(fitted.size().shrunkBy(decorations(window)));
    window->move(fitted.topLeft());
}

} // namespace TRVWindowFit
