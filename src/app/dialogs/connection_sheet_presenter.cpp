#include "app/dialogs/connection_sheet_presenter.h"

#include "app/dialogs/connection_sheet.h"
#include "platform/detached_task.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "state/app_state.h"
#include "state/server_operations.h"
#include "workspace/window_status.h"

void connectAfterSheet(AppState *state, const ConnectionConfig &created) {
    const QPointer<AppState> weak(state);
    startDetached(
        [weak, created]() -> QCoro::Task<> {
            if (weak) co_await weak->serverOperations().connectServer(created);
        },
        [weak](const QString &error) {
            if (weak) weak->status().setErrorMessage(error);
        });
}

void applyEditAfterSheet(AppState *state, const ConnectionConfig &edited, bool passwordChanged) {
    const QPointer<AppState> weak(state);
    startDetached(
        [weak, edited, passwordChanged]() -> QCoro::Task<> {
            if (weak) co_await weak->serverOperations().applyConnectionEdit(edited, passwordChanged);
        },
        [weak](const QString &error) {
            if (weak) weak->status().setErrorMessage(error);
        });
}

ConnectionSheetPresenter::ConnectionSheetPresenter(AppState &state, QWidget *window)
    : QObject(window), m_state(&state), m_window(window) {}

ConnectionSheetPresenter::~ConnectionSheetPresenter() = default;

ConnectionSheet *ConnectionSheetPresenter::sheet() const { return m_sheet; }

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
    if (!presenting && m_sheet) m_sheet->reject();
}

void ConnectionSheetPresenter::present() {
    if (!m_state) return;
    AppState *state = m_state.data();
    m_sheet = new ConnectionSheet(
        state->connections(), m_editingConnection, state->projects(), state->activeProjectID(),
        [weak = m_state](const ConnectionConfig &created) { connectAfterSheet(weak.data(), created); },
        [weak = m_state](const ConnectionConfig &edited, bool passwordChanged) {
            applyEditAfterSheet(weak.data(), edited, passwordChanged);
        },
        m_window);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_sheet, &QDialog::finished, this, [this] {
        m_sheet.clear();
        setIsPresentingConnectionSheet(false);
    });
    m_sheet->open();
}
