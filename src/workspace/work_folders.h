#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// The folders the application makes for its own use.
//
// Remote-edit copies: the local copy of a server file open in a tab lives in
// RemoteEdits/<run>/<tab>/<name> inside the user-private temporary folder
// (files 0600). Each run of the application has its own run folder, held with a
// lock file for as long as the process lives; the run's first copy deletes the
// entries of earlier runs, never following a link and never touching a run
// folder whose lock another running instance holds.
//
// The sample site: the resource folder ":/DivovOvevoSample.bundle", copied once
// to <data folder>/Sample Sites/Divov Ovevo and never overwritten.

// The last path component of `name` (trailing slashes ignored; "/" stays "/"),
// every slash made an underscore; "untitled" for "", "." and "..".
QString sanitizedFileName(const QString &name);

// <private temporary folder>/RemoteEdits; empty when there is no private temporary folder.
QString remoteEditsRoot();
// This run's folder, made (and earlier runs' copies purged) on first use;
// empty when it can't be made.
QString remoteEditsRunFolder();

// Writes the bytes of a server file as the tab's local copy and returns its
// URL. Throws TRVFileOpError when the folder can't be made or the file written.
QUrl writeRemoteEditCopy(const QUuid &tabID, const QString &remoteName, const QByteArray &bytes);
// Renames a copy within its folder; gives the new URL, or the old one when the
// move failed (and logs the failure). None without a URL.
std::optional<QUrl> renameRemoteEditCopy(const std::optional<QUrl> &copyURL, const QString &newName);
// Deletes the copy's folder with everything in it, only when that folder lies
// inside the RemoteEdits folder. Failures are ignored.
void removeRemoteEditCopy(const std::optional<QUrl> &copyURL);
// Makes the target's folder and writes the bytes atomically (mode 0600); a
// failure goes to the session log. Nothing without a target.
void writeCreatingFolders(const QByteArray &bytes, const std::optional<QUrl> &target);

// The installed sample site's folder (it need not exist yet); none without a data folder.
std::optional<QUrl> sampleSiteURL();
// Copies the sample site out of the application unless something exists at
// its place already; gives its URL, or none when it can't be installed.
std::optional<QUrl> installSampleSite();
// The application carries the sample site, or an installed copy exists.
bool isSampleSiteAvailable();

// The resource folder the sample site is copied from.
inline constexpr const char *kSampleSiteResource = ":/DivovOvevoSample.bundle";
// Its home page.
inline constexpr const char *kSampleSiteHomePage = "Home.dc.html";

// Tests: releases this run's folder lock and forgets both locations, as if a
// new run began.
void resetWorkFoldersForTesting();
