#pragma once

#include "transfer/connection_config.h"

#include <QObject>
#include <QPointer>

#include <optional>

class AppState;
class ConnectionSheet;
class QWidget;

// Starts the window model's answer to a connection sheet's outcome, without
// waiting for it: a new connection is connected, an edited one applied to the
// window's session. Nothing happens when the model is gone.
void connectAfterSheet(AppState *state, const ConnectionConfig &created);
void applyEditAfterSheet(AppState *state, const ConnectionConfig &edited, bool passwordChanged);

// A window's request for the connection sheet: whoever asks sets the
// connection to edit (none for a new one), then the flag; the sheet shows
// over the window while the flag is true, and closing it clears the flag.
class ConnectionSheetPresenter : public QObject {
    Q_OBJECT
public:
    ConnectionSheetPresenter(AppState &state, QWidget *window);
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

    QPointer<AppState> m_state;
    QWidget *m_window;
    std::optional<ConnectionConfig> m_editingConnection;
    bool m_isPresenting = false;
    QPointer<ConnectionSheet> m_sheet;
};
