// The server file tools: they work through the window's own session, so its
// server tree, tabs and status follow. Every one needs a connected window,
// checked before any other argument.

#include "automation/answer_json.h"
#include "automation/cbor_text_sink.h"
#include "platform/command_error.h"
#include "automation/command_server.h"
#include "automation/download_answer_writer.h"
#include "automation/error_text_watch.h"
#include "platform/memory_advice.h"
#include "preview/php_preview_staging.h"
#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "publishing/sync_badges.h"
#include "state/app_state.h"
#include "state/item_create.h"
#include "state/item_rename.h"
#include "state/project_deletes.h"
#include "state/project_paths.h"
#include "state/remote_file_ops.h"
#include "transfer/file_transfer_client.h"
#include "tree/item_names.h"
#include "tree/project_trees.h"
#include "workspace/open_file.h"
#include "workspace/window_status.h"

#include <QCborMap>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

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

// Each byte's value in the standard Base64 alphabet; 0x80 for every other byte ("=" too).
constexpr std::array<quint8, 256> kBase64Values = [] {
    std::array<quint8, 256> values{};
    values.fill(0x80);
    for (quint8 i = 0; i < 64; ++i) values[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
    return values;
}();

TRVCommandError invalidBase64() {
    return TRVCommandError(QStringLiteral("invalid_arguments"), QStringLiteral("contentBase64 isn't valid base64."));
}

// Decodes standard Base64 (its alphabet, "=" padding, whole groups of four,
// nothing else) of a text whose length is known before its first piece. The
// bytes are written once, into a buffer sized from that length. Ours rather
// than QByteArray::fromBase64, which needs the text whole and in one piece:
// the text is decoded piece by piece as the request body holds it, with no
// copy of it (bench/run-server-tools-bench measures what a remote.upload adds).
class Base64Decoder {
public:
    void start(quint64 length) {
        m_started = true;
        m_length = length;
        if (length % 4 != 0 || length > quint64(std::numeric_limits<qsizetype>::max())) {
            m_invalid = true;
            return;
        }
        m_bytes = QByteArray(qsizetype(length / 4 * 3), Qt::Uninitialized);
        adviseLargePages(m_bytes.data(), m_bytes.size());
        m_begin = m_out = m_bytes.data();
    }

    // The next piece of the text.
    void feed(const unsigned char *p, const unsigned char *end) {
        if (m_invalid) return;
        if (quint64(end - p) > m_length - m_seen - quint64(m_pendingSize)) {
            m_invalid = true;
            return;
        }
        // A group split between two pieces.
        while (m_pendingSize > 0 && m_pendingSize < 4 && p < end) m_pending[m_pendingSize++] = *p++;
        if (m_pendingSize == 4) {
            group(m_pending);
            m_pendingSize = 0;
        }
        while (!m_invalid && end - p >= 4) {
            group(p);
            p += 4;
        }
        if (m_invalid) return; // the rest is never looked at
        while (p < end) m_pending[m_pendingSize++] = *p++;
    }

    // The decoded bytes; throws when the text isn't valid Base64.
    QByteArray take() {
        if (!m_started || m_invalid || m_seen != m_length) throw invalidBase64();
        m_bytes.resize(m_out - m_begin);
        return std::exchange(m_bytes, QByteArray());
    }

private:
    // One group of four characters; only the last may end in padding.
    void group(const unsigned char *c) {
        m_seen += 4;
        const quint32 a = kBase64Values[c[0]], b = kBase64Values[c[1]], d2 = kBase64Values[c[2]],
                      d3 = kBase64Values[c[3]];
        if (((a | b | d2 | d3) & 0x80) == 0) {
            const quint32 bits = a << 18 | b << 12 | d2 << 6 | d3;
            *m_out++ = char(bits >> 16);
            *m_out++ = char(bits >> 8);
            *m_out++ = char(bits);
            return;
        }
        // "xx==" gives one byte, "xxx=" two.
        const bool last = m_seen == m_length;
        if (!last || ((a | b) & 0x80) || c[3] != '=' || (c[2] != '=' && (d2 & 0x80))) {
            m_invalid = true;
            return;
        }
        const quint32 bits = a << 18 | b << 12 | (c[2] == '=' ? 0 : d2 << 6);
        *m_out++ = char(bits >> 16);
        if (c[2] != '=') *m_out++ = char(bits >> 8);
    }

    bool m_started = false;
    quint64 m_length = 0;
    quint64 m_seen = 0;
    bool m_invalid = false;
    unsigned char m_pending[4] = {};
    int m_pendingSize = 0;
    QByteArray m_bytes;
    const char *m_begin = nullptr;
    char *m_out = nullptr;
};

// Decodes a CBOR text string as QCborStreamWriter writes it: its head and
// then the text straight from where Qt keeps it, never copied.
class Base64DecodingSink : public CborTextSink {
public:
    QByteArray take() { return m_decoder.take(); }

protected:
    void textStarts() override { m_decoder.start(textLength()); }
    void text(const unsigned char *p, const unsigned char *end) override { m_decoder.feed(p, end); }

private:
    Base64Decoder m_decoder;
};

QByteArray decodeBase64(QByteArrayView text) {
    Base64Decoder decoder;
    decoder.start(quint64(text.size()));
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    decoder.feed(p, p + text.size());
    return decoder.take();
}

// `text` as UTF-8, else `contentBase64` decoded (from the body when the call
// left it there); a value that isn't a string counts as absent.
std::optional<QByteArray> uploadContent(const QJsonObject &arguments, std::optional<QByteArrayView> contentBase64) {
    if (const auto text = TRVCommandServer::optionalString(arguments, QStringLiteral("text"))) return text->toUtf8();
    if (contentBase64) return decodeBase64(*contentBase64);
    const QCborValue encoded = QCborMap::fromJsonObject(arguments).value(QStringLiteral("contentBase64"));
    if (!encoded.isString()) return std::nullopt;
    Base64DecodingSink sink;
    QCborStreamWriter writer(&sink);
    encoded.toCbor(writer);
    return sink.take();
}

TRVFileOpError downloadTooLarge(const QString &path) {
    return TRVFileOpError::failed(
        QStringLiteral("Couldn't download %1. It is larger than 32 MB, the most a tool call can carry.").arg(path));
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
    for (const RemoteFile &entry : watch.window()->trees().children().value(path))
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
    const QByteArray body = co_await writeDownloadAnswer(std::move(arguments));
    co_return QJsonDocument::fromJson(body).object().value(QStringLiteral("result"));
}

QCoro::Task<QByteArray> TRVCommandServer::writeDownloadAnswer(QJsonObject arguments) {
    AppState *window = connectedWindow(*this, arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    // The cached listing tells a file too large before anything is fetched,
    // and the room the answer takes.
    const QString name = remoteItemName(path);
    qint64 listedSize = -1;
    for (const RemoteFile &entry : window->trees().children().value(remoteParentFolder(path))) {
        if (entry.name != name || entry.isDirectory) continue;
        if (entry.size > kMaxDownloadBytes) throw downloadTooLarge(path);
        listedSize = entry.size;
    }
    TRVDownloadAnswerWriter writer(path, listedSize);
    const bool whole = co_await downloadRemoteFileInPieces(*window, path, [&writer](const char *data, qsizetype size) {
        if (writer.size() + size > kMaxDownloadBytes) return false;
        writer.append(data, size);
        return true;
    });
    if (!whole) throw downloadTooLarge(path);
    co_return writer.finish();
}

// {"ok":true,"result":{"contentBase64":…,"path":…,"size":…,"text":…}}, in the
// order and with the escapes of compactAnswerJson, "text" for text files only.
// One buffer holds it all: the Base64 goes straight into it, never through a
// JSON value.
QByteArray TRVCommandServer::downloadAnswer(QByteArray bytes, const QString &path) {
    static constexpr char head[] = R"({"ok":true,"result":{"contentBase64":")";
    constexpr qsizetype headSize = sizeof head - 1;
    const qint64 size = bytes.size();
    const DecodedText decoded = decodeTextFile(bytes);
    const bool text = decoded.outcome == DecodedText::Outcome::text;
    const qsizetype encodedSize = (size + 2) / 3 * 4;
    // Room for the rest too: escaped, a path takes at most six bytes a
    // character, and a text file's text about twice its bytes.
    QByteArray body;
    body.reserve(headSize + encodedSize + 6 * path.size() + (text ? 2 * size : 0) + 96);
    adviseLargePages(body.data(), body.capacity());
    body.append(head, headSize);
    body.resize(headSize + encodedSize);
    writeBase64(body.data() + headSize, bytes.constData(), bytes.size());
    bytes = QByteArray();
    body.append(R"(","path":)");
    appendAnswerJsonString(body, path);
    body.append(R"(,"size":)").append(QByteArray::number(size));
    if (text) {
        body.append(R"(,"text":)");
        appendAnswerJsonString(body, decoded.text);
    }
    body.append("}}");
    return body;
}

QCoro::Task<QJsonValue> TRVCommandServer::uploadRemote(QJsonObject arguments,
                                                       std::optional<QByteArrayView> contentBase64) {
    AppState *window = connectedWindow(*this, arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    const std::optional<QByteArray> bytes = uploadContent(arguments, contentBase64);
    if (!bytes)
        throw TRVCommandError(QStringLiteral("invalid_arguments"),
                              QStringLiteral("Pass either \"text\" or \"contentBase64\"."));
    co_await writeRemoteFile(*window, *bytes, path);
    co_return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("size"), qint64(bytes->size())}};
}

QCoro::Task<QJsonValue> TRVCommandServer::createRemote(QJsonObject arguments,
                                                       std::optional<QByteArrayView> contentBase64) {
    AppState *window = connectedWindow(*this, arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    const QByteArray bytes = uploadContent(arguments, contentBase64).value_or(QByteArray());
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
