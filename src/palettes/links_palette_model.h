#pragma once

#include "transfer/connection_config.h"
#include "workspace/project_bookmark.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ConnectionStore;
class ProjectBookmarkStore;
class ProjectFolderAccess;
class ServerSession;
class WindowProject;

// One linked project as a row of the Projects palette.
struct TRVLinkItem {
    QString id; // the site key: "p:" + the project's identifier
    ProjectBookmark project;
    QString name;
    QString status; // "Folder no longer reachable" or "Local folder"
    QString path;
    bool warning = false;
    std::optional<QString> badge; // "open" while the project is open
    bool hasConnection = false;
    bool isOpen = false;

    bool operator==(const TRVLinkItem &) const = default;
};

// What the palette reads and calls of the window's model (the window's model
// implements it). The objects it gives are the window's and outlive the
// palette's model (none: not there); the commands do nothing once the window
// has gone. Every call is made on the main thread.
class TRVLinksPaletteWindow {
public:
    virtual ~TRVLinksPaletteWindow() = default;

    virtual ProjectBookmarkStore *projects() = 0;
    virtual ConnectionStore *connections() = 0;
    // The window's folder and active project, with their change signals.
    virtual WindowProject *project() = 0;
    // The folders the window holds access to: Show in File Manager opens through it.
    virtual ProjectFolderAccess *folderAccess() = 0;
    // The window's server session: the connection commands ask it for the window's sheet.
    virtual ServerSession *session() = 0;

    virtual std::optional<ConnectionConfig> preferredConnection(const QUuid &projectID) = 0;
    // Whether a project window of its own is open for the site key.
    virtual bool hasProjectWindow(const QString &siteKey) = 0;
    virtual void openSiteInNewWindow(const QString &siteKey) = 0;
    virtual QCoro::Task<> openSiteInWindow(QString siteKey) = 0;
    virtual QCoro::Task<> openSiteInBrowser(QString siteKey) = 0;
    virtual void openProjectConfiguration(const QString &siteKey) = 0;
    virtual void openLinkedProject(const ProjectBookmark &bookmark) = 0;
    virtual void forgetProject(const QUuid &projectID) = 0;
    // The folder panel; none when it was cancelled.
    virtual QCoro::Task<std::optional<QUrl>> chooseLocalFolder() = 0;
    virtual void openLocalFolder(const QUrl &folder) = 0;
};

// The Projects palette without its widgets: the rows built from the linked
// projects, the saved connections, the window's project and the open project
// windows; the selection; which folders can no longer be reached; the
// connection button's rules and the commands. Main thread only.
class TRVLinksPaletteModel : public QObject {
    Q_OBJECT
public:
    explicit TRVLinksPaletteModel(std::shared_ptr<TRVLinksPaletteWindow> window, QObject *parent = nullptr);
    ~TRVLinksPaletteModel() override;

    static QString siteKey(const QUuid &projectID);

    // Built anew on every call from the stores; touches no disk.
    QList<TRVLinkItem> items() const;
    // "1 project", or the number and " projects".
    QString countText() const;

    const std::optional<QString> &selectedID() const { return m_selectedID; }
    std::optional<TRVLinkItem> selectedItem() const;
    const QSet<QUuid> &unreachable() const { return m_unreachable; }
    // The application's project windows were opened or closed: the rows follow.
    void projectWindowsChanged();

    // Checks off the main thread which bookmarks no longer resolve to a
    // folder; the outcome replaces the unreachable set when the list of
    // projects is still the one it was started for.
    void refreshReachability();
    // The outcome of a check started for `checkedIDs`: dropped unless they
    // are still the linked projects, in order. True when it was taken.
    bool applyReachability(const QList<QUuid> &checkedIDs, const QSet<QUuid> &unreachable);
    // Checks started whose outcome has not come back yet.
    int reachabilityChecksRunning() const { return m_checksRunning; }

    bool hasLocalFolder() const;
    bool canEditConnection() const;
    QString connectionHelp() const;
    // Offered enabled exactly while the window has a local folder.
    bool canRequestNewConnection() const { return hasLocalFolder(); }

    // The commands of the palette's menus and buttons.
    void select(const TRVLinkItem &item);
    void openInNewWindow(const TRVLinkItem &item);
    void openSite(const TRVLinkItem &item);
    void openInBrowser(const TRVLinkItem &item);
    void configureProject(const TRVLinkItem &item);
    void openProject(const TRVLinkItem &item);
    void showInFinder(const TRVLinkItem &item);
    void removeProject(const TRVLinkItem &item);
    void linkFolder();
    void requestNewConnection();
    void editSelectedConnection();

signals:
    // The rows, the selection or an enabled state may have changed.
    void changed();
    // A reachability outcome was taken (or dropped: a newer check started,
    // or the list changed meanwhile).
    void reachabilityChecked(bool taken);

private:
    QList<QUuid> projectIDs() const;
    // The projects at least one saved connection belongs to.
    QSet<QUuid> connectedProjects() const;
    TRVLinkItem itemFor(const ProjectBookmark &bookmark, const QSet<QUuid> &connected) const;
    void projectsChanged();
    void setSelectedID(const QString &id);

    // Shared with the commands still running.
    std::shared_ptr<TRVLinksPaletteWindow> m_window;
    QPointer<ProjectBookmarkStore> m_projects;
    QPointer<ConnectionStore> m_connections;
    QPointer<WindowProject> m_project;
    std::optional<QString> m_selectedID;
    QSet<QUuid> m_unreachable;
    QList<QUuid> m_lastIDs;
    int m_checksRunning = 0;
    quint64 m_lastCheckStarted = 0;
};
