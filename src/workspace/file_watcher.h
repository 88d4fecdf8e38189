#pragma once

#include <QObject>

// Watches the project folder for changes made by other programs. Made idle.
class TRVFileWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr const char *queueLabel = "it.ferrowick.filewatcher";

    explicit TRVFileWatcher(QObject *parent = nullptr);
};
