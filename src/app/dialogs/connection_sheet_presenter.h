#pragma once

#include "transfer/connection_config.h"

#include <QObject>
#include <QPointer>

#include <optional>

class ConnectionSheet;
class ConnectionStore;
class ProjectBookmarkStore;
class QWidget;
class ServerOperations;
class WindowProject;
class WindowStatus;

// Starts the window's answer to a connection sheet's outcome, without
// waiting for it: a new connection is connected, an edited one applied to the
// window's session; a failure shows in the window's status. Nothing happens
// when the operations are gone.
void connectAfterSheet(ServerOperations *operations, WindowStatus *status, const ConnectionConfig &created);
void applyEditAfterSheet(ServerOperations *operations, WindowStatus *status, const ConnectionConfig &edited,
                         bool passwordChanged);

// A window's request for the connection sheet: whoever asks sets the
// connection to edit (none for a new one), then the flag; the sheet shows
// over the window while the flag is true, and closing it clears the flag.
class ConnectionSheetPresenter : public QObject {
    Q_OBJECT
public:
    ConnectionSheetPresenter(ServerOperations &operations, WindowStatus &status, WindowProject &project,
                             ConnectionStore &connections, ProjectBookmarkStore &projects, QWidget *window);
    ~ConnectionSheetPresenter() override;

    const std::optional<ConnectionConfig> &editingConnection() const { return m_editingConnection; }
    void setEditingConnection(std::optional<ConnectionConfig> connection);
    bool isPresentingConnectionSheet() const { return m_isPresenting; }
    void setIsPresentingConnectionSheet(bool presenting);

    // The sheet while it is shown.
    ConnectionSheet *sheet() const;

signals:
    void editingConnectionChanged();
    void isPresentingConnectionSheetChanged();

private:
    void present();

    QPointer<ServerOperations> m_operations;
    QPointer<WindowStatus> m_status;
    QPointer<WindowProject> m_project;
    ConnectionStore &m_connections;
    ProjectBookmarkStore &m_projects;
    QWidget *m_window;
    std::optional<ConnectionConfig> m_editingConnection;
    bool m_isPresenting = false;
    QPointer<ConnectionSheet> m_sheet;
};
