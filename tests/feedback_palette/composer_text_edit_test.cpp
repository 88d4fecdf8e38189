// The feedback composer's keys, pastes and drops: Return sends, Shift+Return
// breaks the line, an input method's commit never sends, pasted and dropped
// files of the accepted kinds become attachments, anything else stays text.
#include "app/feedback/composer_text_edit.h"

#include "support/test_environment.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QImage>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Wires a composer to plain counters in place of a model: sends counts onSend, filesGot collects
// what onFiles delivers, and pasteAsks counts calls to onPasteImages, which answers with
// takeImages. The tests drive it with key, input method and drag events and read these fields
// afterwards.
class ComposerTextEditTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        composer = std::make_unique<TRVComposerTextEdit>();
        composer->onSend = [this] { ++sends; };
        composer->onFiles = [this](const QList<QUrl> &files) { filesGot.append(files); };
        composer->onPasteImages = [this] {
            ++pasteAsks;
            return takeImages;
        };
        composer->resize(300, 56);
        composer->show();
        composer->activateWindow();
        composer->setFocus();
    }
    // The composer goes first because its callbacks capture this fixture and write to members
    // declared after it, which would otherwise be destroyed earlier than the composer.
    void TearDown() override {
        composer.reset();
        QGuiApplication::clipboard()->clear();
        IsolatedTest::TearDown();
    }

    // Names a path below root() without creating anything there, so the accepted cases also show
    // that the file need not exist.
    QUrl file(const QString &name) const { return QUrl::fromLocalFile(root() + QLatin1Char('/') + name); }

    // Plays a whole drag in the order Qt delivers it: enter, move, drop. The events go to the
    // viewport because a scroll area receives its drags there. They borrow data, so the caller
    // owns it and keeps it alive through the call.
    void drop(QMimeData *data) {
        QWidget *viewport = composer->viewport();
        const QPointF at(10, 10);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QDropEvent dropped(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &dropped);
    }

    std::unique_ptr<TRVComposerTextEdit> composer;
    int sends = 0;
    int pasteAsks = 0;
    bool takeImages = false;
    QList<QUrl> filesGot;
};

