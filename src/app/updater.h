#pragma once

#include <QObject>

// The process-wide software updater. Made on first use; main thread.
class TRVUpdater : public QObject {
    Q_OBJECT
public:
    static TRVUpdater &shared();
    // The check made once launching has finished (nothing until the update feed lands).
    void runLaunchCheck();

private:
    using QObject::QObject;
};
