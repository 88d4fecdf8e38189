// The window and project tools.

#include "platform/command_error.h"
#include "automation/command_frame.h"
#include "automation/error_text_watch.h"
#include "automation/tool_groups.h"
#include "automation/tool_table.h"
#include "automation/window_registry.h"
#include "platform/path_containment.h"
#include "publishing/server_session.h"
#include "publishing/site_ref.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "state/window_sites.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/project_folder_access.h"
#include "workspace/tabs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

using namespace ToolFrame;
using namespace Qt::StringLiterals;

#include <dirent.h>

namespace {

QJsonObject windowInfo(const AppState &window, const QString &key, const QString &kind) {
    QJsonObject info{{QStringLiteral("key"), key},
                     {QStringLiteral("kind"), kind},
                     {QStringLiteral("connected"), window.session().isConnected()},
                     {QStringLiteral("openTabs"), qint64(window.tabs().openFiles().size())}};
    // A field that doesn't apply is left out rather than set to null, so a window without a folder
    // has no "projectPath" or "name".
    if (const auto &folder = window.localFolder()) {
        info.insert(QStringLiteral("projectPath"), folder->toLocalFile());
        info.insert(QStringLiteral("name"), ProjectBookmarkStore::lastPathComponent(*folder));
    }
    if (const auto &connection = window.session().activeConnection()) {
        // A connection saved without a name is reported by its host, so "connectionName" isn't
        // blank merely because the name is.
        info.insert(QStringLiteral("connectionName"), connection->name.isEmpty() ? connection->host : connection->name);
        info.insert(QStringLiteral("connectionId"), identifierText(connection->id));
    }
    if (const auto siteKey = window.windowSites().currentSiteKey()) info.insert(QStringLiteral("siteKey"), *siteKey);
    return info;
}

QJsonObject windowList(AppState *mainWindow) {
    QJsonArray windows;
    // The main window may not exist yet; the list then holds project windows only. Otherwise it
    // comes first, under the fixed key "main".
    if (mainWindow) windows.append(windowInfo(*mainWindow, QStringLiteral("main"), QStringLiteral("main")));
    for (const QString &key : automation_windows::keys())
        if (const AppState *window = automation_windows::state(key))
            windows.append(windowInfo(*window, key, QStringLiteral("project")));
    return QJsonObject{{QStringLiteral("windows"), windows}};
}

QJsonObject currentProjectOf(const AppState &window) {
    const auto &folder = window.localFolder();
    // "project" is present even with no folder open, as null, so a caller can test one key in both
    // cases.
    if (!folder) return QJsonObject{{QStringLiteral("project"), QJsonValue::Null}};
    QJsonObject project{{QStringLiteral("path"), folder->toLocalFile()},
                        {QStringLiteral("name"), ProjectBookmarkStore::lastPathComponent(*folder)}};
    // A folder can be open without an active project ID. The answer then has a path and name but
    // no "id" or "key".
    if (const auto &id = window.activeProjectID()) {
        project.insert(QStringLiteral("id"), identifierText(*id));
        // The key is built the same way in listProjects: an ID text of "42" gives "p:42". Change
        // both together.
        project.insert(QStringLiteral("key"), QStringLiteral("p:") + identifierText(*id));
    }
    return QJsonObject{{QStringLiteral("project"), project}};
}

// A folder an agent may link: one the user linked, or one inside it (links
// resolved on both sides). Any other readable folder would hand the agent
// the user's whole account.
bool liesInLinkedProject(const AppState &window, const QString &folder) {
    // One enclosing project is enough. With no linked projects the loop finds nothing and every
    // folder is refused, so the first folder has to be linked by the user in the app.
    for (const ProjectBookmark &bookmark : window.projects().projects())
        if (isInsideFolder(bookmark.path, folder, true)) return true;
    return false;
}

// Opened, not read: the tree reads the folder once, off the main thread.
bool folderCanBeListed(const QString &folder) {
    // Opening the directory tests the right to list it, which QFileInfo::isDir() in attachProject
    // doesn't. The encoded path is a temporary that lives until the call returns, long enough for
    // opendir.
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return false;
    ::closedir(dir);
    return true;
}

// Handlers for windows and linked projects. They are coroutines only to fit the table's handler
// type: none of them awaits anything, so the plain AppState pointers they hold aren't carried
// across a suspension. A handler that gains a co_await needs a QPointer or a window check after
// it, as validateW3C has.
class WindowTools : public TRVToolGroup {
public:
    using TRVToolGroup::TRVToolGroup;

    void addTools(TRVToolTable &table) override {
        table.add(u"windows.list"_s, this, &WindowTools::listWindows);
        table.add(u"windows.openProject"_s, this, &WindowTools::openProjectWindow);
        table.add(u"project.list"_s, this, &WindowTools::listProjects);
        table.add(u"project.current"_s, this, &WindowTools::currentProject);
        table.add(u"project.attach"_s, this, &WindowTools::attachProject);
        table.add(u"project.open"_s, this, &WindowTools::openProject);
        table.add(u"project.detach"_s, this, &WindowTools::detachProject);
        table.add(u"project.forget"_s, this, &WindowTools::forgetProject);
    }

private:
    QCoro::Task<QJsonValue> listWindows(QJsonObject arguments);
    QCoro::Task<QJsonValue> openProjectWindow(QJsonObject arguments);
    QCoro::Task<QJsonValue> listProjects(QJsonObject arguments);
    QCoro::Task<QJsonValue> currentProject(QJsonObject arguments);
    QCoro::Task<QJsonValue> attachProject(QJsonObject arguments);
    QCoro::Task<QJsonValue> openProject(QJsonObject arguments);
    QCoro::Task<QJsonValue> detachProject(QJsonObject arguments);
    QCoro::Task<QJsonValue> forgetProject(QJsonObject arguments);
};

} // namespace

