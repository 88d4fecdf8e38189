#include "workspace/file_watcher.h"

TRVFileWatcher::TRVFileWatcher(QObject *parent) : QObject(parent) {}
