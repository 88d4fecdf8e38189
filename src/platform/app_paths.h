#pragma once

#include <QString>

// Where the application keeps its files on this machine.

// Ferrowick/ under the user's config folder (preferences).
QString appConfigFolder();
// Ferrowick/ under the user's data folder (sample sites, crashes, outbox, known hosts).
QString appDataFolder();
// The user-private temporary folder: Ferrowick/ under $XDG_RUNTIME_DIR, else
// Ferrowick-<uid> under the temporary path; created with mode 0700 when missing.
// Empty when no private folder can be made (an existing one owned by someone
// else, a symlink, or a folder that can't be created).
QString appTempFolder();
// Makes (or accepts) a folder that only this user can use: a real folder, not
// a symlink, owned by us, mode 0700. False when the path is anything else.
bool makePrivateFolder(const QString &path);
