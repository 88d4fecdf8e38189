// The name rule, path rebasing, the texts of the file dialogs and the line
// number parser.
#include "file_ops_fixture.h"
#include "app/dialogs/file_dialogs.h"
#include "support/qt_printers.h"
#include "tree/item_names.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Trimming comes first and the judge sees its result, so a refusal quotes the trimmed name: " .. "
// is refused as "..".
TEST(ItemNames, typedNamesAreTrimmedAndJudged) {
    struct Row {
        QString typed;
        QString trimmed;
        bool refused;
    };
    // White space goes only at the two ends. A line break inside the name stays and gets it
    // refused. Of the names made of dots just "." and ".." are refused, so "..." and ".htaccess"
    // pass, as do a backslash and a colon, which are ordinary characters in a Linux file name. The
    // null character is appended as a QChar because a plain literal would end there.
    const std::vector<Row> rows = {
        {"  index.html\t", "index.html", false},
        {"\n site \n", "site", false},
        {"a/b", "a/b", true},
        {"line\nbreak", "line\nbreak", true},
        {"carriage\rreturn", "carriage\rreturn", true},
        {QString("nul") + QChar(0) + "x", QString("nul") + QChar(0) + "x", true},
        {".", ".", true},
        {" .. ", "..", true},
        {"...", "...", false},
        {".htaccess", ".htaccess", false},
        {"a\\b:c", "a\\b:c", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.typed.toStdString());
        const QString name = trimmedItemName(row.typed);
        EXPECT_EQ(name, row.trimmed);
        const auto refusal = invalidItemNameMessage(name);
        EXPECT_EQ(refusal.has_value(), row.refused);
        // One sentence serves each refusal, so "." gets the same text as "a/b". Accepted rows have
        // no text to compare.
        if (refusal) {
            EXPECT_EQ(*refusal, "\"" + name + "\" isn't a valid name: it can't contain \"/\" or line breaks.");
        }
    }
    // Blanks alone leave an empty name, which a rename takes as nothing to do, not as an error.
    EXPECT_TRUE(trimmedItemName("   ").isEmpty());
}

TEST(ItemNames, namesCompareComposedAlike) {
    // One code point, U+00E9, against "e" followed by the combining accent U+0301. Both look the
    // same, but a plain QString comparison would call them different. Letter case still counts.
    const QString composed = QString::fromUtf8("caf\u00e9.html");
    const QString decomposed = QString::fromUtf8("cafe\u0301.html");
    EXPECT_TRUE(isSameItemName(composed, decomposed));
    EXPECT_FALSE(isSameItemName("Index.html", "index.html"));
}

TEST(ItemNames, pathsAtOrUnderTheOldPathAreRebased) {
    // "/site/cssx" and "/site/css.html" begin with the same characters as the old path but don't
    // lie under it, and "/site" is its parent. A bare prefix test would turn "/site/cssx" into
    // "/site/stylesx".
    const QSet<QString> paths = {"/site/css", "/site/css/img", "/site/cssx", "/site/css.html", "/other", "/site"};
    QList<QString> rebased = rebasePaths(paths, "/site/css", "/site/styles");
    // The paths come from a QSet, which has no fixed order, so they are sorted before comparing.
    std::sort(rebased.begin(), rebased.end());
    EXPECT_EQ(rebased, (QList<QString>{"/other", "/site", "/site/css.html", "/site/cssx", "/site/styles", "/site/styles/img"}));
    EXPECT_TRUE(rebasePaths({}, "/a", "/b").isEmpty());
    // A slash at the end of the old path must not get in the way: "/a/" itself becomes "/c", and
    // "/a/b" becomes "/c/b", without a doubled or lost slash.
    QList<QString> fromRoot = rebasePaths({"/a/", "/a/b"}, "/a/", "/c");
    std::sort(fromRoot.begin(), fromRoot.end());
    EXPECT_EQ(fromRoot, (QList<QString>{"/c", "/c/b"}));
}

