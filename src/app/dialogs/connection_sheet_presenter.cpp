/*
 * Keeps at most one connection sheet open over a window and hands its saved result to work that
 * outlives it. Raising the flag builds a sheet from the connection set beforehand; the sheet's
 * end, however caused, lowers the flag again. The sheet's callbacks start detached tasks that hold
 * weak pointers, so neither the sheet nor the presenter has to survive until they end.
 */
#include "app/dialogs/connection_sheet_presenter.h"

#include "app/dialogs/connection_sheet.h"
#include "platform/detached_task.h"
#include "state/server_operations.h"
#include "workspace/window_project.h"
#include "workspace/window_status.h"

void connectAfterSheet(ServerOperations *operations, WindowStatus *status, const ConnectionConfig &created) {
    // The task takes its own copy of the configuration, as the reference may end with the sheet's
    // callback.
    startDetached(
        [weak = QPointer<ServerOperations>(operations), created]() -> QCoro::Task<> {
            if (weak) co_await weak->connectServer(created);
        },
        [weak = QPointer<WindowStatus>(status)](const QString &error) {
            if (weak) weak->setErrorMessage(error);
        });
}

void applyEditAfterSheet(ServerOperations *operations, WindowStatus *status, const ConnectionConfig &edited,
                         bool passwordChanged) {
    startDetached(
        [weak = QPointer<ServerOperations>(operations), edited, passwordChanged]() -> QCoro::Task<> {
            if (weak) co_await weak->applyConnectionEdit(edited, passwordChanged);
        },
        [weak = QPointer<WindowStatus>(status)](const QString &error) {
            if (weak) weak->setErrorMessage(error);
        });
}

// The two stores are held as plain references and must outlive the presenter; the first three
// objects may go earlier, which nulls their pointers.
ConnectionSheetPresenter::ConnectionSheetPresenter(ServerOperations &operations, WindowStatus &status,
                                                   WindowProject &project, ConnectionStore &connections,
                                                   ProjectBookmarkStore &projects, QWidget *window)
    : QObject(window), m_operations(&operations), m_status(&status), m_project(&project),
      m_connections(connections), m_projects(projects), m_window(window) {}

ConnectionSheetPresenter::~ConnectionSheetPresenter() = default;

ConnectionSheet *ConnectionSheetPresenter::sheet() const { return m_sheet; }

// An open sheet keeps the copy it was built with. The value also stays after closing, so asking
// for a new connection means setting none first.
void ConnectionSheetPresenter::setEditingConnection(std::optional<ConnectionConfig> connection) {
    if (m_editingConnection == connection) return;
    m_editingConnection = std::move(connection);
    emit editingConnectionChanged();
}

void ConnectionSheetPresenter::setIsPresentingConnectionSheet(bool presenting) {
    if (m_isPresenting == presenting) return;
    m_isPresenting = presenting;
    emit isPresentingConnectionSheetChanged();
    if (presenting && !m_sheet) present();
    // The flag is already false here, so the call back from the finished handler returns at the
    // first check.
    if (!presenting && m_sheet) m_sheet->reject();
}

void ConnectionSheetPresenter::present() {
    if (!m_operations || !m_status || !m_project) return;
    m_sheet = new ConnectionSheet(
        m_connections, m_editingConnection, m_projects, m_project->activeProjectID(),
        [operations = m_operations, status = m_status](const ConnectionConfig &created) {
            connectAfterSheet(operations.data(), status.data(), created);
        },
        [operations = m_operations, status = m_status](const ConnectionConfig &edited, bool passwordChanged) {
            applyEditAfterSheet(operations.data(), status.data(), edited, passwordChanged);
        },
        m_window);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_sheet, &QDialog::finished, this, [this] {
        // Cleared before the flag: otherwise the setter would reject the finished sheet again, and
        // a slot asking for a new one would get none.
        m_sheet.clear();
        setIsPresentingConnectionSheet(false);
    });
    m_sheet->open();
}
