/*
 * Keeps one window for each palette name and decides when it is made, where it stands and when it
 * is on screen. show() runs through showPanel(), which gets the window from makePanel(), corrects
 * its place, raises it and stores it as visible; hide() stores the frame and the hidden state.
 * Dialogs and an inactive application take palettes off screen without touching the stored
 * visibility, so they can come back afterwards. The rectangles come from the palette geometry
 * functions, while the installed host supplies windows, layout and bars. A host must be installed
 * before a window can be made.
 */
#include "palettes/palette_manager.h"

#include "palettes/palette_window.h"
#include "platform/preferences.h"
#include "workspace/window_layout.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

using namespace TRVPaletteGeometry;

namespace {

// Function-local storage, so it exists from the first use on; it holds null until installHost()
// runs, which is why callers test it first.
std::unique_ptr<TRVPaletteHost> &host() {
    static std::unique_ptr<TRVPaletteHost> installed;
    return installed;
}

// Read afresh on each call, so a screen added or removed since the last placement is taken into
// account.
QList<QRectF> screenAreas() {
    QList<QRectF> areas;
    for (const QScreen *screen : QGuiApplication::screens()) areas.append(QRectF(screen->availableGeometry()));
    return areas;
}

// The bottom panel's tab a palette detaches; none for the others.
std::optional<BottomTab> detachedTab(const QString &name) {
    if (name == QLatin1String("Chat")) return BottomTab::chat;
    if (name == QLatin1String("Log")) return BottomTab::log;
    return std::nullopt;
}

// An Inactive that turns Active again within this time hides nothing.
constexpr int inactiveDelayMs = 100;

} // namespace

void TRVPaletteManager::installHost(std::unique_ptr<TRVPaletteHost> installed) { host() = std::move(installed); }

// Made on the first call and owned by the application object if there is one, so it then goes down
// with the application rather than at static destruction.
TRVPaletteManager &TRVPaletteManager::shared() {
    static TRVPaletteManager *instance = [] {
        auto *manager = new TRVPaletteManager;
        if (QCoreApplication *app = QCoreApplication::instance()) manager->setParent(app);
        return manager;
    }();
    return *instance;
}

TRVPaletteManager::TRVPaletteManager() {
    m_inactiveDelay = new QTimer(this);
    m_inactiveDelay->setSingleShot(true);
    m_inactiveDelay->setInterval(inactiveDelayMs);
    connect(m_inactiveDelay, &QTimer::timeout, this, [this] {
        // The state is read again when the timer fires, so a state that is active by now hides
        // nothing.
        if (QGuiApplication::applicationState() == Qt::ApplicationActive) return;
        for (const QString &name : paletteNames()) {
            TRVPaletteWindow *panel = window(name);
            if (!panel || !panel->isShown()) continue;
            // Only palettes on screen are noted, so coming back raises just these. orderOut() is
            // called directly instead of hide(), which would store them as hidden and announce a
            // detach change.
            m_inactiveHidden.append(name);
            panel->orderOut();
        }
    });
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, &TRVPaletteManager::applicationStateChanged);
}

void TRVPaletteManager::applicationStateChanged(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) {
        // A running delay is not restarted: going from inactive to hidden or suspended still hides
        // the palettes 100 ms after the first change.
        if (!m_inactiveDelay->isActive()) m_inactiveDelay->start();
        return;
    }
    m_inactiveDelay->stop();
    // The list is emptied before any palette is raised, so one activation uses it up and a second
    // one has nothing left to show.
    const QStringList hidden = std::exchange(m_inactiveHidden, {});
    // The end of a dialog hiding shows its own snapshot.
    if (m_hiding.depth() != 0) return;
    for (const QString &name : hidden)
        if (TRVPaletteWindow *panel = window(name)) panel->orderFront();
}

QWindow *TRVPaletteManager::mainWindow() const { return host() ? host()->mainWindow() : nullptr; }

TRVPaletteWindow *TRVPaletteManager::window(const QString &name) const {
    // The weak pointer decides whether the raw pointer in `panels` may be used: it turns null when
    // the window object is destroyed, while the raw one keeps its old value. Look windows up
    // through here before using them.
    if (!m_objects.value(name)) return nullptr;
    return panels.value(name);
}

