#include "palettes/snippet_store.h"

#include "platform/json_coding.h"
#include "platform/preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>

#include <memory>

namespace {

std::unique_ptr<TRVSnippetStore> &sharedInstance() {
    static std::unique_ptr<TRVSnippetStore> instance;
    return instance;
}

json::Value snippetValue(const TRVSnippet &snippet) {
    return json::Object{{"id", json::uuidText(snippet.id)},
                        {"name", snippet.name},
                        {"trigger", snippet.trigger},
                        {"body", snippet.body}};
}

std::optional<QString> readString(const QJsonObject &object, const char *key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<TRVSnippet> readSnippet(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = json::readUuid(object.value(QLatin1String("id")));
    const auto name = readString(object, "name");
    const auto trigger = readString(object, "trigger");
    const auto body = readString(object, "body");
    if (!id || !name || !trigger || !body) return std::nullopt;
    return TRVSnippet{*id, *name, *trigger, *body};
}

std::optional<QList<TRVSnippet>> readSnippets(const QJsonValue &value) {
    if (!value.isArray()) return std::nullopt;
    QList<TRVSnippet> snippets;
    for (const QJsonValue &item : value.toArray()) {
        auto snippet = readSnippet(item);
        if (!snippet) return std::nullopt;
        snippets.append(std::move(*snippet));
    }
    return snippets;
}

// Line breaks of a snippet body: LF, VT, FF, CR (CR LF as one), NEL, U+2028, U+2029.
bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Tab and the Unicode space separators.
bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString stripBlanks(const QString &text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start))) ++start;
    while (end > start && isBlank(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

} // namespace

TRVSnippetStore::TRVSnippetStore(Preferences &defaults, QObject *parent) : QObject(parent), m_defaults(defaults) {
    if (const auto data = m_defaults.dataValue(QLatin1String(preferenceKey)))
        if (auto library = decode(*data)) setLibrary(std::move(*library));
}

TRVSnippetStore &TRVSnippetStore::shared() {
    auto &instance = sharedInstance();
    if (!instance) instance = std::make_unique<TRVSnippetStore>(Preferences::standard());
    return *instance;
}

void TRVSnippetStore::resetShared() { sharedInstance().reset(); }

void TRVSnippetStore::setLibrary(TRVSnippetLibrary library) {
    if (m_library == library) return;
    m_library = std::move(library);
    emit libraryChanged();
}

void TRVSnippetStore::save() { m_defaults.setData(QLatin1String(preferenceKey), encode(m_library)); }

QUuid TRVSnippetStore::addFolder(const QString &name) {
    TRVSnippetLibrary library = m_library;
    const QUuid id = QUuid::createUuid();
    library.folders.append(TRVSnippetFolder{id, name, {}});
    setLibrary(std::move(library));
    save();
    return id;
}

QUuid TRVSnippetStore::addSnippet(const QString &name, const QString &trigger, const QString &body) {
    std::optional<QUuid> folderID;
    for (const TRVSnippetFolder &folder : m_library.folders) {
        if (folder.name == QLatin1String(myFolderName)) {
            folderID = folder.id;
            break;
        }
    }
    if (!folderID) folderID = addFolder(QString::fromLatin1(myFolderName));
    const TRVSnippet snippet{QUuid::createUuid(), name, trigger, body};
    TRVSnippetLibrary library = m_library;
    bool placed = false;
    for (TRVSnippetFolder &folder : library.folders) {
        if (folder.id == *folderID) {
            folder.snippets.append(snippet);
            placed = true;
            break;
        }
    }
    if (!placed) library.rootSnippets.append(snippet);
    setLibrary(std::move(library));
    save();
    return snippet.id;
}

QString TRVSnippetStore::defaultSnippetName(const QString &body) {
    qsizetype start = 0;
    const qsizetype n = body.size();
    while (start <= n) {
        qsizetype end = start;
        while (end < n && !isLineBreak(body.at(end))) ++end;
        const QString line = stripBlanks(body.mid(start, end - start));
        if (!line.isEmpty()) {
            // Forty user-perceived characters.
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
            int count = 0;
            qsizetype cut = -1;
            while (finder.toNextBoundary() != -1) {
                if (++count == 40) {
                    cut = finder.position();
                    break;
                }
            }
            if (cut < 0 || cut >= line.size()) return line;
            return stripBlanks(line.left(cut)) + QChar(0x2026);
        }
        if (end >= n) break;
        start = end + ((body.at(end) == QLatin1Char('\r') && end + 1 < n && body.at(end + 1) == QLatin1Char('\n')) ? 2 : 1);
    }
    return QStringLiteral("Snippet");
}

QByteArray TRVSnippetStore::encode(const TRVSnippetLibrary &library) {
    json::Array folders;
    for (const TRVSnippetFolder &folder : library.folders) {
        json::Array snippets;
        for (const TRVSnippet &snippet : folder.snippets) snippets.push_back(snippetValue(snippet));
        folders.push_back(json::Object{{"id", json::uuidText(folder.id)}, {"name", folder.name}, {"snippets", snippets}});
    }
    json::Array roots;
    for (const TRVSnippet &snippet : library.rootSnippets) roots.push_back(snippetValue(snippet));
    return json::encode(json::Object{{"folders", folders}, {"rootSnippets", roots}});
}

std::optional<TRVSnippetLibrary> TRVSnippetStore::decode(const QByteArray &data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue folders = object.value(QLatin1String("folders"));
    if (!folders.isArray()) return std::nullopt;
    TRVSnippetLibrary library;
    for (const QJsonValue &item : folders.toArray()) {
        if (!item.isObject()) return std::nullopt;
        const QJsonObject folder = item.toObject();
        const auto id = json::readUuid(folder.value(QLatin1String("id")));
        const auto name = readString(folder, "name");
        auto snippets = readSnippets(folder.value(QLatin1String("snippets")));
        if (!id || !name || !snippets) return std::nullopt;
        library.folders.append(TRVSnippetFolder{*id, *name, std::move(*snippets)});
    }
    auto roots = readSnippets(object.value(QLatin1String("rootSnippets")));
    if (!roots) return std::nullopt;
    library.rootSnippets = std::move(*roots);
    return library;
}
