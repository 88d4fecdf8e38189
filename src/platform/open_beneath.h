#pragma once

#include <QByteArray>

#include <sys/types.h>

// Opening inside a folder so that the containment check and the use are one
// step: nothing swapped in on the way (a link, a "..") can lead out of it.

// Opens `relative` ("/"-separated components, no leading "/"; empty for the
// folder itself) beneath the folder open as `folderFd`, with openat2 and
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS: a link on the way is followed only
// while it stays beneath. Where the kernel has no openat2 (before Linux 5.6)
// it walks as openBeneathWalking does. -1 with errno set on failure; see
// leadsOutOfFolder.
int openBeneath(int folderFd, const QByteArray &relative, int flags, mode_t mode = 0);

// openat2 alone, as openBeneath does it: -1 with errno ENOSYS where the
// kernel has no openat2, for callers that keep their own fallback.
int openBeneathResolving(int folderFd, const QByteArray &relative, int flags, mode_t mode = 0);

// The walk without openat2: each component is opened from the one before it
// without following links, and ".." is refused, so a link anywhere on the
// way fails the open.
int openBeneathWalking(int folderFd, const QByteArray &relative, int flags, mode_t mode = 0);

// Whether an openBeneath failure means the way led out of the folder (or
// through a link the walk doesn't follow).
bool leadsOutOfFolder(int error);
