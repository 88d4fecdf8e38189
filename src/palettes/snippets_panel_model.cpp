/*
 * Presents the snippet library as panel rows with a selection, a rename draft and a status text,
 * and carries the panel's actions back to the store. The store owns the data: changes go through
 * its operations, or through an edited copy given to setLibrary and then saved, and its
 * libraryChanged is passed on as changed. Collapsed folders, the rename draft, the last deletion
 * and the typed-edit flag are held in the model. One action can emit changed several times, so
 * listeners must tolerate repeats.
 */
#include "palettes/snippets_panel_model.h"

#include "platform/regular_file.h"

#include <QSaveFile>

#include <algorithm>

namespace {

QString curlyQuoted(const QString &name) { return QChar(0x201C) + name + QChar(0x201D); }

} // namespace

TRVSnippetsPanelModel::TRVSnippetsPanelModel(TRVSnippetStore &store, QObject *parent)
    : QObject(parent), m_store(&store) {
    // Changes made to the store by other code reach the panel through this connection too. The
    // store is borrowed, so it must outlive the model's use of it.
    connect(&store, &TRVSnippetStore::libraryChanged, this, &TRVSnippetsPanelModel::changed);
}

// Flattens the library in display order. A collapsed folder keeps its own row and loses its
// snippets' rows: with folder A (two snippets, collapsed), folder B (one snippet) and one root
// snippet, the result is A, B, B's snippet with a last value of 1, and the root snippet with 0.
QList<SnipRow> TRVSnippetsPanelModel::rows() const {
    QList<SnipRow> out;
    const TRVSnippetLibrary &library = store().library();
    for (const TRVSnippetFolder &folder : library.folders) {
        out.append({SnipRow::Kind::folder, folder, {}, 0});
        if (m_collapsed.contains(folder.id)) continue;
        for (const TRVSnippet &snippet : folder.snippets) out.append({SnipRow::Kind::snippet, {}, snippet, 1});
    }
    for (const TRVSnippet &snippet : library.rootSnippets) out.append({SnipRow::Kind::snippet, {}, snippet, 0});
    return out;
}

// Counts the snippets in collapsed folders too, so the number can exceed the snippet rows shown.
std::optional<QString> TRVSnippetsPanelModel::countText() const {
    const TRVSnippetLibrary &library = store().library();
    qsizetype n = library.rootSnippets.size();
    for (const TRVSnippetFolder &folder : library.folders) n += folder.snippets.size();
    if (n == 0) return std::nullopt;
    if (n == 1) return QStringLiteral("1 snippet");
    return QString::number(n) + QStringLiteral(" snippets");
}

void TRVSnippetsPanelModel::toggleFolder(const QUuid &folderID) {
    // The removal itself opens a collapsed folder; the id is inserted only when there was nothing
    // to remove.
    if (!m_collapsed.remove(folderID)) m_collapsed.insert(folderID);
    emit changed();
}

void TRVSnippetsPanelModel::setSelection(const std::optional<TRVSnippetSelection> &selection) {
    if (m_selection == selection) return;
    // Taken before the assignment for the comparison below. Moving between two folders gives no
    // snippet id either time, so only changed is emitted.
    const std::optional<QUuid> before = selectedSnippetID();
    m_selection = selection;
    emit changed();
    if (selectedSnippetID() != before) emit selectedSnippetChanged();
}

std::optional<QUuid> TRVSnippetsPanelModel::selectedSnippetID() const {
    if (!m_selection || m_selection->kind != TRVSnippetSelection::Kind::snippet) return std::nullopt;
    return m_selection->id;
}

void TRVSnippetsPanelModel::startRename(const SnipRow &row) {
    // There is a single draft, so the earlier one has to be stored before it is overwritten.
    commitRename();
    m_renamingID = row.id();
    m_renameText = row.name();
    emit changed();
    emit renameStarted();
}

void TRVSnippetsPanelModel::commitRename() {
    if (!m_renamingID) return;
    const QUuid id = *m_renamingID;
    const QString name = m_renameText.trimmed();
    // The draft ends before the store is called, because a rename there emits changed from inside
    // the call; listeners then find no rename active, and a nested commitRename returns at once.
    m_renamingID.reset();
    m_renameText.clear();
    // A name that is blank after trimming is dropped and the item keeps its old one.
    if (!name.isEmpty()) {
        if (store().folder(id))
            store().renameFolder(id, name);
        else
            store().renameSnippet(id, name);
    }
    // A dropped or identical name leaves the library as it was and brings no signal from the
    // store, yet the rename has still ended.
    emit changed();
}

