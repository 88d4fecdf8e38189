#include "state/outside_changes.h"

#include "platform/detached_task.h"
#include "tree/project_trees.h"
#include "tree/tree_paths.h"
#include "workspace/file_watcher.h"
#include "workspace/local_text_files.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_project.h"
#include "workspace/window_services.h"
#include "workspace/window_status.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>

namespace {

QString withSlash(QString path) {
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

} // namespace

// One keep-or-reload question on screen: what it asks, about which file, and
// how it is closed unanswered when it has become moot.
struct OutsideChanges::Question {
    QString message;
    FileSource source;
    std::shared_ptr<TRVAlertDismissal> dismissal = std::make_shared<TRVAlertDismissal>();
};

namespace {

QString keepOrReloadMessage(const QString &name) { return QStringLiteral("\"%1\" was modified by another app").arg(name); }

} // namespace

OutsideChanges::OutsideChanges(WindowProject &project, Tabs &tabs, WindowStatus &status, ProjectTrees &trees,
                               std::function<WindowServices &()> window, QObject *parent)
    : QObject(parent), m_project(project), m_tabs(tabs), m_status(status), m_trees(trees), m_window(std::move(window)) {
    connect(&m_tabs, &Tabs::openFilesChanged, this, &OutsideChanges::dropMootQuestions);
}

OutsideChanges::~OutsideChanges() = default;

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
    if (const auto question = m_questions.value(id)) return question->message;
    return std::nullopt;
}

void OutsideChanges::dropMootQuestions() {
    if (m_questions.isEmpty()) return;
    QList<QUuid> moot;
    for (auto it = m_questions.cbegin(); it != m_questions.cend(); ++it) {
        const bool tabOpen = m_tabs.tabIndex(it.key()).has_value();
        const FileSource &source = it.value()->source;
        // Reading the file again is all the answer would do; with the file gone there is nothing to choose.
        const bool fileThere = !source.isLocal() || QFileInfo::exists(source.url().toLocalFile());
        if (!tabOpen || !fileThere) moot.append(it.key());
    }
    for (const QUuid &id : std::as_const(moot)) {
        const auto question = m_questions.take(id);
        question->dismissal->dismiss();
    }
    if (moot.isEmpty()) return;
    m_isResolvingConflict.set(!m_questions.isEmpty());
    takeInChangesWhileAsking();
}

void OutsideChanges::takeInChangesWhileAsking() {
    if (m_questions.isEmpty() && !m_pathsChangedWhileAsking.isEmpty())
        QMetaObject::invokeMethod(this, [this] { handle(std::exchange(m_pathsChangedWhileAsking, {})); },
                                  Qt::QueuedConnection);
}

std::optional<QString> OutsideChanges::questionBeforeSaving(const QUuid &id) {
    if (const auto open = keepOrReloadQuestion(id)) return open;
    const auto index = m_tabs.tabIndex(id);
    if (!index) return std::nullopt;
    const OpenFile tab = m_tabs.openFiles().at(*index);
    if (tab.kind != TRVFileKind::text) return std::nullopt;
    if (tab.source.isLocal() && tab.diskStamp) {
        const auto now = fileStamp(tab.source.url());
        if (now && *now != *tab.diskStamp) {
            if (const auto disk = readLocalText(tab.source.url()); disk && disk->text != tab.savedText) {
                startDetached([weak = QPointer<OutsideChanges>(this), id, disk = *disk]() -> QCoro::Task<> {
                    if (weak) co_await weak->askKeepOrReload(id, disk);
                });
                return keepOrReloadMessage(tab.name);
            }
        }
    }
    if (!encodeText(tab.text, tab.encoding)) return QStringLiteral("Convert \"%1\" to UTF-8?").arg(tab.name);
    return std::nullopt;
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
    for (const QString &folder : std::as_const(candidates)) {
        if (!children.contains(folder)) continue;
        try {
            RemoteFileList entries = listLocalFolder(folder);
            sortFoldersFirstByName(entries);
            children.insert(folder, entries);
        } catch (const TRVFileOpError &) {
            // The old listing stays.
        }
    }
    m_trees.setLocalChildren(children);
    m_trees.setExpanded(expanded);
}

