/*
 * Fills a window's File menu and wires its items to the window's AppState. Items appear in the
 * order buildFileMenu() adds them, each with a handler and, where needed, an enable rule. Rules
 * and handlers hold references to the builder and the state and read the model when they run, so
 * both must outlive the menu. Server and file work goes through startOnModel(), which runs a
 * detached coroutine and shows its failure in the window's status. The Recent Projects and Connect
 * To submenus are filled when they open.
 */
#include "app/workspace/close_tab.h"
#include "app/windows/corvallo_app.h"
#include "app/dialogs/dialogs.h"
#include "app/tree/file_commands.h"
#include "app/menus/menu_builder.h"
#include "platform/detached_task.h"
#include "app/common/icons.h"
#include "preview/php_preview_staging.h"
#include "preview/site_preview.h"
#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "state/server_operations.h"
#include "state/window_sites.h"
#include "transfer/connection_config.h"
#include "transfer/file_transfer_client.h"
#include "workspace/project_bookmark.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>

namespace {

// Starts the model's operation as a task of its own; the menu returns at once.
void startOnModel(AppState &state, std::function<QCoro::Task<>(AppState &)> operation) {
    // The window can close before the task starts or fails, so both lambdas hold a QPointer, which
    // turns null when the state is destroyed. The check covers the start only: an operation that
    // uses the model after a co_await has to guard that itself, as the PHP staging item below
    // does.
    startDetached([weak = QPointer<AppState>(&state), operation = std::move(operation)]() -> QCoro::Task<> {
        if (weak) co_await operation(*weak);
    }, [weak = QPointer<AppState>(&state)](const QString &error) {
        if (weak) weak->status().setErrorMessage(error);
    });
}

// Runs whenever the submenu is about to show. The old items are cleared first, or the list would
// double on the second opening.
void fillRecentProjects(TRVMenuBuilder &menus, QMenu *menu) {
    menu->clear();
    AppState &state = menus.state;
    for (const ProjectBookmark &bookmark : state.projects().projects()) {
        // QUuid prints lower-case hex digits, so they are raised here while the prefix stays as it
        // is: an id starting 67c8770b gives a key starting p:67C8770B. Only the key is captured
        // below, as the bookmark reference ends with the loop.
        const QString key = QStringLiteral("p:") + bookmark.id.toString(QUuid::WithoutBraces).toUpper();
        menus.addItem(menu, bookmark.name, QStringLiteral("folder"), std::nullopt, {},
                      [&state, key] { state.lifecycle().openSiteInNewWindow(key); });
    }
}

void fillConnectTo(TRVMenuBuilder &menus, QMenu *menu) {
    menu->clear();
    AppState &state = menus.state;
    for (const ConnectionConfig &connection : state.windowSites().connectionsForActiveProject()) {
        menus.addItem(menu, connection.name.isEmpty() ? connection.host : connection.name, QStringLiteral("server.rack"),
                      std::nullopt, {}, [&state, connection] {
                          // The connection is copied into the handler and again into the
                          // operation, because the list it came from may be gone when the item is
                          // chosen.
                          startOnModel(state, [connection](AppState &model) {
                              return model.serverOperations().connectServer(connection);
                          });
                      });
    }
}

// Asks before an upload that replaces files on the server. The question names the folder, the
// remote path and the host, so without a folder or an active connection there is nothing to ask
// and it returns silently.
void putProjectAsking(AppState &state) {
    const std::optional<QUrl> folder = state.localFolder();
    const std::optional<ConnectionConfig> connection = state.session().activeConnection();
    if (!folder || !connection) return;
    const TRVAlert alert{QStringLiteral("Put “") + folder->fileName() + QStringLiteral("” on the server?"),
                         QStringLiteral("Every file in the project folder is uploaded to ") + connection->remotePath +
                             QStringLiteral(" on ") + connection->host +
                             QStringLiteral(". Files with the same name on the server are replaced."),
                         {{QStringLiteral("Put Project"), {}, false}, {QStringLiteral("Cancel"), {}, false}}};
    // Goes on only for result 0, the place of Put Project in the button list above. Reordering the
    // buttons means changing this test.
    if (TRVDialogs::runAlert(alert) != 0) return;
    startOnModel(state, [](AppState &model) { return model.publisher().putProject(); });
}

void addServerGroup(TRVMenuBuilder &menus, QMenu *menu) {
    AppState &state = menus.state;
    // Shared by the four items below that need a server. It captures the builder by reference, so
    // it answers for the moment of asking.
    auto connected = [&menus] { return menus.isConnected(); };
    menus.addItem(menu, QStringLiteral("Save"), QStringLiteral("arrow.up.circle"), TRVCommand::save,
                  [&menus] { return menus.hasTab(); },
                  [&state] { startOnModel(state, [](AppState &model) { return model.publisher().save(); }); });
    menus.addItem(menu, QStringLiteral("Download from Server"), QStringLiteral("arrow.down.circle"),
                  TRVCommand::downloadFromServer, connected, [&state] {
                      startOnModel(state, [](AppState &model) { return model.publisher().downloadSelectedFileAgain(); });
                  });
    menu->addSeparator();
    menus.addItem(menu, QStringLiteral("Publish All"), QStringLiteral("paperplane"), TRVCommand::publishChanges, connected,
                  [&state] { startOnModel(state, [](AppState &model) { return model.publisher().publishChanges(); }); });
    // The publisher's own rule enables the item; putProjectAsking() still checks folder and
    // connection when it is chosen.
    menus.addItem(menu, QStringLiteral("Put Project on Server…"), QStringLiteral("arrow.up.to.line.circle"), std::nullopt,
                  [&state] { return state.publisher().canPutProject(); }, [&state] { putProjectAsking(state); });
    menu->addSeparator();
    menus.addItem(menu, QStringLiteral("Refresh Remote Tree"), QStringLiteral("arrow.clockwise"),
                  TRVCommand::refreshRemoteTree, connected,
                  [&state] { startOnModel(state, [](AppState &model) { return model.serverTree().refresh(); }); });
    menus.addItem(menu, QStringLiteral("Preview in Browser"), QStringLiteral("safari"), TRVCommand::previewInBrowser,
                  [&menus] { return menus.hasLocalTab(); }, [&state] { state.sitePreview().openInBrowser(); });
    menus.addItem(menu, QStringLiteral("Clear PHP Preview Staging"), QStringLiteral("trash"), std::nullopt, connected,
                  [&state] {
                      startOnModel(state, [](AppState &model) -> QCoro::Task<> {
                          // The window may close while teardown() is suspended, so the weak
                          // pointer is taken before the co_await and tested after it;
                          // startOnModel() looked only once, at the start. If teardown() throws,
                          // the message is skipped.
                          QPointer<AppState> weak(&model);
                          co_await model.phpStaging().teardown(model.session().client());
                          if (weak) weak->status().setStatusMessage(QStringLiteral("PHP preview staging cleared"));
                      });
                  });
}

} // namespace