bool TRVPaletteManager::isVisible(const QString &name) const {
    const TRVPaletteWindow *panel = window(name);
    return panel && panel->isShown();
}

// Tries the reference window's screen, then the main window's, then the primary screen; none only
// when the application has no screen at all.
std::optional<QRectF> TRVPaletteManager::fallbackArea(QWindow *reference) const {
    if (reference && reference->screen()) return QRectF(reference->screen()->availableGeometry());
    if (QWindow *main = mainWindow(); main && main->screen()) return QRectF(main->screen()->availableGeometry());
    if (QScreen *primary = QGuiApplication::primaryScreen()) return QRectF(primary->availableGeometry());
    return std::nullopt;
}

void TRVPaletteManager::postDetachChange(const QString &name) {
    const std::optional<BottomTab> tab = detachedTab(name);
    if (!tab) return;
    emit detachChanged(*tab);
    updateBottomPanelDetached();
}

// The flag is true only while Chat and Log are both on screen; with just one of them out, the
// bottom panel still has a tab to show. It is written only when it differs from the layout's
// value.
void TRVPaletteManager::updateBottomPanelDetached() {
    if (app_state.isNull() || !host()) return;
    WindowLayout *layout = host()->layoutOf(app_state);
    if (!layout) return;
    const bool detached = isVisible(QStringLiteral("Chat")) && isVisible(QStringLiteral("Log"));
    if (layout->isBottomPanelFullyDetached() != detached) layout->setIsBottomPanelFullyDetached(detached);
}

void TRVPaletteManager::show(const QString &name, QWindow *reference) { showPanel(name, reference, true); }

void TRVPaletteManager::showPanel(const QString &name, QWindow *reference, bool findFreePlace) {
    // Must be read before orderFront(): a palette already on screen is not moved to a free place
    // by another show().
    const bool wasShown = isVisible(name);
    TRVPaletteWindow *panel = makePanel(name, reference);
    if (!panel) return;
    // Shown here already, so the next activation must not raise it a second time.
    m_inactiveHidden.removeAll(name);
    keepOnScreen(*panel, reference);
    // Back where another palette or a window's bar is now: a place with room.
    if (findFreePlace && !wasShown && isCovered(name, panel->frame())) placeFreely(name, *panel, reference);
    panel->orderFront();
    // Checks the place once more from the event loop, after the window has been shown. A reset may
    // run in between, so the window is looked up again by name and the reference window is held
    // weakly.
    QTimer::singleShot(0, this, [this, name, guard = QPointer<QObject>(panel->object()), reference = QPointer<QWindow>(reference)] {
        if (guard && window(name)) keepOnScreen(*window(name), reference);
    });
    Preferences::standard().setBool(visibleKey(name), true);
    if (name == QLatin1String("Inspector") && !app_state.isNull() && host())
        if (WindowLayout *layout = host()->layoutOf(app_state)) layout->requestPreviewCommand(TRVPreviewCommand::startInspecting);
    postDetachChange(name);
}

void TRVPaletteManager::hide(const QString &name) {
    TRVPaletteWindow *panel = window(name);
    // Comes before the early return, so a palette closed while the inactive application keeps it
    // off screen does not come back on activation.
    m_inactiveHidden.removeAll(name);
    if (!panel || !panel->isShown()) return;
    Preferences &preferences = Preferences::standard();
    preferences.setString(frameKey(name), frameText(panel->frame()));
    panel->orderOut();
    preferences.setBool(visibleKey(name), false);
    postDetachChange(name);
}

void TRVPaletteManager::restoreVisiblePalettes(QWindow *reference) {
    if (m_hiding.depth() != 0) return;
    // The names are gathered before the first show(), since show() writes the same visibility keys
    // that are read here.
    QStringList shown;
    for (const QString &name : paletteNames())
        if (Preferences::standard().boolValue(visibleKey(name)).value_or(false)) shown.append(name);
    for (const QString &name : std::as_const(shown)) show(name, reference);
}

QCoro::Task<> TRVPaletteManager::resetAll() {
    if (!host()) co_return;
    // The manager can be destroyed while the question is up, so it is held weakly and tested
    // before the reset runs.
    QPointer<TRVPaletteManager> self(this);
    const bool reset = co_await host()->askReset();
    if (self && reset) performReset();
}

