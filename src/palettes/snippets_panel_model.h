#pragma once

#include "palettes/snippet_store.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

// One visible line of the Snippets palette's tree.
struct SnipRow {
    enum class Kind { folder, snippet };
    Kind kind = Kind::folder;
    TRVSnippetFolder folder;  // for a folder row
    TRVSnippet snippet;       // for a snippet row
    int depth = 0;            // 1 for a snippet inside a folder

    QUuid id() const { return kind == Kind::folder ? folder.id : snippet.id; }
    QString name() const { return kind == Kind::folder ? folder.name : snippet.name; }
    TRVSnippetSelection selectionValue() const {
        return kind == Kind::folder ? TRVSnippetSelection::folder(folder.id) : TRVSnippetSelection::snippet(snippet.id);
    }
};

// What the Snippets palette shows and does, without its widgets: the rows
// of the library, the collapsed folders, the selection, the name being
// edited, the status line and the library file's import and export. Every
// change of the library goes through the store. Main thread only.
class TRVSnippetsPanelModel : public QObject {
    Q_OBJECT
public:
    explicit TRVSnippetsPanelModel(TRVSnippetStore &store, QObject *parent = nullptr);

    static constexpr const char *newFolderName = "New Folder";
    static constexpr const char *newSnippetName = "New Snippet";
    static constexpr const char *exportFileName = "snippets.json";

    TRVSnippetStore &store() const { return *m_store; }

    // Folders in library order, each followed by its snippets unless it is
    // collapsed, then the root snippets.
    QList<SnipRow> rows() const;
    // "1 snippet", "<n> snippets", or none for an empty library.
    std::optional<QString> countText() const;

    bool isCollapsed(const QUuid &folderID) const { return m_collapsed.contains(folderID); }
    void toggleFolder(const QUuid &folderID);

    const std::optional<TRVSnippetSelection> &selection() const { return m_selection; }
    void setSelection(const std::optional<TRVSnippetSelection> &selection);
    std::optional<QUuid> selectedSnippetID() const;

    const std::optional<QUuid> &renamingID() const { return m_renamingID; }
    const QString &renameText() const { return m_renameText; }
    void setRenameText(const QString &text) { m_renameText = text; }
    // Starts editing the row's name (committing a rename in progress first).
    void startRename(const SnipRow &row);
    // Stores the trimmed text as the new name unless it is blank; ends the rename.
    void commitRename();

    // Appends "New Folder", selects it and starts renaming it.
    QUuid newFolder();
    // Appends "New Snippet" to the selected folder (or the folder of the
    // selected snippet, or the root snippets), opening that folder; selects it
    // and starts renaming it.
    QUuid newSnippet();
    // Deletes the folder or snippet without asking, keeping it for undoDelete;
    // clears the selection when it was that item.
    void deleteItem(const TRVSnippetSelection &item);
    // The footer's delete: the selection, then no selection.
    void deleteSelected();
    bool canUndoDelete() const { return !std::holds_alternative<std::monostate>(m_deleted); }
    // Puts the last deleted folder or snippet back where it was, with its ids.
    bool undoDelete();

    // Typed edits of the selected snippet, saved soon.
    void editTrigger(const QString &trigger);
    void editBody(const QString &body);
    // Writes the library now when typed edits wait for their later save.
    void flushTypedEdits();

    // Insertion of a snippet: an empty body changes nothing; else the body goes
    // to `intoEditor` (true when an editable editor took it) or, failing that,
    // to `toClipboard`. The outcome is the status.
    void insert(const TRVSnippet &snippet, const std::function<bool(const QString &)> &intoEditor,
                const std::function<void(const QString &)> &toClipboard);
    // The selected snippet as stored now, inserted the same way.
    void insertSelected(const std::function<bool(const QString &)> &intoEditor,
                        const std::function<void(const QString &)> &toClipboard);

    // The library written atomically to the file; the outcome is the status.
    void exportLibrary(const QString &path);
    // The file's folders and snippets appended to the library; the outcome is the status.
    void importLibrary(const QString &path);

    const std::optional<QString> &status() const { return m_status; }
    void setStatus(const QString &status);

signals:
    // The rows, selection, rename or status changed.
    void changed();
    // The selected snippet changed: the editor area reloads.
    void selectedSnippetChanged();
    // A rename started: its field takes the focus.
    void renameStarted();

private:
    void selectAndRename(const TRVSnippetSelection &selection, const QString &name);
    void typedEdit(const QUuid &snippetID, const std::function<void(TRVSnippet &)> &edit);

    QPointer<TRVSnippetStore> m_store;
    QSet<QUuid> m_collapsed;
    std::optional<TRVSnippetSelection> m_selection;
    std::optional<QUuid> m_renamingID;
    QString m_renameText;
    std::optional<QString> m_status;
    bool m_typedSinceSave = false;

    struct DeletedFolder {
        TRVSnippetFolder folder;
        qsizetype index;
    };
    struct DeletedSnippet {
        TRVSnippet snippet;
        std::optional<QUuid> folderID;
        qsizetype index;
    };
    std::variant<std::monostate, DeletedFolder, DeletedSnippet> m_deleted;
};
