// The server file tools: they work through the window's own session, so its
// server tree, tabs and status follow. Every one needs a connected window,
// checked before any other argument.

#include "automation/command_error.h"
#include "automation/command_server.h"
#include "automation/error_text_watch.h"
#include "automation/project_deletes.h"
#include "automation/project_paths.h"
#include "automation/remote_file_ops.h"
#include "automation/window_model_access.h"
#include "preview/php_preview_staging.h"
#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "publishing/sync_badges.h"
#include "transfer/file_transfer_client.h"
#include "tree/item_create.h"
#include "tree/item_names.h"
#include "tree/item_rename.h"
#include "workspace/app_state.h"
#include "workspace/open_file.h"
#include "workspace/window_status.h"

#include <QCborMap>
#include <QCborValue>
#include <QFileInfo>
#include <QJsonDocument>


namespace {

// The most a download may carry: its Base64 and text copies are held several
// times over on the way to the client.
constexpr qint64 kMaxDownloadBytes = 32 * 1024 * 1024;

AppState *connectedWindow(const TRVCommandServer &server, const QJsonObject &arguments) {
    AppState *window = server.resolveWindow(arguments);
    TRVCommandServer::requireConnected(*window);
    return window;
}

QJsonObject listingItem(const RemoteFile &entry) {
    QJsonObject item{{QStringLiteral("name"), entry.name},
                     {QStringLiteral("path"), entry.path},
                     {QStringLiteral("isDirectory"), entry.isDirectory},
                     {QStringLiteral("size"), entry.size}};
    if (entry.modified && entry.modified->isValid())
        item.insert(QStringLiteral("modified"), TRVCommandServer::dateText(*entry.modified));
    return item;
}

// The value of a character of the standard Base64 alphabet, or -1.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard Base64 only: its alphabet, "=" padding, whole groups of four.
// Qt's decoder lets some other forms through, and a regular expression gives
// up on texts of a few megabytes, so this checks and decodes in one pass,
// straight from the text's UTF-8.
QByteArray strictBase64(QByteArrayView text) {
    const auto invalid = [] {
        return TRVCommandError(QStringLiteral("invalid_arguments"), QStringLiteral("contentBase64 isn't valid base64."));
    };
    if (text.size() % 4 != 0) throw invalid();
    const qsizetype padding = text.endsWith("==") ? 2 : text.endsWith('=') ? 1 : 0;
    QByteArray bytes(text.size() / 4 * 3 - padding, Qt::Uninitialized);
    char *out = bytes.data();
    quint32 group = 0;
    int count = 0;
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        const int value = base64Value(text[i]);
        if (value < 0) throw invalid();
        group = (group << 6) | quint32(value);
        if (++count == 4) {
            *out++ = char(group >> 16);
            *out++ = char(group >> 8);
            *out++ = char(group);
            group = 0;
            count = 0;
        }
    }
    // The last group before the padding: three characters give two bytes, two give one.
    if (count == 3) {
        *out++ = char(group >> 10);
        *out++ = char(group >> 2);
    } else if (count == 2) {
        *out++ = char(group >> 4);
    }
    return bytes;
}

// The UTF-8 of a string member, read from where Qt keeps it rather than
// through a UTF-16 copy twice its size: the member as CBOR, less its head.
std::optional<QByteArray> stringMemberUtf8(const QJsonObject &object, const QString &key) {
    const QCborValue value = QCborMap::fromJsonObject(object).value(key);
    if (!value.isString()) return std::nullopt;
    QByteArray cbor = value.toCbor();
    const int lengthInfo = static_cast<unsigned char>(cbor.at(0)) & 0x1F;
    cbor.remove(0, 1 + (lengthInfo < 24 ? 0 : qsizetype(1) << (lengthInfo - 24)));
    return cbor;
}

// `text` as UTF-8, else `contentBase64` decoded; a value that isn't a string counts as absent.
std::optional<QByteArray> uploadContent(const QJsonObject &arguments) {
    if (const auto text = TRVCommandServer::optionalString(arguments, QStringLiteral("text"))) return text->toUtf8();
    if (const auto encoded = stringMemberUtf8(arguments, QStringLiteral("contentBase64"))) return strictBase64(*encoded);
    return std::nullopt;
}

TRVFileOpError downloadTooLarge(const QString &path) {
    return TRVFileOpError::failed(
        QStringLiteral("Couldn't download %1. It is larger than 32 MB, the most a tool call can carry.").arg(path));
}

// {"contentBase64": …} for the bytes. Each form of the content is let go as
// soon as the next is made, and the object comes from parsing, the one way
// Qt keeps the Base64 as the ASCII it is: a string given any other way
// passes through UTF-16, twice its size.
QJsonObject base64Result(QByteArray bytes) {
    QByteArray encoded = bytes.toBase64();
    bytes = QByteArray();
    QByteArray json;
    json.reserve(encoded.size() + 32);
    json.append(R"({"contentBase64":")").append(encoded).append(R"("})");
    encoded = QByteArray();
    return QJsonDocument::fromJson(json).object();
}

