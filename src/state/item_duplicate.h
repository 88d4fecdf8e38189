#pragma once

#include "transfer/remote_file.h"

#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AppState;

// Duplicating one item next to itself under a free "<name> copy" name:
// locally (files and folders, links kept as links) or on the server (files,
// by download and upload). Outcomes go to the window's status line or error text.

// "index copy.html", "index copy 2.html", …; folders are never split. The
// local form also skips names taken on disk (a dangling link counts).
QString localDuplicateName(const QString &name, bool isFolder, const QSet<QString> &siblings, const QString &parent);
QString remoteDuplicateName(const QString &name, bool isFolder, const QSet<QString> &siblings);

// Duplicates the item, lists its folder again and says
// "Duplicated <name> as <new name>".
QCoro::Task<> duplicateItem(AppState &window, RemoteFile item, bool isLocal);
// The copy's name, or none with the error text set. The copy runs on a
// worker, its progress shown and Stop offered by the window's status; a
// stopped copy leaves nothing behind, says so in the status line and sets
// `stopped`.
QCoro::Task<std::optional<QString>> duplicateLocal(AppState &window, RemoteFile item, QString parent,
                                                   bool *stopped = nullptr);
QCoro::Task<std::optional<QString>> duplicateRemote(AppState &window, RemoteFile item, QString parent);
