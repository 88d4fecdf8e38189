#pragma once

#include <QList>
#include <QWidget>

class AppState;
class QPushButton;
class QVBoxLayout;

// What a window shows while nothing is open in it: over the illustration, the
// "Open Local Folder…" button and up to six of the linked projects, each one
// click away. Follows the model's list of linked projects; keeps nothing of
// its own. Drawn dark.
class TRVWelcomeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxRecentProjects = 6;

    explicit TRVWelcomeView(AppState &state, QWidget *parent = nullptr);

    QPushButton *openFolderButton() const { return m_openFolder; }
    // One button per recent project, in list order.
    QList<QPushButton *> recentButtons() const { return m_recentButtons; }
    bool showsRecentCaption() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildRecent();
    void elideNames();

    AppState &m_state;
    QPushButton *m_openFolder = nullptr;
    QWidget *m_recent = nullptr;
    QVBoxLayout *m_recentLayout = nullptr;
    QList<QPushButton *> m_recentButtons;
    QList<QString> m_recentNames;
    QPixmap m_illustration;
};
