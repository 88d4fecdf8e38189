// Fixed-seed fuzzing of what the assistant reads: replies carrying random file
// texts come back whole, and project folders with hostile names and real
// files from the system are listed and read without losing anything.

#include "ai/ai_service.h"
#include "ai/project_context_walk.h"
#include "support/test_environment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

namespace {

// Joins up to maxLength random atoms. The limit counts atoms, not characters, and bounded() leaves
// out its upper end, hence the + 1. Zero atoms are possible, so callers also get empty texts.
QString randomText(QRandomGenerator &random, int maxLength) {
    static const QStringList atoms{"{", "}", "\"", "\\", "\\\"", "```", "\n", " ", "a", "é", "e\u0301", "👍🏽",
                                   "🇫🇷", "<p>", "</p>", "\t", "\u2028", "\\u0041", "null", "[", "]", ","};
    QString text;
    const int n = int(random.bounded(maxLength + 1));
    for (int i = 0; i < n; ++i) text += atoms.at(random.bounded(atoms.size()));
    return text;
}

} // namespace

TEST(AssistantFuzz, repliesWithAnyTextComeBackWhole) {
    // The seeds are fixed, so a failure can be replayed from the seed and round in the trace.
    // Adding or moving a draw from the generator changes every case after it.
    for (quint32 seed : {1u, 7u, 42u, 2026u}) {
        QRandomGenerator random(seed);
        for (int round = 0; round < 300; ++round) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
            AIResponse expected;
            QJsonObject object;
            // Each of the three fields is present about half the time. An absent field stays
            // nullopt in expected and gets no key in the object, while a present one may be empty,
            // so the comparison tells "absent" from "empty". With all three absent the reply is
            // {}, which still has to decode to an empty response.
            if (random.bounded(2)) {
                expected.message = randomText(random, 12);
                object.insert("message", *expected.message);
            }
            if (random.bounded(2)) {
                // Holds 0 to 3 edits. An empty list is still set and inserted, so "files": [] must
                // not decode as a missing field.
                QList<AIFileEdit> files;
                QJsonArray array;
                for (int i = 0, n = int(random.bounded(4)); i < n; ++i) {
                    AIFileEdit edit;
                    edit.path = randomText(random, 4) + ".html";
                    edit.action = random.bounded(2) ? "create" : "update";
                    edit.content = randomText(random, 40);
                    files.append(edit);
                    array.append(QJsonObject{{"path", edit.path}, {"action", edit.action}, {"content", edit.content}});
                }
                expected.files = files;
                object.insert("files", array);
            }
            if (random.bounded(2)) {
                expected.question = randomText(random, 8);
                object.insert("question", *expected.question);
            }
            // Indented output ends with a newline and compact output doesn't, so the checks below
            // compare with the trimmed text.
            const QString json = QString::fromUtf8(QJsonDocument(object).toJson(
                random.bounded(2) ? QJsonDocument::Compact : QJsonDocument::Indented));
            // Brace-free prose or a fence around it.
            const QString prose = randomText(random, 6).remove('{');
            // Only { was taken out of the prose; closing braces, quotes and fences may remain on
            // both sides. With "}" as prose the answer can be "}{}}", from which exactly "{}" must
            // be extracted, so the last } of an answer doesn't mark the end of the object.
            const QString answer = random.bounded(2) ? prose + json + prose : "```json\n" + json + "\n```";
            EXPECT_EQ(AIService::extractReplyObject(answer), json.trimmed());
            EXPECT_EQ(AIService::decodeReply(answer), expected);

            // Cut anywhere inside the object: never a reply, never a crash.
            const qsizetype cut = random.bounded(json.trimmed().size() - 1);
            // cut runs from 0 to the trimmed size minus 2, so at least the closing brace is
            // missing. For "{}" it is 0 and the input is empty.
            EXPECT_EQ(AIService::decodeReply(json.left(cut)), std::nullopt);
        }
    }
}

class AssistantWalkFuzz : public IsolatedTest {};

TEST_F(AssistantWalkFuzz, hostileNamesAndSystemFilesAreListedAndReadWhole) {
    const QString project = makeFolder("site");
    QDir(project).mkpath(".");
    // Real texts from the system, under hostile names.
    QStringList sources;
    // A file qualifies when its first 12,000 bytes decode strictly. The copy loop reads the same
    // 12,000 bytes, so what is checked here is what gets written there.
    for (QDirIterator it("/usr/share/common-licenses", QDir::Files); it.hasNext();) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && decodeStrictUtf8(f.read(12000))) sources.append(path);
    }
    // The loop below draws an index into this list, which needs at least one entry.
    ASSERT_FALSE(sources.isEmpty());
    // Kept as bytes, because "caf\xe9.txt" and "\xff\xfe.css" aren't valid UTF-8 and a QString
    // couldn't give these bytes back.
    const QList<QByteArray> names{" lead.txt", "trail.txt ", "two  spaces.md", "caf\xe9.txt", "\xff\xfe.css",
                                  "new\nline.html", "tab\t.js", "quote\".json", "back\\slash.xml", "ü.md"};
    QRandomGenerator random(99);
    // Keyed by the bare file name without its folder, which works as long as the names in the list
    // differ.
    QHash<QString, QByteArray> written;
    QList<QByteArray> paths;
    for (int i = 0; i < names.size(); ++i) {
        // Files with an even index go straight into the project, those with an odd one into a
        // folder with a blank in its name: index 1 becomes "dir 1/trail.txt ". For even ones the
        // mkdir below meets the existing project folder and changes nothing.
        const QByteArray folder = QFile::encodeName(project) + "/" + (i % 2 ? QByteArray("dir ") + QByteArray::number(i) : QByteArray());
        ::mkdir(folder.constData(), 0755);
        QFile source(sources.at(random.bounded(sources.size())));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.read(12000);
        const QByteArray path = folder + "/" + names.at(i);
        // Opened through the C library, which takes the name as raw bytes.
        FILE *f = ::fopen(path.constData(), "wb");
        ASSERT_NE(f, nullptr) << path.constData();
        ::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
        ::fclose(f);
        written.insert(QString::fromUtf8(names.at(i)), bytes);
        paths.append(path);
    }
    const auto context = ProjectContextWalk::build(project, std::nullopt);
    ASSERT_TRUE(context);
    // The list names all the files, also the one whose contents are left out below.
    EXPECT_EQ(context->files.size(), names.size()) << context->files.join(" | ").toStdString();
    // Every file (each decodes as UTF-8, 120,000 bytes in all fit the budget)
    // comes back byte for byte, but "trail.txt ", whose extension is "txt ".
    QStringList read;
    for (const ProjectContext::File &file : context->contents) read.append(file.path);
    EXPECT_EQ(context->contents.size(), names.size() - 1) << read.join(" | ").toStdString();
    EXPECT_FALSE(read.contains("dir 1/trail.txt "));
    for (const ProjectContext::File &file : context->contents) {
        // Splits at / only, so "back\slash.xml" stays one name.
        const QString name = file.path.section('/', -1);
        if (!written.contains(name)) continue;   // a name that isn't UTF-8 is shown with replacement characters
        // Compared as bytes, so a changed line end or a normalised accent would fail here.
        EXPECT_EQ(file.text.toUtf8(), written.value(name)) << name.toStdString();
    }
    // Names that aren't UTF-8 are removed by their bytes.
    for (const QByteArray &path : paths) ::unlink(path.constData());
}
