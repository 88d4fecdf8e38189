#pragma once

#include "transfer/transfer_registry.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>

// The transfer registry's records as a list, newest first (records started
// at the same time keep the registry's order). Follows the registry record
// by record: each change inserts, removes or updates only the rows it
// touched. Main thread only.
class TRVTransferListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        idRole = Qt::UserRole + 1,
        pathRole,
        detailRole,   // "<size> · <path>", or the path when the size is unknown
        directionRole,
        statusRole,
        statusToolTipRole,
        hasRetryRole,
    };

    explicit TRVTransferListModel(TRVTransferRegistry &registry, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    TRVTransferRegistry &registry() const { return *m_registry; }
    // By default the rows follow each change of the registry at once. A view
    // that draws at its own pace turns that off and calls catchUp itself:
    // a burst of changes then becomes one update, still record by record.
    void setFollowsAtOnce(bool atOnce) { m_followsAtOnce = atOnce; }
    // Brings the rows up to the registry when it changed since.
    void catchUp();
    bool isBehind() const { return m_behind; }
    // The record shown in that row; none outside the list.
    const TRVTransfer *transferAt(int row) const;
    int rowOf(const QUuid &id) const;

    // The footer's count: "", "1 transfer", "<N> transfers", or
    // "<N> transfers · <R> running" while any runs.
    static QString countText(qsizetype count, qsizetype running);
    // Whether a record failed (Retry All has work).
    static bool hasFailed(const QList<TRVTransfer> &transfers);
    // Whether a record is not running (Clear has work).
    static bool hasFinished(const QList<TRVTransfer> &transfers);
    // "<size> · <path>", or the path alone when the size is unknown.
    static QString detailText(const TRVTransfer &transfer);
    // "Completed" when done; the message, else "Failed", when failed; none while running.
    static QString statusToolTip(const TRVTransfer &transfer);

signals:
    // The registry changed while the rows wait for catchUp.
    void fallenBehind();

private:
    void follow();
    QList<QUuid> orderedIDs() const;

    QPointer<TRVTransferRegistry> m_registry;
    QList<QUuid> m_rows;                 // shown order
    QHash<QUuid, TRVTransfer> m_records; // what each row shows
    bool m_followsAtOnce = true;
    bool m_behind = false;
};
