// The tool table: each tool's catalogue entry and its handler in one row,
// in listing order (the core tools, then the groups).

#include "platform/command_error.h"
#include "automation/command_server.h"
#include "automation/tool_catalog_entry.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "search/nu_checker.h"
#include "state/app_state.h"

#include <QUuid>

using namespace Qt::StringLiterals;
using namespace TRVToolCatalog;

namespace {

// Removes one saved connection and answers its id. The server and the tool name aren't needed, so
// those parameters stay unnamed. The answer is made only after remove() has finished without
// throwing; an exception from the lookup or the removal leaves through the task instead, and no
// "deleted" value is given.
QCoro::Task<QJsonValue> deleteConnection(TRVCommandServer &, QString, QJsonObject arguments) {
    // The configuration is an object of its own in the coroutine's frame, not a reference to an
    // entry of the store. That keeps config.id readable for the answer after the wait below, when
    // the store has dropped the connection.
    const ConnectionConfig config = TRVCommandServer::connectionArgument(arguments);
    co_await ConnectionStore::shared().remove(config.id);
    // QUuid writes its hex digits in lower case, so the id is upper-cased for the answer: an id
    // that starts 0a1b2c3d goes out as 0A1B2C3D, without the braces.
    const QJsonObject result{{QStringLiteral("deleted"), config.id.toString(QUuid::WithoutBraces).toUpper()}};
    co_return result;
}

// Closes the window's server connection. The answer's false is a fixed value, not one read back
// from the window, so it stands for "the disconnect ran to its end". A window that goes away
// during the wait turns the call into a failure.
QCoro::Task<QJsonValue> disconnectWindow(TRVCommandServer &server, QString, QJsonObject arguments) {
    // The QPointer becomes null when the window's state is destroyed. The co_await below can hand
    // control back to the event loop, where the user may close the window; a plain pointer would
    // then dangle, and the test after the wait couldn't notice it.
    QPointer<AppState> window = server.resolveWindow(arguments);
    // The window is used here without a null test, so this line relies on resolveWindow either
    // giving a window or throwing.
    co_await window->disconnectServer(true);
    // This test has to stay after the wait: made before it, it would say nothing about a window
    // closed meanwhile. The message is the one TRVErrorTextWatch gives for the same case, so
    // clients see a single wording.
    if (!window)
        throw TRVCommandError(QStringLiteral("failed"), QStringLiteral("The window closed before the operation finished."));
    const QJsonObject result{{QStringLiteral("connected"), false}};
    co_return result;
}

// Closes the window's project and answers at once. Unlike disconnectWindow it never waits, so
// nothing else runs on the main thread between finding the window and using it.
QCoro::Task<QJsonValue> detachProject(TRVCommandServer &server, QString, QJsonObject arguments) {
    // A plain pointer is enough while no co_await stands between this line and the last use of the
    // window. Adding one would call for a QPointer and a test after it, as in disconnectWindow.
    AppState *window = server.resolveWindow(arguments);
    window->detachProject();
    // The explicit JSON null keeps the key in the answer, which reads {"project":null}. An
    // undefined value would make QJsonObject leave the key out.
    const QJsonObject result{{QStringLiteral("project"), QJsonValue::Null}};
    // This co_return is the only thing that makes the function a coroutine. Because of it an
    // exception from resolveWindow is kept in the returned task and reaches the caller when it
    // awaits, as with the other handlers written here as coroutines.
    co_return result;
}

// The handlers that are the server's own operations.
template <QCoro::Task<QJsonValue> (TRVCommandServer::*handler)(QJsonObject)>
QCoro::Task<QJsonValue> serverHandler(TRVCommandServer &server, QString, QJsonObject arguments) {
    // Not a coroutine itself: it hands on the member's task as it is. The arguments are moved into
    // the member's own by-value parameter, so nothing refers to this function's parameters after
    // it returns. The tool's name is dropped, because the template argument already fixes the
    // operation. Each instantiation is a plain function, which is what a row of the table can
    // point to; a pointer to the member wouldn't fit there.
    return (server.*handler)(std::move(arguments));
}

// Makes separate handlers for tabs.select and tabs.close out of one server operation. A handler
// receives just the server, the name and the arguments, which leaves no place for the action, so
// it is fixed at compile time. A further action would get its tool through a new row with its own
// tabAction instantiation.
template <TRVCommandServer::TabAction action>
QCoro::Task<QJsonValue> tabAction(TRVCommandServer &server, QString, QJsonObject arguments) {
    return server.actOnTab(std::move(arguments), action);
}

// A tool that takes "contentBase64" raw, called with it parsed.
template <RawTextHandler handler>
QCoro::Task<QJsonValue> parsedTextHandler(TRVCommandServer &server, QString, QJsonObject arguments) {
    // The second parameter is the place for "contentBase64" in raw form. Passing none tells the
    // operation that nothing comes separately, so the content has to be found in the arguments
    // object. The rows of remote.upload and remote.createFile hold this wrapper as their handler
    // and the same member again in the next field, so one operation serves both ways of calling.
    return (server.*handler)(std::move(arguments), std::nullopt);
}

// A group's tools go through the group's own dispatcher.
template <QCoro::Task<std::optional<QJsonValue>> (TRVCommandServer::*dispatch)(QString, QJsonObject)>
QCoro::Task<QJsonValue> groupHandler(TRVCommandServer &server, QString name, QJsonObject arguments) {
    // The dispatcher takes the name by value, so it gets a copy, and `name` is still whole for the
    // error below; the arguments aren't needed again and are moved. While this waits, the name
    // lives in the coroutine's frame, but the server is held by reference and must outlive the
    // task.
    std::optional<QJsonValue> value = co_await (server.*dispatch)(name, std::move(arguments));
    // No value means that the dispatcher doesn't know the name. That differs from a JSON null,
    // which is a value and is answered like any other. This line is reached when a row carries the
    // constant of a group whose dispatcher has no such tool, so a row and its dispatcher have to
    // be changed together when a tool is added, renamed or moved.
    if (!value) throw unknownTool(name);
    co_return *value;
}

// One function serves all rows that carry this constant; the dispatcher tells the tools apart by
// name. The constant in the row decides where a call goes, not the prefix of the tool's name:
// editor.undo comes here, while editor.replace goes to the find dispatcher and editor.reindent to
// a server operation. Calls end in the installed TRVEditorTools and fail with "failed" when there
// is none.
constexpr Handler kEditorGroup = groupHandler<&TRVCommandServer::dispatchEditorTool>;
// Reaches findTool of the same installed TRVEditorTools object, so these tools depend on install()
// just as the editor group does.
constexpr Handler kFindGroup = groupHandler<&TRVCommandServer::dispatchFindTool>;
// Serves snippets.list and snippets.add, and also editor.insertSnippet, whose name suggests the
// editor group.
constexpr Handler kSnippetGroup = groupHandler<&TRVCommandServer::dispatchSnippetTool>;
// Serves the four assistant tools, each of which takes a window.
constexpr Handler kAssistantGroup = groupHandler<&TRVCommandServer::dispatchAssistantTool>;
// Serves rows with four different prefixes: windows, view, editor and project. A search by prefix
// alone won't find all the tools behind this dispatcher.
constexpr Handler kViewGroup = groupHandler<&TRVCommandServer::dispatchViewTool>;
// Serves four of the remote tools and preview.clearPHPStaging. The other remote tools, such as
// remote.download and remote.rename, are core rows with handlers of their own.
constexpr Handler kRemoteGroup = groupHandler<&TRVCommandServer::dispatchRemoteTool>;
// Serves the three account tools, none of which takes a window.
constexpr Handler kAccountGroup = groupHandler<&TRVCommandServer::dispatchAccountTool>;

// The tools that don't go through a group's dispatcher: each row names its own handler. Most use
// serverHandler with a member of the server. The exceptions are deleteConnection, disconnectWindow
// and detachProject, written out above, the two tabAction rows, and the two parsedTextHandler
// rows. A new core tool therefore needs only its operation and a row here, while a tool in one of
// the later lists also needs its dispatcher to know the name.
QList<Tool> coreTools() {
    // Fields are positional: name, description, arguments, window, handler, then optionally the
    // raw-text operation and the answer writer. That is why remote.download has a nullptr before
    // writeDownloadAnswer, and why optional arguments spell out Need::optional when a Bound
    // follows. The window field has to agree with the handler: disconnectWindow and detachProject
    // call resolveWindow and are marked Window::taken, while deleteConnection doesn't and is
    // marked Window::none. No row gives its group; tools() fills that in.
    return {
        {u"windows.list"_s,
              u"List the app's open windows. Every tool that acts on a window accepts the \"window\" key returned here; leave it out to use the main window."_s,
              {}, Window::none, serverHandler<&TRVCommandServer::listWindows>},
        {u"windows.openProject"_s,
              u"Open a linked project, or a saved connection, in a window of its own — what a double-click in the Projects palette does. A window already open for it is brought to the front instead of a second one. The new window's key is the site key, so it can be passed as \"window\" straight away."_s,
              {{u"key"_s, stringArgument(u"Site key, \"p:<uuid>\" for a project folder or \"c:<uuid>\" for a connection. project.list and site.get return it."_s), Need::required}}, Window::taken, serverHandler<&TRVCommandServer::openProjectWindow>},
        {u"connections.list"_s,
              u"List the saved server connections. Passwords are never returned: only whether one is stored."_s,
              {}, Window::none, serverHandler<&TRVCommandServer::listConnections>},
        {u"connections.create"_s,
              u"Save a new server connection. The password is optional here and can be set later with connections.setPassword."_s,
              {{u"name"_s, stringArgument(u"Label shown in the sidebar."_s), Need::required},
               {u"host"_s, stringArgument(u"Host name or IP address. A pasted \"ftp://host:port\" is cleaned up automatically."_s), Need::required},
               {u"username"_s, stringArgument(u"User name for the server."_s), Need::required},
               {u"port"_s, integerArgument(u"Port. Defaults to 21 for FTP and FTPS, 22 for SFTP."_s)},
               {u"remotePath"_s, stringArgument(u"Starting remote folder, such as \"/www\". Defaults to \"/\"."_s)},
               {u"protocol"_s, TRVCommandServer::stringEnumSchema(u"Transfer protocol."_s, {u"ftp"_s, u"ftps"_s, u"sftp"_s})},
               {u"passive"_s, booleanArgument(u"Use passive mode. FTP and FTPS only. Defaults to true."_s)},
               {u"password"_s, stringArgument(u"Password, stored in the system keyring and never returned."_s)}}, Window::none, serverHandler<&TRVCommandServer::createConnection>},
        {u"connections.update"_s,
              u"Change a saved connection. Only the fields you pass are modified."_s,
              {{u"id"_s, stringArgument(u"Connection identifier."_s), Need::required},
               {u"name"_s, stringArgument(u"Label shown in the sidebar."_s)},
               {u"host"_s, stringArgument(u"Host name or IP address."_s)},
               {u"username"_s, stringArgument(u"User name for the server."_s)},
               {u"port"_s, integerArgument(u"Port."_s)},
               {u"remotePath"_s, stringArgument(u"Starting remote folder."_s)},
               {u"protocol"_s, TRVCommandServer::stringEnumSchema(u"Transfer protocol."_s, {u"ftp"_s, u"ftps"_s, u"sftp"_s})},
               {u"passive"_s, booleanArgument(u"Use passive mode."_s)}}, Window::none, serverHandler<&TRVCommandServer::updateConnection>},
        {u"connections.delete"_s,
              u"Remove a saved connection and its stored password."_s,
              {{u"id"_s, stringArgument(u"Connection identifier."_s), Need::required}}, Window::none, deleteConnection},
        {u"connections.setPassword"_s,
              u"Store the connection's password in the system keyring. An empty value removes it. The password can never be read back."_s,
              {{u"id"_s, stringArgument(u"Connection identifier."_s), Need::required},
               {u"password"_s, stringArgument(u"Password to store, or an empty string to remove it."_s), Need::required}}, Window::none, serverHandler<&TRVCommandServer::setConnectionPassword>},
        {u"connections.connect"_s,
              u"Connect a window to a saved server and load its remote tree."_s,
              {{u"id"_s, stringArgument(u"Connection identifier."_s), Need::required}}, Window::taken, serverHandler<&TRVCommandServer::connectWindow>},
        {u"connections.disconnect"_s,
              u"Close the window's server connection."_s,
              {}, Window::taken, disconnectWindow},
        {u"connections.status"_s,
              u"Report whether the window is connected, and to which server."_s,
              {}, Window::taken, serverHandler<&TRVCommandServer::connectionStatus>},
        {u"remote.list"_s,
              u"List a folder on the connected server."_s,
              {{u"path"_s, stringArgument(u"Absolute remote path. Defaults to the connection's starting folder."_s)}}, Window::taken, serverHandler<&TRVCommandServer::listRemoteFolder>},
        {u"remote.refresh"_s,
              u"Reload the remote folders the window has already opened."_s,
              {}, Window::taken, serverHandler<&TRVCommandServer::refreshRemote>},
        {u"remote.download"_s,
              u"Download a remote file. The content comes back base64-encoded, plus its text when the file is text and small enough to read."_s,
              {{u"path"_s, stringArgument(u"Absolute remote path."_s), Need::required}}, Window::taken, serverHandler<&TRVCommandServer::downloadRemote>, nullptr, &TRVCommandServer::writeDownloadAnswer},
        {u"remote.upload"_s,
              u"Upload content to a remote path, overwriting what is there. Pass either \"text\" or \"contentBase64\"."_s,
              {{u"path"_s, stringArgument(u"Absolute remote path."_s), Need::required},
               {u"text"_s, stringArgument(u"Text content to upload."_s), Need::optional, Bound::body},
               {u"contentBase64"_s, stringArgument(u"Binary content, base64-encoded."_s), Need::optional, Bound::body}}, Window::taken, parsedTextHandler<&TRVCommandServer::uploadRemote>, &TRVCommandServer::uploadRemote},
        {u"remote.createFile"_s,
              u"Create a file on the server. Fails if the name is already taken in a folder the app has listed."_s,
              {{u"path"_s, stringArgument(u"Absolute remote path."_s), Need::required},
               {u"text"_s, stringArgument(u"Initial text content. Defaults to an empty file."_s), Need::optional, Bound::body}}, Window::taken, parsedTextHandler<&TRVCommandServer::createRemote>, &TRVCommandServer::createRemote},
        {u"remote.mkdir"_s,
              u"Create a folder on the server."_s,
              {{u"parent"_s, stringArgument(u"Absolute remote path of the containing folder."_s), Need::required},
               {u"name"_s, stringArgument(u"Name of the new folder."_s), Need::required}}, Window::taken, serverHandler<&TRVCommandServer::makeRemoteFolder>},
        {u"remote.rmdir"_s,
              u"Delete a folder on the server. There is no undo: a server has no Trash."_s,
              {{u"path"_s, stringArgument(u"Absolute remote path."_s), Need::required}}, Window::taken, serverHandler<&TRVCommandServer::removeRemoteFolder>},
        {u"remote.delete"_s,
              u"Delete a file on the server. There is no undo: a server has no Trash."_s,
              {{u"path"_s, stringArgument(u"Absolute remote path."_s), Need::required}}, Window::taken, serverHandler<&TRVCommandServer::deleteRemoteFile>},
        {u"remote.rename"_s,
              u"Rename a remote file or folder in place. Moving to another folder isn't supported."_s,
              {{u"path"_s, stringArgument(u"Absolute remote path."_s), Need::required},
               {u"newName"_s, stringArgument(u"New name, without any slash."_s), Need::required},
               {u"isDirectory"_s, booleanArgument(u"True when the item is a folder."_s)}}, Window::taken, serverHandler<&TRVCommandServer::renameRemote>},
        {u"project.list"_s,
              u"List the project folders the app is authorized to open."_s,
              {}, Window::none, serverHandler<&TRVCommandServer::listProjects>},
        {u"project.attach"_s,
              u"Link a folder as the window's project. It only works for a folder the user has already opened in the app at least once: the app has access to a folder only when the user picks it there, so any other path fails."_s,
              {{u"path"_s, stringArgument(u"Absolute path of the folder."_s), Need::required}}, Window::taken, serverHandler<&TRVCommandServer::attachProject>},
        {u"project.open"_s,
              u"Open an already authorized project in the window."_s,
              {{u"id"_s, stringArgument(u"Project identifier from project.list."_s), Need::required}}, Window::taken, serverHandler<&TRVCommandServer::openProject>},
        {u"project.detach"_s,
              u"Close the window's project. The folder stays authorized."_s,
              {}, Window::taken, detachProject},
        {u"project.forget"_s,
              u"Remove a project from the authorized list and revoke its permission. No file is deleted."_s,
              {{u"id"_s, stringArgument(u"Project identifier from project.list."_s), Need::required}}, Window::none, serverHandler<&TRVCommandServer::forgetProject>},
        {u"project.current"_s,
              u"Report the project open in the window."_s,
              {}, Window::taken, serverHandler<&TRVCommandServer::currentProject>},
        {u"files.listLocal"_s,
              u"List a folder inside the window's project."_s,
              {{u"path"_s, stringArgument(u"Path relative to the project root. Defaults to the root itself."_s)}}, Window::taken, serverHandler<&TRVCommandServer::listLocalFolder>},
        {u"files.read"_s,
              u"Read a text file from the project. Binary files and files larger than 4 MB are refused."_s,
              {{u"path"_s, stringArgument(u"Path relative to the project root."_s), Need::required}}, Window::taken, serverHandler<&TRVCommandServer::readFile>},
        {u"files.write"_s,
              u"Write a text file in the project, creating the missing folders. Overwrites what is there, and updates the tab if the file is open."_s,
              {{u"path"_s, stringArgument(u"Path relative to the project root."_s), Need::required},
               {u"text"_s, stringArgument(u"Full contents of the file."_s), Need::required, Bound::body}}, Window::taken, serverHandler<&TRVCommandServer::writeFile>},
        {u"files.createFile"_s,
              u"Create a file in the project. Fails if it already exists."_s,
              {{u"path"_s, stringArgument(u"Path relative to the project root."_s), Need::required},
               {u"text"_s, stringArgument(u"Initial contents. Defaults to an empty file."_s), Need::optional, Bound::body}}, Window::taken, serverHandler<&TRVCommandServer::createFile>},
        {u"files.createFolder"_s,
              u"Create a folder in the project."_s,
              {{u"path"_s, stringArgument(u"Path relative to the project root."_s), Need::required}}, Window::taken, serverHandler<&TRVCommandServer::createFolder>},
        {u"files.rename"_s,
              u"Rename a file or folder in place, following the open tabs."_s,
              {{u"path"_s, stringArgument(u"Path relative to the project root."_s), Need::required},
               {u"newName"_s, stringArgument(u"New name, without any slash."_s), Need::required}}, Window::taken, serverHandler<&TRVCommandServer::renameFile>},
        {u"files.duplicate"_s,
              u"Duplicate a file or folder next to the original, as \"name copy\"."_s,
              {{u"path"_s, stringArgument(u"Path relative to the project root."_s), Need::required}}, Window::taken, serverHandler<&TRVCommandServer::duplicateFile>},
        {u"files.move"_s,
              u"Move a file or folder into another folder of the project."_s,
              {{u"path"_s, stringArgument(u"Path relative to the project root."_s), Need::required},
               {u"into"_s, stringArgument(u"Destination folder, relative to the project root."_s), Need::required}}, Window::taken, serverHandler<&TRVCommandServer::moveFile>},
        {u"files.copy"_s,
              u"Copy a file or folder into another folder of the project."_s,
              {{u"path"_s, stringArgument(u"Path relative to the project root."_s), Need::required},
               {u"into"_s, stringArgument(u"Destination folder, relative to the project root."_s), Need::required}}, Window::taken, serverHandler<&TRVCommandServer::copyFile>},
        {u"files.delete"_s,
              u"Move a file or folder of the project to the Trash, closing the tabs that were open on it."_s,
              {{u"path"_s, stringArgument(u"Path relative to the project root."_s), Need::required}}, Window::taken, serverHandler<&TRVCommandServer::deleteFile>},
        {u"tabs.list"_s,
              u"List the files open in the window's editor."_s,
              {}, Window::taken, serverHandler<&TRVCommandServer::listTabs>},
        {u"tabs.open"_s,
              u"Open a file in the editor, local or remote."_s,
              {{u"path"_s, stringArgument(u"Path relative to the project root, or an absolute remote path when isLocal is false."_s), Need::required},
               {u"isLocal"_s, booleanArgument(u"True for a project file, false for a file on the server. Defaults to true."_s)}}, Window::taken, serverHandler<&TRVCommandServer::openTab>},
        {u"tabs.select"_s,
              u"Bring one of the open tabs to the front."_s,
              {{u"id"_s, stringArgument(u"Tab identifier from tabs.list."_s), Need::required}}, Window::taken, tabAction<TRVCommandServer::TabAction::select>},
        {u"tabs.close"_s,
              u"Close a tab. Unsaved changes in it are lost."_s,
              {{u"id"_s, stringArgument(u"Tab identifier from tabs.list."_s), Need::required}}, Window::taken, tabAction<TRVCommandServer::TabAction::close>},
        {u"tabs.save"_s,
              u"Save the selected tab: write it to disk, or upload it to the server when the file is remote."_s,
              {{u"id"_s, stringArgument(u"Tab to save. Defaults to the selected one."_s)}}, Window::taken, serverHandler<&TRVCommandServer::saveTab>},
        {u"tabs.publishAll"_s,
              u"Start saving every tab with unsaved changes. It returns straight away because uploading over FTP can take minutes: check the outcome with tabs.list or log.read."_s,
              {}, Window::taken, serverHandler<&TRVCommandServer::publishAllTabs>},
        {u"editor.reindent"_s,
              u"Re-indent the code in the window's active tab: fix the leading indentation of every line to match its nesting depth. HTML, XML and SVG are indented by tag nesting; CSS, JavaScript and PHP by brace depth. Strings and comments are skipped, <pre>/<textarea> blocks are kept as they are, and Markdown or plain-text files are left untouched. Only the leading whitespace of each line changes — no other character is altered. The change lands in the editor and still needs saving."_s,
              {}, Window::taken, serverHandler<&TRVCommandServer::reindentTab>},
        {u"editor.validate"_s,
              u"Check that a document is well-formed XML, the same check as Tools ▸ Validate ▸ As XML. It runs on this computer, nothing is sent anywhere, and no window opens. HTML with void tags such as <br> or <meta> left unclosed fails on purpose: the document is read as XML."_s,
              {{u"path"_s, stringArgument(u"File to check, relative to the project root. Defaults to the window's active tab."_s)}}, Window::taken, serverHandler<&TRVCommandServer::validateTab>},
        {u"find.inProject"_s,
              u"Search every text file of the window's project, as Find ▸ Find in Files does. A file open in a tab is searched as it looks in the editor, unsaved changes included; binary and hidden files, and folders such as node_modules, .build or dist, are skipped. At most 500 matches per file are collected."_s,
              {{u"query"_s, stringArgument(u"Text to look for, or a regular expression when isRegex is true."_s), Need::required, Bound::query},
               {u"isRegex"_s, booleanArgument(u"Treat the query as an ICU regular expression. Defaults to false."_s)},
               {u"caseSensitive"_s, booleanArgument(u"Match upper and lower case exactly. Defaults to false."_s)},
               {u"wholeWord"_s, booleanArgument(u"Match whole words only. Defaults to false."_s)},
               {u"scope"_s, TRVCommandServer::stringEnumSchema(u"Where to search: the window's project, or every linked project. Defaults to currentProject."_s, {u"currentProject"_s, u"allProjects"_s})},
               {u"maxFiles"_s, integerArgument(u"Return at most this many files. Defaults to 100."_s)},
               {u"maxMatchesPerFile"_s, integerArgument(u"Return at most this many matches per file. Defaults to 20."_s)}}, Window::taken, serverHandler<&TRVCommandServer::findInProject>},
        {u"find.replaceInProject"_s,
              u"Replace every match in the window's project, as Find ▸ Find and Replace in Files does. Files open in a tab are changed in the editor and left unsaved, so they can still be reviewed and undone there; every other file is rewritten on disk in UTF-8 and there is no undo for those. Only the window's own project is touched, never the other linked ones. Searching first with find.inProject is the way to see what will change."_s,
              {{u"query"_s, stringArgument(u"Text to replace, or a regular expression when isRegex is true."_s), Need::required, Bound::query},
               {u"replacement"_s, stringArgument(u"Replacement text. With isRegex it is a template, so $1 is the first capture group; an empty string deletes the matches."_s), Need::required, Bound::query},
               {u"isRegex"_s, booleanArgument(u"Treat the query as an ICU regular expression. Defaults to false."_s)},
               {u"caseSensitive"_s, booleanArgument(u"Match upper and lower case exactly. Defaults to false."_s)},
               {u"wholeWord"_s, booleanArgument(u"Match whole words only. Defaults to false."_s)}}, Window::taken, serverHandler<&TRVCommandServer::replaceInProject>},
        {u"site.get"_s,
              u"Read a site's settings: its public base URL, and whether the preview is served by the local web server."_s,
              {{u"key"_s, stringArgument(u"Site key, \"c:<uuid>\" for a connection or \"p:<uuid>\" for a project folder. Defaults to the window's active site."_s)}}, Window::taken, serverHandler<&TRVCommandServer::getSite>},
        {u"site.set"_s,
              u"Change a site's settings. Only the fields you pass are modified."_s,
              {{u"key"_s, stringArgument(u"Site key. Defaults to the window's active site."_s)},
               {u"baseURL"_s, stringArgument(u"Public address of the site, such as \"https://www.example.com\". Only http and https with a host are accepted; an empty string clears it."_s)},
               {u"useLocalServer"_s, booleanArgument(u"Serve the preview from http://127.0.0.1 instead of file://."_s)},
               {u"previewPort"_s, integerArgument(u"Port for the local server, between 1024 and 65535."_s)}}, Window::taken, serverHandler<&TRVCommandServer::setSite>},
        {u"preview.start"_s,
              u"Serve the window's project folder from the local web server and report the address."_s,
              {}, Window::taken, serverHandler<&TRVCommandServer::startPreview>},
        {u"preview.stop"_s,
              u"Stop the local web server."_s,
              {}, Window::taken, serverHandler<&TRVCommandServer::stopPreview>},
        {u"preview.status"_s,
              u"Report whether the local web server is running, on which port and for which folder."_s,
              {}, Window::taken, serverHandler<&TRVCommandServer::previewStatus>},
        {u"preview.openInBrowser"_s,
              u"Open the selected file in the default browser, through the local server when the project is served."_s,
              {}, Window::taken, serverHandler<&TRVCommandServer::openPreviewInBrowser>},
        {u"prefs.get"_s,
              u"Read the app preferences: reopening the last project, the welcome window at launch, the server-side PHP preview, the preview browser, the snippet trigger prefix, and the AI engine and model. API keys are never returned, and the automation switch is not exposed."_s,
              {}, Window::taken, serverHandler<&TRVCommandServer::getPrefs>},
        {u"prefs.set"_s,
              u"Change the app preferences. Only the fields you pass are modified."_s,
              {{u"reopenLastProject"_s, booleanArgument(u"Reopen the last project at launch."_s)},
               {u"phpServerPreview"_s, booleanArgument(u"Run .php files on the server for the preview instead of showing their source."_s)},
               {u"aiVendor"_s, stringArgument(u"AI engine identifier."_s)},
               {u"aiModel"_s, stringArgument(u"Model identifier, one of those the chosen engine offers."_s)},
               {u"previewBrowser"_s, stringArgument(u"Desktop file ID of the browser that Preview in Browser opens, one of previewBrowsersAvailable from prefs.get. An empty string means the system default."_s)},
               {u"snippetTriggerPrefix"_s, stringArgument(u"Prefix that expands a snippet trigger typed in the editor, such as \"//\". An empty string turns expansion off."_s)},
               {u"showWelcomeAtLaunch"_s, booleanArgument(u"Show the welcome window at launch."_s)}}, Window::taken, serverHandler<&TRVCommandServer::setPrefs>},
        {u"prefs.hasAIKey"_s,
              u"Report whether an API key is stored for an AI engine. The key itself is never returned."_s,
              {{u"vendor"_s, stringArgument(u"AI engine identifier."_s), Need::required}}, Window::none, serverHandler<&TRVCommandServer::hasAIKey>},
        {u"prefs.setAIKey"_s,
              u"Store an AI engine's API key in the system keyring. It can never be read back."_s,
              {{u"vendor"_s, stringArgument(u"AI engine identifier."_s), Need::required},
               {u"key"_s, stringArgument(u"API key to store."_s), Need::required}}, Window::none, serverHandler<&TRVCommandServer::setAIKey>},
        {u"prefs.clearAIKey"_s,
              u"Remove an AI engine's API key from the system keyring."_s,
              {{u"vendor"_s, stringArgument(u"AI engine identifier."_s), Need::required}}, Window::none, serverHandler<&TRVCommandServer::clearAIKey>},
        {u"log.read"_s,
              u"Read the transfer log: the conversation with the server, as the Log tab shows it. Passwords are masked in it."_s,
              {{u"limit"_s, integerArgument(u"Return only the last N lines."_s)}}, Window::none, serverHandler<&TRVCommandServer::readLog>},
    };
}

// Tools for the active tab that need the code editor's own views, reached through the installed
// TRVEditorTools. All eight rows share one handler, so a new row works only when editorTool() of
// the installed object knows its name too; otherwise the call ends in the unknown-tool error of
// groupHandler. The tools editor.reindent and editor.validate are core rows and don't take this
// path.
QList<Tool> editorTools() {
    // A row can mark an argument as required or optional, but not as required for certain values
    // of another. In editor.format, "color" is needed only when "kind" is "color", so it is left
    // optional and the condition stands in its description alone. The enum lists here and the
    // values that the editor's implementation accepts have to be kept the same by hand.
    return {
        {u"editor.undo"_s,
              u"Undo the last change in the window's active tab, as Edit ▸ Undo does. Every tab keeps its own undo history."_s,
              {}, Window::taken, kEditorGroup},
        {u"editor.redo"_s,
              u"Redo the last undone change in the window's active tab, as Edit ▸ Redo does."_s,
              {}, Window::taken, kEditorGroup},
        {u"editor.selectParent"_s,
              u"Select the HTML element that encloses the selection, from its opening to its closing tag — Edit ▸ Select Parent Tag. Calling it again climbs to the next parent."_s,
              {}, Window::taken, kEditorGroup},
        {u"editor.selectChild"_s,
              u"Select the first child element of the selected element — Edit ▸ Select Child."_s,
              {}, Window::taken, kEditorGroup},
        {u"editor.goToLine"_s,
              u"Move to a line of the active tab and select it — Edit ▸ Go to Line. Numbers past the end land on the last line."_s,
              {{u"line"_s, integerArgument(u"Line number, starting at 1."_s), Need::required}}, Window::taken, kEditorGroup},
        {u"editor.format"_s,
              u"Wrap the selection in an inline tag, as Edit ▸ Text does: bold <strong>, italic <em>, underline <u>, code <code>, strikethrough <s>, superscript <sup>, subscript <sub>, or color <span style=\"color: …\">. With nothing selected the empty tags land at the cursor. Select text first with editor.find or editor.goToLine."_s,
              {{u"kind"_s, TRVCommandServer::stringEnumSchema(u"Formatting to apply."_s, {u"bold"_s, u"italic"_s, u"underline"_s, u"color"_s, u"code"_s, u"strikethrough"_s, u"superscript"_s, u"subscript"_s}), Need::required},
               {u"color"_s, stringArgument(u"Color as #rrggbb. Required when kind is color."_s)}}, Window::taken, kEditorGroup},
        {u"editor.paragraph"_s,
              u"Wrap the selection in a block tag, as Edit ▸ Paragraph Format does."_s,
              {{u"tag"_s, TRVCommandServer::stringEnumSchema(u"Block to apply."_s, {u"p"_s, u"h1"_s, u"h2"_s, u"h3"_s, u"h4"_s, u"h5"_s, u"h6"_s, u"pre"_s, u"blockquote"_s, u"div"_s}), Need::required}}, Window::taken, kEditorGroup},
        {u"editor.list"_s,
              u"Turn the selection into a list, as Edit ▸ List does: every non-empty selected line becomes an <li> of a <ul> or <ol>; \"item\" wraps the selection in a single <li>."_s,
              {{u"type"_s, TRVCommandServer::stringEnumSchema(u"List to make."_s, {u"unordered"_s, u"ordered"_s, u"item"_s}), Need::required}}, Window::taken, kEditorGroup},
    };
}

// Search and replace within the active tab. Both names start with "editor", but the rows form a
// section of their own because a different dispatcher answers them. The project-wide tools
// find.inProject and find.replaceInProject are core rows, handled by the server itself.
QList<Tool> findTools() {
    // Here "query" is optional, because leaving it out means keeping the current search; in the
    // project-wide tools it is required. The replacement is required even though it may be empty:
    // an empty string deletes the match, so leaving it out must not be taken for that. The switch
    // for regular expressions is called "regex" in these rows and "isRegex" in the project-wide
    // ones, so schemas and argument reading can't be copied from one to the other unchanged.
    return {
        {u"editor.find"_s,
              u"Search the window's active tab, as the Find menu does for the current document. The match found is selected in the editor, so editor.format, editor.paragraph or editor.replace can act on it. Actions: next and previous (Find Next / Find Previous; a new query starts from the last match), open (Find in Current Document…: also shows the find bar), selectAll (Find All and Select: one cursor per match), addNext and skipNext (Add / Skip and Add Next Match to Selection, on the selected word), useSelection (Use Selection for Find)."_s,
              {{u"query"_s, stringArgument(u"Text to look for, or a regular expression when regex is true. Leave it out to keep the current search."_s), Need::optional, Bound::query},
               {u"action"_s, TRVCommandServer::stringEnumSchema(u"What to do. Defaults to next."_s, {u"next"_s, u"previous"_s, u"open"_s, u"selectAll"_s, u"addNext"_s, u"skipNext"_s, u"useSelection"_s})},
               {u"regex"_s, booleanArgument(u"Treat the query as an ICU regular expression."_s)},
               {u"caseSensitive"_s, booleanArgument(u"Match upper and lower case exactly."_s)},
               {u"wholeWord"_s, booleanArgument(u"Match whole words only."_s)}}, Window::taken, kFindGroup},
        {u"editor.replace"_s,
              u"Replace in the window's active tab, as Find ▸ Replace and Replace All do. Without \"all\" only the current match is replaced and the next one is selected. The change can be undone with editor.undo and still needs saving."_s,
              {{u"query"_s, stringArgument(u"Text to replace, or a regular expression when regex is true. Leave it out to keep the current search."_s), Need::optional, Bound::query},
               {u"replacement"_s, stringArgument(u"Replacement text. With regex it is a template, so $1 is the first capture group; an empty string deletes the match."_s), Need::required, Bound::query},
               {u"all"_s, booleanArgument(u"Replace every match at once, as one undo step. Defaults to false."_s)},
               {u"regex"_s, booleanArgument(u"Treat the query as an ICU regular expression."_s)},
               {u"caseSensitive"_s, booleanArgument(u"Match upper and lower case exactly."_s)},
               {u"wholeWord"_s, booleanArgument(u"Match whole words only."_s)}}, Window::taken, kFindGroup},
    };
}

// Tools that list, insert and save snippets. The categories come from snippetCategoryNames() in
// both rows that take one, so what snippets.list can be asked for and what editor.insertSnippet
// accepts in its schema can't drift apart. Building this list is also what first creates those
// names, unless something asked for them earlier.
QList<Tool> snippetTools() {
    // The window is set row by row, not for the group: snippets.list and snippets.add have no
    // window, while editor.insertSnippet changes a tab and takes one. The category is optional
    // when listing, where leaving it out means all, and required when inserting. Category and name
    // together are the pair that findSnippet() looks a snippet up by; it ignores case and accepts
    // a trigger for the user's own snippets, as the description of "name" tells the client.
    return {
        {u"snippets.list"_s,
              u"List everything the Insert menu and the Snippets palette can insert: the element library by category (HTML, Form, CSS, jQuery Mobile, PHP, Markdown), the Heading submenu, and the user's own snippets with their triggers. Pass the category and the id or name to editor.insertSnippet."_s,
              {{u"category"_s, TRVCommandServer::stringEnumSchema(u"Only this category. Defaults to all of them."_s, TRVCommandServer::snippetCategoryNames())}}, Window::none, kSnippetGroup},
        {u"editor.insertSnippet"_s,
              u"Insert a snippet at the cursor of the window's active tab, as the Insert menu or the Snippets palette does; a selection is replaced. Insert ▸ Table… opens a table builder in the app: here the library's table template is inserted instead."_s,
              {{u"category"_s, TRVCommandServer::stringEnumSchema(u"Category from snippets.list."_s, TRVCommandServer::snippetCategoryNames()), Need::required},
               {u"name"_s, stringArgument(u"The snippet's id or name from snippets.list (for user snippets the trigger works too). Case doesn't matter."_s), Need::required}}, Window::taken, kSnippetGroup},
        {u"snippets.add"_s,
              u"Save a new snippet in the \"My Snippets\" folder of the Snippets palette, as the editor's Save as Snippet does."_s,
              {{u"name"_s, stringArgument(u"Name shown in the palette."_s), Need::required},
               {u"trigger"_s, stringArgument(u"Word that expands the snippet when typed after the trigger prefix. Optional."_s)},
               {u"body"_s, stringArgument(u"Text the snippet inserts."_s), Need::required, Bound::body}}, Window::none, kSnippetGroup},
    };
}

QList<Tool> assistantTools() {
    // The default of 45 seconds, the limit of 50 and the default of 10 messages stand in the
    // descriptions only. integerArgument receives nothing but that text, so these rows neither
    // apply nor check the numbers; when the values used by the tools change, the texts have to be
    // changed with them. The prompt carries Bound::body, like the file contents and the snippet
    // body in other rows, while search texts carry Bound::query.
    return {
        {u"assistant.send"_s,
              u"Send a prompt to the app's AI chat, exactly as typing it in the AI Chat panel: the open file and the project go along as context, and files the assistant writes land in the project. It waits for the reply up to waitSeconds; a longer answer returns status \"pending\" and its outcome is read with assistant.status. API keys are never exposed."_s,
              {{u"prompt"_s, stringArgument(u"Message for the assistant."_s), Need::required, Bound::body},
               {u"waitSeconds"_s, integerArgument(u"How long to wait for the reply, 0 to return straight away. Defaults to 45, at most 50."_s)}}, Window::taken, kAssistantGroup},
        {u"assistant.status"_s,
              u"Read the AI chat: whether a reply is streaming, how many prompts are queued, the engine and model, the last error, and the latest messages."_s,
              {{u"limit"_s, integerArgument(u"Return only the last N messages. Defaults to 10."_s)}}, Window::taken, kAssistantGroup},
        {u"assistant.stop"_s,
              u"Stop the reply being written and drop the queued prompts — Assistant ▸ Stop Response."_s,
              {}, Window::taken, kAssistantGroup},
        {u"assistant.clear"_s,
              u"Clear the AI chat conversation — Assistant ▸ Clear Conversation."_s,
              {}, Window::taken, kAssistantGroup},
    };
}

// Tools that act on panels, the layout and the live view, along with a few menu commands. What the
// rows share is their dispatcher, not a prefix: windows.panel, project.openSample and two editor
// tools stand here next to the view tools.
QList<Tool> viewTools() {
    // Leaving out a boolean isn't the same as passing false in these rows. Without "visible",
    // windows.panel toggles the panel, and view.layout changes only the fields that are present,
    // so the code behind them has to test whether a key is there before reading it. The
    // description of editor.validateW3C is the only one put together at run time: it takes the
    // host from TRVNuChecker, so the text names the address held in that constant.
    return {
        {u"windows.panel"_s,
              u"Show or hide a panel, as the Window menu does: aiChat is the AI Chat tab of the bottom panel; the others are floating palettes (projects is the Projects palette). Leave out \"visible\" to toggle."_s,
              {{u"name"_s, TRVCommandServer::stringEnumSchema(u"Panel to act on."_s, {u"chat"_s, u"css"_s, u"dom"_s, u"elements"_s, u"inspector"_s, u"log"_s, u"projects"_s, u"snippets"_s, u"transfer"_s, u"aiChat"_s}), Need::required},
               {u"visible"_s, booleanArgument(u"True to show, false to hide. Leave it out to toggle."_s)}}, Window::taken, kViewGroup},
        {u"view.layout"_s,
              u"Change how the window shows the active file, as the View menu does: Code, Split or Preview; the split direction; Live View on Top (horizontal split only); and Show/Hide Panel. Only the fields you pass change; the current layout comes back."_s,
              {{u"mode"_s, TRVCommandServer::stringEnumSchema(u"Editor, editor and live view, or live view only."_s, {u"code"_s, u"split"_s, u"preview"_s})},
               {u"orientation"_s, TRVCommandServer::stringEnumSchema(u"Split direction: vertical puts the live view beside the code, horizontal under it."_s, {u"vertical"_s, u"horizontal"_s})},
               {u"liveViewOnTop"_s, booleanArgument(u"Put the live view above the code in a horizontal split."_s)},
               {u"bottomPanel"_s, booleanArgument(u"Show or hide the bottom panel."_s)}}, Window::taken, kViewGroup},
        {u"view.livePreview"_s,
              u"Act on the live view of an HTML document, as the View menu does: refresh reloads it; inspect turns Inspect Element on or off; editText turns Edit Text in Preview on or off."_s,
              {{u"action"_s, TRVCommandServer::stringEnumSchema(u"What to do."_s, {u"refresh"_s, u"inspect"_s, u"editText"_s}), Need::required}}, Window::taken, kViewGroup},
        {u"editor.validateW3C"_s,
              u"Validate a document with the W3C Nu validator, as Tools ▸ Validate does — the only validation that goes over the network ("_s + TRVNuChecker::host + u"). By default the active tab's source is checked (Current Document); with live true the live view's rendered DOM, after scripts ran (Live Document). The results sheet opens in the app too."_s,
              {{u"live"_s, booleanArgument(u"Validate the rendered live view instead of the source. Needs the live view on screen (view.layout mode split or preview)."_s)}}, Window::taken, kViewGroup},
        {u"editor.extractInlineSVGs"_s,
              u"Move every inline <svg> of the active HTML tab into its own .svg file under assets/ and replace it with an <img>, as Tools ▸ Extract Inline SVGs to Files does. One undoable change in the editor; the files are written to the project."_s,
              {}, Window::taken, kViewGroup},
        {u"project.openSample"_s,
              u"Open the bundled sample site in the window with its home page selected — Open Sample Site on the welcome window."_s,
              {}, Window::taken, kViewGroup},
    };
}

// Tools that copy between the project and its mirrored place on the server, and the one that
// clears the PHP preview's staging folder. Tools that work on a single remote path without a
// counterpart in the project, such as remote.upload and remote.delete, are core rows.
QList<Tool> remoteTools() {
    // The key "path" doesn't mean the same in every row. For remote.put and remote.get it is
    // relative to the project root; for remote.pull it is an absolute path on the server. All rows
    // share one handler and the arguments arrive untouched, so only the tool's name tells the
    // dispatcher which kind it has. A path such as "/www/a.css" fits remote.pull, and "css/a.css"
    // fits the other two.
    return {
        {u"remote.uploadProject"_s,
              u"Upload the whole project folder to the connection's remote root, replacing files with the same name — File ▸ Put Project on Server…. It needs a connection whose remote root mirrors the project."_s,
              {}, Window::taken, kRemoteGroup},
        {u"remote.put"_s,
              u"Upload a project file or folder to its mirrored place on the server — Put in the project tree's context menu."_s,
              {{u"path"_s, stringArgument(u"File or folder, relative to the project root."_s), Need::required}}, Window::taken, kRemoteGroup},
        {u"remote.get"_s,
              u"Download the server's copy of a project file or folder over the local one — Get in the project tree's context menu."_s,
              {{u"path"_s, stringArgument(u"File or folder, relative to the project root."_s), Need::required}}, Window::taken, kRemoteGroup},
        {u"remote.pull"_s,
              u"Copy a remote file or folder into its mirrored place in the project — Pull in the remote tree's context menu."_s,
              {{u"path"_s, stringArgument(u"Absolute remote path."_s), Need::required},
               {u"isDirectory"_s, booleanArgument(u"True when the item is a folder."_s)}}, Window::taken, kRemoteGroup},
        {u"preview.clearPHPStaging"_s,
              u"Delete the staging folder that the server-side PHP preview uses on the server — File ▸ Clear PHP Preview Staging."_s,
              {}, Window::taken, kRemoteGroup},
    };
}

// Tools for the account, the last section of the listing. They concern the whole app rather than
// one window, so every row is marked Window::none, and none of them can sign in, sign out or
// delete the account.
QList<Tool> accountTools() {
    // No argument is required in these rows, so a call with an empty arguments object is complete
    // for each of them. The "refresh" switch only starts a read in the background: the call that
    // sets it still answers from the last profile read, and a client has to call once more to see
    // the new one.
    return {
        {u"account.status"_s,
              u"The Lumora account on this computer, read-only: signedIn (account and session), needsSignInAgain (an account remembered without a session), sessionEnded, provider (apple, google, microsoft or email), name, email, methods (the sign-in methods linked to the account), emailUpdates and devices from the last profile read (null until Settings ▸ Account or a sign-in read it). Never a token, a code or the personal account link. refresh true asks the service for the profile again; the answer shows on the next call. Signing in, signing out and deleting the account are the person's own gestures in Settings ▸ Account."_s,
              {{u"refresh"_s, booleanArgument(u"Read the profile again (GET /account/me) in the background."_s)}}, Window::none, kAccountGroup},
        {u"account.showAccountCard"_s,
              u"Show the welcome window with the Lumora account card in view, as Help ▸ Lumora Account… does — also when the card had been closed. The window waits for the app to be in front."_s,
              {}, Window::none, kAccountGroup},
        {u"account.openSettings"_s,
              u"Open Settings on the Account pane, where the person signs in, manages «Email me updates», the devices, Sign Out and Delete Account."_s,
              {}, Window::none, kAccountGroup},
    };
}

} // namespace

