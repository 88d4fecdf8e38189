#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class AppState;
class SiteSettingsView;

// Holds the one Project Configuration window of the process. Opening a site
// closes the window shown before, unsaved.
class TRVSiteSettingsWindowController : public QObject {
    Q_OBJECT
public:
    static TRVSiteSettingsWindowController &shared();

    // Opens the window of the site for the window model `state`; false, and
    // nothing opens, when the key names no linked project and no saved connection.
    bool open(AppState &state, const QString &siteKey, bool focusBaseURL);
    // Closes the window when there is one.
    void close();
    SiteSettingsView *window() const;

private:
    TRVSiteSettingsWindowController() = default;

    QPointer<SiteSettingsView> m_window;
};
