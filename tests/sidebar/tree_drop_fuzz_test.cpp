/*
 * Throws 150 rounds of random drops at performTreeDrop and checks after each that no starting
 * content has vanished from disk. Each starting file is written with its own text, so
 * contentsUnder can recognise it after a rename or move by content alone. A round builds mime
 * data, performs the drop, waits for posted work and copying to end, then rescans both folders for
 * the check and for the paths the next round picks from.
 */
#include "sidebar/sidebar_fixture.h"

#include "app/tree/tree_drag_drop.h"
#include "workspace/window_status.h"

#include <QDirIterator>
#include <QMimeData>

#include <random>

namespace {

// Every file's content under the folders, with how often it occurs.
QHash<QByteArray, int> contentsUnder(const QStringList &folders) {
    QHash<QByteArray, int> found;
    for (const QString &folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            // A file that can't be opened is not counted, so to the caller its content looks lost.
            if (file.open(QIODevice::ReadOnly)) ++found[file.readAll()];
        }
    }
    return found;
}

} // namespace

class TreeDropFuzzTest : public SidebarTest {};

// Hostile drops, from this application and from others, never lose a file:
// every file that was there at the start is still somewhere under the two
// folders, whatever was moved, copied, imported or refused.
TEST_F(TreeDropFuzzTest, hostileDropsNeverLoseAFile) {
    const QString outside = makeFolder("outside");
    const QStringList names{"index.html", "trailing space.html ", "img/logo.png", "img/sub/deep.css", ".hidden",
                            QFile::decodeName(QByteArray("caf\xe9.txt")), "same.txt", "img/same.txt"};
    QStringList files;
    int serial = 0;
    for (const QString &name : names) {
        // The serial keeps contents distinct even for equal file names: index.html holds "project
        // 0" in the project and "outside 1" outside.
        writeFile(local(name), QString("project %1").arg(serial++).toUtf8());
        files << local(name);
        writeFile(outside + "/" + name, QString("outside %1").arg(serial++).toUtf8());
        files << outside + "/" + name;
    }
    const QStringList folders{project, local("img"), local("img/sub"), outside, outside + "/img"};
    openProject();
    const QHash<QByteArray, int> before = contentsUnder({project, outside});
    const QHash<QByteArray, int> projectBefore = contentsUnder({project});

    std::mt19937 random(20261216);
    // The list must not be empty, as the modulo would divide by zero.
    const auto pick = [&](const auto &list) { return list.at(int(random() % unsigned(list.size()))); };
    // The explicit length 7 keeps the bytes after the embedded zero; built from the bare literal,
    // the array would end there.
    const QList<QByteArray> garbage{QByteArray("\xff\xfe\x00/etc", 7), QByteArray(), "../../etc/passwd", "/", "\xc3"};
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        QMimeData data;
        QList<QUrl> urls;
        // Zero to three URLs; with zero, the data carries no URL list at all.
        const int count = int(random() % 4);
        for (int i = 0; i < count; ++i) {
            switch (random() % 5) {
            case 0: urls << QUrl("https://example.com/" + pick(names)); break;
            case 1: urls << QUrl::fromLocalFile(pick(folders)); break;
            case 2: urls << QUrl::fromLocalFile(pick(files) + "/.."); break;
            default: urls << QUrl::fromLocalFile(pick(files)); break;
            }
        }
        if (!urls.isEmpty()) data.setUrls(urls);
        // Half the rounds carry a tree item, about a third of those with garbage for a path. It is
        // drawn apart from the URLs and from fromThisApplication, so contradictory combinations
        // occur too.
        if (random() % 2)
            data.setData(kTreeItemMimeType, random() % 3 ? pick(files).toUtf8() : pick(garbage));
        const bool fromThisApplication = random() % 2;
        const Qt::KeyboardModifiers modifiers = random() % 3 ? Qt::NoModifier : Qt::ControlModifier;
        dialogs->textAnswers = {std::nullopt};
        dialogs->alertAnswers = {int(random() % 2)};
        performTreeDrop(*state, pick(folders), &data, fromThisApplication, modifiers);
        // Work the drop posted has to run first, or the wait below could find no progress merely
        // because the copy hasn't begun.
        runPostedWork();
        // Dropped files are copied or moved on a worker: the round ends with them.
        ASSERT_TRUE(waitUntil([&] { return !state->status().copyProgress(); }));
        runPostedWork();
        const QHash<QByteArray, int> now = contentsUnder({project, outside});
        // Only presence counts here: a content found twice passes, while one overwritten by
        // another file fails.
        for (auto it = before.begin(); it != before.end(); ++it)
            ASSERT_TRUE(now.contains(it.key())) << "lost: " << it.key().toStdString();
        // What moved away is found again before the next round picks it.
        files.clear();
        for (const QString &folder : {project, outside}) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) files << it.next();
        }
    }
    // Without these two checks the test would pass if every drop were refused.
    EXPECT_NE(contentsUnder({project}), projectBefore) << "the drops moved, copied or imported something";
    EXPECT_GT(files.size(), names.size() * 2) << "copies arrived";
}
