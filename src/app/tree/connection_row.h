#pragma once

#include "publishing/server_session.h"
#include "transfer/connection_config.h"

#include <QWidget>

class QTimer;

// One saved connection in the sidebar: a globe and the name; the window's
// active connection stands on a rounded fill, with the link's state mark
// (spinner, green or red dot) and the line "<protocol> · <user>@<host> ·
// <remote path>", shortened in the middle. The row only draws and reports
// clicks and context-menu requests.
class ConnectionRow : public QWidget {
    Q_OBJECT
public:
    ConnectionRow(ConnectionConfig connection, bool isActive, ConnectionState state, QWidget *parent = nullptr);

    const ConnectionConfig &connection() const { return m_connection; }
    bool isActive() const { return m_isActive; }
    const ConnectionState &state() const { return m_state; }

    // "FTP", "FTPS (TLS)" or "SFTP".
    static QString protocolLabel(TransferProtocol protocol);
    // The detail line of an active row, in full.
    QString detailText() const;
    // The detail line as it fits the width now.
    QString shownDetailText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(60, sizeHint().height()); }

signals:
    void clicked();
    void contextMenuRequested(const QPoint &globalPos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QRect contentRect() const;
    ConnectionConfig m_connection;
    bool m_isActive;
    ConnectionState m_state;
    QTimer *m_spin = nullptr;
    int m_spinStep = 0;
};
