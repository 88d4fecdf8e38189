// Fixed-seed runs of random file-tool calls on a real project folder, against
// a model of what the disk should hold after each: nothing the calls were not
// asked to change is lost or changed, paths that leave the project change
// nothing, and files whose names the tools can't spell stay as they were.

#include "automation/command_server.h"
#include "loopback_server.h"
#include "state/project_lifecycle.h"
#include "support/async_helpers.h"
#include "workspace/project_fixture.h"

#include <QDirIterator>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cstdio>
#include <exception>
#include <map>

#include <unistd.h>

namespace {

// Relative path → "D" for a folder, "L:<target>" for a link, "F:<bytes>" for a file.
using DiskModel = std::map<QString, QByteArray>;

// Links are listed but not followed, so a link shows up as one entry and nothing behind it is read
// as project content. Hidden and system entries are included because a broken link such as
// "dangling" would otherwise go unlisted.
DiskModel snapshotOf(const QString &root) {
    DiskModel disk;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // A name that isn't UTF-8 can't be spelt back; it is checked on its own.
        if (relative.contains(QChar(0xFFFD))) continue;
        const QFileInfo info(path);
        // The link test has to come first, since the folder test follows a link and would record a
        // link to a folder as "D".
        if (info.isSymLink()) disk[relative] = "L:" + info.symLinkTarget().toUtf8();
        else if (info.isDir()) disk[relative] = "D";
        else disk[relative] = "F:" + ProjectTest::readFile(path);
    }
    return disk;
}

// The path above the last slash, or an empty string for an item at the top of the project. Loops
// that climb to the root stop on that empty string.
QString parentOf(const QString &relative) {
    const qsizetype slash = relative.lastIndexOf('/');
    return slash < 0 ? QString() : relative.left(slash);
}

// The added slash keeps siblings apart: "sub/a.html" is under "sub", while "subway" isn't.
bool isAtOrUnder(const QString &path, const QString &item) { return path == item || path.startsWith(item + '/'); }

// The first component that is a link, a file or missing decides what a path reaches.
enum class Reach { inside, throughLink, throughFile };
// Walks the path from the top and stops at the first component that settles the answer. With
// "a.html" a file, "a.html/b.html" gives throughFile but "a.html" alone gives inside, as a file
// may be the last component. A link gives throughLink even when it comes last. A missing component
// gives inside, because nothing below it can exist yet.
Reach reachOf(const DiskModel &disk, const QString &relative) {
    const QStringList parts = relative.split('/');
    QString walked;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        walked = walked.isEmpty() ? parts[i] : walked + '/' + parts[i];
        const auto it = disk.find(walked);
        if (it == disk.end()) return Reach::inside;
        if (it->second.startsWith("L:")) return Reach::throughLink;
        if (it->second.startsWith("F:") && i + 1 < parts.size()) return Reach::throughFile;
    }
    return Reach::inside;
}

class FileToolsFuzzTest : public InProcessToolTest {
protected:
    // Whether the call succeeded, and its error's code.
    std::pair<bool, QString> run(const QString &tool, const QJsonObject &arguments) {
        // Failures arrive as exceptions, and the server's own errorObject turns whatever was
        // thrown into the code that callers would see.
        try {
            runTask(server->runTool(tool, arguments));
            return {true, QString()};
        } catch (...) {
            return {false, TRVCommandServer::errorObject(std::current_exception())["code"].toString()};
        }
    }

};

} // namespace

