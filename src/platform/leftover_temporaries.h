#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The temporaries that atomic writes of an earlier run left behind when it
// ended inside a write (a crash, a kill): regular files under the name
// pattern of writeFileAtomically's temporaries, last changed before this
// process started. A write of this process is never taken for one.

// When this process started.
QDateTime processStartTime();

// The time before which a temporary was surely not made by this run: its
// start, and never later than a minute ago (a write in progress changes its
// temporary all the time, so a clock stepped meanwhile can't make it look old).
QDateTime leftoverTemporaryCutoff();

// Removes such files from the folder and every folder below it, changed
// before `olderThan`; links are neither followed nor removed. Returns the
// paths removed. With `restored`, the files whose write in place was cut
// short get their old bytes back from the backup beside them
// (restoreInterruptedWriteAt), and their paths are appended there. It walks
// the whole tree: call it off the main thread.
QStringList removeLeftoverTemporaries(const QString &folder, const QDateTime &olderThan = leftoverTemporaryCutoff(),
                                      QStringList *restored = nullptr);

// The settings folder's: the temporaries that a preferences write of an
// earlier run left there when it was cut short. Call it off the main thread.
QStringList removeLeftoverSettingsTemporaries();

// The log line that tells which temporaries left in `folder` were removed.
QString removedLeftoversLogLine(const QString &folder, const QStringList &removed);
