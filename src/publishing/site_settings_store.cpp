/*
 * Keeps per-site preview settings in one map and mirrors it to the preferences as a JSON object
 * keyed by site. Construction loads the map; setSettings changes a copy, hands it to setSites,
 * which announces a real difference, and then saves. Loading is all or nothing: absent or
 * unreadable data gives an empty map, and so does a single malformed entry.
 */
#include "publishing/site_settings_store.h"

#include "platform/json_coding.h"
#include "platform/preferences.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

// The holder is created on first use, whichever function asks first.
std::unique_ptr<TRVSiteSettingsStore> &sharedInstance() {
    static std::unique_ptr<TRVSiteSettingsStore> instance;
    return instance;
}

// Reads one entry; none when a member has the wrong JSON type.
std::optional<TRVSiteSettings> readEntry(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    TRVSiteSettings s;
    const QJsonValue base = o.value(QLatin1String("baseURL"));
    // An absent or null member keeps the struct's default; only a present value of the wrong type
    // rejects the entry.
    if (!base.isUndefined() && !base.isNull()) {
        if (!base.isString()) return std::nullopt;
        s.baseURL = base.toString();
    }
    const QJsonValue local = o.value(QLatin1String("useLocalServer"));
    if (!local.isUndefined() && !local.isNull()) {
        if (!local.isBool()) return std::nullopt;
        s.useLocalServer = local.toBool();
    }
    const QJsonValue port = o.value(QLatin1String("previewPort"));
    if (!port.isUndefined() && !port.isNull()) {
        // JSON numbers are doubles, so a fraction is refused: for 8080.5 toInteger gives 0, which
        // differs from 8080.5.
        if (!port.isDouble() || port.toDouble() != static_cast<double>(port.toInteger())) return std::nullopt;
        s.previewPort = port.toInteger();
    }
    return s;
}

} // namespace

TRVSiteSettingsStore::TRVSiteSettingsStore(Preferences &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults) {
    setSites(load(defaults));
}

TRVSiteSettingsStore &TRVSiteSettingsStore::shared() {
    auto &instance = sharedInstance();
    if (!instance) instance = std::make_unique<TRVSiteSettingsStore>(Preferences::standard());
    return *instance;
}

// References obtained from shared() dangle after this; the next shared() call builds a new store
// from the preferences.
void TRVSiteSettingsStore::resetShared() { sharedInstance().reset(); }

void TRVSiteSettingsStore::setSites(const TRVSiteSettingsMap &sites) {
    // Assigning an equal map stays silent. setSites never writes to the preferences; a caller that
    // wants the change kept must call save() too.
    if (m_sites == sites) return;
    m_sites = sites;
    emit sitesChanged();
}

TRVSiteSettings TRVSiteSettingsStore::settings(const QString &siteKey) const {
    return m_sites.value(siteKey, TRVSiteSettings{});
}

void TRVSiteSettingsStore::setSettings(const TRVSiteSettings &settings, const QString &siteKey) {
    TRVSiteSettingsMap sites = m_sites;
    // Defaults are stored as absence, which settings() reads back as the same value.
    if (settings.isDefault())
        sites.remove(siteKey);
    else
        sites.insert(siteKey, settings);
    setSites(sites);
    save();
}

void TRVSiteSettingsStore::save() {
    json::Object root;
    for (auto it = m_sites.begin(); it != m_sites.end(); ++it) {
        root.push_back({it.key(), json::Object{{QStringLiteral("baseURL"), it->baseURL},
                                               {QStringLiteral("useLocalServer"), it->useLocalServer},
                                               {QStringLiteral("previewPort"), it->previewPort}}});
    }
    m_defaults.setData(QString::fromLatin1(preferenceKey), json::encode(root));
}

TRVSiteSettingsMap TRVSiteSettingsStore::load(const Preferences &defaults) {
    const auto data = defaults.dataValue(QString::fromLatin1(preferenceKey));
    if (!data) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(*data);
    if (!doc.isObject()) return {};
    TRVSiteSettingsMap map;
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const auto entry = readEntry(it.value());
        // One bad entry discards the entries already read as well.
        if (!entry) return {};
        map.insert(it.key(), *entry);
    }
    return map;
}