void TRVPaletteManager::performReset() {
    Preferences &preferences = Preferences::standard();
    for (const QString &name : paletteNames()) {
        bool wasVisible = false;
        if (TRVPaletteWindow *panel = window(name)) {
            wasVisible = panel->isShown();
            panel->orderOut();
            // Deletion waits for the event loop, so the object outlives this loop. Taking the name
            // out of both maps is what makes window() return none at once.
            panel->object()->deleteLater();
        }
        panels.remove(name);
        m_objects.remove(name);
        m_inactiveHidden.removeAll(name);
        // A question still up (the reset's own) brings back none of them.
        m_hiding.forget(name);
        preferences.remove(frameKey(name));
        preferences.remove(visibleKey(name));
        preferences.remove(chosenKey(name));
        // Comes after the maps are cleared, so isVisible() already reports false when the bottom
        // panel's flag is worked out.
        if (wasVisible) postDetachChange(name);
    }
}

void TRVPaletteManager::dialogBecameKey() {
    if (m_hiding.dialogBecameKey()) beginDialogHiding();
}

void TRVPaletteManager::dialogClosed() {
    if (m_hiding.dialogClosed()) endDialogHiding(mainWindow());
}

void TRVPaletteManager::modalWindowShown() {
    // Only the first window hides and only the last one shows. With two stacked questions the
    // count goes 0, 1, 2, 1, 0: hiding begins at the first step and ends at the last.
    if (m_modalWindows++ == 0) beginDialogHiding();
}

void TRVPaletteManager::modalWindowClosed() {
    // A close without a matching show is ignored. A count of -1 would make the next modal window
    // find a value other than 0 and leave the palettes up.
    if (m_modalWindows <= 0) return;
    if (--m_modalWindows == 0) endDialogHiding(mainWindow());
}

void TRVPaletteManager::beginDialogHiding() {
    QStringList visible;
    // Only the outermost hiding takes a snapshot: in a nested one the palettes are already off
    // screen, so the list passed on is empty.
    if (m_hiding.depth() == 0)
        for (const QString &name : paletteNames())
            if (isVisible(name)) visible.append(name);
    // The window is used without a null test, so begin() must return only names that have a
    // window, such as those collected above.
    for (const QString &name : m_hiding.begin(visible)) window(name)->orderOut();
}

void TRVPaletteManager::endDialogHiding(QWindow *reference) {
    // No value means there is nothing to bring back yet. An empty list falls back to the stored
    // visibility, and a filled one is shown without looking for free places, so palettes return to
    // where they stood.
    const std::optional<QStringList> snapshot = m_hiding.end();
    if (!snapshot) return;
    if (snapshot->isEmpty()) {
        restoreVisiblePalettes(reference);
        return;
    }
    // Back as they were before the dialog.
    for (const QString &name : *snapshot) showPanel(name, reference, false);
}

