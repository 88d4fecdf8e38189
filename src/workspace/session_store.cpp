/*
 * Remembers each project's open tab paths and selected path, in a hash keyed by the project
 * identifier's text. The hash is loaded at construction and written back whole after a change. Tab
 * changes go through record, and moving a project rewrites its paths and passes them to record as
 * well. Calls that would change nothing return without saving.
 */
#include "workspace/session_store.h"

#include "platform/json_coding.h"
#include "platform/preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

std::unique_ptr<TRVSessionStore> &sharedInstance() {
    static std::unique_ptr<TRVSessionStore> instance;
    return instance;
}

std::optional<TRVProjectSession> readSession(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue paths = o.value(QLatin1String("openPaths"));
    if (!paths.isArray()) return std::nullopt;
    TRVProjectSession session;
    for (const QJsonValue &p : paths.toArray()) {
        if (!p.isString()) return std::nullopt;
        session.openPaths.append(p.toString());
    }
    const QJsonValue selected = o.value(QLatin1String("selectedPath"));
    // A missing or null selection is valid and means none; a value of another type rejects the
    // session.
    if (!selected.isUndefined() && !selected.isNull()) {
        if (!selected.isString()) return std::nullopt;
        session.selectedPath = selected.toString();
    }
    return session;
}

} // namespace

TRVSessionStore::TRVSessionStore(Preferences &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_sessions(load(defaults)) {}

TRVSessionStore &TRVSessionStore::shared() {
    auto &instance = sharedInstance();
    if (!instance) instance = std::make_unique<TRVSessionStore>(Preferences::standard());
    return *instance;
}

void TRVSessionStore::resetShared() { sharedInstance().reset(); }

void TRVSessionStore::record(const QStringList &openPaths, const std::optional<QString> &selectedPath,
                             const QUuid &projectID) {
    const QString key = json::uuidText(projectID);
    // A project without open tabs has its entry removed instead of stored empty. remove returns
    // how many entries went, so 0 means there is nothing to save.
    if (openPaths.isEmpty()) {
        if (m_sessions.remove(key) == 0) return;
        save();
        return;
    }
    const TRVProjectSession session{openPaths, selectedPath};
    const auto it = m_sessions.constFind(key);
    // Repeated calls with the same tabs stop here and cause no write.
    if (it != m_sessions.constEnd() && *it == session) return;
    m_sessions.insert(key, session);
    save();
}

std::optional<TRVProjectSession> TRVSessionStore::session(const QUuid &projectID) const {
    const auto it = m_sessions.constFind(json::uuidText(projectID));
    if (it == m_sessions.constEnd()) return std::nullopt;
    return *it;
}

void TRVSessionStore::moveProject(const QUuid &projectID, const QString &fromFolder, const QString &toFolder) {
    // session returns a copy, so record can replace the hash entry below while these paths are
    // still in use.
    const auto remembered = session(projectID);
    if (!remembered || fromFolder.isEmpty() || fromFolder == toFolder) return;
    // Trailing slashes go so that both folders compare and join evenly; the root keeps its single
    // slash.
    QString from = fromFolder;
    while (from.size() > 1 && from.endsWith(QLatin1Char('/'))) from.chop(1);
    QString to = toFolder;
    while (to.size() > 1 && to.endsWith(QLatin1Char('/'))) to.chop(1);
    // The closing slash keeps a sibling out: "/w/app2/a.js" doesn't start with "/w/app/". The root
    // already ends in one.
    const QString prefix = from == QLatin1String("/") ? from : from + QLatin1Char('/');
    // From "/w/app" to "/w/new", "/w/app/src/a.js" loses the 7 characters of "/w/app/" and becomes
    // "/w/new/src/a.js". The folder itself lacks that slash and is matched separately; paths
    // outside it stay as they are.
    const auto moved = [&](const QString &path) {
        if (path == from) return to;
        if (!path.startsWith(prefix)) return path;
        return (to == QLatin1String("/") ? to : to + QLatin1Char('/')) + path.mid(prefix.size());
    };
    QStringList paths;
    for (const QString &path : remembered->openPaths) paths.append(moved(path));
    std::optional<QString> selected;
    if (remembered->selectedPath) selected = moved(*remembered->selectedPath);
    record(paths, selected, projectID);
}

void TRVSessionStore::forget(const QUuid &projectID) {
    if (m_sessions.remove(json::uuidText(projectID)) == 0) return;
    save();
}

void TRVSessionStore::save() {
    QStringList keys = m_sessions.keys();
    // A hash has no fixed order, so sorting makes equal sessions give the same JSON.
    keys.sort();
    json::Object root;
    for (const QString &key : keys) {
        const TRVProjectSession &session = *m_sessions.constFind(key);
        json::Array paths;
        for (const QString &p : session.openPaths) paths.push_back(p);
        json::Object entry{{QStringLiteral("openPaths"), std::move(paths)}};
        // Left out when nothing is selected, which readSession reads back as none.
        if (session.selectedPath) entry.push_back({QStringLiteral("selectedPath"), *session.selectedPath});
        root.push_back({key, std::move(entry)});
    }
    // Saved shortly after: tab changes record the session at every key press.
    m_defaults.setDataSoon(QString::fromLatin1(preferenceKey), json::encode(root));
}

QHash<QString, TRVProjectSession> TRVSessionStore::load(const Preferences &defaults) {
    const auto data = defaults.dataValue(QString::fromLatin1(preferenceKey));
    if (!data) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(*data);
    if (!doc.isObject()) return {};
    QHash<QString, TRVProjectSession> sessions;
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        auto session = readSession(it.value());
        // One unreadable session empties the whole result, so sessions load either complete or not
        // at all.
        if (!session) return {};
        sessions.insert(it.key(), *session);
    }
    return sessions;
}
