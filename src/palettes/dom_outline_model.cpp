/*
 * Shows the elements of the selected HTML tab as a flat list with depths, which can be folded. A
 * change in the tabs goes to tabsChanged, which starts a pause; when it runs out, startParse reads
 * the text on a worker thread, and replaceNodes swaps in the tree and rebuilds the rows.
 * m_generation marks the newest request, so older results are dropped. The rows point into
 * m_nodes, so the two must change together. The folded ids are kept apart from the tree and apply
 * again after each parse.
 */
#include "palettes/dom_outline_model.h"

#include "platform/clock.h"
#include "platform/detached_task.h"
#include "workspace/tabs.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <chrono>
#include <utility>

namespace {

// The tags are one string separated by single spaces, which tagTable splits; a double space would
// add an empty tag.
struct DOMTagGroup {
    TRVDOMCategory category;
    const char *tags;
};

// 118 tags, none in two groups.
constexpr std::array<DOMTagGroup, 7> domTagGroups{{
    {TRVDOMCategory::structure, "html head body frameset frame template slot x-dc helmet"},
    {TRVDOMCategory::metadata, "meta link title base style script noscript"},
    {TRVDOMCategory::section, "section nav header footer article aside main address hgroup div search dialog"},
    {TRVDOMCategory::text, "p span a h1 h2 h3 h4 h5 h6 strong em b i u s small sub sup mark del ins code pre "
                           "blockquote q cite abbr time kbd samp var wbr br hr li dt dd figcaption summary details "
                           "label legend data dfn bdi bdo ruby rt rp"},
    {TRVDOMCategory::media, "img picture source video audio track svg canvas iframe embed object param map area figure"},
    {TRVDOMCategory::list, "ul ol dl menu table thead tbody tfoot tr td th caption colgroup col"},
    {TRVDOMCategory::form, "form input button select option optgroup textarea fieldset output datalist progress meter"},
}};

struct DOMColourPair {
    QRgb light;
    QRgb dark;
};

// Looked up by the category's numeric value, so the order here must match the enum's.
constexpr std::array<DOMColourPair, 7> domCategoryColours{{
    {0xC01F5E, 0xFF7AB2}, // structure
    {0x6C6C72, 0x9B9BA1}, // metadata
    {0x1663A8, 0x78C2FF}, // section
    {0x2E7D1B, 0xA8E28A}, // text
    {0xB5711A, 0xF2B45C}, // media
    {0x1C7F6E, 0x6FD8C8}, // list
    {0x7A3FB0, 0xC79BF0}, // form
}};

// Counts the whole tree, folded parts included. It keeps its own stack instead of recursing, so
// deeply nested pages can't exhaust the call stack.
qsizetype countDOMNodes(const QList<TRVDOMNode> &nodes) {
    qsizetype count = 0;
    std::vector<const QList<TRVDOMNode> *> pending{&nodes};
    while (!pending.empty()) {
        const QList<TRVDOMNode> *list = pending.back();
        pending.pop_back();
        count += list->size();
        for (const TRVDOMNode &node : *list)
            if (!node.children.isEmpty()) pending.push_back(&node.children);
    }
    return count;
}

// Appends the visible rows of `nodes` at `depth` and below, in pre-order.
void appendDOMRows(std::vector<DOMRow> &rows, const QList<TRVDOMNode> &nodes, int depth,
                   const QSet<QString> &collapsed) {
    // One open list and the position of its next node; the stack of these replaces recursion.
    struct Level {
        const QList<TRVDOMNode> *list;
        qsizetype next;
    };
    std::vector<Level> stack{{&nodes, 0}};
    while (!stack.empty()) {
        Level &level = stack.back();
        if (level.next >= level.list->size()) {
            stack.pop_back();
            continue;
        }
        // The position moves on before the children are pushed, because push_back may move the
        // stack's storage and leave `level` dangling.
        const TRVDOMNode &node = level.list->at(level.next++);
        const bool hasChildren = !node.children.isEmpty();
        // The stack's height gives the depth: with one level open, the rows get `depth` itself,
        // and each further level adds one.
        rows.push_back(DOMRow{&node, depth + int(stack.size()) - 1, hasChildren});
        if (hasChildren && (collapsed.isEmpty() || !collapsed.contains(node.id)))
            stack.push_back(Level{&node.children, 0});
    }
}

} // namespace