TRVPaletteWindow *TRVPaletteManager::makePanel(const QString &name, QWindow *reference) {
    if (TRVPaletteWindow *existing = window(name)) return existing;
    if (!host()) return nullptr;
    TRVPaletteWindow *panel = host()->createWindow(name, app_state);
    if (!panel) return nullptr;
    QPointer<QObject> guard(panel->object());
    // Registered before any placement, because keepOnScreen() finds the preference key by
    // searching `panels` for this window.
    panels.insert(name, panel);
    m_objects.insert(name, guard);
    const QSizeF size(64, 320);
    panel->setFrame(QRectF(QPointF(0, 0), size));
    if (isResizable(name)) panel->setSizeLimits(QSizeF(100, 280), QSizeF(4000, 4000));

    // A missing or unreadable frame counts as none, and so does one with a side of 10 px or less:
    // "5,5,10,300" leads to the default placement below.
    const std::optional<QRectF> saved =
        parseFrame(Preferences::standard().stringValue(frameKey(name)).value_or(QString()));
    if (saved) {
        panel->setFrame(*saved);
        keepOnScreen(*panel, reference);
    } else {
        QScreen *screen = reference && reference->screen() ? reference->screen() : nullptr;
        if (!screen && mainWindow()) screen = mainWindow()->screen();
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) {
            // Placed at the size its content asks for, so it keeps its distance
            // from the edge; as high as its content would like it, but for the
            // conversation, which scrolls and would ask for the whole screen.
            const qreal contentHeight = name == QLatin1String("Chat") ? 0.0 : panel->contentHint().height();
            // The larger of the starting height and the content's wish: a hint of 500 gives 500, a
            // hint of 200 stays at 320. Chat counts as 0 and so starts from 320.
            const QSizeF wanted(panel->frame().width(), std::max(panel->frame().height(), contentHeight));
            // The namespace is spelled out because the member function of the same name would hide
            // the geometry function here.
            if (const auto fit = TRVPaletteGeometry::fitToContent(name, wanted, panel->contentHint())) {
                panel->setFrame(QRectF(panel->frame().topLeft(), fit->size));
                if (fit->limits) panel->setSizeLimits(fit->minimum, fit->maximum);
            }
            const QRectF area(screen->availableGeometry());
            const QList<QRectF> keepClear = host() ? host()->keepClear() : QList<QRectF>();
            // Uses the size fitted just above; searching with the starting size could pick a gap
            // too small for the palette.
            const QPointF origin = findPlace(area, panel->frame().size(), defaultSide(name), otherFrames(name), keepClear);
            panel->setFrame(QRectF(origin, panel->frame().size()));
        }
        // This place is the application's, so a leftover mark of the user's choice must go, or
        // otherFrames() would reserve the spot after the palette closes.
        Preferences::standard().remove(chosenKey(name));
    }

    QPointer<QWindow> anchor(reference);
    // Fits again from the event loop, when the content may have been laid out; until then its hint
    // can be too small for a fit.
    QTimer::singleShot(0, this, [this, name, guard, anchor] {
        if (guard && window(name)) fitToContent(name, *window(name), anchor);
    });
    // The callbacks are set last, so the placements above do not run them. They capture the name
    // and not the window, which lets them find nothing after a reset.
    panel->moved = [this, name] { saveFrame(name); };
    panel->movedByUser = [name] { Preferences::standard().setBool(chosenKey(name), true); };
    panel->resized = [this, name] {
        saveFrame(name);
        TRVPaletteWindow *current = window(name);
        // While the user is still resizing, the frame is stored but not moved, so the palette does
        // not shift under the mouse.
        if (current && !current->isLiveResizing()) keepOnScreen(*current, nullptr);
    };
    panel->becameKey = [this, name] {
        QTimer::singleShot(0, this, [this, name] {
            if (TRVPaletteWindow *current = window(name)) current->returnKeyToMainWindow();
        });
    };
    return panel;
}

QList<QRectF> TRVPaletteManager::otherFrames(const QString &name) const {
    QList<QRectF> frames;
    // Starts from the fixed names, so palettes without a window yet can still reserve a stored
    // place; windows made under other names are added after them.
    QStringList names = paletteNames();
    for (auto it = panels.cbegin(); it != panels.cend(); ++it)
        if (!names.contains(it.key())) names.append(it.key());
    Preferences &preferences = Preferences::standard();
    for (const QString &other : std::as_const(names)) {
        if (other == name) continue;
        const TRVPaletteWindow *panel = window(other);
        if (panel && panel->isShown()) {
            frames.append(panel->frame());
            continue;
        }
        // A palette closed keeps its place only when the user chose it; one
        // the application chose is free for others.
        if (!preferences.boolValue(chosenKey(other)).value_or(false)) continue;
        // A closed palette that still has a window reports its own frame; the stored text is read
        // only when there is no window.
        if (panel)
            frames.append(panel->frame());
        else if (const auto saved = parseFrame(preferences.stringValue(frameKey(other)).value_or(QString())))
            frames.append(*saved);
    }
    return frames;
}

// Counts only palettes on screen, unlike otherFrames(), which also includes remembered places.
// Frames that merely touch do not overlap: one ending at x = 100 is not covered by one starting at
// x = 100.
bool TRVPaletteManager::isCovered(const QString &name, const QRectF &frame) const {
    for (auto it = panels.cbegin(); it != panels.cend(); ++it) {
        if (it.key() == name || !window(it.key()) || !it.value()->isShown()) continue;
        if (it.value()->frame().intersects(frame)) return true;
    }
    const QList<QRectF> bars = host() ? host()->keepClear() : QList<QRectF>();
    return std::any_of(bars.begin(), bars.end(), [&frame](const QRectF &bar) { return bar.intersects(frame); });
}

