#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QPixmap>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>

#include <utility>

class TRVProjectSearch;

// The rows of the Find in Project window's result list: each file's header,
// then one row per match unless the file is collapsed. The rows are read from
// the search's results in place, as the view asks for them; the model keeps
// only where each file's rows begin.
class TRVProjectResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        fileIndexRole = Qt::UserRole, // the file's position in fileHits
        matchIndexRole,               // the match's position in its file, -1 for the header
        lineRole,                     // a match's line number
        matchStartRole,               // matchInLine
        matchLengthRole,
        matchCountRole,               // a header's number of matches
        collapsedRole,                // a header's file is collapsed
        extensionRole,                // a header's lower-cased extension, for its icon
    };

    explicit TRVProjectResultsModel(QObject *parent = nullptr);

    // Shows another search's results (none: no rows).
    void setSearch(TRVProjectSearch *search);
    // Follows the search: rows of newly found files are appended and a file
    // folded or unfolded alone changes its own rows; anything else starts over.
    void sync();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // The file and match (-1: the header) a row shows.
    std::pair<qsizetype, qsizetype> locate(int row) const;

private:
    void rebuild();
    int rowsOf(qsizetype file) const;

    QPointer<TRVProjectSearch> m_search;
    // The first row of every file, and the row count at the end.
    QList<int> m_starts{0};
    QSet<QString> m_collapsed;
    QString m_firstID;
    QString m_lastID;
};

// Draws the list's rows: a header with its chevron, the file's icon, its path
// cut at the front and its match count on a capsule; a match with its line
// number and the line with the match in bold.
class TRVProjectResultsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int headerHeight = 24;
    static constexpr int matchHeight = 19;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // The symbols are drawn once per colour and size.
    const QPixmap &symbol(const QString &name, const QColor &tint, int size, qreal ratio) const;
    void paintHeader(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void paintMatch(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;

    mutable QHash<QString, QPixmap> m_symbols;
};
