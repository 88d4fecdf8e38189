/*
 * Shows the registry's transfers as list rows by working from two states: m_rows and m_records
 * hold what the views were last told, while the registry holds what is true now. A registry signal
 * either runs follow() at once or marks the model as behind until catchUp() runs it. follow()
 * takes the wanted order from orderedIDs() and removes, inserts and updates rows to reach it, or
 * resets the list when the kept rows are out of order. data() answers from the copies alone, so a
 * lagging view still reads rows that agree with the last signals it got.
 */
#include "palettes/transfer_list_model.h"

#include "platform/byte_format.h"

#include <QSet>

#include <algorithm>
#include <vector>

TRVTransferListModel::TRVTransferListModel(TRVTransferRegistry &registry, QObject *parent)
    : QAbstractListModel(parent), m_registry(&registry) {
    m_rows = orderedIDs();
    for (const TRVTransfer &t : registry.transfers()) m_records.insert(t.id, t);
    connect(&registry, &TRVTransferRegistry::transfersChanged, this, [this] {
        if (m_followsAtOnce) {
            follow();
            return;
        }
        // Three changes before a catchUp() give one fallenBehind, since m_behind is already true
        // for the second and third.
        const bool wasBehind = m_behind;
        m_behind = true;
        if (!wasBehind) emit fallenBehind();
    });
}

void TRVTransferListModel::catchUp() {
    if (m_behind) follow();
}

int TRVTransferListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

const TRVTransfer *TRVTransferListModel::transferAt(int row) const {
    if (row < 0 || row >= m_rows.size()) return nullptr;
    const auto found = m_records.constFind(m_rows[row]);
    // The pointer leads into m_records, so a later follow() can invalidate it; don't keep it
    // across registry changes.
    return found == m_records.cend() ? nullptr : &*found;
}

int TRVTransferListModel::rowOf(const QUuid &id) const { return int(m_rows.indexOf(id)); }

QVariant TRVTransferListModel::data(const QModelIndex &index, int role) const {
    const TRVTransfer *t = index.isValid() ? transferAt(index.row()) : nullptr;
    if (!t) return {};
    switch (role) {
    case Qt::DisplayRole: return t->name;
    case idRole: return t->id;
    case pathRole: return t->path;
    case detailRole: return detailText(*t);
    case directionRole: return int(t->direction);
    case statusRole: return int(t->status);
    case statusToolTipRole: return statusToolTip(*t);
    case hasRetryRole: return bool(t->retry);
    default: return {};
    }
}

QHash<int, QByteArray> TRVTransferListModel::roleNames() const {
    // Starting from the base names keeps Qt's default roles, such as display, available by name.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(idRole, "id");
    names.insert(pathRole, "path");
    names.insert(detailRole, "detail");
    names.insert(directionRole, "direction");
    names.insert(statusRole, "status");
    names.insert(statusToolTipRole, "statusToolTip");
    names.insert(hasRetryRole, "hasRetry");
    return names;
}

QList<QUuid> TRVTransferListModel::orderedIDs() const {
    QList<QUuid> ids;
    if (!m_registry) return ids;
    const QList<TRVTransfer> &transfers = m_registry->transfers();
    // Start times as numbers, once each; the registry's order breaks ties.
    std::vector<std::pair<qint64, qsizetype>> keys;
    keys.reserve(transfers.size());
    for (qsizetype i = 0; i < transfers.size(); ++i) keys.emplace_back(transfers[i].startedAt.toMSecsSinceEpoch(), i);
    // Only the times are compared, so the sort must be stable to keep ties in registry order.
    // Starts of 100, 300 and 300 at places 0, 1 and 2 come out as places 1, 2, 0.
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    ids.reserve(transfers.size());
    for (const auto &key : keys) ids.append(transfers[key.second].id);
    return ids;
}

