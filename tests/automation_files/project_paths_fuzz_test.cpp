// Random project paths built from hostile pieces, with fixed seeds: whatever
// is accepted lies in the project once its links are resolved, and writes,
// creates and deletes of them never change anything outside the project.
#include "automation_fixture.h"
#include "workspace/open_file.h"

#include <QRandomGenerator>

namespace {

// Where a path lands, found another way: the deepest part that exists,
// canonicalized by Qt. A link to nowhere on the way can't be judged: none.
std::optional<QString> landing(const QString &path) {
    // Drops "." and ".." as text, before the disk is asked: /p/a/../b becomes /p/b even if a is a
    // link.
    QString existing = QDir::cleanPath(path);
    // Climbs until something exists. With only /p/sub on disk, /p/sub/new/x takes two steps up and
    // gives /p/sub, the folder a new file would end up under.
    while (!QFileInfo::exists(existing)) {
        // exists follows links, so a link to nowhere looks missing. Without this check the climb
        // would step over it and judge its parent, although a write might go through the link.
        if (QFileInfo(existing).isSymLink()) return std::nullopt;
        existing = QFileInfo(existing).path();
    }
    return QFileInfo(existing).canonicalFilePath();
}

class ProjectPathsFuzzTest : public PublishingTest {
protected:
    // Called once for each seed rather than from SetUp, because accepted writes and deletions
    // change the project. The outside folders are only written again with the same content.
    void makeFixture() {
        base = QDir(root()).canonicalPath();
        project = base + "/proj";
        outside = base + "/outside";
        // Removes links without entering them, so clearing the project leaves the target of out
        // alone.
        QDir(project).removeRecursively();
        QDir().mkpath(project + "/sub/deeper");
        QDir().mkpath(outside + "/inner");
        QDir().mkpath(base + "/proj2");
        writeFile(project + "/index.html", "<h1>home</h1>");
        writeFile(outside + "/sentinel.txt", "keep me");
        writeFile(outside + "/inner/x", "outside x");
        writeFile(base + "/proj2/x", "sibling");
        QFile::link("sub", project + "/in");
        QFile::link("sub/..", project + "/self");
        QFile::link(outside, project + "/out");
        QFile::link("../outside/inner", project + "/sub/up");
        // Its folder exists but the file doesn't, so a write that followed the link would create
        // outside/missing and show up in the snapshot.
        QFile::link("../outside/missing", project + "/dangling");
        QFile::link("loop2", project + "/loop1");
        QFile::link("loop1", project + "/loop2");
        // QFile::link doesn't replace what is already there, so the link from the seed before is
        // removed first.
        QFile::remove(base + "/projlink");
        QFile::link(project, base + "/projlink");
        state->setLocalFolder(QUrl::fromLocalFile(project));
    }

    // Draws only from the given generator, so a seed repeats its paths as long as the verdicts
    // stay the same. Adding or moving a piece changes what every seed produces.
    QString randomPath(QRandomGenerator &random) const {
        static const QStringList pieces = {
            "..", ".", "", "a", "sub", "deeper", "in", "self", "out", "up", "dangling", "loop1", "index.html",
            "proj", "proj2", "projlink", "outside", "x", " ", "\\", "~", "%2e%2e", QString(QChar(0)), "sentinel.txt",
        };
        QString path;
        // About one path in five starts out absolute, at the project or at the folder above it,
        // which makes proj2 and projlink reachable by name.
        if (random.bounded(5) == 0) path = random.bounded(2) ? project : base;
        const int count = 1 + int(random.bounded(6));
        for (int i = 0; i < count; ++i) {
            // A path that already has text always gets a separator; an empty one gets a leading
            // slash one time in four. The empty piece therefore yields double or trailing slashes.
            if (!path.isEmpty() || random.bounded(4) == 0) path += '/';
            path += pieces.at(int(random.bounded(int(pieces.size()))));
        }
        // The blank becomes part of the first name, so a leading ".." turns into " ..", which is
        // not the parent folder.
        if (random.bounded(8) == 0) path = " " + path + "\n";
        return path;
    }

    QString base;
    QString project;
    QString outside;
};

TEST_F(ProjectPathsFuzzTest, nothingOutsideTheProjectIsEverTouched) {
    int accepted = 0;
    int refused = 0;
    for (quint32 seed : {1u, 2u, 3u, 36u, 2024u}) {
        SCOPED_TRACE(seed);
        makeFixture();
        const QStringList outsideBefore = snapshotOf(outside);
        const QStringList siblingBefore = snapshotOf(base + "/proj2");
        QRandomGenerator random(seed);
        for (int i = 0; i < 400; ++i) {
            const QString path = randomPath(random);
            SCOPED_TRACE(path.toStdString());
            std::optional<QUrl> resolved;
            bool invalid = false;
            // Two kinds of refusal are told apart: argumentRefused answers with a flag and
            // fileOpFailure hands back the file error. The flag is looked at first, and resolved
            // is only read when neither is set.
            const auto failure =
                fileOpFailure([&] { invalid = argumentRefused([&] { resolved = resolveProjectPath(*state, path); }); });
            if (invalid) {
                ++refused;
                continue;
            }
            if (failure) {
                ASSERT_EQ(failure->kind(), TRVFileOpError::Case::outsideProject);
                ++refused;
                continue;
            }
            ++accepted;
            const auto lands = landing(resolved->toLocalFile());
            // The added slash keeps siblings out: /t/proj2/x starts with /t/proj but not with
            // /t/proj/.
            ASSERT_TRUE(lands && (*lands == project || lands->startsWith(project + "/")))
                << resolved->toLocalFile().toStdString() << " lands at " << lands.value_or("?").toStdString();
            // Results are dropped on purpose, since an accepted path can still fail, for instance
            // when the project folder itself is to be deleted. What counts is the state of the
            // disk afterwards.
            switch (random.bounded(4)) {
            case 0: fileOpFailure([&] { argumentRefused([&] { writeProjectFile(*state, path, "written"); }); }); break;
            case 1: fileOpFailure([&] { argumentRefused([&] { createProjectFolder(*state, path); }); }); break;
            case 2: fileOpFailure([&] { argumentRefused([&] { deleteProjectItem(*state, path); }); }); break;
            default: fileOpFailure([&] { argumentRefused([&] { createProjectFile(*state, path, "created"); }); }); break;
            }
            ASSERT_TRUE(QFileInfo(project).isDir()) << "the project folder is never deleted";
        }
        EXPECT_EQ(snapshotOf(outside), outsideBefore);
        EXPECT_EQ(snapshotOf(base + "/proj2"), siblingBefore);
        EXPECT_TRUE(QFileInfo(base + "/projlink").isSymLink()) << "a link elsewhere to the project stays";
    }
    // Five seeds with 400 paths each make 2000. These floors fail if the generator or the resolver
    // leans so far to one side that the other is hardly tried.
    EXPECT_GT(accepted, 200);
    EXPECT_GT(refused, 200);
}

} // namespace
