#include "palettes/snippet_store.h"

#include "palettes/snippet_starter.h"
#include "platform/json_coding.h"
#include "platform/preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>
#include <QTextBoundaryFinder>

#include <memory>

Q_LOGGING_CATEGORY(lcSnippetStore, "corvallo.snippets")

namespace {

std::unique_ptr<TRVSnippetStore> &sharedSnippetStore() {
    static std::unique_ptr<TRVSnippetStore> instance;
    return instance;
}

json::Value snippetValue(const TRVSnippet &snippet) {
    return json::Object{{"id", json::uuidText(snippet.id)},
                        {"name", snippet.name},
                        {"trigger", snippet.trigger},
                        {"body", snippet.body}};
}

std::optional<QString> snippetJSONString(const QJsonObject &object, const char *key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// Only the upper-case 8-4-4-4-12 form the library is written in.
std::optional<QUuid> snippetJSONUuid(const QJsonObject &object) {
    const QJsonValue value = object.value(QLatin1String("id"));
    if (!value.isString()) return std::nullopt;
    const QString text = value.toString();
    if (text.size() != 36) return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return std::nullopt;
    }
    return json::readUuid(text);
}

// How many snippets a document may still hold; none: no limit.
struct SnippetBudget {
    std::optional<qsizetype> snippets;
    bool take() {
        if (!snippets) return true;
        if (*snippets == 0) return false;
        --*snippets;
        return true;
    }
};

std::optional<TRVSnippet> snippetFromJSON(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = snippetJSONUuid(object);
    const auto name = snippetJSONString(object, "name");
    const auto trigger = snippetJSONString(object, "trigger");
    const auto body = snippetJSONString(object, "body");
    if (!id || !name || !trigger || !body) return std::nullopt;
    return TRVSnippet{*id, *name, *trigger, *body};
}

std::optional<QList<TRVSnippet>> snippetsFromJSON(const QJsonValue &value, SnippetBudget &budget) {
    if (!value.isArray()) return std::nullopt;
    QList<TRVSnippet> snippets;
    const QJsonArray array = value.toArray();
    snippets.reserve(array.size());
    for (const QJsonValue &item : array) {
        if (!budget.take()) return std::nullopt;
        auto snippet = snippetFromJSON(item);
        if (!snippet) return std::nullopt;
        snippets.append(std::move(*snippet));
    }
    return snippets;
}

struct SnippetDecodeLimits {
    qsizetype bytes;
    qsizetype folders;
    qsizetype snippets;
};

std::optional<TRVSnippetLibrary> decodeSnippetLibrary(const QByteArray &data,
                                                      const std::optional<SnippetDecodeLimits> &limits) {
    if (limits && data.size() > limits->bytes) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue folders = object.value(QLatin1String("folders"));
    if (!folders.isArray()) return std::nullopt;
    const QJsonArray folderArray = folders.toArray();
    if (limits && folderArray.size() > limits->folders) return std::nullopt;
    SnippetBudget budget;
    if (limits) budget.snippets = limits->snippets;
    TRVSnippetLibrary library;
    library.folders.reserve(folderArray.size());
    for (const QJsonValue &item : folderArray) {
        if (!item.isObject()) return std::nullopt;
        const QJsonObject folder = item.toObject();
        const auto id = snippetJSONUuid(folder);
        const auto name = snippetJSONString(folder, "name");
        if (!id || !name) return std::nullopt;
        auto snippets = snippetsFromJSON(folder.value(QLatin1String("snippets")), budget);
        if (!snippets) return std::nullopt;
        library.folders.append(TRVSnippetFolder{*id, *name, std::move(*snippets)});
    }
    auto roots = snippetsFromJSON(object.value(QLatin1String("rootSnippets")), budget);
    if (!roots) return std::nullopt;
    library.rootSnippets = std::move(*roots);
    return library;
}

QJsonObject snippetExportObject(const TRVSnippet &snippet) {
    return QJsonObject{{QStringLiteral("body"), snippet.body},
                       {QStringLiteral("id"), json::uuidText(snippet.id)},
                       {QStringLiteral("name"), snippet.name},
                       {QStringLiteral("trigger"), snippet.trigger}};
}

// Names compare exactly, after canonical composition.
bool sameSnippetName(const QString &a, const QString &b) {
    if (a == b) return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// The first snippet with that id: root snippets first, then each folder in order.
template <typename Library>
auto firstSnippetWithID(Library &library, const QUuid &id) -> decltype(&library.rootSnippets.front()) {
    for (auto &snippet : library.rootSnippets)
        if (snippet.id == id) return &snippet;
    for (auto &folder : library.folders)
        for (auto &snippet : folder.snippets)
            if (snippet.id == id) return &snippet;
    return nullptr;
}

TRVSnippet withNewID(TRVSnippet snippet) {
    snippet.id = QUuid::createUuid();
    return snippet;
}

// Line breaks of a snippet body: LF, VT, FF, CR (CR LF as one), NEL, U+2028, U+2029.
bool isSnippetLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Tab and the Unicode space separators.
bool isSnippetBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString stripSnippetBlanks(const QString &text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSnippetBlank(text.at(start))) ++start;
    while (end > start && isSnippetBlank(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

} // namespace

TRVSnippetStore::TRVSnippetStore(Preferences &defaults, QObject *parent) : QObject(parent), m_defaults(defaults) {
    const QString key = QLatin1String(preferenceKey);
    std::optional<TRVSnippetLibrary> library;
    if (const auto data = m_defaults.dataValue(key)) library = decode(*data);
    if (library)
        setLibrary(std::move(*library));
    else if (m_defaults.contains(key))
        keepUnreadableValue();
    seedStarterLibrary();
}

TRVSnippetStore::~TRVSnippetStore() { m_defaults.flush(); }

// The next save would replace a stored value that can't be read: it is kept
// under its own key first, so the user's library isn't lost to a bug or an
// older version.
void TRVSnippetStore::keepUnreadableValue() {
    const QVariant value = m_defaults.object(QLatin1String(preferenceKey));
    const QString aside = QLatin1String(unreadableKey);
    if (m_defaults.object(aside) == value) return;
    m_defaults.setValue(aside, value);
    qCWarning(lcSnippetStore).noquote() << "The stored snippet library could not be read; it was kept under"
                                         << aside << "and an empty library is used.";
}

TRVSnippetStore &TRVSnippetStore::shared() {
    auto &instance = sharedSnippetStore();
    if (!instance) instance = std::make_unique<TRVSnippetStore>(Preferences::standard());
    return *instance;
}

void TRVSnippetStore::resetShared() { sharedSnippetStore().reset(); }

void TRVSnippetStore::setLibrary(TRVSnippetLibrary library) {
    if (m_library == library) return;
    m_library = std::move(library);
    emit libraryChanged();
}

void TRVSnippetStore::save() { m_defaults.setData(QLatin1String(preferenceKey), encode(m_library)); }

void TRVSnippetStore::saveSoon() { m_defaults.setDataSoon(QLatin1String(preferenceKey), encode(m_library)); }

// Applies a change to a copy of the library; when the change reports that it
// found its target, the copy becomes the library and is saved.
void TRVSnippetStore::changeLibrary(const std::function<bool(TRVSnippetLibrary &)> &change) {
    TRVSnippetLibrary library = m_library;
    if (!change(library)) return;
    setLibrary(std::move(library));
    save();
}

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
        if (sameSnippetName(folder.name, QLatin1String(myFolderName))) {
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

QUuid TRVSnippetStore::newSnippet(const QString &name, const std::optional<QUuid> &folderID) {
    const TRVSnippet snippet{QUuid::createUuid(), name, QString(), QString()};
    changeLibrary([&](TRVSnippetLibrary &library) {
        if (folderID) {
            for (TRVSnippetFolder &folder : library.folders) {
                if (folder.id == *folderID) {
                    folder.snippets.append(snippet);
                    return true;
                }
            }
        }
        library.rootSnippets.append(snippet);
        return true;
    });
    return snippet.id;
}

void TRVSnippetStore::renameFolder(const QUuid &folderID, const QString &name) {
    changeLibrary([&](TRVSnippetLibrary &library) {
        for (TRVSnippetFolder &folder : library.folders) {
            if (folder.id == folderID) {
                folder.name = name;
                return true;
            }
        }
        return false;
    });
}

void TRVSnippetStore::renameSnippet(const QUuid &snippetID, const QString &name) {
    changeLibrary([&](TRVSnippetLibrary &library) {
        TRVSnippet *snippet = firstSnippetWithID(library, snippetID);
        if (snippet) snippet->name = name;
        return snippet != nullptr;
    });
}

void TRVSnippetStore::setTrigger(const QUuid &snippetID, const QString &trigger) {
    changeLibrary([&](TRVSnippetLibrary &library) {
        TRVSnippet *snippet = firstSnippetWithID(library, snippetID);
        if (snippet) snippet->trigger = trigger;
        return snippet != nullptr;
    });
}

void TRVSnippetStore::setBody(const QUuid &snippetID, const QString &body) {
    changeLibrary([&](TRVSnippetLibrary &library) {
        TRVSnippet *snippet = firstSnippetWithID(library, snippetID);
        if (snippet) snippet->body = body;
        return snippet != nullptr;
    });
}

void TRVSnippetStore::deleteSelection(const TRVSnippetSelection &selection) {
    changeLibrary([&](TRVSnippetLibrary &library) {
        const auto hasID = [&](const auto &item) { return item.id == selection.id; };
        if (selection.kind == TRVSnippetSelection::Kind::folder) {
            library.folders.removeIf(hasID);
        } else {
            library.rootSnippets.removeIf(hasID);
            for (TRVSnippetFolder &folder : library.folders) folder.snippets.removeIf(hasID);
        }
        return true;
    });
}

std::optional<TRVSnippet> TRVSnippetStore::snippet(const QUuid &snippetID) const {
    if (const TRVSnippet *found = firstSnippetWithID(m_library, snippetID)) return *found;
    return std::nullopt;
}

std::optional<TRVSnippetFolder> TRVSnippetStore::folder(const QUuid &folderID) const {
    for (const TRVSnippetFolder &folder : m_library.folders)
        if (folder.id == folderID) return folder;
    return std::nullopt;
}

std::optional<QUuid> TRVSnippetStore::folderIDContaining(const QUuid &snippetID) const {
    for (const TRVSnippetFolder &folder : m_library.folders)
        for (const TRVSnippet &snippet : folder.snippets)
            if (snippet.id == snippetID) return folder.id;
    return std::nullopt;
}

QByteArray TRVSnippetStore::exportData() const {
    QJsonArray folders;
    for (const TRVSnippetFolder &folder : m_library.folders) {
        QJsonArray snippets;
        for (const TRVSnippet &snippet : folder.snippets) snippets.append(snippetExportObject(snippet));
        folders.append(QJsonObject{{QStringLiteral("id"), json::uuidText(folder.id)},
                                   {QStringLiteral("name"), folder.name},
                                   {QStringLiteral("snippets"), snippets}});
    }
    QJsonArray roots;
    for (const TRVSnippet &snippet : m_library.rootSnippets) roots.append(snippetExportObject(snippet));
    // QJsonObject keeps its keys sorted.
    return QJsonDocument(QJsonObject{{QStringLiteral("folders"), folders}, {QStringLiteral("rootSnippets"), roots}})
        .toJson(QJsonDocument::Indented);
}

bool TRVSnippetStore::importData(const QByteArray &data) {
    const auto document = decodeImport(data);
    if (!document) return false;
    changeLibrary([&](TRVSnippetLibrary &library) {
        for (const TRVSnippetFolder &folder : document->folders) {
            TRVSnippetFolder copy{QUuid::createUuid(), folder.name, {}};
            copy.snippets.reserve(folder.snippets.size());
            for (const TRVSnippet &snippet : folder.snippets) copy.snippets.append(withNewID(snippet));
            library.folders.append(std::move(copy));
        }
        for (const TRVSnippet &snippet : document->rootSnippets) library.rootSnippets.append(withNewID(snippet));
        return true;
    });
    return true;
}

void TRVSnippetStore::seedStarterLibrary() {
    if (m_defaults.boolValue(QLatin1String(seededKey)).value_or(false)) return;
    // A stored value that can't be read is about to be replaced.
    const QString key = QLatin1String(preferenceKey);
    if (m_defaults.contains(key)) {
        const auto data = m_defaults.dataValue(key);
        if (!data || !decode(*data)) keepUnreadableValue();
    }
    TRVSnippetLibrary library = m_library;
    for (TRVSnippetFolder &starter : starterSnippetFolders()) {
        TRVSnippetFolder *existing = nullptr;
        for (TRVSnippetFolder &folder : library.folders) {
            if (sameSnippetName(folder.name, starter.name)) {
                existing = &folder;
                break;
            }
        }
        if (!existing) {
            library.folders.append(std::move(starter));
            continue;
        }
        QSet<QString> names;
        for (const TRVSnippet &snippet : existing->snippets) names.insert(snippet.name.normalized(QString::NormalizationForm_C));
        for (TRVSnippet &snippet : starter.snippets)
            if (!names.contains(snippet.name.normalized(QString::NormalizationForm_C))) existing->snippets.append(std::move(snippet));
    }
    setLibrary(std::move(library));
    m_defaults.setBool(QLatin1String(seededKey), true);
    save();
}

QString TRVSnippetStore::defaultSnippetName(const QString &body) {
    qsizetype start = 0;
    const qsizetype n = body.size();
    while (start <= n) {
        qsizetype end = start;
        while (end < n && !isSnippetLineBreak(body.at(end))) ++end;
        const QString line = stripSnippetBlanks(body.mid(start, end - start));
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
            return stripSnippetBlanks(line.left(cut)) + QChar(0x2026);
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
    return decodeSnippetLibrary(data, std::nullopt);
}

std::optional<TRVSnippetLibrary> TRVSnippetStore::decodeImport(const QByteArray &data) {
    return decodeSnippetLibrary(data, SnippetDecodeLimits{maxImportBytes, maxImportFolders, maxImportSnippets});
}
