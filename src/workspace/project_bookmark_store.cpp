#include "workspace/project_bookmark_store.h"

#include "platform/json_coding.h"
#include "platform/preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

std::unique_ptr<ProjectBookmarkStore> &sharedInstance() {
    static std::unique_ptr<ProjectBookmarkStore> instance;
    return instance;
}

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

} // namespace

ProjectBookmarkStore::ProjectBookmarkStore(Preferences &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults) {
    setProjects(load(defaults));
}

ProjectBookmarkStore &ProjectBookmarkStore::shared() {
    auto &instance = sharedInstance();
    if (!instance) instance = std::make_unique<ProjectBookmarkStore>(Preferences::standard());
    return *instance;
}

void ProjectBookmarkStore::resetShared() { sharedInstance().reset(); }

void ProjectBookmarkStore::setProjects(const QList<ProjectBookmark> &projects) {
    if (m_projects == projects) return;
    m_projects = projects;
    emit projectsChanged();
}

QList<ProjectBookmark> ProjectBookmarkStore::load(const Preferences &defaults) {
    const auto data = defaults.dataValue(QString::fromLatin1(preferenceKey));
    if (!data) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(*data);
    if (!doc.isArray()) return {};
    QList<ProjectBookmark> list;
    for (const QJsonValue &v : doc.array()) {
        auto bookmark = readBookmark(v);
        if (!bookmark) return {};
        list.append(*bookmark);
    }
    return list;
}