// The path's folder part joined with the name ("a" alone gives the name).
QString siblingPath(const QString &path, const QString &name) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? name : path.left(slash) + QLatin1Char('/') + name;
}

} // namespace

QCoro::Task<QJsonValue> TRVCommandServer::listRemoteFolder(QJsonObject arguments) {
    AppState *window = connectedWindow(*this, arguments);
    const auto &active = window->session().activeConnection();
    const QString path = optionalString(arguments, QStringLiteral("path"))
                             .value_or(active ? active->remotePath : QStringLiteral("/"));
    const TRVErrorTextWatch watch(*window);
    co_await window->serverTree().loadRemoteFolder(path);
    watch.check();
    QJsonArray items;
    for (const RemoteFile &entry : window_access::serverListings(*watch.window()).value(path))
        items.append(listingItem(entry));
    co_return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("items"), items}};
}

QCoro::Task<QJsonValue> TRVCommandServer::refreshRemote(QJsonObject arguments) {
    AppState *window = connectedWindow(*this, arguments);
    const TRVErrorTextWatch watch(*window);
    co_await window->serverTree().refresh();
    watch.check();
    co_return QJsonObject{{QStringLiteral("refreshed"), true}};
}

QCoro::Task<QJsonValue> TRVCommandServer::downloadRemote(QJsonObject arguments) {
    AppState *window = connectedWindow(*this, arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    // The cached listing tells a file too large before anything is fetched.
    const QString name = remoteItemName(path);
    for (const RemoteFile &entry : window_access::serverListings(*window).value(remoteParentFolder(path)))
        if (entry.name == name && !entry.isDirectory && entry.size > kMaxDownloadBytes) throw downloadTooLarge(path);
    QByteArray bytes = co_await downloadRemoteFile(*window, path);
    if (bytes.size() > kMaxDownloadBytes) throw downloadTooLarge(path);
    const qint64 size = bytes.size();
    DecodedText decoded = decodeTextFile(bytes);
    QJsonObject result = base64Result(std::move(bytes));
    result.insert(QStringLiteral("path"), path);
    result.insert(QStringLiteral("size"), size);
    if (decoded.outcome == DecodedText::Outcome::text) result.insert(QStringLiteral("text"), std::move(decoded.text));
    co_return result;
}

QCoro::Task<QJsonValue> TRVCommandServer::uploadRemote(QJsonObject arguments) {
    AppState *window = connectedWindow(*this, arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    const std::optional<QByteArray> bytes = uploadContent(arguments);
    if (!bytes)
        throw TRVCommandError(QStringLiteral("invalid_arguments"),
                              QStringLiteral("Pass either \"text\" or \"contentBase64\"."));
    co_await writeRemoteFile(*window, *bytes, path);
    co_return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("size"), qint64(bytes->size())}};
}

