#pragma once

#include "publishing/site_settings.h"

#include <QMap>
#include <QObject>

class Preferences;

using TRVSiteSettingsMap = QMap<QString, TRVSiteSettings>;

// The preview settings of every site, by site key, saved as JSON in
// "TRVSiteSettings". One store for the whole process, so no window's save can
// drop what another window stored.
class TRVSiteSettingsStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(TRVSiteSettingsMap sites READ sites WRITE setSites NOTIFY sitesChanged)
public:
    static constexpr const char *preferenceKey = "TRVSiteSettings";

    // A store over the given preferences, starting empty, then given the loaded map.
    explicit TRVSiteSettingsStore(Preferences &defaults, QObject *parent = nullptr);

    static TRVSiteSettingsStore &shared();
    static void resetShared();

    const TRVSiteSettingsMap &sites() const { return m_sites; }
    void setSites(const TRVSiteSettingsMap &sites);

    // The stored settings of the key, or the defaults.
    TRVSiteSettings settings(const QString &siteKey) const;
    // Stores the settings (or removes the entry when they are the defaults), then saves.
    void setSettings(const TRVSiteSettings &settings, const QString &siteKey);
    void save();
    static TRVSiteSettingsMap load(const Preferences &defaults);

signals:
    void sitesChanged();

private:
    Preferences &m_defaults;
    TRVSiteSettingsMap m_sites;
};