TEST(FileDialogs, namePromptsShowTheirTextsAndSelectTheStem) {
    // The prompts set the name in typographic quotes, U+201C and U+201D, unlike the plain ones in
    // the refusal text.
    const QString q1 = QString(QChar(0x201C));
    const QString q2 = QString(QChar(0x201D));
    struct Row {
        TRVTextPrompt prompt;
        QString message;
        QString informative;
        QString button;
        QString text;
        // Counted from the start of the text in UTF-16 units, as QString counts.
        qsizetype selected;
    };
    // The stem ends at the last dot, so "archive.tar.gz" selects the 11 units of "archive.tar".
    // The whole name is selected where the only dot comes first or last (".htaccess" 9, "notes."
    // 6) and for a folder, whose dot starts no suffix ("site.assets" 11). The emoji takes two
    // units, a surrogate pair, hence 2. The folder prompt also gets its path with a slash at the
    // end and must still show "site".
    const std::vector<Row> rows = {
        {renamePrompt(remoteItem("index.html", "/s/index.html", false)), "Rename " + q1 + "index.html" + q2, "Choose a new name.", "Rename", "index.html", 5},
        {renamePrompt(remoteItem("archive.tar.gz", "/s/archive.tar.gz", false)), "Rename " + q1 + "archive.tar.gz" + q2, "Choose a new name.", "Rename", "archive.tar.gz", 11},
        {renamePrompt(remoteItem(".htaccess", "/s/.htaccess", false)), "Rename " + q1 + ".htaccess" + q2, "Choose a new name.", "Rename", ".htaccess", 9},
        {renamePrompt(remoteItem("notes.", "/s/notes.", false)), "Rename " + q1 + "notes." + q2, "Choose a new name.", "Rename", "notes.", 6},
        {renamePrompt(remoteItem("site.assets", "/s/site.assets", true)), "Rename the folder " + q1 + "site.assets" + q2, "Choose a new name.", "Rename", "site.assets", 11},
        {renamePrompt(remoteItem(QString::fromUtf8("\U0001F600.html"), "/s/x", false)), "Rename " + q1 + QString::fromUtf8("\U0001F600.html") + q2, "Choose a new name.", "Rename", QString::fromUtf8("\U0001F600.html"), 2},
        {newFilePrompt("/Users/me/site", "untitled.html"), "New file in " + q1 + "site" + q2, "Choose a name for the file.", "Create", "untitled.html", 8},
        {newFolderPrompt("/Users/me/site/", "untitled folder"), "New folder in " + q1 + "site" + q2, "Choose a name for the folder.", "Create", "untitled folder", 15},
        {lineNumberPrompt(), "Go to Line", "Enter a line number.", "Go", "", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message.toStdString());
        EXPECT_EQ(row.prompt.message, row.message);
        EXPECT_EQ(row.prompt.informativeText, row.informative);
        EXPECT_EQ(row.prompt.confirmTitle, row.button);
        EXPECT_EQ(row.prompt.text, row.text);
        EXPECT_EQ(row.prompt.selectionLength, row.selected);
    }
    EXPECT_EQ(renamePrompt(remoteItem("a.html", "/a.html", false)).fieldWidth, 280);
    EXPECT_EQ(lineNumberPrompt().fieldWidth, 120);
}

TEST(FileDialogs, deleteConfirmationsNameTheirSubject) {
    const QString q1 = QString(QChar(0x201C));
    const QString q2 = QString(QChar(0x201D));
    const RemoteFile one = remoteItem("index.html", "/s/index.html", false);
    // A folder among the files makes no difference to the text: several items are counted, a
    // single one is named.
    const RemoteFileList four = {one, remoteItem("a", "/s/a", true), remoteItem("b.css", "/s/b.css", false), remoteItem("c.js", "/s/c.js", false)};

    const auto local = deleteItemsAlert({one}, true);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->message, "Move " + q1 + "index.html" + q2 + " to the Trash?");
    EXPECT_EQ(local->informativeText, QString("You can put it back from the Trash in the File Manager. Open tabs for these files are closed without saving."));
    // The checks below index into the list, so a wrong size has to end the test here.
    ASSERT_EQ(local->buttons.size(), 2);
    EXPECT_EQ(local->buttons[0].title, QString("Move to Trash"));
    EXPECT_TRUE(local->buttons[0].destructive);
    EXPECT_EQ(local->buttons[1].title, QString("Cancel"));
    EXPECT_FALSE(local->buttons[1].destructive);

    const auto server = deleteItemsAlert(four, false);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->message, QString("Delete 4 items from the server?"));
    EXPECT_EQ(server->informativeText, QString("This can't be undone: the server has no Trash. Open tabs for these files are closed without saving."));
    EXPECT_EQ(server->buttons[0].title, QString("Delete"));
    EXPECT_TRUE(server->buttons[0].destructive);

    // With nothing to delete there is no question to ask, so no alert comes back.
    EXPECT_FALSE(deleteItemsAlert({}, true));
}

TEST(FileDialogs, lineNumbersAreReadStrictly) {
    struct Row {
        QString text;
        // No value means the text isn't a number. Zero and negative numbers are read as they are,
        // so the parser doesn't judge whether such a line exists.
        std::optional<qint64> number;
    };
    // Spaces and tabs at the ends are dropped, but a line break or a no-break space is not. The
    // two ends of the 64-bit range are read exactly, and one step beyond either is refused,
    // neither wrapped nor clamped.
    const std::vector<Row> rows = {
        {"42", 42},
        {" \t42\t ", 42},
        {"+42", 42},
        {"-3", -3},
        {"0", 0},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"4 2", std::nullopt},
        {"42a", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"42\n", std::nullopt},
        {QString::fromUtf8("\u0664\u0662"), std::nullopt}, // Arabic-Indic digits
        {QString::fromUtf8("\u00a042"), std::nullopt},     // no-break space
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(parseLineNumber(row.text), row.number);
    }
}

} // namespace