// Each step picks a call from the current model, works out the expected disk, makes the call and
// compares a fresh snapshot. Since the model is a sorted map and the generator has a fixed seed,
// the same seed picks the same calls for as long as the tools behave the same.
TEST_F(FileToolsFuzzTest, randomCallsChangeExactlyWhatTheyWereAskedTo) {
    const QStringList names = {"a.html", "b.html", QString::fromUtf8("Ünï.css"), QString::fromUtf8("cafe\u0301.txt"),
                               "dot.", "sub", "deep", "x y.txt", "A.html"};
    // These are used as new names in renames. The one with outer spaces trims to "spaced.html" and
    // is a valid name; the others stay invalid after trimming.
    const QStringList badNames = {"a/b", "..", ".", " spaced.html \n", "line\nbreak"};
    // What the runs did, so a run that tried nothing can't pass.
    std::map<QString, int> succeeded, refused;
    for (const quint32 seed : {3u, 41u, 2027u}) {
        SCOPED_TRACE(seed);
        const QString project = makeFolder(QStringLiteral("site-%1").arg(seed));
        const QString outside = makeFolder(QStringLiteral("outside-%1").arg(seed));
        writeFile(outside + "/s.txt", "outside");
        writeFile(project + "/index.html", "<h1>home</h1>");
        writeFile(project + "/keep.txt ", "trailing space");
        writeFile(project + "/ lead.txt", "leading space");
        ASSERT_TRUE(QFile::link(outside, project + "/out"));
        ASSERT_TRUE(QFile::link(project + "/gone/x", project + "/dangling"));
        // The lone byte 0xEF isn't valid UTF-8 here, so the path is kept as raw bytes and the file
        // is made with fopen instead of through a QString.
        const QByteArray latin = QFile::encodeName(project) + "/na\xefve.txt";
        FILE *raw = std::fopen(latin.constData(), "wb");
        ASSERT_NE(raw, nullptr);
        std::fputs("latin-1 name", raw);
        std::fclose(raw);
        state->lifecycle().openLocalFolder(url(project));
        ASSERT_EQ(state->localFolder(), url(project));

        QRandomGenerator rng(seed);
        // The list must not be empty. The folder list starts with the root, and the cases that
        // pick from items or files skip the step when there are none.
        const auto pick = [&](const QStringList &from) { return from.at(int(rng.bounded(quint32(from.size())))); };
        DiskModel model = snapshotOf(project);
        const DiskModel outsideBefore = snapshotOf(outside);
        for (int step = 0; step < 150; ++step) {
            // The folders and the items the tools can spell (no outer spaces, no links).
            QStringList folders{QString()}, items;
            for (const auto &[path, kind] : model) {
                const QString name = path.section('/', -1);
                if (name != name.trimmed() || kind.startsWith("L:")) continue;
                items.append(path);
                if (kind == "D") folders.append(path);
            }
            const QString folder = pick(folders);
            const auto inFolder = [&](const QString &name) { return folder.isEmpty() ? name : folder + '/' + name; };
            const int op = int(rng.bounded(7u));
            DiskModel expected = model;
            bool shouldSucceed = true;
            QString tool;
            QJsonObject arguments;
            QString duplicated;
            switch (op) {
            case 0: { // write, sometimes into new folders
                // One time in three the path gets an extra component, which may be a missing
                // folder, an existing one or a file that blocks the way.
                const QString path = inFolder(rng.bounded(3u) == 0 ? pick(names) + "/" + pick(names) : pick(names));
                const QString text = QStringLiteral("step %1 ✓ %2").arg(step).arg(rng.generate());
                tool = "files.write";
                arguments = {{"path", path}, {"text", text}};
                const Reach reach = reachOf(model, path);
                const auto it = model.find(path);
                // A folder at the path itself counts as inside, so it has to be ruled out here: a
                // write may create or replace a file but not a folder.
                shouldSucceed = reach == Reach::inside && (it == model.end() || it->second.startsWith("F:"));
                if (shouldSucceed) {
                    // Writing "sub/deep/a.html" marks "sub/deep" and then "sub" as folders. This
                    // can't overwrite a file's entry, since reachOf has already ruled out files
                    // and links on the way.
                    for (QString p = parentOf(path); !p.isEmpty(); p = parentOf(p)) expected[p] = "D";
                    expected[path] = "F:" + text.toUtf8();
                }
                break;
            }
            case 1: { // a new folder
                const QString path = inFolder(pick(names));
                tool = "files.createFolder";
                arguments = {{"path", path}};
                shouldSucceed = reachOf(model, path) == Reach::inside && !model.count(path);
                if (shouldSucceed) expected[path] = "D";
                break;
            }
            case 2: { // rename
                if (items.isEmpty()) continue;
                const QString item = pick(items);
                const QString typed = rng.bounded(4u) == 0 ? pick(badNames) : pick(names);
                // The tool is expected to trim what was typed, so validity, the target and the
                // comparison all use the trimmed name.
                const QString name = typed.trimmed();
                const QString target = parentOf(item).isEmpty() ? name : parentOf(item) + '/' + name;
                tool = "files.rename";
                arguments = {{"path", item}, {"newName", typed}};
                const bool valid = !name.contains('/') && !name.contains('\n') && name != "." && name != "..";
                // Names that differ only in how an accent is composed count as the same name. Such
                // a rename should succeed and leave the disk as it is, and it must not be refused
                // because its target, the item itself, exists.
                const bool same = name.normalized(QString::NormalizationForm_C) ==
                                  item.section('/', -1).normalized(QString::NormalizationForm_C);
                shouldSucceed = valid && (same || !model.count(target));
                if (shouldSucceed && !same) {
                    // The map is rebuilt because a folder's rename changes the key of everything
                    // below it. Renaming "sub" to "deep" turns "sub/a.html" into "deep" plus
                    // "/a.html".
                    expected.clear();
                    for (const auto &[path, kind] : model)
                        expected[isAtOrUnder(path, item) ? target + path.mid(item.size()) : path] = kind;
                }
                break;
            }
            case 3: { // duplicate: checked against the copy that appears
                if (items.isEmpty()) continue;
                // The copy's name is the tool's choice, so no expected disk is built here. A
                // non-empty value sends the check after the call down its own branch.
                duplicated = pick(items);
                tool = "files.duplicate";
                arguments = {{"path", duplicated}};
                break;
            }
            case 4: { // delete
                if (items.isEmpty()) continue;
                const QString item = pick(items);
                tool = "files.delete";
                arguments = {{"path", item}};
                // Erasing invalidates the iterator, so the loop goes on from the one that erase
                // returns.
                for (auto it = expected.begin(); it != expected.end();)
                    it = isAtOrUnder(it->first, item) ? expected.erase(it) : std::next(it);
                break;
            }
            case 5: { // a path that leaves the project
                // Ways out of the project: climbing with "..", going through a link, naming a link
                // itself, a broken link, and absolute paths.
                const QStringList hostile = {"../" + QFileInfo(outside).fileName() + "/s.txt", "out/s.txt", "out",
                                             "dangling", "sub/../../x", outside + "/s.txt", "/etc/hostname"};
                const QStringList tools = {"files.write", "files.delete", "files.rename", "files.duplicate",
                                           "files.createFolder", "files.createFile", "files.read"};
                tool = pick(tools);
                // One set of arguments serves whichever tool is picked, so the path is what the
                // refusal should be about.
                arguments = {{"path", pick(hostile)}, {"text", "x"}, {"newName", "renamed"}};
                shouldSucceed = false;
                break;
            }
            default: { // read back a file
                QStringList files;
                for (const QString &item : items)
                    if (model.at(item).startsWith("F:")) files.append(item);
                if (files.isEmpty()) continue;
                const QString file = pick(files);
                // Reading changes nothing, so this case checks the text itself and skips the disk
                // comparison. Dropping two characters removes the "F:" mark.
                const QJsonObject result = runTask(server->runTool("files.read", {{"path", file}})).toObject();
                EXPECT_EQ(result.value("text").toString().toUtf8(), model.at(file).mid(2)) << file.toStdString();
                continue;
            }
            }
            SCOPED_TRACE(QStringLiteral("step %1: %2 %3").arg(step).arg(tool, QJsonDocument(arguments).toJson(QJsonDocument::Compact)).toStdString());
            const auto [ok, code] = run(tool, arguments);
            ++(ok ? succeeded : refused)[tool];
            const DiskModel disk = snapshotOf(project);
            if (!duplicated.isEmpty()) {
                ASSERT_TRUE(ok) << code.toStdString();
                // Everything as it was, plus one new sibling holding the same tree.
                QStringList added;
                for (const auto &[path, kind] : disk)
                    if (!model.count(path)) added.append(path);
                // Copying a folder "sub" that holds "a.html" adds two paths, but only the copy
                // itself shares a parent with the original. Exactly one such path must appear.
                QStringList topAdded;
                for (const QString &path : added)
                    if (parentOf(path) == parentOf(duplicated)) topAdded.append(path);
                ASSERT_EQ(topAdded.size(), 1) << added.join('|').toStdString();
                expected = model;
                // Each entry of the original tree is expected again under the copy's name with the
                // same content, while the original stays.
                for (const auto &[path, kind] : model)
                    if (isAtOrUnder(path, duplicated)) expected[topAdded[0] + path.mid(duplicated.size())] = kind;
            } else {
                ASSERT_EQ(ok, shouldSucceed) << code.toStdString();
                // An ordinary refusal may carry another code, but a path that leaves the project
                // must be refused for that very reason.
                if (op == 5) {
                    EXPECT_EQ(code, "outside_project");
                }
                if (!ok) expected = model;
            }
            // A mismatch ends the test, because later steps would be planned from a model that no
            // longer fits the disk.
            ASSERT_EQ(disk, expected);
            model = disk;
        }
        EXPECT_EQ(snapshotOf(outside), outsideBefore);
        EXPECT_EQ(model.at("keep.txt "), "F:trailing space");
        EXPECT_EQ(model.at(" lead.txt"), "F:leading space");
        // Snapshots leave this name out, so the file is opened by its raw bytes. Reading one byte
        // less than the zeroed buffer holds keeps the text terminated.
        FILE *check = std::fopen(latin.constData(), "rb");
        ASSERT_NE(check, nullptr) << "the file with the Latin-1 name is gone";
        char buffer[64] = {};
        std::fread(buffer, 1, sizeof buffer - 1, check);
        std::fclose(check);
        EXPECT_STREQ(buffer, "latin-1 name");
        ::unlink(latin.constData());
        // Lets go of this project before the next seed opens its own.
        state->lifecycle().detachProject();
    }
    for (const char *tool : {"files.write", "files.createFolder", "files.rename", "files.duplicate", "files.delete"}) {
        SCOPED_TRACE(tool);
        // The minimum covers all three seeds together and shows that each changing tool really did
        // its work, not just that it was refused.
        EXPECT_GE(succeeded[tool], 5);
    }
    for (const char *tool : {"files.write", "files.createFolder", "files.rename"}) {
        SCOPED_TRACE(tool);
        EXPECT_GE(refused[tool], 2);
    }
    int hostile = 0;
    for (const auto &[tool, count] : refused) hostile += count;
    // The sum takes in every refusal, ordinary ones too. Of 450 steps about one in seven, roughly
    // 64, tries a path that leaves the project, so 40 leaves room for chance.
    EXPECT_GE(hostile, 40);
}