DOMOutlineModel::DOMOutlineModel(Tabs &tabs, QObject *parent, std::shared_ptr<TRVClock> clock)
    : QAbstractListModel(parent), m_tabs(&tabs), m_clock(clock ? std::move(clock) : TRVClock::system()) {
    connect(&tabs, &Tabs::selectedFileIDChanged, this, &DOMOutlineModel::tabsChanged);
    connect(&tabs, &Tabs::openFilesChanged, this, &DOMOutlineModel::tabsChanged);
    connect(&tabs, &Tabs::selectedTextEdited, this, &DOMOutlineModel::tabsChanged);
    // The window's state went: nothing left to show.
    connect(&tabs, &QObject::destroyed, this, [this] {
        // Stops the wait and outdates any parse still running, so that no late result fills the
        // list again.
        stopPause();
        ++m_generation;
        replaceNodes({}, 0);
    });
    // Recorded without a signal, as nobody can be connected yet. The first parse waits for the
    // pause like any later one.
    m_content = content();
    m_parseKey = ParseKey{tabs.selectedFileID(), m_revision};
    if (selectedIsHTML()) startPause();
}

DOMOutlineModel::~DOMOutlineModel() { stopPause(); }

// Restarts the wait on every call, so a burst of edits leads to one parse after the last of them.
// A stopped source can't be used again, hence the new one each time.
void DOMOutlineModel::startPause() {
    m_pause.request_stop();
    m_pause = std::stop_source();
    m_pausing = true;
    startDetached([self = QPointer(this), clock = m_clock, stop = m_pause.get_token()]() -> QCoro::Task<> {
        // Ends without parsing when the sleep reports false or the model has gone. The clock is
        // held by the coroutine itself, so it outlives the model if need be.
        if (!co_await clock->sleep(std::chrono::milliseconds(debounceMilliseconds), stop) || !self) co_return;
        self->m_pausing = false;
        self->startParse();
    });
}

void DOMOutlineModel::stopPause() {
    m_pause.request_stop();
    m_pausing = false;
}

// ---- Categories and colours ----

const QHash<QString, TRVDOMCategory> &DOMOutlineModel::tagTable() {
    // Built on the first call and shared by all models after that.
    static const QHash<QString, TRVDOMCategory> table = [] {
        QHash<QString, TRVDOMCategory> built;
        for (const DOMTagGroup &group : domTagGroups)
            for (const QString &tag : QString::fromLatin1(group.tags).split(QLatin1Char(' ')))
                built.insert(tag, group.category);
        return built;
    }();
    return table;
}

TRVDOMCategory DOMOutlineModel::categoryOf(const QString &tag) {
    const QString lower = tag.toLower();
    const auto found = tagTable().constFind(lower);
    if (found != tagTable().cend()) return *found;
    // Unknown tags get a category from their spelling, so a custom element keeps its colour
    // everywhere. For "x": 5381 * 33 + 120 = 177693, and 177693 % 7 = 5. The divisor must match
    // the number of categories.
    quint64 hash = 5381;
    for (const char byte : lower.toUtf8()) hash = hash * 33 + quint64(quint8(byte));
    return TRVDOMCategory(int(hash % 7));
}

QColor DOMOutlineModel::categoryColor(TRVDOMCategory category, bool dark) {
    const DOMColourPair &pair = domCategoryColours.at(size_t(category));
    return QColor::fromRgb(dark ? pair.dark : pair.light);
}

QColor DOMOutlineModel::idColor(bool dark) { return categoryColor(TRVDOMCategory::section, dark); }

QColor DOMOutlineModel::classColor(bool dark) { return categoryColor(TRVDOMCategory::text, dark); }

// ---- Reading ----

bool DOMOutlineModel::isHTMLDocument(const OpenFile &tab) {
    if (tab.kind != TRVFileKind::text) return false;
    // Only the part after the last dot counts, in any case: "Page.HTM" passes, while
    // "page.html.txt" and a name without a dot don't.
    const qsizetype dot = tab.name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString extension = tab.name.mid(dot + 1).toLower();
    return extension == QLatin1String("html") || extension == QLatin1String("htm");
}