// Stays on the screen that shows the palette now and turns to the reference window's screen only
// when the frame is off all of them. The size is kept; the new place is stored and loses the mark
// of the user's choice.
void TRVPaletteManager::placeFreely(const QString &name, TRVPaletteWindow &panel, QWindow *reference) {
    std::optional<QRectF> area = screenAreaOf(panel.frame());
    if (!area) area = fallbackArea(reference);
    if (!area) return;
    const QList<QRectF> keepClear = host() ? host()->keepClear() : QList<QRectF>();
    const QSizeF size = panel.frame().size();
    panel.setFrame(QRectF(findPlace(*area, size, defaultSide(name), otherFrames(name), keepClear), size));
    Preferences &preferences = Preferences::standard();
    preferences.setString(frameKey(name), frameText(panel.frame()));
    preferences.remove(chosenKey(name));
}

void TRVPaletteManager::fitToContent(const QString &name, TRVPaletteWindow &panel, QWindow *reference) {
    const QRectF frame = panel.frame();
    if (const auto fit = TRVPaletteGeometry::fitToContent(name, frame.size(), panel.contentHint())) {
        // Limits are applied before the new frame, so the old ones do not hold when the size
        // changes, and also when the size stays as it is.
        if (fit->limits) panel.setSizeLimits(fit->minimum, fit->maximum);
        if (fit->resize) panel.setFrame(QRectF(frame.topLeft(), fit->size));
        // Grown over another palette or a window's bar: a place with room.
        if (fit->resize && panel.isShown() && isCovered(name, panel.frame())) placeFreely(name, panel, reference);
    }
    // Runs even without a fit, so a palette whose content is not laid out yet is still brought on
    // screen.
    keepOnScreen(panel, reference);
}

void TRVPaletteManager::keepOnScreen(TRVPaletteWindow &panel, QWindow *reference) {
    const QRectF frame = panel.frame();
    // With an area starting at x = 0, a frame at x = 3 moves to 8. One at 7.5 would move by less
    // than 1 px, so there is no origin and nothing is stored.
    const std::optional<QPointF> origin = TRVPaletteGeometry::keepOnScreen(frame, screenAreas(), fallbackArea(reference));
    if (!origin) return;
    panel.setFrame(QRectF(*origin, frame.size()));
    for (auto it = panels.cbegin(); it != panels.cend(); ++it)
        if (it.value() == &panel) Preferences::standard().setStringSoon(frameKey(it.key()), frameText(panel.frame()));
}

// Does nothing for a name without a window, so a late move or resize report after a reset does not
// bring the removed key back.
void TRVPaletteManager::saveFrame(const QString &name) {
    if (TRVPaletteWindow *panel = window(name))
        Preferences::standard().setStringSoon(frameKey(name), frameText(panel->frame()));
}

void TRVPaletteManager::clampPaletteToScreen(TRVPaletteWindow &panel) {
    const QRectF frame = panel.frame();
    // With an area starting at x = 0, a palette dropped at -40 goes back to -16, while one at -10
    // stays where it is.
    if (const std::optional<QPointF> origin = clampAfterDrag(frame, screenAreas(), fallbackArea(nullptr)))
        panel.setFrame(QRectF(*origin, frame.size()));
    // Where the user dragged it: the user's choice from now on.
    for (auto it = panels.cbegin(); it != panels.cend(); ++it)
        if (it.value() == &panel && window(it.key()) == &panel) {
            // Stored whether or not the clamp moved it, with the frame read again after the
            // correction. The mark makes otherFrames() keep this place for the palette once it is
            // closed.
            Preferences::standard().setString(frameKey(it.key()), frameText(panel.frame()));
            Preferences::standard().setBool(chosenKey(it.key()), true);
        }
}

std::optional<QRectF> TRVPaletteManager::screenAreaOf(const QRectF &frame) {
    // Passes no fallback, so a caller can tell a frame off every screen from one that is partly
    // visible; placeFreely() relies on this to choose its own fallback.
    return bestVisibleFrame(frame, screenAreas(), std::nullopt);
}
