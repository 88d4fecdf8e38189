#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class AppState;

// A window's find and replace across project files. Made empty: no query or
// replacement, scope the current project, nothing running. Its window model is
// set when the search bar is first shown.
class TRVProjectSearch : public QObject {
    Q_OBJECT
public:
    enum class Scope { currentProject, allProjects };

    explicit TRVProjectSearch(QObject *parent = nullptr);

    QString query;
    QString replacement;
    Scope scope = Scope::currentProject;
    bool isRunning = false;
    QPointer<AppState> state;
};
