/*
 * Writes the selected paths, entries and anchor as one group through their setters; the selected
 * folder stays as it was.
 */
#include "tree/tree_selection.h"

void TreeSelection::clearTreeSelection() {
    setTreeSelectionPaths({});
    setTreeSelectionFiles({});
    setTreeSelectionAnchor(std::nullopt);
}

void TreeSelection::selectTreeItem(const RemoteFile &file, bool isLocal) {
    setTreeSelectionIsLocal(isLocal);
    setTreeSelectionPaths({file.path});
    setTreeSelectionFiles({file});
    setTreeSelectionAnchor(file.path);
}
