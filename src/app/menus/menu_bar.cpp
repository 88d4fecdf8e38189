/*
 * Builds a window's menu bar and keeps its items' enabled states in step with the model.
 * buildMenuBar creates one TRVMenuBuilder per bar and passes it to a function for each menu; these
 * add items whose rules are tests such as hasTextTab. The builder stores the rules, and any of the
 * connected model signals makes refresh run them all again. At program start the file also
 * registers buildMenuBar as the maker of main window bars.
 */
#include "app/menus/menu_bar.h"

#include "app/windows/app_delegate.h"
#include "app/windows/corvallo_app.h"
#include "app/editor/code_text_view.h"
#include "app/editor/find_state.h"
#include "app/palettes/element_insertion.h"
#include "app/windows/main_window.h"
#include "app/windows/main_window_close_guard.h"
#include "app/menus/menu_builder.h"
#include "app/windows/updater.h"
#include "app/welcome/welcome_window.h"
#include "editor/code_reindenter.h"
#include "palettes/element_library.h"
#include "app/common/icons.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/tabs.h"

#include <QAction>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>

namespace {
// Each chosen menu command, by title; info is off unless the logging rules turn it on.
Q_LOGGING_CATEGORY(lcMenus, "ferrowick.menus", QtWarningMsg)
} // namespace

// The shown document's history; else the window's own.
TRVUndoManager *menuUndoManagerForWindow(QWidget *window) {
    // Asked first, so that the window's own manager serves only when no editor in it offers one.
    if (TRVUndoManager *editor = CodeTextView::activeUndoManager(window)) return editor;
    return undoManagerForWindow(window);
}

// The bar is the builder's parent, so the builder lives as long as the bar and item callbacks may
// hold a reference to it.
TRVMenuBuilder::TRVMenuBuilder(QMainWindow &window, AppState &state, QMenuBar *bar)
    : QObject(bar), window(window), state(state), bar(bar) {
    TRVIcons::installThemeFallback();
    Tabs &tabs = state.tabs();
    // These signals are the only triggers for refresh here. A new rule that reads other state
    // needs its signal connected too, or its item keeps a stale enabled state.
    connect(&tabs, &Tabs::openFilesChanged, this, &TRVMenuBuilder::refresh);
    connect(&tabs, &Tabs::tabModifiedChanged, this, &TRVMenuBuilder::refresh);
    connect(&tabs, &Tabs::selectedFileIDChanged, this, &TRVMenuBuilder::refresh);
    connect(&state, &AppState::localFolderChanged, this, &TRVMenuBuilder::refresh);
    connect(&state, &AppState::activeProjectIDChanged, this, &TRVMenuBuilder::refresh);
    connect(&state.projects(), &ProjectBookmarkStore::projectsChanged, this, &TRVMenuBuilder::refresh);
    connect(&state.connections(), &ConnectionStore::connectionsChanged, this, &TRVMenuBuilder::refresh);
    connect(&state.session(), &ServerSession::connectionStateChanged, this, &TRVMenuBuilder::refresh);
    connect(&state.session(), &ServerSession::activeConnectionChanged, this, &TRVMenuBuilder::refresh);
    // The window's editor pane is made before its menus.
    if (TRVFindState *find = TRVFindState::of(state)) {
        connect(find, &TRVFindState::queryChanged, this, &TRVMenuBuilder::refresh);
        connect(find, &TRVFindState::resultsChanged, this, &TRVMenuBuilder::refresh);
        connect(find, &TRVFindState::currentIndexChanged, this, &TRVMenuBuilder::refresh);
    }
}

// Without an action the item is disabled for good and its enabled rule is dropped, so refresh
// can't switch it on later.
QAction *TRVMenuBuilder::addItem(QMenu *menu, const QString &title, const QString &symbol,
                                 std::optional<TRVCommand> command, std::function<bool()> enabled,
                                 std::function<void()> action) {
    auto *item = menu->addAction(title);
    // The colour is read once, as the item is made; refresh doesn't draw the icon again.
    if (!symbol.isEmpty()) item->setIcon(TRVIcons::icon(symbol, window.palette().color(QPalette::WindowText), 16));
    if (command) item->setShortcuts(TRVShortcuts::sequences(*command));
    if (action) {
        // The title is read when the command fires, so an item that gets renamed, such as Undo, is
        // logged under its current name.
        connect(item, &QAction::triggered, this, [item, action = std::move(action)] {
            qCInfo(lcMenus).noquote() << "Menu command:" << item->text();
            action();
        });
        addRule(item, std::move(enabled));
    } else {
        item->setEnabled(false);
    }
    return item;
}

QMenu *TRVMenuBuilder::addSubmenu(QMenu *menu, const QString &title, const QString &symbol) {
    QMenu *submenu = menu->addMenu(TRVIcons::icon(symbol, window.palette().color(QPalette::WindowText), 16), title);
    return submenu;
}

QMenu *TRVMenuBuilder::addMenu(const QString &title, const QString &objectName) {
    QMenu *menu = bar->addMenu(title);
    menu->setObjectName(objectName);
    return menu;
}

// The rule is evaluated at once, so the item starts in the right state before any signal arrives.
// An empty rule isn't stored and leaves the action as it is.
void TRVMenuBuilder::addRule(QAction *action, std::function<bool()> enabled) {
    if (!enabled) return;
    action->setEnabled(enabled());
    m_rules.push_back({action, std::move(enabled)});
}

