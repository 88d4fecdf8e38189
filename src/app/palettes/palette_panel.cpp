/*
 * Gives each palette a frameless window that floats above the others and ties it to the main
 * window it serves. installPaletteWindows first fills the registry of content factories, then
 * hands the palette manager the hooks through which it makes panels and reaches the main window,
 * its layout and the reset question. Once the first panel exists, one application-wide filter sees
 * the keys and clicks of all panels: an undo key goes to the focused text if that can use it,
 * otherwise to the main window's code, and a click outside a field ends its editing. Panels also
 * borrow menu actions from the main window, so its shortcuts work while a palette has the
 * keyboard.
 */
#include "app/palettes/palette_panel.h"

#include "app/ai/chat_palette_roots.h"
#include "app/dialogs.h"
#include "app/editor/code_text_view.h"
#include "app/feedback/feedback_palette_root.h"
#include "app/main_window_tracker.h"
#include "app/palettes/css_designer_view.h"
#include "app/palettes/links_palette_view.h"
#include "app/palettes/elements_panel_view.h"
#include "app/palettes/dom_outline_view.h"
#include "app/palettes/inspector_palette.h"
#include "app/palettes/palette_chrome.h"
#include "app/palettes/palette_roots.h"
#include "app/palettes/snippets_panel_view.h"
#include "app/palettes/transfer_palette.h"
#include "app/shortcuts.h"
#include "platform/theme.h"
#include "editor/undo_manager.h"
#include "palettes/palette_manager.h"
#include "state/app_state.h"
#include "workspace/window_layout.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Null for objects that aren't widgets, such as the native window object that sees a key before
// its widget does, and for widgets whose own window isn't a palette, such as an open popup menu.
TRVPalettePanel *paletteOf(QObject *object) {
    auto *widget = qobject_cast<QWidget *>(object);
    return widget ? qobject_cast<TRVPalettePanel *>(widget->window()) : nullptr;
}

// Ctrl+Z or Ctrl+Shift+Z, without Alt or Meta (the keypad flag is not looked at).
std::optional<bool> undoKey(const QKeyEvent &event) {
    // The result has three states: nothing means another key, false means undo and true means
    // redo. Ctrl+Z gives false, Ctrl+Shift+Z gives true, and Ctrl+Alt+Z gives nothing.
    if (event.key() != Qt::Key_Z) return std::nullopt;
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (!(modifiers & Qt::ControlModifier) || (modifiers & (Qt::AltModifier | Qt::MetaModifier))) return std::nullopt;
    return bool(modifiers & Qt::ShiftModifier);
}

// Whether the focused text can take the step itself.
bool textCanHandle(const QWidget *focused, bool redo) {
    // A read-only field has no step to take, so the key passes on to the main window's undo
    // manager.
    if (const auto *field = qobject_cast<const QLineEdit *>(focused))
        return !field->isReadOnly() && (redo ? field->isRedoAvailable() : field->isUndoAvailable());
    const QTextDocument *document = nullptr;
    if (const auto *text = qobject_cast<const QTextEdit *>(focused); text && !text->isReadOnly())
        document = text->document();
    else if (const auto *plain = qobject_cast<const QPlainTextEdit *>(focused); plain && !plain->isReadOnly())
        document = plain->document();
    // No document means that the focus is on something other than editable text, or nowhere.
    return document && (redo ? document->isRedoAvailable() : document->isUndoAvailable());
}

