/*
 * Sets the sidebar's selection and opens or closes local folders, working on a copy of the
 * expanded set and handing it back through the setter.
 */
#include "workspace/app_state.h"

void AppState::clearTreeSelection() {
    setTreeSelectionPaths({});
    setTreeSelectionFiles({});
    setTreeSelectionAnchor(std::nullopt);
}

void AppState::selectTreeItem(const RemoteFile &file, bool isLocal) {
    setTreeSelectionIsLocal(isLocal);
    setTreeSelectionPaths({file.path});
    setTreeSelectionFiles({file});
    setTreeSelectionAnchor(file.path);
}

void AppState::toggleFolderExpansion(const RemoteFile &folder) {
    QSet<QString> expanded = m_expanded;
    // remove reports whether the path was present, so one call both tests and closes.
    if (expanded.remove(folder.path)) {
        setExpanded(expanded);
        return;
    }
    expanded.insert(folder.path);
    setExpanded(expanded);
    if (!m_localChildren.contains(folder.path)) loadLocalFolder(folder.path);
}