// Callers commit any earlier rename first, since this replaces the draft without storing it.
void TRVSnippetsPanelModel::selectAndRename(const TRVSnippetSelection &selection, const QString &name) {
    setSelection(selection);
    m_renamingID = selection.id;
    m_renameText = name;
    emit changed();
    emit renameStarted();
}

QUuid TRVSnippetsPanelModel::newFolder() {
    commitRename();
    const QString name = QString::fromLatin1(newFolderName);
    const QUuid id = store().addFolder(name);
    selectAndRename(TRVSnippetSelection::folder(id), name);
    return id;
}

QUuid TRVSnippetsPanelModel::newSnippet() {
    commitRename();
    std::optional<QUuid> target;
    if (m_selection && m_selection->kind == TRVSnippetSelection::Kind::folder)
        target = m_selection->id;
    else if (m_selection)
        target = store().folderIDContaining(m_selection->id);
    // The folder is opened so that the new snippet has a row to be renamed in. With a root snippet
    // or nothing selected there is no target, and the snippet joins the root snippets.
    if (target) m_collapsed.remove(*target);
    const QString name = QString::fromLatin1(newSnippetName);
    const QUuid id = store().newSnippet(name, target);
    selectAndRename(TRVSnippetSelection::snippet(id), name);
    return id;
}

void TRVSnippetsPanelModel::deleteItem(const TRVSnippetSelection &item) {
    // This refers to the store's live library, so the item and its position must be copied into
    // m_deleted before deleteSelection runs.
    const TRVSnippetLibrary &library = store().library();
    if (item.kind == TRVSnippetSelection::Kind::folder) {
        for (qsizetype i = 0; i < library.folders.size(); ++i)
            if (library.folders[i].id == item.id) {
                m_deleted = DeletedFolder{library.folders[i], i};
                break;
            }
    } else {
        bool kept = false;
        for (qsizetype i = 0; i < library.rootSnippets.size() && !kept; ++i)
            if (library.rootSnippets[i].id == item.id) {
                m_deleted = DeletedSnippet{library.rootSnippets[i], std::nullopt, i};
                kept = true;
            }
        for (const TRVSnippetFolder &folder : library.folders) {
            for (qsizetype i = 0; i < folder.snippets.size() && !kept; ++i)
                if (folder.snippets[i].id == item.id) {
                    m_deleted = DeletedSnippet{folder.snippets[i], folder.id, i};
                    kept = true;
                }
        }
    }
    // A rename of the deleted item is abandoned, not committed.
    if (m_renamingID == item.id) {
        m_renamingID.reset();
        m_renameText.clear();
    }
    store().deleteSelection(item);
    if (m_selection == item) setSelection(std::nullopt);
    emit changed();
}

void TRVSnippetsPanelModel::deleteSelected() {
    if (!m_selection) return;
    // A copy is needed: deleteItem takes a reference and clears m_selection while still using it.
    const TRVSnippetSelection item = *m_selection;
    deleteItem(item);
    setSelection(std::nullopt);
}

bool TRVSnippetsPanelModel::undoDelete() {
    if (!canUndoDelete()) return false;
    TRVSnippetLibrary library = store().library();
    if (const auto *folder = std::get_if<DeletedFolder>(&m_deleted)) {
        // The list may have shrunk since the deletion: index 5 in a list of 3 is clamped to 3,
        // which appends.
        library.folders.insert(std::clamp<qsizetype>(folder->index, 0, library.folders.size()), folder->folder);
    } else if (const auto *snippet = std::get_if<DeletedSnippet>(&m_deleted)) {
        QList<TRVSnippet> *list = &library.rootSnippets;
        if (snippet->folderID) {
            // A snippet whose folder has gone since returns among the root snippets.
            for (TRVSnippetFolder &folder : library.folders)
                if (folder.id == *snippet->folderID) {
                    list = &folder.snippets;
                    break;
                }
        }
        list->insert(std::clamp<qsizetype>(snippet->index, 0, list->size()), snippet->snippet);
    }
    // Cleared only after the insertion, because the pointers above point into m_deleted. There is
    // one level of undo.
    m_deleted = std::monostate{};
    store().setLibrary(std::move(library));
    // setLibrary changes memory only, so the restored item needs this save to be stored.
    store().save();
    emit changed();
    return true;
}

