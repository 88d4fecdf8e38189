// The app speaks of the Linux desktop only: no text of the program (string
// literals of the sources, the tool catalogue's descriptions among them, and
// the files compiled in as resources) names the other desktop system, its
// applications or its key glyphs.
#include "support/test_paths.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The other system's names and glyphs, and what stands for each on Linux.
const struct {
    const char *pattern;
    const char *linuxWord;
} kOtherPlatformWords[] = {
    {R"(\bApple Intelligence\b)", "the on-device model"},
    {R"(\bKeychain\b)", "the system keyring"},
    {R"(\bFinder\b)", "File Manager"},
    {R"(\bmacOS\b|\bMac ?OS\b|\bOS X\b)", "Linux (or nothing)"},
    {R"(\bMac\b)", "this computer"},
    {R"([⌘⌥⌃⇧])", "Ctrl, Alt, Meta, Shift"},
    {R"(\bSystem (Settings|Preferences)\b)", "the system settings"},
    {R"(\biCloud\b|\bOSStatus\b|\bSpotlight\b|\bXcode\b|\bSafari\b)", "the Linux counterpart"},
};

struct Literal {
    QString text;
    int line = 0;
};

// The string literals of C++ source, adjacent ones joined ("a" "b" is "ab"),
// with escapes left as written. Comments and character literals are skipped.
QList<Literal> stringLiterals(const QString &source) {
    QList<Literal> found;
    int line = 1;
    qsizetype lastEnd = -2;
    const qsizetype n = source.size();
    auto add = [&](const QString &text, int at, qsizetype start, qsizetype end) {
        // Only blanks between this literal and the one before: one literal.
        if (lastEnd >= 0 && !found.isEmpty() && source.mid(lastEnd, start - lastEnd).trimmed().isEmpty())
            found.last().text += text;
        else
            found.append({text, at});
        lastEnd = end;
    };
    for (qsizetype i = 0; i < n;) {
        const QChar c = source.at(i);
        const QChar next = i + 1 < n ? source.at(i + 1) : QChar();
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == '/' && next == '/') {
            while (i < n && source.at(i) != '\n') ++i;
        } else if (c == '/' && next == '*') {
            const qsizetype end = source.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            line += int(QStringView(source).mid(i, stop - i).count(QLatin1Char('\n')));
            i = stop;
        } else if (c == '\'') {
            // A character literal, or a digit separator (1'000).
            const bool separator = i > 0 && source.at(i - 1).isLetterOrNumber();
            ++i;
            if (!separator) {
                while (i < n && source.at(i) != '\'' && source.at(i) != '\n') i += source.at(i) == '\\' ? 2 : 1;
                ++i;
            }
        } else if (c == 'R' && next == '"' && (i == 0 || !source.at(i - 1).isLetterOrNumber() ||
                                                source.at(i - 1) == '8' || source.at(i - 1) == 'u' ||
                                                source.at(i - 1) == 'U' || source.at(i - 1) == 'L')) {
            const qsizetype open = source.indexOf(QLatin1Char('('), i + 2);
            const QString delimiter = QLatin1Char(')') + source.mid(i + 2, open - i - 2) + QLatin1Char('"');
            const qsizetype close = source.indexOf(delimiter, open);
            const qsizetype stop = close < 0 ? n : close + delimiter.size();
            const QString text = source.mid(open + 1, (close < 0 ? n : close) - open - 1);
            add(text, line, i, stop);
            line += int(text.count(QLatin1Char('\n')));
            i = stop;
        } else if (c == '"') {
            const qsizetype start = i++;
            QString text;
            while (i < n && source.at(i) != '"' && source.at(i) != '\n') {
                if (source.at(i) == '\\' && i + 1 < n) text += source.at(i++);
                text += source.at(i++);
            }
            ++i;
            add(text, line, start, i);
        } else {
            ++i;
        }
    }
    return found;
}

