#include "app/windows/palette_panel.h"

#include "app/ai/chat_palette_roots.h"
#include "app/dialogs/dialogs.h"
#include "app/editor/code_text_view.h"
#include "app/feedback/feedback_palette_root.h"
#include "app/common/main_window_tracker.h"
#include "app/palettes/css_designer_view.h"
#include "app/palettes/links_palette_view.h"
#include "app/palettes/elements_panel_view.h"
#include "app/palettes/dom_outline_view.h"
#include "app/palettes/inspector_palette.h"
#include "app/palettes/palette_chrome.h"
#include "app/palettes/palette_roots.h"
#include "app/palettes/snippets_panel_view.h"
#include "app/palettes/transfer_palette.h"
#include "app/common/shortcuts.h"
#include "app/common/theme.h"
#include "editor/undo_manager.h"
#include "palettes/palette_manager.h"
#include "state/app_state.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QSet>
#include <QWebEngineView>
#include <QWindow>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

TRVPalettePanel *paletteOf(QObject *object) {
    auto *widget = qobject_cast<QWidget *>(object);
    return widget ? qobject_cast<TRVPalettePanel *>(widget->window()) : nullptr;
}

// Ctrl+Z or Ctrl+Shift+Z, without Alt or Meta (the keypad flag is not looked at).
std::optional<bool> undoKey(const QKeyEvent &event) {
    if (event.key() != Qt::Key_Z) return std::nullopt;
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (!(modifiers & Qt::ControlModifier) || (modifiers & (Qt::AltModifier | Qt::MetaModifier))) return std::nullopt;
    return bool(modifiers & Qt::ShiftModifier);
}

// Whether the focused text can take the step itself.
bool textCanHandle(const QWidget *focused, bool redo) {
    if (const auto *field = qobject_cast<const QLineEdit *>(focused))
        return !field->isReadOnly() && (redo ? field->isRedoAvailable() : field->isUndoAvailable());
    const QTextDocument *document = nullptr;
    if (const auto *text = qobject_cast<const QTextEdit *>(focused); text && !text->isReadOnly())
        document = text->document();
    else if (const auto *plain = qobject_cast<const QPlainTextEdit *>(focused); plain && !plain->isReadOnly())
        document = plain->document();
    return document && (redo ? document->isRedoAvailable() : document->isUndoAvailable());
}

// Whether the widget belongs to a web page: its fields are out of our sight,
// so a click in it keeps the keyboard.
bool isWebContent(const QWidget *widget) {
    for (const QWidget *up = widget; up && !up->isWindow(); up = up->parentWidget())
        if (qobject_cast<const QWebEngineView *>(up)) return true;
    return false;
}

// The window that takes the keyboard back from a palette: the question or
// alert in front, else the main window.
QWidget *keyWindowBehindPalettes() {
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible() && !paletteOf(modal)) return modal;
    QWidget *main = TRVMainWindowTracker::shared().window();
    if (main && !qobject_cast<TRVPalettePanel *>(main) && main->isVisible()) return main;
    return nullptr;
}

// A window-modal question or alert of our own (a dialog or message box, not
// one a palette asks for itself, such as the colour picker of a palette).
bool isModalQuestion(const QWidget *widget) {
    if (!widget->isWindow() || !widget->isModal() || qobject_cast<const TRVPalettePanel *>(widget)) return false;
    const Qt::WindowType type = widget->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip) return false;
    return !(widget->parentWidget() && paletteOf(widget->parentWidget()));
}

bool canUndoNow(const TRVUndoManager &manager) {
    return !manager.isUndoing() && !manager.isRedoing() && manager.groupingLevel() < 2 && manager.canUndo();
}

bool canRedoNow(const TRVUndoManager &manager) {
    return !manager.isUndoing() && !manager.isRedoing() && manager.groupingLevel() == 0 && manager.canRedo();
}