void buildFileMenu(TRVMenuBuilder &menus) {
    AppState &state = menus.state;
    QMenu *menu = menus.addMenu(QStringLiteral("File"), QStringLiteral("fileMenu"));
    // QMenu hides its actions' tool tips by default; without this the hint on New Connection would
    // never appear.
    menu->setToolTipsVisible(true);
    QAction *newConnection = menus.addItem(
        menu, QStringLiteral("New Connection…"), QStringLiteral("network"), TRVCommand::newConnection,
        [&menus] { return menus.hasFolder(); },
        [&state] { state.session().requestConnectionSheet(); });
    const QString connectionHelp = QStringLiteral("Open a project folder first: a connection belongs to a project.");
    newConnection->setToolTip(connectionHelp);
    newConnection->setStatusTip(connectionHelp);
    auto hasFolder = [&menus] { return menus.hasFolder(); };
    menus.addItem(menu, QStringLiteral("New File…"), QStringLiteral("doc.badge.plus"), TRVCommand::newFile, hasFolder,
                  [&state] { startOnModel(state, [](AppState &model) { return newFileCommand(model); }); });
    menus.addItem(menu, QStringLiteral("New Folder…"), QStringLiteral("folder.badge.plus"), TRVCommand::newFolder,
                  hasFolder, [&state] { startOnModel(state, [](AppState &model) { return newFolderCommand(model); }); });
    menus.addItem(menu, QStringLiteral("Open Local Folder…"), QStringLiteral("folder"), TRVCommand::openLocalFolder, {},
                  [&state] { state.lifecycle().chooseAndOpenLocalFolder(); });
    QMenu *recent = menus.addSubmenu(menu, QStringLiteral("Recent Projects"), QStringLiteral("clock"));
    recent->setObjectName(QStringLiteral("recentProjectsMenu"));
    // Filled on opening, so the list is current without following each change of the projects. The
    // builder is the context object, so the connection ends when it is destroyed.
    QObject::connect(recent, &QMenu::aboutToShow, &menus, [&menus, recent] { fillRecentProjects(menus, recent); });
    // The rule asks the model and not the submenu, which has no items until it first opens; a rule
    // that looked at those items would keep it disabled for good.
    menus.addRule(recent->menuAction(), [&state] { return !state.projects().projects().isEmpty(); });
    menus.addItem(menu, QStringLiteral("Close Local Folder"), QStringLiteral("folder.badge.minus"),
                  TRVCommand::closeLocalFolder, hasFolder, [&state] { state.lifecycle().closeProject(); });
    menu->addSeparator();
    QMenu *connectTo = menus.addSubmenu(menu, QStringLiteral("Connect To"), QStringLiteral("network"));
    connectTo->setObjectName(QStringLiteral("connectToMenu"));
    QObject::connect(connectTo, &QMenu::aboutToShow, &menus, [&menus, connectTo] { fillConnectTo(menus, connectTo); });
    menus.addRule(connectTo->menuAction(),
                  [&state] { return !state.windowSites().connectionsForActiveProject().isEmpty(); });
    menus.addItem(menu, QStringLiteral("Disconnect"), QStringLiteral("bolt.horizontal.circle"), TRVCommand::disconnect,
                  [&state] { return state.session().activeConnection().has_value(); },
                  [&state] {
                      startOnModel(state, [](AppState &model) { return model.serverOperations().disconnectServer(true); });
                  });
    menu->addSeparator();
    menus.addItem(menu, QStringLiteral("Close File"), QStringLiteral("xmark"), TRVCommand::closeFile,
                  [&menus] { return menus.hasTab(); }, [&state] {
                      if (const std::optional<QUuid> id = state.tabs().selectedFileID()) closeTabAsking(state.tabs(), state.publisher(), state.status(), *id);
                  });
    menu->addSeparator();
    addServerGroup(menus, menu);
    menu->addSeparator();
    // The quit action belongs to the application object. Adding an existing action to a menu
    // doesn't pass ownership, so it survives this menu. Text and icon are set on that shared
    // action, so the window built last decides the icon's tint.
    if (CorvalloApp *app = CorvalloApp::instance()) {
        QAction *quit = app->quitAction();
        quit->setText(QStringLiteral("Quit"));
        quit->setIcon(TRVIcons::icon(QStringLiteral("power"), menus.window.palette().color(QPalette::WindowText), 16));
        menu->addAction(quit);
    } else {
        // A window without the application object has no way to end the process.
        menus.addItem(menu, QStringLiteral("Quit"), QStringLiteral("power"), TRVCommand::quit, {}, {});
    }
}
