#include "state/outside_changes.h"

#include "platform/detached_task.h"
#include "tree/project_trees.h"
#include "tree/tree_paths.h"
#include "workspace/local_text_files.h"
#include "workspace/open_document.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_project.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace {

QString withSlash(QString path) {
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

} // namespace

OutsideChanges::OutsideChanges(WindowProject &project, Tabs &tabs, ProjectTrees &trees, QObject *parent)
    : QObject(parent), m_project(project), m_tabs(tabs), m_trees(trees) {
    // Whether the window is resolving a conflict follows the tabs' questions;
    // changes that came while one was open are looked at once none is.
    connect(&m_tabs, &Tabs::keepOrReloadQuestionsChanged, this, &OutsideChanges::keepOrReloadQuestionsChanged);
}

void OutsideChanges::handle(const QStringList &paths) {
    if (!m_project.localFolder()) return;
    refreshLocalListings(paths);
    dropMootQuestions();
    // A question about a tab leaves the event loop running: the reload goes on when it is answered.
    startDetached([weak = QPointer<OutsideChanges>(this), paths]() -> QCoro::Task<> {
        if (weak) co_await weak->reloadTabsChangedOnDisk(paths);
    });
}

std::optional<QString> OutsideChanges::keepOrReloadQuestion(const QUuid &id) const {
    if (const OpenDocument *document = m_tabs.document(id)) return document->keepOrReloadQuestion();
    return std::nullopt;
}

void OutsideChanges::dropMootQuestions() {
    for (OpenDocument *document : m_tabs.documents()) {
        if (!document->keepOrReloadQuestion()) continue;
        const FileSource &source = document->source();
        // Reading the file again is all the answer would do; with the file gone there is nothing to choose.
        if (source.isLocal() && !QFileInfo::exists(source.url().toLocalFile())) document->dismissKeepOrReloadQuestion();
    }
}

void OutsideChanges::keepOrReloadQuestionsChanged() {
    const bool asking = m_tabs.hasKeepOrReloadQuestion();
    m_isResolvingConflict.set(asking);
    // What changed on disk while a question was open is looked at once none is.
    if (!asking && !m_pathsChangedWhileAsking.isEmpty())
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_tabs.hasKeepOrReloadQuestion()) handle(std::exchange(m_pathsChangedWhileAsking, {}));
            },
            Qt::QueuedConnection);
}

std::optional<QString> OutsideChanges::questionBeforeSaving(const QUuid &id) {
    OpenDocument *document = m_tabs.document(id);
    return document ? document->questionBeforeSaving() : std::nullopt;
}

void OutsideChanges::refreshLocalListings(const QStringList &paths) {
    if (!m_project.localFolder()) return;
    const QString root = m_project.localFolder()->toLocalFile();
    RemoteListing children = m_trees.localChildren();
    QSet<QString> expanded = m_trees.expanded();

    QStringList vanished;
    for (auto it = children.constBegin(); it != children.constEnd(); ++it)
        if (it.key() != root && !QFileInfo::exists(it.key())) vanished.append(it.key());
    for (const QString &key : std::as_const(vanished)) {
        children.remove(key);
        expanded.remove(key);
    }

    QSet<QString> candidates;
    for (const QString &path : paths) {
        candidates.insert(parentPath(path));
        candidates.insert(path);
    }
    QStringList listed;
    for (const QString &folder : std::as_const(candidates))
        if (children.contains(folder)) listed.append(folder);
    m_trees.setLocalChildren(children);
    m_trees.setExpanded(expanded);
    // Read again off the main thread; a folder that can't be read keeps its listing.
    m_trees.loadLocalFolders(std::move(listed));
}

QCoro::Task<> OutsideChanges::reloadTabsChangedOnDisk(QStringList paths) {
    // While a question is open the tabs wait: these changes are looked at once it is answered.
    if (m_tabs.hasKeepOrReloadQuestion()) {
        for (const QString &path : std::as_const(paths))
            if (!m_pathsChangedWhileAsking.contains(path)) m_pathsChangedWhileAsking.append(path);
        co_return;
    }
    QPointer<OutsideChanges> self(this);
    QList<QPointer<OpenDocument>> documents;
    for (OpenDocument *document : m_tabs.documents()) documents.append(document);
    for (const QPointer<OpenDocument> &document : std::as_const(documents)) {
        // Pictures and placeholders show no text to reload; closed tabs are gone.
        if (!document || document->isClosed() || !document->source().isLocal() || !document->isText()) continue;
        const QString path = standardizedPath(document->source().url());
        const bool affected = std::any_of(paths.begin(), paths.end(), [&](const QString &changed) {
            return changed == path || path.startsWith(withSlash(changed));
        });
        if (!affected) continue;
        const auto disk = readLocalText(document->source().url());
        if (!disk) continue;
        // The document decides: the same text changes nothing, an unmodified
        // one is reloaded, else the user is asked (and the next tab waits).
        co_await document->takeOutsideChange(*disk);
        if (!self) co_return;
    }
}