// Every palette's keys and clicks, watched for the whole application: a key
// goes to the focused child, never to the window itself.
class PaletteEventFilter : public QObject {
public:
    static void install() {
        static PaletteEventFilter *filter = [] {
            auto *made = new PaletteEventFilter;
            made->setParent(qApp);
            qApp->installEventFilter(made);
            return made;
        }();
        Q_UNUSED(filter);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Show || type == QEvent::Hide) {
            if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget->isWindow()) modalChanged(widget, type);
            return false;
        }
        if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            const std::optional<bool> redo = undoKey(*key);
            if (!redo || !paletteOf(watched)) return false;
            const bool perform = type == QEvent::KeyPress;
            if (!routePaletteUndoKey(qobject_cast<QWidget *>(watched), TRVMainWindowTracker::shared().window(), *redo,
                                     perform))
                return false;
            event->accept();
            return true;
        }
        if (type == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            TRVPalettePanel *panel = paletteOf(watched);
            if (!panel) return false;
            const QPoint at = panel->mapFromGlobal(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
            // After the click has been delivered. A field the click itself
            // opened (a name to type) keeps the keyboard.
            QTimer::singleShot(0, panel, [panel = QPointer<TRVPalettePanel>(panel), at,
                                          before = QPointer<QWidget>(panel->focusWidget())] {
                if (!panel) return;
                QWidget *field = panel->focusWidget();
                if (!TRVPalettePanel::isEditableText(field) || field != before) return;
                const QRect editing = QRect(field->mapTo(panel, QPoint(0, 0)), field->size()).adjusted(-3, -3, 3, 3);
                if (editing.contains(at)) return;
                panel->endTextEditing();
                if (QWidget *behind = keyWindowBehindPalettes()) behind->activateWindow();
            });
        }
        return false;
    }

private:
    // The palettes step aside while a question is up, as for file dialogs.
    void modalChanged(QWidget *widget, QEvent::Type type) {
        const bool tracked = m_questions.contains(widget);
        if (type == QEvent::Show && !tracked && isModalQuestion(widget)) {
            m_questions.insert(widget);
            connect(widget, &QObject::destroyed, this, [this, widget] {
                if (m_questions.remove(widget)) TRVPaletteManager::shared().modalWindowClosed();
            });
            TRVPaletteManager::shared().modalWindowShown();
        } else if (type == QEvent::Hide && tracked) {
            m_questions.remove(widget);
            disconnect(widget, &QObject::destroyed, this, nullptr);
            TRVPaletteManager::shared().modalWindowClosed();
        }
    }

    QSet<QWidget *> m_questions;
};

} // namespace

bool routePaletteUndoKey(QWidget *focused, QWidget *mainWindow, bool redo, bool perform) {
    if (textCanHandle(focused, redo)) return false;
    if (!mainWindow || paletteOf(mainWindow)) return false;
    TRVUndoManager *manager = CodeTextView::activeUndoManager(mainWindow);
    if (!manager || !(redo ? canRedoNow(*manager) : canUndoNow(*manager))) return false;
    if (perform) {
        if (redo) manager->redo();
        else manager->undo();
    }
    return true;
}

TRVPalettePanel::TRVPalettePanel(const QString &name, QWidget *content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_name(name), m_content(content) {
    setObjectName(QStringLiteral("palette.") + name);
    // Window lists and task bars show the palette as its title does.
    setWindowTitle(TRVPaletteGeometry::displayName(name));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_QuitOnClose, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    resize(64, 320);
    // The window itself holds the focus while no field is edited, so being
    // activated never puts a field into editing.
    setFocus(Qt::OtherFocusReason);
    PaletteEventFilter::install();
}

TRVPalettePanel::~TRVPalettePanel() = default;

bool TRVPalettePanel::isEditableText(const QWidget *widget) {
    if (const auto *field = qobject_cast<const QLineEdit *>(widget)) return !field->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(widget)) return !text->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget)) return !plain->isReadOnly();
    return false;
}

QWidget *TRVPalettePanel::textFieldAt(const QPoint &global) const {
    if (!isVisible() || !geometry().contains(global)) return nullptr;
    for (QWidget *widget = childAt(mapFromGlobal(global)); widget && widget != this; widget = widget->parentWidget()) {
        if (!widget->isEnabled()) return nullptr;
        if (isEditableText(widget)) return widget;
        if (isWebContent(widget)) return widget->focusProxy() ? widget->focusProxy() : widget;
    }
    return nullptr;
}

QRectF TRVPalettePanel::frame() const { return QRectF(geometry()); }

