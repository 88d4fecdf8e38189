#pragma once

#include "editor/html_outline.h"
#include "workspace/open_file.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class TRVClock;

class Tabs;

// What an element's tag capsule is coloured for, in this fixed order (the
// fallback for unknown tags indexes it).
enum class TRVDOMCategory { structure, metadata, section, text, media, list, form };

// One visible line of the outline: a node of the current tree, its depth and
// whether it has children (folded or not).
struct DOMRow {
    const TRVDOMNode *node = nullptr;
    int depth = 0;
    bool hasChildren = false;
};

// The DOM palette's model without its widgets: the element tree of the
// selected tab when it holds an HTML document, as a list of the visible rows.
// The tree is read again off the main thread 250 ms after the selected tab or
// its text last changed; a result that is not the latest request's is
// dropped, and a started read is never cancelled. Folds are kept by the
// nodes' path ids and never forgotten. Main thread only.
class DOMOutlineModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        NodeIDRole = Qt::UserRole + 1,
        TagRole,
        // "#id" then ".class" for each class; empty for neither.
        LabelRole,
        DepthRole,
        HasChildrenRole,
        CollapsedRole,
        // A TRVDOMCategory, as an int.
        CategoryRole,
    };

    // What the content area shows.
    enum class Content { outline, noElements, noFile, notHTML };

    // What a re-read depends on: the selected tab and a count of the edits,
    // tab switches and list changes seen (never the text itself).
    struct ParseKey {
        std::optional<QUuid> id;
        quint64 revision = 0;
        bool operator==(const ParseKey &) const = default;
    };

    // A read's outcome, made on the worker.
    struct Parse {
        QList<TRVDOMNode> nodes;
        qsizetype count = 0;
    };

    static constexpr int debounceMilliseconds = 250;

    // The pause is waited on `clock` (the process's when none is given).
    explicit DOMOutlineModel(Tabs &tabs, QObject *parent = nullptr, std::shared_ptr<TRVClock> clock = {});
    ~DOMOutlineModel() override;

    // ---- Categories and colours ----
    static const QHash<QString, TRVDOMCategory> &tagTable();
    // The table's category of the lower-cased tag, else the wrapping hash's.
    static TRVDOMCategory categoryOf(const QString &tag);
    static QColor categoryColor(TRVDOMCategory category, bool dark);
    static QColor idColor(bool dark);
    static QColor classColor(bool dark);

    // A text tab whose name ends in ".html" or ".htm", in any case.
    static bool isHTMLDocument(const OpenFile &tab);
    // The work of one read: the tree and its number of elements.
    static Parse parse(const QString &text);
    // The visible rows of a tree with those folds, in document order.
    static std::vector<DOMRow> flatten(const QList<TRVDOMNode> &nodes, const QSet<QString> &collapsed);
    // "#id.a.b", ".a.b", or empty.
    static QString labelOf(const TRVDOMNode &node);

    // ---- QAbstractListModel ----
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // ---- State ----
    const QList<TRVDOMNode> &nodes() const { return m_nodes; }
    const std::vector<DOMRow> &rows() const { return m_rows; }
    const QSet<QString> &collapsed() const { return m_collapsed; }
    bool isCollapsed(const QString &nodeID) const { return m_collapsed.contains(nodeID); }
    // Every element of the tree, folded or not.
    qsizetype elementCount() const { return m_count; }
    // "1 element", "<n> elements"; none below 1.
    std::optional<QString> countText() const;
    Content content() const;
    // The text shown instead of the outline; empty while the outline shows.
    QString message() const;
    ParseKey parseKey() const { return m_parseKey; }
    // The start tag of the row's element; none for a row that isn't there.
    std::optional<TRVTextRange> rangeAt(int row) const;

    // Folds or unfolds the node; only its subtree's rows come or go.
    void toggle(const QString &nodeID);

    // The number of the latest read request; older results are dropped.
    quint64 generation() const { return m_generation; }
    // Whether a read waits for its pause or its worker.
    bool isParsePending() const { return m_pausing || m_running > 0; }
    // Takes a read's result on the main thread (the worker's hand-over).
    void applyParse(Parse parse);

    // Runs on the worker before each read, with the request's number.
    void setWorkerHookForTesting(std::function<void(quint64)> hook) { m_workerHook = std::move(hook); }

signals:
    // The message, the count or whether the outline shows may have changed.
    void contentChanged();

private:
    const OpenFile *selectedTab() const;
    bool selectedIsHTML() const;
    void tabsChanged();
    void startParse();
    // Waits the pause anew (replacing a pause under way), then reads.
    void startPause();
    void stopPause();
    void replaceNodes(QList<TRVDOMNode> nodes, qsizetype count);

    QPointer<Tabs> m_tabs;
    QList<TRVDOMNode> m_nodes;
    std::vector<DOMRow> m_rows;
    QSet<QString> m_collapsed;
    qsizetype m_count = 0;
    ParseKey m_parseKey;
    quint64 m_revision = 0;
    quint64 m_generation = 0;
    int m_running = 0;
    Content m_content = Content::noFile;
    std::shared_ptr<TRVClock> m_clock;
    std::stop_source m_pause;
    bool m_pausing = false;
    std::function<void(quint64)> m_workerHook;
};
