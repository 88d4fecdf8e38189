// Fixed-seed fuzz of replies written into a project with open, unsaved tabs:
// real-world texts, names with spaces at the ends, paths out of the project
// and through links, pictures that draw or don't. Nothing outside the project
// changes, files the replies don't name keep their bytes, open tabs' files
// on disk are never written, and undo gives every tab the user's text back.
#include "ai/svg_snapshot.h"
#include "state/ai_file_writes.h"
#include "workspace/open_document.h"
#include "workspace/project_fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

namespace {

// Draws a one-pixel PNG, or nothing, as the seed decides.
class CoinSvgRasteriser : public SvgRasteriser {
public:
    // Holds a generator of its own, so drawing a picture takes no number from the one that picks
    // paths and texts in the test.
    explicit CoinSvgRasteriser(quint32 seed) : random(seed) {}
    QCoro::Task<std::optional<QByteArray>> render(QString, int width, int height, SvgImageFormat format) override {
        // bounded(2) yields 0 or 1, and on 0 the empty result stands for a picture that couldn't
        // be drawn, so both ways through the writer get exercised.
        if (random.bounded(2) == 0) co_return std::nullopt;
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        // Each side is cut to at most 8 pixels, so even a request thousands of pixels wide encodes
        // to a tiny file.
        co_return SVGSnapshotter::encode(image, std::min(width, 8), std::min(height, 8), format);
    }
    QRandomGenerator random;
};

// Every file under the folder with its bytes, links listed as their target.
QMap<QString, QByteArray> folderContents(const QString &folder) {
    // A map sorted by path, so two listings compare equal whatever order the iterator yields. The
    // iterator lists links without entering them, which keeps the outside folder out of a listing
    // of a folder that links to it.
    QMap<QString, QByteArray> contents;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // The link test has to come first: isFile() looks through a link and would record the
        // target's bytes instead of the link.
        if (info.isSymLink()) contents.insert(path, "link:" + info.symLinkTarget().toUtf8());
        else if (info.isFile()) contents.insert(path, ProjectTest::readFile(path));
        else contents.insert(path, "folder");
    }
    return contents;
}

QStringList realWorldTexts() {
    QStringList texts;
    // A file that can't be opened is passed over. Reading stops at 64 KiB, which may split a UTF-8
    // character; fromUtf8 then puts a replacement character there.
    for (const char *path : {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
                             "/usr/share/javascript/jquery/jquery.min.js"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) texts.append(QString::fromUtf8(file.read(64 * 1024)));
    }
    texts.append(QString::fromUtf8("<p>caf\xc3\xa9 \xe2\x98\x86</p>\r\n<svg viewBox=\"0 0 4 4\"/>"));
    texts.append(QString());
    return texts;
}

class AIFileWritesFuzzTest : public ProjectTest {
protected:
    void TearDown() override {
        SvgRasteriser::install(nullptr);
        ProjectTest::TearDown();
    }
};

} // namespace