// A key typed in the trigger or body field: the library changes at once, as
// setTrigger and setBody change it, and is written a moment later with the
// keys typed meanwhile (saveSoon), so typing never waits for the disk.
void TRVSnippetsPanelModel::typedEdit(const QUuid &snippetID, const std::function<void(TRVSnippet &)> &edit) {
    TRVSnippetLibrary library = store().library();
    const TRVSnippetLibrary &current = store().library();
    // Found through the shared lists, so only the list holding it is copied.
    TRVSnippet *target = nullptr;
    // The search reads through the const reference because indexing the non-const copy would
    // detach its lists from the store's at the first comparison.
    for (qsizetype i = 0; !target && i < current.rootSnippets.size(); ++i)
        if (current.rootSnippets[i].id == snippetID) target = &library.rootSnippets[i];
    for (qsizetype f = 0; !target && f < current.folders.size(); ++f)
        for (qsizetype i = 0; !target && i < current.folders[f].snippets.size(); ++i)
            if (current.folders[f].snippets[i].id == snippetID) target = &library.folders[f].snippets[i];
    if (!target) return;
    const TRVSnippet before = *target;
    edit(*target);
    // An edit that sets the text already there neither notifies nor schedules a save.
    if (*target == before) return;
    store().setLibrary(std::move(library));
    store().saveSoon();
    m_typedSinceSave = true;
}

void TRVSnippetsPanelModel::editTrigger(const QString &trigger) {
    const std::optional<QUuid> id = selectedSnippetID();
    if (!id) return;
    typedEdit(*id, [&](TRVSnippet &snippet) { snippet.trigger = trigger; });
}

void TRVSnippetsPanelModel::editBody(const QString &body) {
    const std::optional<QUuid> id = selectedSnippetID();
    if (!id) return;
    typedEdit(*id, [&](TRVSnippet &snippet) { snippet.body = body; });
}

void TRVSnippetsPanelModel::flushTypedEdits() {
    if (!m_typedSinceSave) return;
    // Lets typed edits be saved right away instead of after the delay; without any since the last
    // call, nothing is written.
    m_typedSinceSave = false;
    store().save();
}

void TRVSnippetsPanelModel::insert(const TRVSnippet &snippet, const std::function<bool(const QString &)> &intoEditor,
                                   const std::function<void(const QString &)> &toClipboard) {
    if (snippet.body.isEmpty()) {
        setStatus(QStringLiteral("This snippet has no body yet."));
        return;
    }
    // The editor callback returns whether it took the text; a missing callback or a false result
    // leads to the clipboard.
    if (intoEditor && intoEditor(snippet.body)) {
        setStatus(QStringLiteral("Inserted ") + curlyQuoted(snippet.name) + QLatin1Char('.'));
        return;
    }
    if (toClipboard) toClipboard(snippet.body);
    // Both arguments are replaced in one pass, so a snippet name containing "%1" is shown as it
    // is.
    setStatus(QStringLiteral("No text file open %1 copied %2 to the clipboard.")
                  .arg(QChar(0x2014), curlyQuoted(snippet.name)));
}

void TRVSnippetsPanelModel::insertSelected(const std::function<bool(const QString &)> &intoEditor,
                                           const std::function<void(const QString &)> &toClipboard) {
    const std::optional<QUuid> id = selectedSnippetID();
    if (!id) return;
    if (const std::optional<TRVSnippet> snippet = store().snippet(*id)) insert(*snippet, intoEditor, toClipboard);
}

void TRVSnippetsPanelModel::exportLibrary(const QString &path) {
    const QByteArray data = store().exportData();
    if (data.isEmpty()) {
        setStatus(QStringLiteral("Export failed: The snippet library could not be encoded."));
        return;
    }
    // Written beside the target and renamed over it: a failed export leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        setStatus(QStringLiteral("Export failed: ") + file.errorString());
        return;
    }
    setStatus(QStringLiteral("Snippets exported."));
}

void TRVSnippetsPanelModel::importLibrary(const QString &path) {
    // Only a regular file, and never more than the import limit and a byte.
    const RegularFileRead read = readRegularFile(path, TRVSnippetStore::maxImportBytes + 1);
    if (read.outcome == RegularFileRead::Outcome::failed) {
        setStatus(QStringLiteral("Could not read the file."));
        return;
    }
    // An oversized file never reaches importData. Both refusals leave the library unchanged and
    // give the same message.
    if (read.outcome == RegularFileRead::Outcome::tooLarge || !store().importData(read.bytes)) {
        setStatus(QStringLiteral("That file is not a snippet library."));
        return;
    }
    setStatus(QStringLiteral("Snippets imported."));
}

void TRVSnippetsPanelModel::setStatus(const QString &status) {
    m_status = status;
    emit changed();
}
