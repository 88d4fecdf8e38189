// Random runs of renames, duplicates and new items on a small project with
// fixed seeds: whatever the names, no file's bytes are lost or changed.
#include "file_ops_fixture.h"
#include "publishing/publishing_fixture.h"
#include "tree/item_create.h"
#include "tree/item_duplicate.h"
#include "tree/item_rename.h"
#include "tree/tree_paths.h"

#include <QDirIterator>
#include <QRandomGenerator>

#include <unistd.h>

namespace {

class FileOpsFuzzTest : public PublishingTest {
protected:
    // Contents of every regular file under the project, counted.
    QMap<QByteArray, int> contents() const {
        QMap<QByteArray, int> counts;
        QDirIterator it(project, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).isSymLink()) continue;
            ++counts[readFile(path)];
        }
        return counts;
    }
    // Every entry (links not followed) under the project.
    QList<RemoteFile> entries() const {
        QList<RemoteFile> list;
        QDirIterator it(project, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            list.append(remoteItem(info.fileName(), path, info.isDir() && !info.isSymLink()));
        }
        std::sort(list.begin(), list.end(), [](const RemoteFile &a, const RemoteFile &b) { return a.path < b.path; });
        return list;
    }
    QString project;
};

TEST_F(FileOpsFuzzTest, noFileIsLostWhateverIsTyped) {
    const QStringList names = {"a.html", "A.html", "b", "b copy", "a copy.html", " a.html ", "x/y", ".", "..", "",
                               "dir", "Dir", "untitled folder", "untitled.html", "c.tar.gz", QString::fromUtf8("caf\u00e9"),
                               QString::fromUtf8("cafe\u0301"), "line\nbreak", "..hidden", "link"};
    const QStringList kinds = {"Renamed", "Duplicated", "Created folder", "Created file"};
    QMap<QString, int> done; // successful operations by kind
    for (const quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE(seed);
        project = QDir(makeFolder(QStringLiteral("project-%1").arg(seed))).canonicalPath();
        writeFile(project + "/a.html", "A");
        writeFile(project + "/dir/b", "B");
        writeFile(project + "/dir/sub/c.tar.gz", "C");
        ASSERT_EQ(::symlink("dir", QFile::encodeName(project + "/link").constData()), 0);
        ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(project + "/dir/dangling").constData()), 0);
        state = std::make_unique<AppState>();
        state->setLocalFolder(QUrl::fromLocalFile(project));
        QRandomGenerator random(seed);
        QMap<QByteArray, int> expected = contents();
        for (int step = 0; step < 60; ++step) {
            const QList<RemoteFile> all = entries();
            ASSERT_FALSE(all.isEmpty());
            const RemoteFile item = all[random.bounded(int(all.size()))];
            const QString name = names[random.bounded(int(names.size()))];
            const QString folder = item.isDirectory ? item.path : parentPath(item.path);
            switch (random.bounded(4)) {
            case 0: runTask(renameItem(*state, item, true, name)); break;
            case 1: {
                const QMap<QByteArray, int> before = contents();
                runTask(duplicateItem(*state, item, true));
                // A duplicate adds copies; count what it added.
                const QMap<QByteArray, int> after = contents();
                for (auto it = after.begin(); it != after.end(); ++it)
                    if (it.value() > before.value(it.key())) expected[it.key()] += it.value() - before.value(it.key());
                break;
            }
            case 2: runTask(newFolder(*state, folder, true, name)); break;
            case 3: {
                const QMap<QByteArray, int> before = contents();
                runTask(newFile(*state, name, folder));
                if (contents().value({}) > before.value({})) ++expected[{}];
                break;
            }
            }
            ASSERT_EQ(contents(), expected) << "step " << step;
            if (const auto status = state->status().statusMessage())
                for (const QString &kind : kinds)
                    if (status->startsWith(kind + " ")) ++done[kind];
            state->status().setStatusMessage(std::nullopt);
        }
        EXPECT_FALSE(QFileInfo::exists("/nonexistent"));
    }
    // The runs did more than refuse.
    for (const QString &kind : kinds) EXPECT_GT(done.value(kind), 0) << kind.toStdString();
}

} // namespace