TEST_F(ComposerTextEditTest, ReturnSendsAndShiftReturnBreaksTheLine) {
    QTest::keyClick(composer.get(), Qt::Key_Return);
    EXPECT_EQ(sends, 1) << "Return with an empty field still asks the model";
    QTest::keyClicks(composer.get(), "first line");
    QTest::keyClick(composer.get(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(composer.get(), "second");
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(composer->toPlainText(), "first line\nsecond");
    QTest::keyClick(composer.get(), Qt::Key_Enter);
    EXPECT_EQ(sends, 2);
    EXPECT_EQ(composer->toPlainText(), "first line\nsecond") << "Return inserts nothing";
}

TEST_F(ComposerTextEditTest, AnInputMethodCommitNeverSends) {
    // Preedit text isn't part of the document yet, and the commit event below carries an empty
    // preedit that replaces it, so the result is 日本 without nihon.
    QInputMethodEvent preedit(QStringLiteral("nihon"), {});
    QApplication::sendEvent(composer.get(), &preedit);
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("日本"));
    QApplication::sendEvent(composer.get(), &commit);
    EXPECT_EQ(composer->toPlainText(), QString::fromUtf8("日本"));
    EXPECT_EQ(sends, 0);
    QInputMethodEvent lineCommit;
    lineCommit.setCommitString(QStringLiteral("\n"));
    QApplication::sendEvent(composer.get(), &lineCommit);
    EXPECT_EQ(sends, 0) << "a commit carrying a line break is text";
}

TEST_F(ComposerTextEditTest, ReplacingTheTextFromTheModelEmptiesTheUndoHistory) {
    QTest::keyClicks(composer.get(), "abc");
    EXPECT_TRUE(composer->document()->isUndoAvailable());
    // The text already matches, so the call has to leave the document and its undo steps
    // untouched; a model that echoes each keystroke back would otherwise wipe the history during
    // typing.
    composer->setTextFromModel(QStringLiteral("abc"));
    EXPECT_TRUE(composer->document()->isUndoAvailable()) << "equal text is left alone";
    composer->setTextFromModel(QString());
    EXPECT_TRUE(composer->toPlainText().isEmpty());
    EXPECT_FALSE(composer->document()->isUndoAvailable());
    composer->undo();
    EXPECT_TRUE(composer->toPlainText().isEmpty()) << "undo doesn't bring the sent text back";
}

TEST_F(ComposerTextEditTest, PastesTakeAcceptedFilesThenImagesThenText) {
    // files become URLs on the clipboard, gnomeList repeats them in the file manager's own format,
    // and image adds a bitmap. takeImages is the answer the image callback gives; the expected
    // fields are what the three stages of a paste leave behind.
    struct Case {
        const char *name;
        QStringList files;
        bool gnomeList;
        bool image;
        bool takeImages;
        QStringList expectedFiles;
        int expectedAsks;
        QString expectedText;
    };
    // Each case also puts the text fallback on the clipboard, so the last column tells how far the
    // paste got. An accepted file ends it with no question about images (0 asks); b.dmg alone
    // isn't accepted, so the callback is asked once, refuses, and the text goes in.
    const QList<Case> cases{
        {"a PNG in capitals and a dmg", {"A.PNG", "b.dmg"}, false, false, false, {"A.PNG"}, 0, ""},
        {"a file manager's copy", {"notes.md"}, true, false, false, {"notes.md"}, 0, ""},
        {"a dmg alone falls through to text", {"b.dmg"}, false, false, false, {}, 1, "fallback"},
        {"a screenshot taken as images", {}, false, true, true, {}, 1, ""},
        {"a screenshot refused pastes the text", {}, false, true, false, {}, 1, "fallback"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        composer->clear();
        filesGot.clear();
        pasteAsks = 0;
        takeImages = c.takeImages;
        // Allocated without an owner because setMimeData hands it to the clipboard.
        auto *data = new QMimeData;
        QList<QUrl> urls;
        for (const QString &name : c.files) urls.append(file(name));
        if (!urls.isEmpty()) data->setUrls(urls);
        if (c.gnomeList) {
            // The first line names the operation and the URLs follow, one per line. The same file
            // is then present in two formats, yet one URL is expected, so it must not be reported
            // twice.
            QByteArray copied = "copy";
            for (const QUrl &url : urls) copied += "\n" + url.toEncoded();
            data->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
        }
        if (c.image) {
            QImage shot(8, 8, QImage::Format_RGB32);
            shot.fill(Qt::red);
            data->setImageData(shot);
        }
        data->setText(QStringLiteral("fallback"));
        QGuiApplication::clipboard()->setMimeData(data);
        QTest::keyClick(composer.get(), Qt::Key_V, Qt::ControlModifier);
        QList<QUrl> expected;
        for (const QString &name : c.expectedFiles) expected.append(file(name));
        EXPECT_EQ(filesGot, expected);
        EXPECT_EQ(pasteAsks, c.expectedAsks);
        EXPECT_EQ(composer->toPlainText(), c.expectedText);
    }
}

TEST_F(ComposerTextEditTest, DroppedFilesOfAcceptedKindsReachOnFilesAndAnImageIsATextDrop) {
    auto files = std::make_unique<QMimeData>();
    files->setUrls({file("readme.md"), file("clip.mov")});
    drop(files.get());
    EXPECT_EQ(filesGot, QList<QUrl>{file("readme.md")});

    // filesGot accumulates over drops, so it is emptied before the next one.
    filesGot.clear();
    auto movie = std::make_unique<QMimeData>();
    movie->setUrls({file("clip.mov")});
    drop(movie.get());
    EXPECT_TRUE(filesGot.isEmpty()) << "a .mov is left to the text view";

    auto picture = std::make_unique<QMimeData>();
    QImage shot(8, 8, QImage::Format_RGB32);
    shot.fill(Qt::blue);
    picture->setImageData(shot);
    takeImages = true;
    drop(picture.get());
    EXPECT_EQ(pasteAsks, 0) << "a dropped image never takes the paste path";
    EXPECT_TRUE(filesGot.isEmpty());

    auto words = std::make_unique<QMimeData>();
    words->setText(QStringLiteral("dragged words"));
    drop(words.get());
    EXPECT_TRUE(composer->toPlainText().contains("dragged words")) << "text drops keep working";
}

TEST_F(ComposerTextEditTest, TheAcceptedExtensionsAreTheTwentySixKinds) {
    EXPECT_EQ(TRVComposerTextEdit::composerFileExtensions().size(), 26);
    auto data = std::make_unique<QMimeData>();
    // What remains are local files with a listed extension, in either case and in their given
    // order: the web address drops out although it ends in png, and noext has no extension to
    // match.
    data->setUrls({QUrl("https://example.com/a.png"), file("Shot.JPEG"), file("noext"), file("page.HTM")});
    EXPECT_EQ(TRVComposerTextEdit::composerFileURLs(data.get()), (QList<QUrl>{file("Shot.JPEG"), file("page.HTM")}));
}

} // namespace