// Runs on the worker thread. Counting here as well spares the main thread a walk over the tree.
DOMOutlineModel::Parse DOMOutlineModel::parse(const QString &text) {
    Parse result;
    result.nodes = TRVHTMLOutline::domTree(text);
    result.count = countDOMNodes(result.nodes);
    return result;
}

std::vector<DOMRow> DOMOutlineModel::flatten(const QList<TRVDOMNode> &nodes, const QSet<QString> &collapsed) {
    std::vector<DOMRow> rows;
    appendDOMRows(rows, nodes, 0, collapsed);
    return rows;
}

// The id comes first, then the classes in their order, as in "#main.wide.dark"; empty when the
// element has neither.
QString DOMOutlineModel::labelOf(const TRVDOMNode &node) {
    QString label;
    if (node.elementID) label += QLatin1Char('#') + *node.elementID;
    for (const QString &name : node.classes) label += QLatin1Char('.') + name;
    return label;
}

// ---- QAbstractListModel ----

int DOMOutlineModel::rowCount(const QModelIndex &parent) const {
    // A flat list: rows have no children in Qt's sense, and nesting shows only through DepthRole.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DOMOutlineModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= m_rows.size()) return {};
    const DOMRow &row = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TagRole: return row.node->tag;
    case NodeIDRole: return row.node->id;
    case LabelRole: return labelOf(*row.node);
    case DepthRole: return row.depth;
    case HasChildrenRole: return row.hasChildren;
    case CollapsedRole: return m_collapsed.contains(row.node->id);
    case CategoryRole: return int(categoryOf(row.node->tag));
    default: return {};
    }
}

QHash<int, QByteArray> DOMOutlineModel::roleNames() const {
    return {{Qt::DisplayRole, "display"}, {NodeIDRole, "nodeID"},         {TagRole, "tag"},
            {LabelRole, "label"},         {DepthRole, "depth"},           {HasChildrenRole, "hasChildren"},
            {CollapsedRole, "collapsed"}, {CategoryRole, "category"}};
}

// ---- State ----

std::optional<QString> DOMOutlineModel::countText() const {
    // m_count covers folded elements too, so folding doesn't change this text.
    if (m_count < 1) return std::nullopt;
    if (m_count == 1) return QStringLiteral("1 element");
    return QStringLiteral("%1 elements").arg(m_count);
}

DOMOutlineModel::Content DOMOutlineModel::content() const {
    const OpenFile *tab = selectedTab();
    if (!tab) return Content::noFile;
    if (!isHTMLDocument(*tab)) return Content::notHTML;
    // Also noElements while the first parse of an HTML tab is still to come, since there are no
    // rows yet.
    return m_rows.empty() ? Content::noElements : Content::outline;
}

QString DOMOutlineModel::message() const {
    switch (content()) {
    case Content::outline: return {};
    case Content::noElements: return QStringLiteral("No elements found in this document.");
    case Content::noFile: return QStringLiteral("No file open.");
    case Content::notHTML: return QStringLiteral("The DOM view shows the structure of HTML files.");
    }
    return {};
}

std::optional<TRVTextRange> DOMOutlineModel::rangeAt(int row) const {
    if (row < 0 || size_t(row) >= m_rows.size()) return std::nullopt;
    return m_rows[size_t(row)].node->range;
}

