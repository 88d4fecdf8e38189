#pragma once

#include "platform/observed_value.h"
#include "transfer/remote_file.h"
#include "tree/tree_row.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

// The rows selected in one of a window's two trees: which tree, the selected
// paths and entries, the anchor a Shift-click extends from, and the folder
// the window's new items go into (none when a file or a tab was chosen last).
// Main thread only. The selection lies in one tree at a time; clearing it keeps the side.
// A change is announced only when the assigned value differs.
class TreeSelection : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool treeSelectionIsLocal READ treeSelectionIsLocal WRITE setTreeSelectionIsLocal NOTIFY treeSelectionIsLocalChanged)
    Q_PROPERTY(QSet<QString> treeSelectionPaths READ treeSelectionPaths WRITE setTreeSelectionPaths NOTIFY treeSelectionPathsChanged)
    Q_PROPERTY(RemoteFileList treeSelectionFiles READ treeSelectionFiles WRITE setTreeSelectionFiles NOTIFY treeSelectionFilesChanged)
    Q_PROPERTY(std::optional<QString> treeSelectionAnchor READ treeSelectionAnchor WRITE setTreeSelectionAnchor NOTIFY treeSelectionAnchorChanged)
    Q_PROPERTY(std::optional<TRVFolderSelection> selectedFolder READ selectedFolder WRITE setSelectedFolder NOTIFY selectedFolderChanged)
public:
    explicit TreeSelection(QObject *parent = nullptr) : QObject(parent) {}

    bool treeSelectionIsLocal() const { return m_treeSelectionIsLocal.get(); }
    void setTreeSelectionIsLocal(bool value) { m_treeSelectionIsLocal.set(value); }
    const QSet<QString> &treeSelectionPaths() const { return m_treeSelectionPaths.get(); }
    void setTreeSelectionPaths(QSet<QString> value) { m_treeSelectionPaths.set(std::move(value)); }
    const RemoteFileList &treeSelectionFiles() const { return m_treeSelectionFiles.get(); }
    void setTreeSelectionFiles(RemoteFileList value) { m_treeSelectionFiles.set(std::move(value)); }
    const std::optional<QString> &treeSelectionAnchor() const { return m_treeSelectionAnchor.get(); }
    void setTreeSelectionAnchor(std::optional<QString> value) { m_treeSelectionAnchor.set(std::move(value)); }
    const std::optional<TRVFolderSelection> &selectedFolder() const { return m_selectedFolder.get(); }
    void setSelectedFolder(std::optional<TRVFolderSelection> value) { m_selectedFolder.set(std::move(value)); }

    void clearTreeSelection();
    // Makes the entry the whole selection, in the tree of its side.
    void selectTreeItem(const RemoteFile &file, bool isLocal);

signals:
    void treeSelectionIsLocalChanged();
    void treeSelectionPathsChanged();
    void treeSelectionFilesChanged();
    void treeSelectionAnchorChanged();
    void selectedFolderChanged();

private:
    ObservedValue<bool> m_treeSelectionIsLocal{true, [this] { emit treeSelectionIsLocalChanged(); }};
    ObservedValue<QSet<QString>> m_treeSelectionPaths{QSet<QString>{}, [this] { emit treeSelectionPathsChanged(); }};
    ObservedValue<RemoteFileList> m_treeSelectionFiles{RemoteFileList{}, [this] { emit treeSelectionFilesChanged(); }};
    ObservedValue<std::optional<QString>> m_treeSelectionAnchor{std::nullopt,
                                                                [this] { emit treeSelectionAnchorChanged(); }};
    ObservedValue<std::optional<TRVFolderSelection>> m_selectedFolder{std::nullopt, [this] { emit selectedFolderChanged(); }};
};
