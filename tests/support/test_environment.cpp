#include "support/test_environment.h"

#include "platform/preferences.h"
#include "publishing/connection_store.h"
#include "publishing/site_settings_store.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/session_store.h"

#include <QDir>

void resetSharedStores() {
    ConnectionStore::resetShared();
    ProjectBookmarkStore::resetShared();
    TRVSiteSettingsStore::resetShared();
    TRVSessionStore::resetShared();
}

void isolateUserFolders(const QString &root) {
    const QDir dir(root);
    const struct {
        const char *var;
        const char *folder;
    } folders[] = {{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
                   {"XDG_RUNTIME_DIR", "runtime"}, {"TMPDIR", "tmp"}, {"HOME", "home"}};
    for (const auto &f : folders) {
        const QString path = dir.filePath(QString::fromLatin1(f.folder));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(f.var, QFile::encodeName(path));
    }
}

void IsolatedTest::SetUp() {
    // The previous test pointed TMPDIR inside its own root, which is gone by
    // now: each root is made in the process's temporary folder (the first
    // test sees it), which lasts the whole run.
    static const QByteArray processTemporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", processTemporary);
    m_dir = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(m_dir->isValid());
    isolateUserFolders(m_dir->path());
    Preferences::resetStandard();
}

void IsolatedTest::TearDown() { Preferences::resetStandard(); }

QString IsolatedTest::makeFolder(const QString &name) const {
    const QString path = QDir(m_dir->path()).filePath(name);
    QDir().mkpath(path);
    return path;
}