void TRVMenuBuilder::refresh() {
    // The rule of a deleted action stays in the list; its QPointer is then null and it is skipped.
    for (const Rule &rule : m_rules)
        if (rule.action) rule.action->setEnabled(rule.enabled());
}

const OpenFile *TRVMenuBuilder::selectedTab() const {
    const Tabs &tabs = state.tabs();
    const std::optional<qsizetype> index = tabs.selectedFileIndex();
    // Covers both no selection and an index outside the list. The result points into the model's
    // own list, so use it at once and don't keep it across changes to the tabs.
    if (!index || *index < 0 || *index >= tabs.openFiles().size()) return nullptr;
    return &tabs.openFiles().at(*index);
}

bool TRVMenuBuilder::hasTextTab() const {
    const OpenFile *tab = selectedTab();
    return tab && tab->kind == TRVFileKind::text;
}

bool TRVMenuBuilder::hasHTMLTab() const {
    if (!hasTextTab()) return false;
    // Only the part after the last dot counts, in any case: "Index.HTML" gives "html" and passes,
    // "page.html.bak" gives "bak" and doesn't.
    const QString extension = QFileInfo(selectedTab()->name).suffix().toLower();
    return extension == QLatin1String("html") || extension == QLatin1String("htm");
}

bool TRVMenuBuilder::canReindent() const {
    return hasTextTab() && TRVCodeReindenter::family(selectedTab()->name) != TRVCodeReindenter::Family::none;
}

bool TRVMenuBuilder::hasLocalTab() const {
    const OpenFile *tab = selectedTab();
    return tab && tab->source.isLocal();
}

bool TRVMenuBuilder::hasFolder() const { return state.hasLocalFolder(); }

bool TRVMenuBuilder::hasTabsToStep() const { return state.tabs().openFiles().size() >= 2; }

bool TRVMenuBuilder::isConnected() const { return state.session().isConnected(); }

void TRVMenuBuilder::insertText(const QString &text) { TRVElementInsertion::intoSelectedDocument(state, text); }

void TRVMenuBuilder::wrapIn(const QString &tag) {
    // For the tag "em" the selection goes between "<em>" and "</em>"; the tag is passed without
    // brackets.
    TRVElementInsertion::wrapSelectionInSelectedDocument(state, QLatin1Char('<') + tag + QLatin1Char('>'),
                                                         QStringLiteral("</") + tag + QLatin1Char('>'));
}

namespace {

void buildWindowMenu(TRVMenuBuilder &menus) {
    QMenu *menu = menus.addMenu(QStringLiteral("Window"), QStringLiteral("windowMenu"));
    menu->addSeparator();
    // Taken as a plain pointer so that the callbacks copy it and don't refer to this function's
    // local variable.
    QMainWindow *window = &menus.window;
    menus.addItem(menu, QStringLiteral("Minimize"), QStringLiteral("minus.square"), TRVCommand::minimize, {},
                  [window] { window->showMinimized(); });
    menus.addItem(menu, QStringLiteral("Zoom"), QStringLiteral("arrow.up.left.and.arrow.down.right"), std::nullopt, {},
                  [window] { window->isMaximized() ? window->showNormal() : window->showMaximized(); });
    addWindowMenuGroup(menus, menu);
    // Runs once the Window menu is in the bar, which is handed over whole. Without a CorvalloApp
    // instance the step is left out.
    if (CorvalloApp *app = CorvalloApp::instance()) app->appDelegate().installMainWindowMenuItem(menus.bar);
}

void buildHelpMenu(TRVMenuBuilder &menus) {
    QMenu *menu = menus.addMenu(QStringLiteral("Help"), QStringLiteral("helpMenu"));
    addHelpMenuGroup(menus, menu);
    menus.addItem(menu, QStringLiteral("About Corvallo Pro"), QStringLiteral("info.circle"), std::nullopt, {},
                  [] { TRVWelcomeWindow::shared().show(false); });
    menus.addItem(menu, QStringLiteral("Check for Updates…"), QStringLiteral("arrow.triangle.2.circlepath"),
                  std::nullopt, {}, [] { TRVUpdater::shared().controller().checkForUpdates(); });
}

} // namespace

namespace {

// Every main and project window gets its bar from here, from the start of the
// program (the application's library links the menus whole).
[[maybe_unused]] const bool menuBarBuilderSet = [] {
    // The variable exists only for this call, made while static objects are initialised. Bars made
    // this way use the default options, and so the full element library.
    setMainWindowMenuBarBuilder([](QMainWindow &window, AppState &state) { return buildMenuBar(window, state); });
    return true;
}();

} // namespace

// The window owns the bar and the bar owns the builder, so nothing here is deleted by hand. Each
// call appends its menu, which makes the order of the calls the order on the bar.
QMenuBar *buildMenuBar(QMainWindow &window, AppState &state, TRVMenuBarOptions options) {
    auto *bar = new QMenuBar(&window);
    auto *menus = new TRVMenuBuilder(window, state, bar);
    buildFileMenu(*menus);
    buildEditMenu(*menus);
    buildFindMenu(*menus);
    // The callback is asked once per bar; later changes to the library don't reach a bar already
    // built.
    buildInsertMenu(*menus, options.elementLibrary ? options.elementLibrary() : TRVElementCategory::all());
    buildViewMenu(*menus);
    buildAssistantMenu(*menus);
    buildToolsMenu(*menus);
    buildWindowMenu(*menus);
    buildHelpMenu(*menus);
    return bar;
}
