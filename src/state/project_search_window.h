#pragma once

#include "search/project_search.h"

#include <QObject>

class AppState;

// The window as its project search sees it: the project, the tabs and the
// linked projects it searches, and where a chosen match opens.
class ProjectSearchWindow : public QObject, public TRVSearchWindow {
    Q_OBJECT
public:
    explicit ProjectSearchWindow(AppState &window);

    const std::optional<QUrl> &localFolder() const override;
    const std::optional<QUuid> &activeProjectID() const override;
    ProjectBookmarkStore &projects() const override;
    ProjectFolderAccess &folderAccess() const override;
    Tabs &tabs() const override;
    // Selects the file's tab, or opens the file in a new one, then selects the
    // range in the editor shortly after. A file that can't be opened sets
    // "Couldn't open <name>." as the error text.
    void openSearchMatch(const QString &path, qsizetype location, qsizetype length) override;
    // A match in another project: opened in that project's window (made when
    // needed); a key that names no site any more shows the file in the file
    // manager instead.
    void openSearchResult(const QString &siteKey, const QString &path, qsizetype location, qsizetype length) override;

private:
    AppState &m_window;
};
