/*
 * Keeps the list of linked project folders in memory and mirrors it to preferences as one JSON
 * array, read when the store is built. A change to a link works on a copy of the list, hands the
 * copy to setProjects, which stores it and notifies, and then calls save, which writes the whole
 * array again. Setting the list alone doesn't write it. Folders are matched by cleaned,
 * link-resolved path, so linking one again reuses its earlier identifier.
 */
#include "workspace/project_bookmark_store.h"

#include "platform/bookmark.h"
#include "platform/json_coding.h"
#include "platform/preferences.h"
#include "workspace/project_folder_access.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

// The pointer lives in a function-local static, so it exists by the first call. Once resetShared
// empties it, the next shared() builds a store that loads from preferences again.
std::unique_ptr<ProjectBookmarkStore> &sharedInstance() {
    static std::unique_ptr<ProjectBookmarkStore> instance;
    return instance;
}

// All five fields must be there in a readable form. One bad field rejects the entry, and load then
// gives up the whole list.
std::optional<ProjectBookmark> readBookmark(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto id = json::readUuid(o.value(QLatin1String("id")));
    const QJsonValue name = o.value(QLatin1String("name"));
    const QJsonValue path = o.value(QLatin1String("path"));
    const auto data = json::readData(o.value(QLatin1String("data")));
    const auto addedAt = json::readDate(o.value(QLatin1String("addedAt")));
    if (!id || !name.isString() || !path.isString() || !data || !addedAt) return std::nullopt;
    return ProjectBookmark{*id, name.toString(), path.toString(), *data, *addedAt};
}

// The path of a file URL standardised, with symbolic links resolved where the
// path exists.
QString resolvedStandardPath(const QString &path) {
    if (path.isEmpty()) return {};
    const QString clean = QDir::cleanPath(path);
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    // canonicalFilePath is empty for a path that doesn't exist, so such a path is compared by its
    // cleaned text: "/a/./b/" becomes "/a/b".
    return canonical.isEmpty() ? clean : canonical;
}

// toLocalFile gives an empty string for a URL that isn't a file URL, so those fall back to the
// plain path part.
QString urlPath(const QUrl &url) { return url.isLocalFile() ? url.toLocalFile() : url.path(); }

QDateTime now() { return QDateTime::currentDateTimeUtc(); }

} // namespace

QDateTime ProjectBookmark::distantPast() {
    static const QDateTime date = json::dateFromReferenceSeconds(-63114076800.0);
    return date;
}

ProjectBookmarkStore::ProjectBookmarkStore(Preferences &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults) {
    // An empty load equals the initial list and emits nothing. Otherwise the signal fires before
    // anyone can have connected to this object.
    setProjects(load(defaults));
}

ProjectBookmarkStore &ProjectBookmarkStore::shared() {
    auto &instance = sharedInstance();
    if (!instance) instance = std::make_unique<ProjectBookmarkStore>(Preferences::standard());
    return *instance;
}

void ProjectBookmarkStore::resetShared() { sharedInstance().reset(); }

void ProjectBookmarkStore::setProjects(const QList<ProjectBookmark> &projects) {
    // The comparison covers every field, so a new date or new data alone counts as a change and
    // notifies.
    if (m_projects == projects) return;
    m_projects = projects;
    emit projectsChanged();
}

