// Random runs of renames, duplicates, new items, moves, copies and deletes on
// a small project with fixed seeds: whatever the names and places, no file's
// bytes are lost or changed, and what was deleted is in the Trash.
#include "file_ops_fixture.h"
#include "publishing/publishing_fixture.h"
#include "state/item_create.h"
#include "state/item_delete.h"
#include "state/item_duplicate.h"
#include "state/item_move.h"
#include "state/item_rename.h"
#include "support/raw_files.h"
#include "tree/tree_paths.h"
#include "workspace/window_status.h"

#include <QDirIterator>
#include <QRandomGenerator>

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

namespace {

// Removes a tree by the bytes of its names (Qt can't name every one of them).
int removeEntryByBytes(const char *path, const struct stat *, int flag, FTW *) {
    // The depth-first walk reports a folder as `FTW_DP` after its contents, so `rmdir` finds it
    // empty. Everything else, links included, is unlinked.
    if (flag == FTW_DP)
        ::rmdir(path);
    else
        ::unlink(path);
    // Any other value would stop the walk; an entry that can't be removed doesn't keep the rest
    // from being tried.
    return 0;
}

// Holds the tools for one check: a count of file contents that no operation may upset. Contents
// are counted rather than paths, so renames and moves leave the count as it was, and so does a
// move to the Trash, which is counted along with the project. The test keeps its own expected
// count and changes it only for copies, new files and permanent deletes.
class FileOpsFuzzTest : public PublishingTest {
protected:
    void TearDown() override {
        // Each seed made its own project-N folder. These trees and the Trash go first, by bytes,
        // before the base class tears down the rest.
        for (const QString &tree : QDir(root()).entryList({"project-*"}, QDir::Dirs))
            ::nftw(QFile::encodeName(root() + "/" + tree).constData(), removeEntryByBytes, 16, FTW_DEPTH | FTW_PHYS);
        ::nftw(QFile::encodeName(qEnvironmentVariable("XDG_DATA_HOME") + "/Trash").constData(), removeEntryByBytes, 16,
               FTW_DEPTH | FTW_PHYS);
        PublishingTest::TearDown();
    }
    // Contents of every regular file under the project and in the Trash, counted.
    QMap<QByteArray, int> contents() const {
        QMap<QByteArray, int> counts = contentsUnder(project);
        const QMap<QByteArray, int> trashed = contentsUnder(qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files");
        // A file moved to the Trash leaves one count and enters the other, so the sum stays the
        // same.
        for (auto it = trashed.begin(); it != trashed.end(); ++it) counts[it.key()] += it.value();
        return counts;
    }
    // Counted by their bytes; names that aren't UTF-8 count too.
    static QMap<QByteArray, int> contentsUnder(const QString &folder) {
        QMap<QByteArray, int> counts;
        // Two files with equal bytes count as 2 under one key, so losing either of them shows.
        for (const QByteArray &bytes : rawFilesUnder(folder)) ++counts[bytes];
        return counts;
    }
    // Every entry (links not followed) under the project.
    QList<RemoteFile> entries() const {
        QList<RemoteFile> list;
        // Hidden and System bring in dot files and dangling links. Without a flag to follow links,
        // the folder behind `link` isn't walked a second time.
        QDirIterator it(project, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            // A link to a folder is listed as a plain item, so operations act on the link itself.
            list.append(remoteItem(info.fileName(), path, info.isDir() && !info.isSymLink()));
        }
        // A directory is read in no fixed order. Sorting makes the same seed pick the same items
        // on each run.
        std::sort(list.begin(), list.end(), [](const RemoteFile &a, const RemoteFile &b) { return a.path < b.path; });
        return list;
    }
    QString project;
};

TEST_F(FileOpsFuzzTest, noFileIsLostWhateverIsTyped) {
    // Besides ordinary names these include taken ones, names differing only in case, relative path
    // parts, a slash, an empty name, a line break, and "café" in composed and decomposed form.
    const QStringList names = {"a.html", "A.html", "b", "b copy", "a copy.html", " a.html ", "x/y", ".", "..", "",
                               "dir", "Dir", "untitled folder", "untitled.html", "c.tar.gz", QString::fromUtf8("caf\u00e9"),
                               QString::fromUtf8("cafe\u0301"), "line\nbreak", "..hidden", "link"};
    // The words that open the status message of a successful operation, used at the end to show
    // that each kind did happen.
    const QStringList kinds = {"Renamed", "Duplicated", "Created folder", "Created file", "Moved", "Copied", "Deleted"};
    QMap<QString, int> done; // successful operations by kind
    for (const quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE(seed);
        project = QDir(makeFolder(QStringLiteral("project-%1").arg(seed))).canonicalPath();
        writeFile(project + "/a.html", "A");
        writeFile(project + "/dir/b", "B");
        writeFile(project + "/dir/sub/c.tar.gz", "C");
        // One link leads to a folder inside the project, the other to nothing, so both kinds can
        // be picked.
        ASSERT_EQ(::symlink("dir", QFile::encodeName(project + "/link").constData()), 0);
        ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(project + "/dir/dangling").constData()), 0);
        // A name that isn't UTF-8, written by its bytes.
        const int raw = ::open(QFile::encodeName(project + "/dir/sub/").append("\xff\xfe raw.html").constData(),
                               O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(raw, 0);
        ASSERT_EQ(::write(raw, "RAW", 3), 3);
        ::close(raw);
        // Each seed gets a fresh state, so nothing held for the previous project carries over.
        state = std::make_unique<AppState>();
        state->setLocalFolder(QUrl::fromLocalFile(project));
        QRandomGenerator random(seed);
        // Taken after the setup and with the Trash included, since files trashed under earlier
        // seeds are still lying there.
        QMap<QByteArray, int> expected = contents();
        for (int step = 0; step < 60; ++step) {
            const QList<RemoteFile> all = entries();
            ASSERT_FALSE(all.isEmpty());
            const RemoteFile item = all[random.bounded(int(all.size()))];
            const QString name = names[random.bounded(int(names.size()))];
            // New items go into the picked folder, or beside the picked item when it isn't one.
            const QString folder = item.isDirectory ? item.path : parentPath(item.path);
            // A destination: a folder of the project (through the link too), or outside it.
            QStringList destinations = {project, project + "/link", project + "/link/sub", QFileInfo(project).path()};
            for (const RemoteFile &entry : all)
                if (entry.isDirectory) destinations.append(entry.path);
            const QString destination = destinations[random.bounded(int(destinations.size()))];
            // Raises the expected count by what an operation added: if "A" goes from 1 to 2, one
            // more is expected. A count that falls is left alone on purpose, so the comparison at
            // the end of the step catches the loss.
            const auto countAdded = [&](const std::function<void()> &operation) {
                const QMap<QByteArray, int> before = contents();
                operation();
                const QMap<QByteArray, int> after = contents();
                for (auto it = after.begin(); it != after.end(); ++it)
                    if (it.value() > before.value(it.key())) expected[it.key()] += it.value() - before.value(it.key());
            };
            switch (random.bounded(7)) {
            // A rename may succeed or be refused, but `expected` isn't touched, so overwriting
            // another file would show as a loss.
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
                // A new file is empty, so it counts under the empty key. If the name was refused,
                // nothing is added.
                if (contents().value({}) > before.value({})) ++expected[{}];
                break;
            }
            // No adjustment here either: a move that took a file out of the project would lower
            // the count and fail the step.
            case 4: moveItems(*state, item.path, destination); break;
            case 5: countAdded([&] { runTask(copyItems(*state, item.path, destination)); }); break;
            case 6: {
                // One to three items; a Trash that refuses every other run, answered both ways.
                RemoteFileList selection = {item};
                // The extra picks may repeat an item or lie inside a folder already selected, so
                // overlapping selections are tried too.
                for (int extra = random.bounded(3); extra > 0; --extra) selection.append(all[random.bounded(int(all.size()))]);
                // A single answer for the one question that may come: 0 or 1, with equal chance.
                dialogs->alertAnswers = {int(random.bounded(2))};
                const bool refusing = random.bounded(2) == 1;
                // The refusing variant reports failure without touching the file; otherwise the
                // real move to the Trash is used.
                const TrashMover trash = [&](const QString &path) {
                    return refusing ? TrashOutcome{false, {}, "There is no Trash for this item."} : moveToTrash(path);
                };
                const QMap<QByteArray, int> before = contents();
                runTask(deleteItems(*state, selection, true, trash));
                // Deleted for good: gone from the count, and only on the user's word.
                const QMap<QByteArray, int> after = contents();
                // A move to the Trash doesn't change the count, so any difference means a
                // permanent delete, which needs a refusing Trash and an alert that was shown.
                if (after != before) {
                    ASSERT_TRUE(refusing) << "step " << step;
                    ASSERT_FALSE(dialogs->alerts.isEmpty());
                    for (auto it = before.begin(); it != before.end(); ++it) {
                        // Deleting may lower a count but never raise it.
                        ASSERT_LE(after.value(it.key()), it.value());
                        expected[it.key()] -= it.value() - after.value(it.key());
                        // A key with the value 0 isn't equal to a missing key when maps are
                        // compared, so emptied entries have to go.
                        if (expected[it.key()] == 0) expected.remove(it.key());
                    }
                }
                // Otherwise an alert from an earlier delete would satisfy the check that this one
                // asked.
                dialogs->alerts.clear();
                break;
            }
            }
            // Compared after each step, so a failure names the seed and the step that caused it.
            ASSERT_EQ(contents(), expected) << "step " << step;
            if (const auto status = state->status().statusMessage())
                for (const QString &kind : kinds)
                    if (status->startsWith(kind + " ")) ++done[kind];
            // Cleared so that a step which sets no message isn't counted as another success of the
            // one before.
            state->status().setStatusMessage(std::nullopt);
        }
        // Appears only if some operation wrote through the dangling link instead of handling the
        // link itself.
        EXPECT_FALSE(QFileInfo::exists("/nonexistent"));
    }
    // The runs did more than refuse.
    for (const QString &kind : kinds) EXPECT_GT(done.value(kind), 0) << kind.toStdString();
}

} // namespace
