#pragma once

#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringView>

// The one list of names that the project walks leave out: hidden names (those
// beginning with ".", so "." and ".." too) and the folders of tools and
// dependencies, compared exactly and case-sensitively at any depth. The
// assistant's context enters none of them, and the assistant writes into none
// of them. The project search keeps its own, shorter list. Walks that mirror the folder for the
// server (the tree, sync, Put Project, PHP staging) leave out hidden names
// only: a site's dist, build or vendor folder is part of what is published.
namespace ProjectWalkNames {

bool isHidden(QStringView name);
// The same for a name as the file system gives it.
bool isHidden(QByteArrayView rawName);
// ".git", "node_modules", ".build", "DerivedData", "dist", "build", ".next",
// ".cache", "vendor", "Pods", ".svn", ".hg".
const QSet<QString> &toolFolders();
bool isToolFolder(const QString &name);
// Hidden, or a tool's folder.
bool isLeftOut(const QString &name);

} // namespace ProjectWalkNames