QString ProjectBookmarkStore::lastPathComponent(const QUrl &url) {
    QString path = urlPath(url);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    // The loop leaves a lone "/" as it is, and taking the text after its last slash would give an
    // empty name.
    if (path == QLatin1String("/")) return path;
    // "/a/b//" has been cut to "/a/b" here and gives "b". Without a slash lastIndexOf is -1, so
    // the text is taken from 0, whole.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

ProjectBookmark ProjectBookmarkStore::add(const QUrl &folderURL, const ProjectFolderAccess *access) {
    const bool granted = Bookmark::startAccessing(folderURL);
    // Stops the access on every way out, the rethrow included, and only if it was granted, so
    // starts and stops stay paired.
    struct StopAtEnd {
        QUrl url;
        bool granted;
        ~StopAtEnd() {
            if (granted) Bookmark::stopAccessing(url);
        }
    } stopAtEnd{folderURL, granted};

    // Looked up before the data is made, because both the fallback in the catch block and the
    // reuse of the identifier need it.
    const std::optional<ProjectBookmark> existing = existingBookmark(folderURL, access);
    QByteArray data;
    try {
        data = Bookmark::create(folderURL);
    } catch (const BookmarkError &) {
        // With the window's access given, a folder open there counts as reachable without
        // resolving its data; otherwise the stored data must resolve.
        const bool reachable = existing && (access ? access->isReachable(*existing)
                                                   : Bookmark::resolve(existing->data).has_value());
        if (reachable) return refresh(*existing, folderURL);
        throw;
    }

    const ProjectBookmark record{existing ? existing->id : QUuid::createUuid(), lastPathComponent(folderURL),
                                 urlPath(folderURL), data, now()};
    QList<ProjectBookmark> list = m_projects;
    // Matched by identifier, not path, since the earlier link may be stored under another path.
    // Replacing in place keeps the list order, which decides ties in mostRecent.
    auto it = std::find_if(list.begin(), list.end(), [&](const ProjectBookmark &b) { return b.id == record.id; });
    if (it != list.end())
        *it = record;
    else
        list.append(record);
    setProjects(list);
    save();
    return record;
}

void ProjectBookmarkStore::remove(const QUuid &id, ProjectFolderAccess *access) {
    // Closed while the bookmark is still listed, so a directly connected receiver of
    // openFoldersChanged can still find its record.
    if (access) access->close(id);
    QList<ProjectBookmark> list = m_projects;
    list.removeIf([&](const ProjectBookmark &b) { return b.id == id; });
    setProjects(list);
    save();
}

std::optional<ProjectBookmark> ProjectBookmarkStore::bookmarkForPath(const QString &path) const {
    for (const ProjectBookmark &b : m_projects)
        if (b.path == path) return b;
    return std::nullopt;
}

std::optional<ProjectBookmark> ProjectBookmarkStore::mostRecent() const {
    std::optional<ProjectBookmark> best;
    for (const ProjectBookmark &b : m_projects)
        if (!best || b.addedAt > best->addedAt) best = b;
    return best;
}

// Afterwards mostRecent picks this bookmark only if no other has a later date.
void ProjectBookmarkStore::markOldest(const QUuid &id) {
    QList<ProjectBookmark> list = m_projects;
    auto it = std::find_if(list.begin(), list.end(), [&](const ProjectBookmark &b) { return b.id == id; });
    if (it == list.end()) return;
    it->addedAt = ProjectBookmark::distantPast();
    setProjects(list);
    save();
}

// The keys must match those readBookmark looks for. The array keeps the list order, so it survives
// a reload.
void ProjectBookmarkStore::save() {
    json::Array array;
    for (const ProjectBookmark &b : m_projects) {
        array.push_back(json::Object{
            {QStringLiteral("id"), json::uuidText(b.id)},
            {QStringLiteral("name"), b.name},
            {QStringLiteral("path"), b.path},
            {QStringLiteral("data"), json::data(b.data)},
            {QStringLiteral("addedAt"), json::date(b.addedAt)},
        });
    }
    m_defaults.setData(QString::fromLatin1(preferenceKey), json::encode(array));
}

QList<ProjectBookmark> ProjectBookmarkStore::load(const Preferences &defaults) {
    const auto data = defaults.dataValue(QString::fromLatin1(preferenceKey));
    if (!data) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(*data);
    // Malformed JSON gives a null document, which isn't an array either, so it also ends as an
    // empty list.
    if (!doc.isArray()) return {};
    QList<ProjectBookmark> list;
    for (const QJsonValue &v : doc.array()) {
        auto bookmark = readBookmark(v);
        if (!bookmark) return {};
        list.append(*bookmark);
    }
    return list;
}

std::optional<ProjectBookmark> ProjectBookmarkStore::existingBookmark(const QUrl &folderURL,
                                                                      const ProjectFolderAccess *access) const {
    const QString target = resolvedStandardPath(urlPath(folderURL));
    // An empty target would match any bookmark whose path is empty too.
    if (target.isEmpty()) return std::nullopt;
    // Stored paths are tried first, as they need no bookmark resolving. The second pass finds
    // folders that moved: a link stored as "/w/old" whose data now resolves to "/w/new" matches
    // only there.
    for (const ProjectBookmark &b : m_projects)
        if (resolvedStandardPath(b.path) == target) return b;
    for (const ProjectBookmark &b : m_projects)
        if (resolvedPath(b, access) == target) return b;
    return std::nullopt;
}

ProjectBookmark ProjectBookmarkStore::refresh(const ProjectBookmark &bookmark, const QUrl &folderURL) {
    // Copying the record carries over the identifier and the old data, which matters in add: it
    // comes here just when new data couldn't be made.
    ProjectBookmark refreshed = bookmark;
    refreshed.name = lastPathComponent(folderURL);
    refreshed.path = urlPath(folderURL);
    refreshed.addedAt = now();
    QList<ProjectBookmark> list = m_projects;
    for (ProjectBookmark &b : list)
        if (b.id == bookmark.id) {
            b = refreshed;
            break;
        }
    setProjects(list);
    save();
    return refreshed;
}

std::optional<QString> ProjectBookmarkStore::resolvedPath(const ProjectBookmark &bookmark,
                                                          const ProjectFolderAccess *access) const {
    if (access) {
        // A folder open in the window is taken at its held URL, ahead of whatever the stored data
        // would resolve to.
        const auto it = access->openFolders().constFind(bookmark.id);
        if (it != access->openFolders().constEnd()) return resolvedStandardPath(it->toLocalFile());
    }
    const auto resolved = Bookmark::resolve(bookmark.data);
    if (!resolved) return std::nullopt;
    return resolvedStandardPath(resolved->url.toLocalFile());
}

void ProjectBookmarkStore::recordOpened(const QUuid &id, const QUrl &resolvedURL, bool isStale) {
    QList<ProjectBookmark> list = m_projects;
    auto it = std::find_if(list.begin(), list.end(), [&](const ProjectBookmark &b) { return b.id == id; });
    if (it == list.end()) return;
    // Stays false on an ordinary opening, which then neither notifies nor writes. The date isn't
    // touched, so opening a folder doesn't affect mostRecent.
    bool changed = false;
    const QString path = urlPath(resolvedURL);
    if (it->path != path) {
        it->path = path;
        it->name = lastPathComponent(resolvedURL);
        changed = true;
    }
    if (isStale) {
        try {
            // If create throws, the assignment never happens and the copy keeps its old data,
            // while a path change made above is still saved.
            it->data = Bookmark::create(resolvedURL);
            changed = true;
        } catch (const BookmarkError &) {
            // The old data stays; the folder is usable while it is open.
        }
    }
    if (!changed) return;
    setProjects(list);
    save();
}