QString readText(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "can't read " << path.toStdString();
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// "<file>:<line>: <word> in "<text>"" for every text that names the other system.
QStringList otherPlatformWords(const QString &where, const QList<Literal> &texts) {
    static const QList<QRegularExpression> patterns = [] {
        QList<QRegularExpression> compiled;
        for (const auto &word : kOtherPlatformWords) compiled.append(QRegularExpression(QString::fromUtf8(word.pattern)));
        return compiled;
    }();
    QStringList hits;
    for (const Literal &text : texts)
        for (qsizetype k = 0; k < patterns.size(); ++k) {
            const auto &word = kOtherPlatformWords[k];
            const QRegularExpressionMatch match = patterns[k].match(text.text);
            if (match.hasMatch())
                hits << QStringLiteral("%1:%2: \"%3\" (say %4) in \"%5\"")
                            .arg(where)
                            .arg(text.line)
                            .arg(match.captured(), QString::fromUtf8(word.linuxWord), text.text.left(160));
        }
    return hits;
}

TEST(LinuxWordsTest, literalsAreFoundAcrossCommentsEscapesRawStringsAndJoins) {
    const QString source = QStringLiteral("// \"Finder\" in a comment\n"
                                          "/* \"Keychain\"\n */ auto a = \"one \\\"quoted\\\" \" \"two\";\n"
                                          "char q = '\"'; int n = 1'000;\n"
                                          "auto r = R\"x(raw \"inside\")x\"; auto t = u8\"last\";\n");
    const QList<Literal> literals = stringLiterals(source);
    ASSERT_EQ(literals.size(), 3);
    EXPECT_EQ(literals[0].text, QStringLiteral("one \\\"quoted\\\" two"));
    EXPECT_EQ(literals[0].line, 3);
    EXPECT_EQ(literals[1].text, QStringLiteral("raw \"inside\""));
    EXPECT_EQ(literals[1].line, 5);
    EXPECT_EQ(literals[2].text, QStringLiteral("last"));
    // Words split over joined literals are found; those of comments are not.
    const QStringList hits = otherPlatformWords(
        "x.cpp", stringLiterals(QStringLiteral("// Finder\nf(\"Requires Apple \"\n  \"Intelligence\", \"⌘G\", "
                                               "\"macwindow\", \"Command server\");\n")));
    ASSERT_EQ(hits.size(), 2) << hits.join('\n').toStdString();
    EXPECT_TRUE(hits[0].startsWith("x.cpp:2: \"Apple Intelligence\" (say the on-device model)"));
    EXPECT_TRUE(hits[1].contains("\"⌘\""));
}

TEST(LinuxWordsTest, noTextOfTheAppNamesTheOtherPlatform) {
    QStringList hits;
    int files = 0;
    const QString root = testSourceDir();
    for (const char *folder : {"src", "resources", "bridge"}) {
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(folder), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString where = path.mid(root.size() + 1);
            // The bridge's tests and the packages npm installs for them are not the app's texts.
            if (where.startsWith(QLatin1String("bridge/tests/")) || where.contains(QLatin1String("/node_modules/")))
                continue;
            const QString suffix = QFileInfo(path).suffix();
            if (suffix == QLatin1String("cpp") || suffix == QLatin1String("h") || suffix == QLatin1String("inc")) {
                hits << otherPlatformWords(where, stringLiterals(readText(path)));
                ++files;
            } else if (QStringList{"js", "html", "css", "json", "php"}.contains(suffix)) {
                // Resources are shown or served as they are: every line counts.
                const QStringList lines = readText(path).split(QLatin1Char('\n'));
                QList<Literal> texts;
                for (int i = 0; i < lines.size(); ++i) texts.append({lines[i], i + 1});
                hits << otherPlatformWords(where, texts);
                ++files;
            }
        }
    }
    EXPECT_GT(files, 300) << "the sources were not found under " << root.toStdString();
    EXPECT_TRUE(hits.isEmpty()) << hits.join(QLatin1Char('\n')).toStdString();
}

} // namespace
