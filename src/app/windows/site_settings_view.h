#pragma once

#include "app/dialogs/connection_sheet.h"
#include "publishing/site_ref.h"
#include "publishing/site_settings.h"
#include "transfer/connection_config.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class ConnectionStore;
class ProjectBookmarkStore;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class TRVPreviewServer;
class TRVProjectSection;
class TRVSiteSettingsStore;
struct TRVFolderImport;

// The Project Configuration form of one site: its base address, for a
// project its local preview server, for a connection the project it belongs
// to, its saved connections (edited through the connection sheet) and where
// it lives. Edits stay in the form until Save, which checks them, writes the
// site settings, links the project and closes.
class SiteSettingsView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        TRVSiteSettingsStore *store = nullptr;
        TRVSiteRef site;
        QPointer<TRVPreviewServer> server;
        ConnectionStore *connections = nullptr;
        ProjectBookmarkStore *projectStore = nullptr;
        std::optional<QUuid> siteProjectID;
        // Links the site to a project on Save; set only for connection sites.
        std::function<void(const std::optional<QUuid> &)> assignProject;
        // Links the folder the project section's button chose (the view asks
        // for it with its own window-modal panel).
        std::function<void(const TRVFolderImport &)> didPickProjectFolder;
        bool focusBaseURL = false;
        ConnectionSheet::OnSave onConnectionSaved;
        ConnectionSheet::OnCreate onConnectionCreated;
        std::function<void()> close;
    };

    // What Save would write, or the message that stops it.
    struct SaveOutcome {
        std::optional<QString> error;
        TRVSiteSettings settings;
    };

    explicit SiteSettingsView(Inputs inputs, QWidget *parent = nullptr);
    ~SiteSettingsView() override;

    // ---- Rules ----
    // The one example address of the placeholder and the address message.
    static QString exampleBaseURL() { return QStringLiteral("https://www.example.com"); }
    // The trimmed text as a decimal number with an optional sign; none when
    // empty, overflowing or holding anything else.
    static std::optional<qint64> readPort(const QString &text);
    static SaveOutcome evaluateSave(const QString &siteKey, const QString &baseURL, bool useLocalServer,
                                    const QString &port);
    // The linked project a "p:" key names; none for other keys.
    static std::optional<QUuid> ownProjectID(const QString &siteKey, const ProjectBookmarkStore &projects);
    static QList<ConnectionConfig> siteConnections(const QString &siteKey, const std::optional<QUuid> &ownProject,
                                                   const ConnectionStore &connections);
    // "FTP · user@host:21/www".
    static QString connectionSummary(const ConnectionConfig &connection);

    const TRVSiteRef &site() const { return m_inputs.site; }
    bool isProjectSite() const;
    const std::optional<QUuid> &projectID() const { return m_projectID; }
    const std::optional<QString> &error() const { return m_error; }

    void save();
    void cancel();
    // Shows the connection sheet over the window: the connection to edit, or
    // none to add one.
    void editConnection(const std::optional<ConnectionConfig> &connection);

    // The controls, for tests and screenshots.
    QLineEdit *baseURLField() const { return m_baseURL; }
    QLabel *errorLabel() const { return m_errorLabel; }
    TRVProjectSection *projectSection() const { return m_projectSection; }
    QGroupBox *connectionSection() const { return m_connectionSection; }
    QGroupBox *localServerSection() const { return m_localServerSection; }
    QCheckBox *useLocalServerSwitch() const { return m_useLocalServer; }
    QLineEdit *portField() const { return m_port; }
    QLabel *locationFooter() const { return m_locationFooter; }
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    // The sheet while one is shown.
    ConnectionSheet *connectionSheet() const { return m_sheet; }
    // The rows' texts and buttons of the Connection section, top to bottom.
    QList<QPushButton *> connectionButtons() const;
    QStringList connectionSectionTexts() const;

private:
    void setError(std::optional<QString> error);
    void rebuildConnections();
    void updateRunningAddress();
    void updateSaveButton();

    Inputs m_inputs;
    std::optional<QUuid> m_projectID;
    std::optional<QString> m_error;

    QVBoxLayout *m_form = nullptr;
    QLineEdit *m_baseURL = nullptr;
    QLabel *m_errorLabel = nullptr;
    TRVProjectSection *m_projectSection = nullptr;
    QGroupBox *m_connectionSection = nullptr;
    QGroupBox *m_localServerSection = nullptr;
    QCheckBox *m_useLocalServer = nullptr;
    QLineEdit *m_port = nullptr;
    QLabel *m_runningLabel = nullptr;
    QLabel *m_runningAddress = nullptr;
    QGroupBox *m_locationSection = nullptr;
    QLabel *m_locationFooter = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPointer<ConnectionSheet> m_sheet;
};
