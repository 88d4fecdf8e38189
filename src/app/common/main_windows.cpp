/*
 * Keeps the main windows in order of activation and offers ways to find, raise or open one. The
 * registry filters the events of each added window and moves it to the front on activation, which
 * frontmostMainWindow() relies on. Separately, a window can carry its model's address as a
 * property, by which windowOfModel() finds it.
 */
#include "app/common/main_windows.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>

void TRVMainWindowRegistry::add(QWidget *window) {
    // A second entry would leave a stale copy behind, since activation moves only the first match.
    if (!window || contains(window)) return;
    m_windows.prepend(window);
    window->installEventFilter(this);
}

bool TRVMainWindowRegistry::contains(const QWidget *window) const {
    return std::any_of(m_windows.begin(), m_windows.end(), [window](const QPointer<QWidget> &w) { return w == window; });
}

QList<QWidget *> TRVMainWindowRegistry::windows() const {
    QList<QWidget *> live;
    for (const QPointer<QWidget> &window : m_windows)
        if (window) live.append(window.data());
    return live;
}

bool TRVMainWindowRegistry::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::WindowActivate) {
        // Destroyed windows leave empty entries, which stay until the next activation; windows()
        // skips them meanwhile.
        m_windows.removeIf([](const QPointer<QWidget> &window) { return window.isNull(); });
        for (qsizetype i = 0; i < m_windows.size(); ++i) {
            if (m_windows.at(i) == watched) {
                m_windows.move(i, 0);
                break;
            }
        }
    }
    // Activation is only observed here, so the window still receives the event.
    return QObject::eventFilter(watched, event);
}

TRVMainWindowRegistry &mainWindowRegistry() {
    static TRVMainWindowRegistry *registry = new TRVMainWindowRegistry;
    return *registry;
}

QWidget *frontmostMainWindow() {
    // Main windows only, the last activated first: project windows share the class.
    for (QWidget *window : mainWindowRegistry().windows())
        if (window->isVisible() || window->isMinimized()) return window;
    return nullptr;
}

std::function<void()> &openMainWindowHook() {
    static std::function<void()> hook;
    return hook;
}

void showMainWindow(QWidget *window) {
    // Without a window the hook opens one; while the hook is unset, nothing happens.
    if (!window) {
        if (openMainWindowHook()) openMainWindowHook()();
        return;
    }
    if (window->isMinimized()) window->showNormal();
    else window->show();
    window->raise();
    window->activateWindow();
}

namespace {

// The window's model, as setWindowModel left it.
constexpr char kWindowModel[] = "trvWindowModel";

} // namespace

void setWindowModel(QWidget *window, const QObject *model) {
    // The address is stored as a plain number for comparison, so the property neither owns the
    // model nor keeps it alive.
    window->setProperty(kWindowModel, QVariant::fromValue(reinterpret_cast<quintptr>(model)));
}

QWidget *windowOfModel(const QObject *model) {
    const QVariant wanted = QVariant::fromValue(reinterpret_cast<quintptr>(model));
    // A window without the property gives an invalid variant, which never equals the wanted
    // number.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->property(kWindowModel) == wanted) return widget;
    return nullptr;
}

TRVProjectWindowsNotice &TRVProjectWindowsNotice::shared() {
    static TRVProjectWindowsNotice *notice = [] {
        auto *made = new TRVProjectWindowsNotice;
        if (QCoreApplication *app = QCoreApplication::instance()) made->setParent(app);
        return made;
    }();
    return *notice;
}