void TRVPalettePanel::setFrame(const QRectF &frame) {
    if (m_placeOnShow) m_placeOnShow = frame.toRect().topLeft();
    m_placedAt = frame.toRect().topLeft();
    setGeometry(frame.toRect());
}

QScreen *TRVPalettePanel::screen() const { return QWidget::screen(); }

QSizeF TRVPalettePanel::contentHint() const {
    return QSizeF(m_content->sizeHint().expandedTo(m_content->minimumSizeHint()).expandedTo(m_content->minimumSize()));
}

void TRVPalettePanel::setSizeLimits(const QSizeF &minimum, const QSizeF &maximum) {
    m_limited = true;
    m_minimum = minimum.toSize();
    setMaximumSize(maximum.toSize());
    keepContentWhole();
}

int TRVPalettePanel::contentMinimumHeight() const {
    QLayout *column = layout();
    if (!column) return 0;
    // Wrapped texts count at the height they take at this width.
    return column->hasHeightForWidth() ? column->totalMinimumHeightForWidth(width())
                                       : column->totalMinimumSize().height();
}

void TRVPalettePanel::keepContentWhole() {
    if (!m_limited) return;
    // Until the window has its content's width, wrapped texts say nothing.
    const bool laidOut = layout() && width() >= layout()->totalMinimumSize().width();
    const int content = laidOut ? contentMinimumHeight() : 0;
    const int needed = std::min(std::max(m_minimum.height(), content), maximumHeight());
    setMinimumSize(m_minimum.width(), needed);
    // Grows downwards: the top edge stays.
    if (height() < needed) resize(width(), needed);
}

bool TRVPalettePanel::event(QEvent *event) {
    const bool handled = QWidget::event(event);
    // The content asks for more room (a notice, an attachment): it gets it.
    if (event->type() == QEvent::LayoutRequest) keepContentWhole();
    return handled;
}

void TRVPalettePanel::orderFront() {
    adoptMainWindowActions();
    if (!isVisible()) m_placeOnShow = pos();
    show();
    raise();
}

void TRVPalettePanel::orderOut() {
    endTextEditing();
    hide();
}

void TRVPalettePanel::endTextEditing() {
    if (isEditableText(focusWidget())) setFocus(Qt::OtherFocusReason);
}

void TRVPalettePanel::returnKeyToMainWindow() {
    if (isEditableText(focusWidget()) || isWebContent(focusWidget())) return;
    // The click that made the palette active may not have arrived yet: a
    // field under the pointer takes the keyboard now.
    if (QWidget *field = textFieldAt(QCursor::pos())) {
        field->setFocus(Qt::MouseFocusReason);
        return;
    }
    if (QWidget *behind = keyWindowBehindPalettes()) behind->activateWindow();
}

void TRVPalettePanel::adoptMainWindowActions() {
    static const QList<TRVCommand> commands{
        TRVCommand::save,           TRVCommand::refreshLiveView,       TRVCommand::toggleFeedbackPalette,
        TRVCommand::toggleProjectsPalette, TRVCommand::toggleLogPalette, TRVCommand::toggleDOMPalette,
        TRVCommand::toggleSnippetsPalette, TRVCommand::toggleElementsPalette, TRVCommand::toggleCSSPalette,
        TRVCommand::toggleInspectorPalette, TRVCommand::toggleChatPalette, TRVCommand::toggleTransferPalette};
    auto *main = qobject_cast<QMainWindow *>(TRVMainWindowTracker::shared().window());
    if (!main || !main->menuBar()) return;
    QList<QKeySequence> keys;
    for (TRVCommand command : commands) keys.append(TRVShortcuts::sequence(command));
    QList<QAction *> found;
    QList<QAction *> pending = main->menuBar()->actions();
    while (!pending.isEmpty()) {
        QAction *action = pending.takeFirst();
        if (action->menu()) pending.append(action->menu()->actions());
        else if (!action->shortcut().isEmpty() && keys.contains(action->shortcut())) found.append(action);
    }
    for (const QPointer<QAction> &old : std::as_const(m_adopted))
        if (old) removeAction(old);
    m_adopted.clear();
    for (QAction *action : std::as_const(found)) m_adopted.append(action);
    addActions(found);
}

