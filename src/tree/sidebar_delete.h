#pragma once

#include "transfer/remote_file.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AppState;

// The sidebar's Delete key: why the items can't be deleted (none when they
// can), and the delete itself after the confirmation, one item after the other
// (an item inside another selected folder goes with that folder). Failures
// land in the window's error text.
std::optional<QString> sidebarDeleteBlockedReason(const AppState &window, const RemoteFileList &items, bool isLocal);
QCoro::Task<> sidebarDeleteItems(AppState &window, RemoteFileList items, bool isLocal);
