#pragma once

#include "workspace/project_bookmark.h"

#include <QGroupBox>
#include <QList>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class ProjectBookmarkStore;
class QComboBox;
class QLabel;
class QPushButton;

// A form section that chooses the project (a linked folder) a site belongs
// to: a picker of the linked projects, or, while none is linked, a button that
// links one. It never changes the chosen project by itself; the caller's
// binding is projectID() with projectIDChanged().
class TRVProjectSection : public QGroupBox {
    Q_OBJECT
public:
    // Asks for a folder without a nested event loop; none when the user cancelled.
    using ChooseFolder = std::function<QCoro::Task<std::optional<QUrl>>()>;
    // Links the chosen folder (adds it to the store) before it returns.
    using DidPickFolder = std::function<void(const QUrl &folder)>;

    TRVProjectSection(ProjectBookmarkStore &projectStore, std::optional<QUuid> projectID, QString caption,
                      QString emptyCaption, ChooseFolder chooseFolder, DidPickFolder didPickFolder,
                      QWidget *parent = nullptr);

    const std::optional<QUuid> &projectID() const { return m_projectID; }
    void setProjectID(std::optional<QUuid> id);

    // "Open Local Folder…": asks for a folder, hands it over, then selects
    // (once the panel is answered, while the section still exists).
    void chooseFolder();
    // The choice after a folder was linked: the current one while it is
    // listed, else the project added last (the first of equal dates), else none.
    static std::optional<QUuid> selectAfterPick(const QList<ProjectBookmark> &projects,
                                                const std::optional<QUuid> &current);

    QComboBox *picker() const { return m_picker; }
    QPushButton *openFolderButton() const { return m_openFolder; }
    QLabel *footer() const { return m_footer; }

signals:
    void projectIDChanged();

private:
    void rebuild();

    ProjectBookmarkStore &m_store;
    std::optional<QUuid> m_projectID;
    QString m_caption;
    QString m_emptyCaption;
    ChooseFolder m_chooseFolder;
    DidPickFolder m_didPickFolder;
    QComboBox *m_picker = nullptr;
    QPushButton *m_openFolder = nullptr;
    QLabel *m_footer = nullptr;
    bool m_rebuilding = false;
};