void TRVPalettePanel::moveEvent(QMoveEvent *event) {
    // Until the window is on screen, a move it didn't ask for is the window
    // manager placing it: it goes back where it was put.
    if (m_placeOnShow && windowHandle() && windowHandle()->isExposed()) m_placeOnShow.reset();
    if (m_placeOnShow && event->spontaneous() && pos() != *m_placeOnShow) {
        move(*m_placeOnShow);
        return;
    }
    QWidget::moveEvent(event);
    if (moved) moved();
    // Not where the application put it: the user moved it (by its strip or
    // the window manager).
    if (event->spontaneous() && isVisible() && pos() != m_placedAt && movedByUser) {
        m_placedAt = pos();
        movedByUser();
    }
}

void TRVPalettePanel::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (resized) resized();
}

void TRVPalettePanel::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && becameKey) becameKey();
}

namespace {

// The application's side of the palette manager: the palette windows, the
// main window, the window model's layout, the reset question and the bars a
// palette keeps clear of.
class AppPaletteHost final : public TRVPaletteHost {
public:
    TRVPaletteWindow *createWindow(const QString &name, QObject *model) override {
        return new TRVPalettePanel(name, makePaletteContainer(name, makePaletteRoot(name, qobject_cast<AppState *>(model))));
    }
    QWindow *mainWindow() override { return TRVMainWindowTracker::shared().windowHandle(); }
    WindowLayout *layoutOf(QObject *model) override {
        auto *state = qobject_cast<AppState *>(model);
        return state ? &state->layout() : nullptr;
    }
    QCoro::Task<bool> askReset() override {
        TRVAlert alert;
        alert.message = QStringLiteral("Reset all palettes?");
        alert.informativeText = QStringLiteral(
            "This restores the default position and visibility of every palette. This action can't be undone.");
        alert.buttons = {{QStringLiteral("Reset"), QKeySequence(), true},
                         {QStringLiteral("Cancel"), QKeySequence(Qt::Key_Return), false}};
        const int answer = co_await TRVDialogs::askAlert(alert, TRVMainWindowTracker::shared().window());
        co_return answer == 0;
    }
    QList<QRectF> keepClear() override {
        // The bars of every window on screen: the main window's and the
        // project windows', their menus, tool bars and the preview's bar.
        QList<QRectF> bars;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<QMainWindow *>(top);
            if (!window || !window->isVisible() || window->isMinimized()) continue;
            QList<QWidget *> found;
            if (window->menuBar() && window->menuBar()->isVisible()) found.append(window->menuBar());
            for (QToolBar *bar : window->findChildren<QToolBar *>())
                if (bar->isVisible()) found.append(bar);
            for (QWidget *bar : window->findChildren<QWidget *>(QStringLiteral("PreviewToolbar")))
                if (bar->isVisible()) found.append(bar);
            for (QWidget *bar : std::as_const(found))
                bars.append(QRectF(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size())));
        }
        return bars;
    }
};

} // namespace

void installPaletteWindows() {
    registerPaletteRoot(QStringLiteral("CSS"), [](AppState *state) {
        return makeCSSDesignerRoot(state ? &state->tabs() : nullptr);
    });
    registerPaletteRoot(QStringLiteral("Snippets"), [](AppState *state) { return makeSnippetsRoot(state); });
    registerPaletteRoot(QStringLiteral("Links"), [](AppState *state) { return makeLinksPaletteRoot(state); });
    registerPaletteRoot(QStringLiteral("Elements"), [](AppState *state) { return new TRVElementsPaletteRoot(state); });
    registerPaletteRoot(QStringLiteral("DOM"), [](AppState *state) { return makeDOMPaletteRoot(state); });
    registerPaletteRoot(QStringLiteral("Inspector"), [](AppState *) { return new TRVInspectorPaletteRoot; });
    registerPaletteRoot(QStringLiteral("Transfer"), [](AppState *) -> QWidget * { return new TRVTransferPaletteRoot; });
    registerPaletteRoot(QStringLiteral("Chat"), [](AppState *state) { return new TRVChatPaletteRoot(state); });
    registerPaletteRoot(QStringLiteral("Log"), [](AppState *) -> QWidget * { return new TRVLogPaletteRoot; });
    registerPaletteRoot(QStringLiteral("Feedback"), [](AppState *) { return makeFeedbackPaletteRoot(); });
    TRVPaletteManager::installHost(std::make_unique<AppPaletteHost>());
}