void TRVTransferListModel::follow() {
    m_behind = false;
    // Once the registry is destroyed the rows stay as they were last shown.
    if (!m_registry) return;
    QHash<QUuid, const TRVTransfer *> current;
    current.reserve(m_registry->transfers().size());
    // These pointers lead into the registry's own list, so the registry must not change while this
    // call runs.
    for (const TRVTransfer &t : m_registry->transfers()) current.insert(t.id, &t);
    const QList<QUuid> next = orderedIDs();

    // Rows whose record is gone, in runs from the end.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        if (current.contains(m_rows[i])) continue;
        // With rows A B C D and B and C gone, last is 2, i moves down to 1, and one signal removes
        // rows 1 to 2. Working from the end leaves the lower row numbers valid.
        const qsizetype last = i;
        while (i > 0 && !current.contains(m_rows[i - 1])) --i;
        beginRemoveRows(QModelIndex(), int(i), int(last));
        for (qsizetype r = i; r <= last; ++r) m_records.remove(m_rows[r]);
        m_rows.remove(i, last - i + 1);
        endRemoveRows();
    }

    // New records, in runs, where the order puts them. Records keep their
    // start time and their place in the registry, so the rows kept are
    // already in order; anything else resets the list.
    qsizetype i = 0;
    bool ordered = true;
    while (i < next.size()) {
        if (i < m_rows.size() && m_rows[i] == next[i]) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < next.size() && !m_records.contains(next[end])) ++end;
        // An empty run means next[i] is already shown, but at another row. Rows A B with a wanted
        // order of B A stop here at i = 0, because inserting can't move a row.
        if (end == i) {
            ordered = false;
            break;
        }
        beginInsertRows(QModelIndex(), int(i), int(end - 1));
        for (qsizetype r = i; r < end; ++r) {
            m_rows.insert(r, next[r]);
            m_records.insert(next[r], *current.value(next[r]));
        }
        endInsertRows();
        i = end;
    }
    if (!ordered || m_rows != next) {
        beginResetModel();
        m_rows = next;
        m_records.clear();
        for (const TRVTransfer &t : m_registry->transfers()) m_records.insert(t.id, t);
        endResetModel();
        // A reset makes views read all rows again, so no dataChanged has to follow.
        return;
    }

    // Records that changed, as runs of rows.
    qsizetype first = -1;
    // The loop runs one step past the last row to close a run that reaches the end. If rows 2 and
    // 3 of four changed, r = 4 counts as unchanged and emits the range 2 to 3.
    for (qsizetype r = 0; r <= m_rows.size(); ++r) {
        bool changed = false;
        if (r < m_rows.size()) {
            // m_rows equals next here, so each id is in current and the pointer isn't null. Rows
            // just inserted compare equal to their fresh copies and cause no signal.
            const TRVTransfer &now = *current.value(m_rows[r]);
            TRVTransfer &shown = m_records[m_rows[r]];
            if (!(now == shown)) {
                shown = now;
                changed = true;
            }
        }
        if (changed && first < 0) first = r;
        if (!changed && first >= 0) {
            emit dataChanged(index(int(first)), index(int(r - 1)));
            first = -1;
        }
    }
}

QString TRVTransferListModel::countText(qsizetype count, qsizetype running) {
    if (count == 0) return {};
    if (running >= 1) return QStringLiteral("%1 transfers · %2 running").arg(count).arg(running);
    if (count == 1) return QStringLiteral("1 transfer");
    return QStringLiteral("%1 transfers").arg(count);
}

bool TRVTransferListModel::hasFailed(const QList<TRVTransfer> &transfers) {
    return std::any_of(transfers.begin(), transfers.end(),
                       [](const TRVTransfer &t) { return t.status == TRVTransfer::Status::failed; });
}

bool TRVTransferListModel::hasFinished(const QList<TRVTransfer> &transfers) {
    return std::any_of(transfers.begin(), transfers.end(),
                       [](const TRVTransfer &t) { return t.status != TRVTransfer::Status::running; });
}

QString TRVTransferListModel::detailText(const TRVTransfer &transfer) {
    // This tests whether a size is known, not its value, so a known size of 0 is still shown.
    if (!transfer.bytes) return transfer.path;
    return formatByteCount(*transfer.bytes) + QStringLiteral(" · ") + transfer.path;
}

QString TRVTransferListModel::statusToolTip(const TRVTransfer &transfer) {
    switch (transfer.status) {
    case TRVTransfer::Status::running: return {};
    case TRVTransfer::Status::done: return QStringLiteral("Completed");
    case TRVTransfer::Status::failed:
        if (transfer.errorMessage && !transfer.errorMessage->isEmpty()) return *transfer.errorMessage;
        return QStringLiteral("Failed");
    }
    return {};
}