// Records the fold by id, then adds or removes just the rows concerned, so views keep their scroll
// position and selection. An id without a row, or without children, changes only the recorded set.
void DOMOutlineModel::toggle(const QString &nodeID) {
    const bool folding = !m_collapsed.contains(nodeID);
    if (folding) m_collapsed.insert(nodeID);
    else m_collapsed.remove(nodeID);
    qsizetype at = -1;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].node->id == nodeID) {
            at = qsizetype(i);
            break;
        }
    if (at < 0 || !m_rows[size_t(at)].hasChildren) return;
    // A copy, because erasing or inserting below moves the elements of m_rows.
    const DOMRow row = m_rows[size_t(at)];
    if (folding) {
        // In pre-order, the descendants are the following rows that lie deeper. With depths 0, 1,
        // 2, 2, 1, folding row 1 stops at row 4 and removes rows 2 to 3.
        size_t end = size_t(at) + 1;
        while (end < m_rows.size() && m_rows[end].depth > row.depth) ++end;
        if (end == size_t(at) + 1) return;
        beginRemoveRows({}, int(at) + 1, int(end) - 1);
        m_rows.erase(m_rows.begin() + at + 1, m_rows.begin() + qsizetype(end));
        endRemoveRows();
    } else {
        std::vector<DOMRow> shown;
        // Passing the folded set keeps nested elements closed if they were folded before their
        // parent was.
        appendDOMRows(shown, row.node->children, row.depth + 1, m_collapsed);
        beginInsertRows({}, int(at) + 1, int(at + qsizetype(shown.size())));
        m_rows.insert(m_rows.begin() + at + 1, shown.begin(), shown.end());
        endInsertRows();
    }
    emit dataChanged(index(int(at)), index(int(at)), {CollapsedRole});
}

const OpenFile *DOMOutlineModel::selectedTab() const {
    if (!m_tabs) return nullptr;
    const std::optional<qsizetype> index = m_tabs->selectedFileIndex();
    // Points into the tabs' own list, so use it at once and don't keep it across a change of tabs.
    return index ? &m_tabs->openFiles().at(*index) : nullptr;
}

bool DOMOutlineModel::selectedIsHTML() const {
    const OpenFile *tab = selectedTab();
    return tab && isHTMLDocument(*tab);
}

void DOMOutlineModel::tabsChanged() {
    // Makes the key new even when the same file stays selected and only its text changed.
    ++m_revision;
    m_parseKey = ParseKey{m_tabs ? m_tabs->selectedFileID() : std::nullopt, m_revision};
    // Any newer key outdates a read under way.
    ++m_generation;
    // Other tabs clear the list at once. For an HTML tab the old rows stay until the new parse
    // arrives, so the view doesn't go blank with every edit.
    if (!selectedIsHTML()) {
        stopPause();
        replaceNodes({}, 0);
        return;
    }
    startPause();
    if (content() != m_content) {
        m_content = content();
        emit contentChanged();
    }
}

void DOMOutlineModel::startParse() {
    const OpenFile *tab = selectedTab();
    if (!tab || !isHTMLDocument(*tab)) return;
    const quint64 generation = ++m_generation;
    ++m_running;
    auto *watcher = new QFutureWatcher<Parse>(this);
    connect(watcher, &QFutureWatcher<Parse>::finished, this, [this, watcher, generation] {
        --m_running;
        watcher->deleteLater();
        // If parse 4 finishes after a change has raised the generation to 5, its result is dropped
        // here.
        if (generation == m_generation) applyParse(watcher->future().takeResult());
        else if (m_running == 0) emit contentChanged(); // nothing pending any more
    });
    // The text is taken on the main thread, and parse uses nothing of the model, so the worker is
    // unaffected by edits or by the model's deletion.
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
                                         [generation, text = m_tabs->selectedDocument()->text(), hook = m_workerHook] {
                                             if (hook) hook(generation);
                                             return parse(text);
                                         }));
}

void DOMOutlineModel::applyParse(Parse parse) { replaceNodes(std::move(parse.nodes), parse.count); }

// The one place where the tree changes. Going from empty to empty skips the reset, but
// contentChanged is still emitted, as the reason for being empty may differ.
void DOMOutlineModel::replaceNodes(QList<TRVDOMNode> nodes, qsizetype count) {
    const bool wasEmpty = m_nodes.isEmpty() && m_rows.empty();
    if (!(wasEmpty && nodes.isEmpty())) {
        beginResetModel();
        // After the swap, `nodes` holds the old tree. It stays alive until the rows pointing into
        // it have been replaced and the reset has ended.
        m_nodes.swap(nodes);
        m_count = count;
        m_rows = flatten(m_nodes, m_collapsed);
        endResetModel();
        // The old tree is freed off the main thread (a big page's takes a while).
        if (!nodes.isEmpty()) QThreadPool::globalInstance()->start([old = std::move(nodes)]() mutable { old.clear(); });
    }
    m_content = content();
    emit contentChanged();
}