// The element library's categories in order, then the Heading entries and
// the user's snippets.
const QStringList &TRVCommandServer::snippetCategoryNames() {
    // The order here is the order in which clients see the categories in both snippet schemas. The
    // names are also the values a client sends back as "category", so a changed spelling changes
    // what calls must contain. The list is made once, on first use; that may happen while tools()
    // is still building its table, which works because nothing here calls tools().
    static const QStringList names{u"HTML"_s, u"Form"_s, u"CSS"_s, u"jQuery Mobile"_s, u"PHP"_s, u"Markdown"_s,
                                   u"Heading"_s, u"Snippets"_s};
    return names;
}

// Joins the eight lists into one table and gives each row its group. The table is built on the
// first call and kept for the rest of the run; later calls return the same constant list, so a
// reference to one of its rows stays valid. The order of the rows is fixed by the order of the
// sections and, within a section, by the order in which its list is written.
const QList<Tool> &TRVToolCatalog::tools() {
    // The lambda runs once, as the initializer of the static. If several threads make the first
    // call together, one builds the table and the others wait for it. If building throws, nothing
    // is kept and the next call tries again. The functions called from here must not call tools()
    // themselves, because entering an initialization that is still running is undefined.
    static const QList<Tool> table = [] {
        // An array keeps the sections in the order written, which a map sorted by its keys needn't
        // do. A new group takes effect only when it gets an entry here: a list that isn't named in
        // this array never reaches the table. Each group stands next to the function that makes
        // its rows, and nothing checks that the two belong together, so they have to be paired
        // with care.
        const std::pair<Group, QList<Tool>> sections[] = {
            {Group::core, coreTools()},         {Group::editor, editorTools()}, {Group::find, findTools()},
            {Group::snippets, snippetTools()},  {Group::assistant, assistantTools()},
            {Group::view, viewTools()},         {Group::remote, remoteTools()}, {Group::account, accountTools()},
        };
        QList<Tool> all;
        // The array is constant and each entry is bound by reference, so no list is copied to go
        // through it.
        for (const auto &[group, rows] : sections) {
            // Each row is taken as a copy, because the lists are constant here and the group still
            // has to be set. For example, editor.undo, the first row of the second section, gets
            // Group::editor and lands right behind log.read, the last of the core rows.
            for (Tool row : rows) {
                // The group comes from the section alone. Moving a row to another list therefore
                // changes its group, but not its handler: the row keeps the constant written in
                // it, and with that its old dispatcher, until the constant is changed as well.
                row.group = group;
                // The copy isn't used again, so it can be moved into the table. Names aren't
                // compared at this point: a second row with the same name would be added too, so
                // each name has to be kept unique across all eight lists, not just within its own.
                all.append(std::move(row));
            }
        }
        return all;
    }();
    return table;
}