QCoro::Task<> OutsideChanges::reloadTabsChangedOnDisk(QStringList paths) {
    // While a question is open the tabs wait: these changes are looked at once it is answered.
    if (!m_questions.isEmpty()) {
        for (const QString &path : std::as_const(paths))
            if (!m_pathsChangedWhileAsking.contains(path)) m_pathsChangedWhileAsking.append(path);
        co_return;
    }
    QPointer<OutsideChanges> self(this);
    const OpenFileList snapshot = m_tabs.openFiles();
    for (const OpenFile &tab : snapshot) {
        // Pictures and placeholders show no text to reload.
        if (!tab.source.isLocal() || tab.kind != TRVFileKind::text) continue;
        const QString path = standardizedPath(tab.source.url());
        const bool affected = std::any_of(paths.begin(), paths.end(), [&](const QString &changed) {
            return changed == path || path.startsWith(withSlash(changed));
        });
        if (!affected) continue;
        const auto disk = readLocalText(tab.source.url());
        if (!disk) continue;
        const auto index = m_tabs.tabIndex(tab.id);
        if (!index) continue;
        // Same text: nothing to do; a save then finds nothing lost either.
        // (The tab as it is now: an earlier answer in this batch may have changed it.)
        const OpenFile now = m_tabs.openFiles().at(*index);
        if (disk->text == now.savedText) continue;
        if (!now.isModified()) {
            m_tabs.writeTabText(tab.id, disk->text, TRVSavedText::follows, disk->encoding, fileStamp(tab.source.url()));
            m_status.setStatusMessageOfStep(tab.name + QStringLiteral(" changed outside the app: reloaded"),
                                            m_tabs.document(tab.id));
        } else {
            co_await askKeepOrReload(tab.id, *disk);
            if (!self) co_return;
        }
    }
}

QCoro::Task<bool> OutsideChanges::keepEditorChangesBeforeSaving(QUuid id, DecodedText disk) {
    co_return co_await askKeepOrReload(id, std::move(disk)) == KeepOrReload::kept;
}

QCoro::Task<OutsideChanges::KeepOrReload> OutsideChanges::askKeepOrReload(QUuid id, DecodedText disk) {
    const auto asked = m_tabs.tabIndex(id);
    if (!asked) co_return KeepOrReload::unanswered;
    // One question per tab: the open one reads the disk again when it is answered.
    if (m_questions.contains(id)) co_return KeepOrReload::unanswered;
    const QString name = m_tabs.openFiles().at(*asked).name;
    const FileSource source = m_tabs.openFiles().at(*asked).source;
    const auto question = std::make_shared<Question>(Question{keepOrReloadMessage(name), source});
    m_questions.insert(id, question);
    QPointer<OutsideChanges> self(this);
    m_isResolvingConflict.set(true);
    TRVAlert alert{
        question->message,
        QStringLiteral("There are unsaved changes in the editor. The version on disk and yours can't be merged: choose "
                       "which one to keep."),
        {{QStringLiteral("Keep My Changes"), {}, false}, {QStringLiteral("Reload and Discard Mine"), {}, true}},
    };
    alert.dismissal = question->dismissal;
    const int answer = co_await m_window().askAlert(alert);
    if (!self) co_return KeepOrReload::unanswered;
    // Closed as moot meanwhile, or by the window: nothing changes.
    const bool answered = !question->dismissal->isDismissed() && (answer == 0 || answer == 1);
    if (m_questions.value(id) == question) m_questions.remove(id);
    m_isResolvingConflict.set(!m_questions.isEmpty());
    KeepOrReload outcome = KeepOrReload::unanswered;
    if (answered) {
        // The answer meets the window as it is now: the tab found again, the disk read again.
        if (source.isLocal())
            if (auto now = readLocalText(source.url())) disk = std::move(*now);
        const auto stamp = source.isLocal() ? fileStamp(source.url()) : std::nullopt;
        const bool open = m_tabs.tabIndex(id).has_value();
        if (answer == 0) {
            if (OpenDocument *document = open ? m_tabs.document(id) : nullptr) {
                document->setSavedText(disk.text);
                m_tabs.writeTabText(id, document->text(), TRVSavedText::stays, std::nullopt, stamp);
            }
            m_status.setStatusMessage(name + QStringLiteral(": kept the editor's changes"));
            outcome = KeepOrReload::kept;
        } else {
            // The discarded edits stay one undo away.
            if (open) m_tabs.writeTabText(id, disk.text, TRVSavedText::follows, disk.encoding, stamp);
            m_status.setStatusMessageOfStep(QStringLiteral("Reloaded ") + name + QStringLiteral(" from disk"),
                                            open ? m_tabs.document(id) : nullptr);
            outcome = KeepOrReload::reloaded;
        }
    }
    // What changed on disk while the question was open is looked at now.
    takeInChangesWhileAsking();
    co_return outcome;
}