// Undo is allowed with one group still open (level 1) but not inside a nested one, whereas redo
// below needs every group closed (level 0). Neither may start while a step is already running.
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
        // The static initialiser runs once, so every panel's constructor may call this and still
        // only one filter is installed. Two filters would handle each click twice. The application
        // owns the filter.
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
        if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            const std::optional<bool> redo = undoKey(*key);
            if (!redo || !paletteOf(watched)) return false;
            // Qt sends ShortcutOverride before the key press. Accepting it claims the key from the
            // shortcuts, so it comes back as a plain KeyPress. The step is performed only then,
            // otherwise one stroke would undo twice.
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
            // The point is taken in panel coordinates right now, because the panel may have moved
            // by the time the timer fires.
            const QPoint at = panel->mapFromGlobal(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
            // After the click has been delivered.
            QTimer::singleShot(0, panel, [panel = QPointer<TRVPalettePanel>(panel), at] {
                if (!panel) return;
                QWidget *field = panel->focusWidget();
                if (!TRVPalettePanel::isEditableText(field)) return;
                // Clicks up to 3 pixels outside the field still count as inside. A field of 100 ×
                // 24 at (10, 20) keeps its editing for clicks in the 106 × 30 rectangle that
                // starts at (7, 17).
                const QRect editing = QRect(field->mapTo(panel, QPoint(0, 0)), field->size()).adjusted(-3, -3, 3, 3);
                if (editing.contains(at)) return;
                panel->endTextEditing();
                if (QWidget *main = TRVMainWindowTracker::shared().window()) main->activateWindow();
            });
        }
        return false;
    }
};

} // namespace

// Returns whether the main window's code takes the step. With perform false it only asks and
// changes nothing, which is what the filter needs for ShortcutOverride. The focused text comes
// first, so a field with steps of its own keeps the key. A tracked window that is itself a palette
// is refused.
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

// The content is reparented to the panel by the layout and is destroyed with it. 64 × 320 is only
// the size before a frame is set.
TRVPalettePanel::TRVPalettePanel(const QString &name, QWidget *content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_content(content) {
    setObjectName(QStringLiteral("palette.") + name);
    setWindowTitle(name);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    // An open palette must not keep the application running after the last main window has closed.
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

// Tells whether the widget is being typed into, which decides if the panel may give the keyboard
// away. Null gives false, so the result of focusWidget() can be passed straight in.
bool TRVPalettePanel::isEditableText(const QWidget *widget) {
    if (const auto *field = qobject_cast<const QLineEdit *>(widget)) return !field->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(widget)) return !text->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget)) return !plain->isReadOnly();
    return false;
}

QRectF TRVPalettePanel::frame() const { return QRectF(geometry()); }

// Rounds to whole pixels, so frame() can read back slightly different values from those set here.
void TRVPalettePanel::setFrame(const QRectF &frame) { setGeometry(frame.toRect()); }

// The qualified name matters: a plain screen() would call this method again without end.
QScreen *TRVPalettePanel::screen() const { return QWidget::screen(); }

QSizeF TRVPalettePanel::contentHint() const {
    // Takes the largest width and the largest height separately. A size hint of 300 × 200 with a
    // minimum hint of 200 × 250 and no set minimum gives 300 × 250.
    return QSizeF(m_content->sizeHint().expandedTo(m_content->minimumSizeHint()).expandedTo(m_content->minimumSize()));
}

// Qt resizes a window that lies outside its new limits, so this call can itself run the resized
// callback.
void TRVPalettePanel::setSizeLimits(const QSizeF &minimum, const QSizeF &maximum) {
    setMinimumSize(minimum.toSize());
    setMaximumSize(maximum.toSize());
}

void TRVPalettePanel::orderFront() {
    // Done at each showing, so the panel picks up the current main window's menu and the current
    // key sequences.
    adoptMainWindowActions();
    show();
    raise();
}

void TRVPalettePanel::orderOut() {
    // Ends editing first, so the panel doesn't come back later with a field still holding the
    // focus.
    endTextEditing();
    hide();
}

void TRVPalettePanel::endTextEditing() {
    // The window itself takes the focus, the same resting state that the constructor sets up.
    // focusWidget() also answers while the panel isn't the active window.
    if (isEditableText(focusWidget())) setFocus(Qt::OtherFocusReason);
}

void TRVPalettePanel::returnKeyToMainWindow() {
    // Someone typing in the palette keeps the keyboard.
    if (isEditableText(focusWidget())) return;
    QWidget *main = TRVMainWindowTracker::shared().window();
    if (main && !qobject_cast<TRVPalettePanel *>(main) && main->isVisible()) main->activateWindow();
}

