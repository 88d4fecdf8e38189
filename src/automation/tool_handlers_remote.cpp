// The server file tools: they work through the window's own session, so its
// server tree, tabs and status follow. Every one needs a connected window,
// checked before any other argument.

#include "automation/answer_json.h"
#include "automation/cbor_text_sink.h"
#include "platform/command_error.h"
#include "automation/command_frame.h"
#include "automation/download_answer_writer.h"
#include "automation/error_text_watch.h"
#include "automation/tool_groups.h"
#include "automation/tool_table.h"
#include "platform/memory_advice.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "state/app_state.h"
#include "state/item_create.h"
#include "state/item_rename.h"
#include "state/project_deletes.h"
#include "state/remote_file_ops.h"
#include "transfer/file_transfer_client.h"
#include "tree/item_names.h"
#include "tree/project_trees.h"
#include "workspace/open_file.h"
#include "workspace/window_status.h"

#include <QCborMap>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

using namespace ToolFrame;
using namespace Qt::StringLiterals;

namespace {

// The most a download may carry: its Base64 and text copies are held several
// times over on the way to the client.
constexpr qint64 kMaxDownloadBytes = 32 * 1024 * 1024;

QJsonObject listingItem(const RemoteFile &entry) {
    QJsonObject item{{QStringLiteral("name"), entry.name},
                     {QStringLiteral("path"), entry.path},
                     {QStringLiteral("isDirectory"), entry.isDirectory},
                     {QStringLiteral("size"), entry.size}};
    if (entry.modified && entry.modified->isValid())
        item.insert(QStringLiteral("modified"), dateText(*entry.modified));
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
    if (const auto text = optionalString(arguments, QStringLiteral("text"))) return text->toUtf8();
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

class ServerFileTools : public TRVToolGroup {
public:
    using TRVToolGroup::TRVToolGroup;

    void addTools(TRVToolTable &table) override {
        table.add(u"remote.list"_s, this, &ServerFileTools::listRemoteFolder);
        table.add(u"remote.refresh"_s, this, &ServerFileTools::refreshRemote);
        table.addWritten(
            u"remote.download"_s, [this](QJsonObject arguments) { return downloadRemote(std::move(arguments)); },
            [this](QJsonObject arguments) { return writeDownloadAnswer(std::move(arguments)); });
        table.addRawText(u"remote.upload"_s, [this](QJsonObject arguments, std::optional<QByteArrayView> content) {
            return uploadRemote(std::move(arguments), content);
        });
        table.addRawText(u"remote.createFile"_s, [this](QJsonObject arguments, std::optional<QByteArrayView> content) {
            return createRemote(std::move(arguments), content);
        });
        table.add(u"remote.mkdir"_s, this, &ServerFileTools::makeRemoteFolder);
        table.add(u"remote.rmdir"_s, [this](QJsonObject arguments) { return deleteRemote(std::move(arguments), true); });
        table.add(u"remote.delete"_s, [this](QJsonObject arguments) { return deleteRemote(std::move(arguments), false); });
        table.add(u"remote.rename"_s, this, &ServerFileTools::renameRemote);
    }

private:
    QCoro::Task<QJsonValue> listRemoteFolder(QJsonObject arguments);
    QCoro::Task<QJsonValue> refreshRemote(QJsonObject arguments);
    // remote.download's value, for a call in this process, and its whole answer body.
    QCoro::Task<QJsonValue> downloadRemote(QJsonObject arguments);
    QCoro::Task<QByteArray> writeDownloadAnswer(QJsonObject arguments);
    // `contentBase64` is that argument as the body holds it, when the call left it there.
    QCoro::Task<QJsonValue> uploadRemote(QJsonObject arguments, std::optional<QByteArrayView> contentBase64);
    QCoro::Task<QJsonValue> createRemote(QJsonObject arguments, std::optional<QByteArrayView> contentBase64);
    QCoro::Task<QJsonValue> makeRemoteFolder(QJsonObject arguments);
    QCoro::Task<QJsonValue> deleteRemote(QJsonObject arguments, bool isFolder);
    QCoro::Task<QJsonValue> renameRemote(QJsonObject arguments);
};

} // namespace

std::unique_ptr<TRVToolGroup> makeServerFileTools(const TRVToolWindows &windows) {
    return std::make_unique<ServerFileTools>(windows);
}

QCoro::Task<QJsonValue> ServerFileTools::listRemoteFolder(QJsonObject arguments) {
    AppState *window = connectedWindow(arguments);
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

QCoro::Task<QJsonValue> ServerFileTools::refreshRemote(QJsonObject arguments) {
    AppState *window = connectedWindow(arguments);
    const TRVErrorTextWatch watch(*window);
    co_await window->serverTree().refresh();
    watch.check();
    co_return QJsonObject{{QStringLiteral("refreshed"), true}};
}

QCoro::Task<QJsonValue> ServerFileTools::downloadRemote(QJsonObject arguments) {
    const QByteArray body = co_await writeDownloadAnswer(std::move(arguments));
    co_return QJsonDocument::fromJson(body).object().value(QStringLiteral("result"));
}

QCoro::Task<QByteArray> ServerFileTools::writeDownloadAnswer(QJsonObject arguments) {
    AppState *window = connectedWindow(arguments);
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

QCoro::Task<QJsonValue> ServerFileTools::uploadRemote(QJsonObject arguments,
                                                       std::optional<QByteArrayView> contentBase64) {
    AppState *window = connectedWindow(arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    const std::optional<QByteArray> bytes = uploadContent(arguments, contentBase64);
    if (!bytes)
        throw TRVCommandError(QStringLiteral("invalid_arguments"),
                              QStringLiteral("Pass either \"text\" or \"contentBase64\"."));
    co_await writeRemoteFile(*window, *bytes, path);
    co_return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("size"), qint64(bytes->size())}};
}

QCoro::Task<QJsonValue> ServerFileTools::createRemote(QJsonObject arguments,
                                                       std::optional<QByteArrayView> contentBase64) {
    AppState *window = connectedWindow(arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    const QByteArray bytes = uploadContent(arguments, contentBase64).value_or(QByteArray());
    co_await createRemoteFile(*window, path, bytes);
    co_return QJsonObject{{QStringLiteral("path"), path}};
}

QCoro::Task<QJsonValue> ServerFileTools::makeRemoteFolder(QJsonObject arguments) {
    AppState *window = connectedWindow(arguments);
    const QString parent = requiredString(arguments, QStringLiteral("parent"));
    const QString name = requiredString(arguments, QStringLiteral("name"));
    const TRVErrorTextWatch watch(*window);
    co_await newFolder(*window, parent, false, name);
    watch.check();
    QString folder = parent;
    while (folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    co_return QJsonObject{{QStringLiteral("path"), folder + QLatin1Char('/') + trimmedItemName(name)}};
}

QCoro::Task<QJsonValue> ServerFileTools::deleteRemote(QJsonObject arguments, bool isFolder) {
    AppState *window = connectedWindow(arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    co_await deleteRemoteItem(*window, path, isFolder);
    co_return QJsonObject{{QStringLiteral("deleted"), path}};
}

QCoro::Task<QJsonValue> ServerFileTools::renameRemote(QJsonObject arguments) {
    AppState *window = connectedWindow(arguments);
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
