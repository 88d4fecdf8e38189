#pragma once

#include "palettes/transfer_list_model.h"

#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;
class QListView;
class QMenu;
class QToolButton;
class QTimer;
class TRVPaletteFooter;

// One transfer row: the direction symbol, the name over the size and path,
// and the state (a spinner, a check mark or a warning sign), with a divider
// below.
class TRVTransferRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TRVTransferRowDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // Where a row of that rectangle draws its state.
    static QRect statusRect(const QRect &row);
    // The spinners' turn, in degrees.
    void setSpinnerAngle(qreal degrees) { m_angle = degrees; }

    static QFont nameFont();
    static QFont detailFont();

private:
    qreal m_angle = 0;
};

// The list of the registry's transfers, newest first, or "No transfers yet",
// over the footer with the count, "Retry All" and "Clear". A row's context
// menu cancels it while it runs, or retries it when it offers a retry.
class TRVTransferListView : public QWidget {
    Q_OBJECT
public:
    explicit TRVTransferListView(TRVTransferRegistry &registry, QWidget *parent = nullptr);

    TRVTransferListModel *model() const { return m_model; }
    QListView *list() const { return m_list; }
    QLabel *emptyText() const { return m_empty; }
    TRVPaletteFooter *footer() const { return m_footer; }
    // How wide the footer is with that count.
    int footerWidthFor(const QString &count);
    QToolButton *retryAllButton() const { return m_retryAll; }
    QToolButton *clearButton() const { return m_clear; }
    // Brings the rows, the count and the buttons up to the registry now.
    void catchUp();
    // The context menu of a row ("Cancel" or "Retry"); none when it has no
    // item. The caller owns it.
    QMenu *makeContextMenu(int row, QWidget *parent = nullptr);
    // Whether the spinners turn (only while shown and a transfer runs).
    bool isSpinning() const;
    // Ten updates a second: rows that a put replaces faster than that are
    // not drawn in between.
    static constexpr int frameInterval = 100; // ms
    // The spinners turn a twelfth at a time: redrawing them costs the main
    // thread little even while a put runs on it. A turn also brings in the
    // changes waiting, so rows and spinners are drawn together.
    static constexpr int spinnerStepInterval = frameInterval; // ms

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void registryChanged();
    void refresh();
    void updateSpinner();
    void spinnerTurned();

    TRVTransferRegistry &m_registry;
    TRVTransferListModel *m_model;
    TRVTransferRowDelegate *m_delegate;
    QListView *m_list;
    QLabel *m_empty;
    TRVPaletteFooter *m_footer;
    QToolButton *m_retryAll;
    QToolButton *m_clear;
    QTimer *m_spin;
    int m_spinStep = 0;
    // A burst of changes (a put of many files) updates the list at most
    // every frameInterval: the first change at once, the rest together.
    QTimer *m_settle;
};

// The Transfer palette's content: the list of the process's transfers,
// 320 wide, at least 240 and ideally 380 high.
class TRVTransferPaletteRoot : public QWidget {
    Q_OBJECT
public:
    explicit TRVTransferPaletteRoot(TRVTransferRegistry &registry = TRVTransferRegistry::shared(),
                                    QWidget *parent = nullptr);

    TRVTransferListView *listView() const { return m_list; }
    QSize sizeHint() const override { return {minimumWidth(), 380}; }

private:
    TRVTransferListView *m_list;
};