// Shares the main window's own action objects for a fixed set of commands, so their shortcuts fire
// from the palette too and run the same code. Without a main window or menu bar it returns early
// and the actions adopted before stay.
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
        // Walks the menu tree level by level: a submenu is replaced by its entries at the end of
        // the queue, and just the entries without a submenu are compared. Actions with no shortcut
        // are skipped, since an unassigned command's empty sequence would otherwise match all of
        // them.
        if (action->menu()) pending.append(action->menu()->actions());
        else if (!action->shortcut().isEmpty() && keys.contains(action->shortcut())) found.append(action);
    }
    // The previous set is dropped before the new one goes in. An adopted action belongs to the
    // main window and may have been destroyed meanwhile, so the pointers are guarded.
    for (const QPointer<QAction> &old : std::as_const(m_adopted))
        if (old) removeAction(old);
    m_adopted.clear();
    for (QAction *action : std::as_const(found)) m_adopted.append(action);
    addActions(found);
}

void TRVPalettePanel::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    // The callback is optional and runs after Qt's own handling, when geometry() already has the
    // new position.
    if (moved) moved();
}

void TRVPalettePanel::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (resized) resized();
}

void TRVPalettePanel::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The event comes for both gaining and losing activation, and only gaining it is reported.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && becameKey) becameKey();
}

// The factories only run when a window is created, so nothing is built here. A name must match the
// one the manager passes to createWindow exactly, otherwise the palette shows its placeholder.
void installPaletteWindows() {
    registerPaletteRoot(QStringLiteral("CSS"), [](AppState *state) { return makeCSSDesignerRoot(state); });
    registerPaletteRoot(QStringLiteral("Snippets"), [](AppState *state) { return makeSnippetsRoot(state); });
    registerPaletteRoot(QStringLiteral("Links"), [](AppState *state) { return makeLinksPaletteRoot(state); });
    registerPaletteRoot(QStringLiteral("Elements"), [](AppState *state) { return new TRVElementsPaletteRoot(state); });
    registerPaletteRoot(QStringLiteral("DOM"), [](AppState *state) { return makeDOMPaletteRoot(state); });
    registerPaletteRoot(QStringLiteral("Inspector"), [](AppState *) { return new TRVInspectorPaletteRoot; });
    registerPaletteRoot(QStringLiteral("Transfer"), [](AppState *) -> QWidget * { return new TRVTransferPaletteRoot; });
    registerPaletteRoot(QStringLiteral("Chat"), [](AppState *state) { return new TRVChatPaletteRoot(state); });
    registerPaletteRoot(QStringLiteral("Log"), [](AppState *) -> QWidget * { return new TRVLogPaletteRoot; });
    registerPaletteRoot(QStringLiteral("Feedback"), [](AppState *) { return makeFeedbackPaletteRoot(); });
    TRVPaletteManager::Hooks hooks;
    hooks.createWindow = [](const QString &name, QObject *model) -> TRVPaletteWindow * {
        // Built from the inside out: the root for the name, the chrome and container around it,
        // then the panel. A model that isn't an AppState turns into null, and the factories
        // receive that null.
        return new TRVPalettePanel(name, makePaletteContainer(name, makePaletteRoot(name, qobject_cast<AppState *>(model))));
    };
    hooks.mainWindow = [] { return TRVMainWindowTracker::shared().windowHandle(); };
    hooks.layoutOf = [](QObject *model) -> WindowLayout * {
        auto *state = qobject_cast<AppState *>(model);
        return state ? &state->layout() : nullptr;
    };
    hooks.askReset = []() -> QCoro::Task<bool> {
        TRVAlert alert;
        alert.message = QStringLiteral("Reset all palettes?");
        alert.informativeText = QStringLiteral(
            "This restores the default position and visibility of every palette. This action can't be undone.");
        alert.buttons = {{QStringLiteral("Reset"), QKeySequence(), true},
                         {QStringLiteral("Cancel"), QKeySequence(Qt::Key_Return), false}};
        // The answer is the index into the buttons above, so 0 is Reset and any other answer
        // leaves the palettes alone. Reordering the buttons means changing this test. Return is
        // bound to Cancel, so pressing it doesn't reset anything.
        const int answer = co_await TRVDialogs::askAlert(alert, TRVMainWindowTracker::shared().window());
        co_return answer == 0;
    };
    TRVPaletteManager::installHooks(std::move(hooks));
}
