/*
 * Decides from a name alone, without asking the disk, whether a project walk skips an entry.
 */
#include "platform/project_walk_names.h"

namespace ProjectWalkNames {

bool isHidden(QStringView name) { return name.startsWith(QLatin1Char('.')); }

bool isHidden(QByteArrayView rawName) { return rawName.startsWith('.'); }

const QSet<QString> &toolFolders() {
    // Built on the first call and shared by reference afterwards; C++ makes that first call
    // thread-safe, so walks on several threads may start together.
    static const QSet<QString> names{
        QStringLiteral(".git"),  QStringLiteral("node_modules"), QStringLiteral(".build"), QStringLiteral("DerivedData"),
        QStringLiteral("dist"),  QStringLiteral("build"),        QStringLiteral(".next"),  QStringLiteral(".cache"),
        QStringLiteral("vendor"), QStringLiteral("Pods"),        QStringLiteral(".svn"),   QStringLiteral(".hg")};
    return names;
}

bool isToolFolder(const QString &name) { return toolFolders().contains(name); }

bool isLeftOut(const QString &name) { return isHidden(name) || isToolFolder(name); }

} // namespace ProjectWalkNames