QCoro::Task<QJsonValue> TRVCommandServer::createRemote(QJsonObject arguments) {
    AppState *window = connectedWindow(*this, arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    const QByteArray bytes = uploadContent(arguments).value_or(QByteArray());
    co_await createRemoteFile(*window, path, bytes);
    co_return QJsonObject{{QStringLiteral("path"), path}};
}

QCoro::Task<QJsonValue> TRVCommandServer::makeRemoteFolder(QJsonObject arguments) {
    AppState *window = connectedWindow(*this, arguments);
    const QString parent = requiredString(arguments, QStringLiteral("parent"));
    const QString name = requiredString(arguments, QStringLiteral("name"));
    const TRVErrorTextWatch watch(*window);
    co_await newFolder(*window, parent, false, name);
    watch.check();
    QString folder = parent;
    while (folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    co_return QJsonObject{{QStringLiteral("path"), folder + QLatin1Char('/') + trimmedItemName(name)}};
}

QCoro::Task<QJsonValue> TRVCommandServer::deleteRemote(QJsonObject arguments, bool isFolder) {
    AppState *window = connectedWindow(*this, arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    co_await deleteRemoteItem(*window, path, isFolder);
    co_return QJsonObject{{QStringLiteral("deleted"), path}};
}

QCoro::Task<QJsonValue> TRVCommandServer::removeRemoteFolder(QJsonObject arguments) {
    co_return co_await deleteRemote(std::move(arguments), true);
}

QCoro::Task<QJsonValue> TRVCommandServer::deleteRemoteFile(QJsonObject arguments) {
    co_return co_await deleteRemote(std::move(arguments), false);
}

QCoro::Task<QJsonValue> TRVCommandServer::renameRemote(QJsonObject arguments) {
    AppState *window = connectedWindow(*this, arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    const QString newName = requiredString(arguments, QStringLiteral("newName"));
    RemoteFile item;
    item.name = remoteItemName(path);
    item.path = path;
    item.isDirectory = optionalBool(arguments, QStringLiteral("isDirectory")).value_or(false);
    const TRVErrorTextWatch watch(*window);
    co_await renameItem(*window, item, false, newName);
    watch.check();
    co_return QJsonObject{{QStringLiteral("path"), siblingPath(path, trimmedItemName(newName))}};
}

// The publishing tools: the window's own put, get and pull, answered with the
// status text they leave.

namespace {

// The status rule: the status text is cleared with the error text before the
// operation; afterwards an error text fails the call, else the status text
// it left is the answer ("Done." when none).
void clearStatusText(AppState &window) { window.status().setStatusMessage(std::nullopt); }

QJsonObject statusAnswer(const TRVErrorTextWatch &watch) {
    watch.check();
    const QString status = watch.requireWindow().status().statusMessage().value_or(QString());
    return QJsonObject{{QStringLiteral("result"), status.isEmpty() ? QStringLiteral("Done.") : status}};
}

TRVFileOpError noMirroredPlace(const QString &message) { return TRVFileOpError::failed(message); }

} // namespace

QCoro::Task<QJsonValue> TRVCommandServer::uploadProjectTool(QJsonObject arguments) {
    AppState *window = connectedWindow(*this, arguments);
    if (!window->localFolder()) throw TRVFileOpError::noProject();
    if (!window->publisher().canPutProject())
        throw noMirroredPlace(QStringLiteral(
            "The connection's remote root doesn't mirror this project, so there is nowhere to put it."));
    clearStatusText(*window);
    const TRVErrorTextWatch watch(*window);
    co_await window->publisher().putProject();
    co_return statusAnswer(watch);
}

QCoro::Task<QJsonValue> TRVCommandServer::putOrGetTool(QJsonObject arguments, bool put) {
    AppState *window = connectedWindow(*this, arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    if (!window->localFolder()) throw TRVFileOpError::noProject();
    const QString local = resolveProjectPath(*window, path).toLocalFile();
    const QFileInfo info(local);
    if (put && !info.exists()) throw TRVFileOpError::notFound(path);
    RemoteFile item;
    item.name = info.fileName();
    item.path = local;
    item.isDirectory = info.isDir();
    if (!window->badges().remotePathForLocal(local))
        throw noMirroredPlace(QStringLiteral("%1 has no mirrored place on the server for this connection.").arg(path));
    clearStatusText(*window);
    const TRVErrorTextWatch watch(*window);
    if (put)
        co_await window->publisher().put(item);
    else
        co_await window->publisher().get(item);
    co_return statusAnswer(watch);
}

QCoro::Task<QJsonValue> TRVCommandServer::pullTool(QJsonObject arguments) {
    AppState *window = connectedWindow(*this, arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    RemoteFile item;
    item.name = remoteItemName(path);
    item.path = path;
    item.isDirectory = optionalBool(arguments, QStringLiteral("isDirectory")).value_or(false);
    // The mapped place must lie in the project with links resolved, as any project path.
    const std::optional<QString> local = window->badges().localPathForRemote(path);
    bool inside = false;
    if (local && window->localFolder()) {
        try {
            resolveProjectPath(*window, *local);
            inside = true;
        } catch (const TRVFileOpError &) {
        }
    }
    if (!inside)
        throw noMirroredPlace(
            QStringLiteral("%1 has no mirrored place in the project: open the project the connection belongs to.").arg(path));
    clearStatusText(*window);
    const TRVErrorTextWatch watch(*window);
    co_await window->publisher().pull(item);
    co_return statusAnswer(watch);
}

QCoro::Task<QJsonValue> TRVCommandServer::clearPHPStagingTool(QJsonObject arguments) {
    AppState *window = connectedWindow(*this, arguments);
    clearStatusText(*window);
    const TRVErrorTextWatch watch(*window);
    co_await window->phpStaging().teardown(window->session().client());
    if (AppState *still = watch.window()) still->status().setStatusMessage(QStringLiteral("PHP preview staging cleared"));
    co_return statusAnswer(watch);
}

QCoro::Task<std::optional<QJsonValue>> TRVCommandServer::dispatchRemoteTool(QString name, QJsonObject arguments) {
    if (name == QLatin1String("remote.uploadProject")) co_return co_await uploadProjectTool(std::move(arguments));
    if (name == QLatin1String("remote.put")) co_return co_await putOrGetTool(std::move(arguments), true);
    if (name == QLatin1String("remote.get")) co_return co_await putOrGetTool(std::move(arguments), false);
    if (name == QLatin1String("remote.pull")) co_return co_await pullTool(std::move(arguments));
    if (name == QLatin1String("preview.clearPHPStaging")) co_return co_await clearPHPStagingTool(std::move(arguments));
    co_return std::nullopt;
}
