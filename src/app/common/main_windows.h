#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// The main windows, held weakly (a deleted window leaves by itself), most
// recently activated first. Project windows are never entered. Main thread only.
class TRVMainWindowRegistry : public QObject {
    Q_OBJECT
public:
    // Enters the window (once) at the front.
    void add(QWidget *window);
    bool contains(const QWidget *window) const;
    // The live windows, the last activated first.
    QList<QWidget *> windows() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QPointer<QWidget>> m_windows;
};

TRVMainWindowRegistry &mainWindowRegistry();

// The main window last activated (mainWindowRegistry) that is visible or
// minimised; none when there is none.
QWidget *frontmostMainWindow();

// The action that opens a new main window (set by the launch sequence).
std::function<void()> &openMainWindowHook();
// Brings a main window forward: restored when minimised, raised, activated.
void showMainWindow(QWidget *window);

// The model a main or project window shows, as the window tells it when it is
// made; the open window showing that model, none when there is none.
void setWindowModel(QWidget *window, const QObject *model);
QWidget *windowOfModel(const QObject *model);

// Announces that a project window opened or closed; the project windows'
// controller tells it, and views below the windows listen here.
class TRVProjectWindowsNotice : public QObject {
    Q_OBJECT
public:
    static TRVProjectWindowsNotice &shared();

signals:
    void windowsChanged();
};