// The class is local to this source file, so this function is how other code gets one, seen only
// as a TRVToolGroup.
std::unique_ptr<TRVToolGroup> makeWindowTools(const TRVToolWindows &windows) {
    return std::make_unique<WindowTools>(windows);
}

QCoro::Task<QJsonValue> WindowTools::listWindows(QJsonObject) { co_return windowList(mainState()); }

QCoro::Task<QJsonValue> WindowTools::openProjectWindow(QJsonObject arguments) {
    AppState *window = resolveWindow(arguments);
    const QString key = requiredString(arguments, QStringLiteral("key"));
    // The key is checked before anything opens, so an unknown key gives not_found, while a known
    // one whose window fails to appear gives failed.
    if (!window->windowSites().site(key))
        throw TRVCommandError(QStringLiteral("not_found"),
                              QStringLiteral("There is no linked project or saved connection with key \"%1\".").arg(key));
    window->lifecycle().openSiteInNewWindow(key);
    // The registry is what tells whether the window opened, since the call above hands back no
    // result that is used here.
    if (!automation_windows::state(key))
        throw TRVCommandError(QStringLiteral("failed"),
                              QStringLiteral("The window for \"%1\" didn't open: the project may no longer be linked.").arg(key));
    co_return windowList(mainState());
}

QCoro::Task<QJsonValue> WindowTools::listProjects(QJsonObject) {
    QJsonArray projects;
    // Without a main window the answer is an empty list, not an error; forgetProject, which has to
    // change something, fails in that case.
    if (const AppState *window = mainState()) {
        for (const ProjectBookmark &bookmark : window->projects().projects()) {
            const QString id = identifierText(bookmark.id);
            projects.append(QJsonObject{{QStringLiteral("id"), id},
                                        {QStringLiteral("name"), bookmark.name},
                                        {QStringLiteral("path"), bookmark.path},
                                        {QStringLiteral("key"), QStringLiteral("p:") + id},
                                        {QStringLiteral("addedAt"), dateText(bookmark.addedAt)},
                                        {QStringLiteral("reachable"), window->folderAccess().isReachable(bookmark)}});
        }
    }
    co_return QJsonObject{{QStringLiteral("projects"), projects}};
}

QCoro::Task<QJsonValue> WindowTools::currentProject(QJsonObject arguments) {
    co_return currentProjectOf(*resolveWindow(arguments));
}

QCoro::Task<QJsonValue> WindowTools::attachProject(QJsonObject arguments) {
    AppState *window = resolveWindow(arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    // Only an absolute path names one folder whatever the app's working folder is.
    const QString folder = path.startsWith(QLatin1Char('/')) ? QDir::cleanPath(path) : QString();
    // A NUL character would end the path early once it reaches opendir as a C string, so the
    // folder checked and the folder opened could differ.
    if (folder.isEmpty() || path.contains(QChar(0)) || !QFileInfo(folder).isDir())
        throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("%1 isn't a folder on this computer.").arg(path));
    // The containment test comes first and short-circuits, so a folder outside the linked projects
    // isn't even opened. Both refusals give the same message.
    if (!liesInLinkedProject(*window, folder) || !folderCanBeListed(folder))
        throw TRVCommandError(QStringLiteral("failed"),
                              QStringLiteral("The app can't read %1: the app has access to a folder only when you pick "
                                             "that folder in the app. Open it once in Corvallo with File ▸ Open Local "
                                             "Folder…, then link it again from here.")
                                  .arg(path));
    // The watch is made before the folder opens and checked right after, so an error the window
    // shows becomes the tool's failure instead of an answer describing the previous project.
    const TRVErrorTextWatch watch(*window);
    window->lifecycle().openLocalFolder(QUrl::fromLocalFile(folder));
    watch.check();
    co_return currentProjectOf(*window);
}

QCoro::Task<QJsonValue> WindowTools::openProject(QJsonObject arguments) {
    AppState *window = resolveWindow(arguments);
    // An invalid project argument fails here, before the watch is set or the window's current
    // project is touched.
    const ProjectBookmark bookmark = projectArgument(arguments, *window);
    const TRVErrorTextWatch watch(*window);
    window->lifecycle().openLinkedProject(bookmark);
    watch.check();
    co_return currentProjectOf(*window);
}

QCoro::Task<QJsonValue> WindowTools::detachProject(QJsonObject arguments) {
    AppState *window = resolveWindow(arguments);
    window->lifecycle().detachProject();
    // This is the same shape that currentProjectOf gives for a window with no folder, so callers
    // can read both answers alike.
    const QJsonObject result{{QStringLiteral("project"), QJsonValue::Null}};
    co_return result;
}

QCoro::Task<QJsonValue> WindowTools::forgetProject(QJsonObject arguments) {
    // Forgetting goes through the main window, whatever window the arguments name.
    AppState *window = mainState();
    if (!window)
        throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("The app's main window isn't ready yet."));
    // The bookmark is a copy, so its ID can still be read for the answer after the project has
    // been removed from the store.
    const ProjectBookmark bookmark = projectArgument(arguments, *window);
    window->lifecycle().forgetProject(bookmark.id);
    co_return QJsonObject{{QStringLiteral("forgotten"), identifierText(bookmark.id)}};
}
