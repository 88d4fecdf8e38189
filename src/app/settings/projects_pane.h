#pragma once

#include "workspace/project_bookmark.h"

#include <QLabel>
#include <QWidget>

#include <memory>

class AppState;
class QVBoxLayout;

// A one-line label that elides its text at the head, so the end of a path
// (the folder's own name) stays visible; the whole text is its tooltip.
class TRVHeadElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit TRVHeadElidedLabel(const QString &text, QWidget *parent = nullptr);
    const QString &fullText() const { return m_fullText; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    QString m_fullText;
};

// The Projects pane of the settings window ("Authorized Folders"): one row
// per linked folder of the process's bookmark store, with an "open" badge on
// the main window's active project, "Open" on the others and an unlink button
// on every row. Follows the store's list and the active project.
class ProjectsPane : public QWidget {
    Q_OBJECT
public:
    explicit ProjectsPane(std::shared_ptr<AppState> state, QWidget *parent = nullptr);

private:
    void rebuildRows();
    QWidget *makeRow(const ProjectBookmark &project, bool isActive);

    std::shared_ptr<AppState> m_state;
    QWidget *m_rows = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
};