TEST_F(AIFileWritesFuzzTest, nothingOutsideOrUnnamedChanges_andEveryOpenTabCanBeUndoneToTheUsersText) {
    const QStringList texts = realWorldTexts();
    // The two texts built in the code are always in the list, so 3 means at least one of the three
    // package files was read.
    ASSERT_GE(texts.size(), 3) << "the real-world texts of the Debian packages are missing";
    for (const quint32 seed : {1u, 7u, 42u}) {
        SCOPED_TRACE(seed);
        QRandomGenerator random(seed);
        SvgRasteriser::install(std::make_shared<CoinSvgRasteriser>(seed));
        const QString project = makeFolder(QStringLiteral("site%1").arg(seed));
        const QString outside = makeFolder(QStringLiteral("outside%1").arg(seed));
        writeFile(outside + "/secret.html", "outside");
        writeFile(project + "/index.html", "<h1>home</h1>");
        writeFile(project + "/ spaced .html", "spaces at the ends");
        // The length is given because the text holds a zero byte, where a plain C string would
        // end: 3 bytes, 9 characters and a last byte make 13.
        writeFile(project + "/keep.bin", QByteArray("\xff\xfe\x00not utf-8\x80", 13));
        // Both links lie inside the project but lead out of it, so "out/x.html" and "secret.html"
        // look harmless as text and are only found out by resolving them.
        ASSERT_TRUE(QFile::link(outside, project + "/out"));
        ASSERT_TRUE(QFile::link(outside + "/secret.html", project + "/secret.html"));

        auto state = AppState::create();
        state->setLocalFolder(url(project));
        QHash<QUuid, QString> typed;
        for (const QString &name : {QStringLiteral("index.html"), QStringLiteral(" spaced .html")}) {
            openTab(*state, project + "/" + name);
            // Read straight after opening, while the new tab is still the selected one; the id is
            // what the undo check at the end looks the document up by.
            const QUuid id = state->tabs().selectedFileID().value();
            const QString text = QStringLiteral("unsaved %1 \u00e9\r\n").arg(name);
            state->tabs().document(id)->write(text, TRVSavedText::stays);
            typed.insert(id, text);
        }
        const QMap<QString, QByteArray> outsideBefore = folderContents(outside);
        const QByteArray keep = readFile(project + "/keep.bin");

        const QStringList paths{"index.html", " spaced .html", "new/page.html", "../escape.html", "out/x.html",
                                "out/y.png", "img/p.png", "", "a/../../b.css", "secret.html", "img/q.webp",
                                "deep/er/ x .css", QString("nul") + QChar(0) + ".html", "/abs.html"};
        // The rounds share one state, so files made earlier are updated later and the open tabs
        // gather a long undo history.
        for (int round = 0; round < 40; ++round) {
            QList<AIFileWrite> edits;
            const int count = int(random.bounded(1, 6));
            for (int i = 0; i < count; ++i) {
                AIFileWrite edit;
                // Paths are drawn with repeats, so one reply can name the same file twice.
                edit.path = paths.at(random.bounded(qsizetype(paths.size())));
                edit.content = texts.at(random.bounded(qsizetype(texts.size())));
                // Half of the edits carry a picture source, and a third of those an empty one;
                // text paths get them too. Widths run from -5 to 5999, so negative, zero and
                // oversized requests all occur.
                if (random.bounded(2)) edit.imageSVG = random.bounded(3) ? "<svg viewBox=\"0 0 20 10\"/>" : "";
                if (random.bounded(2)) edit.width = qint64(random.bounded(-5, 6000));
                edits.append(edit);
            }
            const AIFileWriteOutcome outcome = runTask(applyAIFileWrites(*state, edits));
            // A reply may fail as a whole, for instance when every path drawn leads outside, so
            // only the outcome for an absent project is ruled out.
            EXPECT_NE(outcome.kind, AIFileWriteOutcome::Kind::noProject) << "round " << round;
            EXPECT_EQ(folderContents(outside), outsideBefore) << "round " << round;
            EXPECT_EQ(readFile(project + "/keep.bin"), keep);
            EXPECT_EQ(readFile(project + "/index.html"), "<h1>home</h1>") << "an open tab's file is not written";
            EXPECT_EQ(readFile(project + "/ spaced .html"), "spaces at the ends");
            // "../escape.html" and "a/../../b.css" both climb one level above the project, which
            // is root().
            EXPECT_FALSE(QFileInfo::exists(root() + "/escape.html"));
            EXPECT_FALSE(QFileInfo::exists(root() + "/b.css"));
            EXPECT_FALSE(QFileInfo::exists("/abs.html"));
        }
        for (auto it = typed.cbegin(); it != typed.cend(); ++it) {
            OpenDocument *document = state->tabs().document(it.key());
            ASSERT_NE(document, nullptr);
            while (document->text() != it.value() && document->canUndo()) document->undo();
            EXPECT_EQ(document->text(), it.value()) << "undo reaches the user's text";
        }
        state.reset();
    }
}
