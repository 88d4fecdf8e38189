// File icons, editor eligibility and the symbol-to-icon table.
#include "platform/icons.h"
#include "support/missing_icon_guard.h"
#include "tree/file_icon.h"

#include <QIcon>
#include <QImage>

#include <gtest/gtest-spi.h>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace {

TEST(FileIconTest, everyRowOfTheTableGivesItsSymbolAndTint) {
    struct Row {
        QStringList extensions;
        const char *symbol;
        QRgb tint;
    } rows[] = {
        {{"html", "htm", "xhtml"}, "chevron.left.forwardslash.chevron.right", 0xE04A26},
        {{"css"}, "paintbrush.fill", 0x2E6FE0},
        {{"scss", "sass"}, "paintbrush.fill", 0xC4548A},
        {{"less"}, "paintbrush.fill", 0x3E6DA8},
        {{"js", "mjs", "cjs", "jsx"}, "curlybraces", 0xD1A017},
        {{"ts", "tsx"}, "curlybraces", 0x3178C6},
        {{"json", "jsonc", "lock"}, "curlybraces", 0x54A048},
        {{"xml", "yml", "yaml", "toml", "plist"}, "doc.badge.gearshape", 0x7B68C4},
        {{"env", "ini", "conf", "cfg", "htaccess"}, "gearshape.fill", 0x8A8378},
        {{"md", "markdown", "mdx"}, "text.alignleft", 0x5E6C7E},
        {{"php", "phtml"}, "chevron.left.forwardslash.chevron.right", 0x7A7EB8},
        {{"py"}, "chevron.left.forwardslash.chevron.right", 0x3D80B5},
        {{"swift"}, "swift", 0xE8622C},
        {{"vue", "svelte"}, "chevron.left.forwardslash.chevron.right", 0x3EA37C},
        {{"sh", "bash", "zsh", "command"}, "terminal.fill", 0x5A9E44},
        {{"sql", "db", "sqlite", "csv"}, "tablecells.fill", 0x3E8E9E},
        {{"svg"}, "scribble.variable", 0xDE8A17},
        {{"png", "jpg", "jpeg", "gif", "webp", "avif", "ico", "bmp", "tiff", "heic"}, "photo.fill", 0x2E9E8F},
        {{"woff", "woff2", "ttf", "otf", "eot"}, "textformat", 0xA65CC6},
        {{"mp4", "mov", "webm", "avi", "mkv"}, "film.fill", 0xC0567E},
        {{"mp3", "wav", "aac", "m4a", "ogg"}, "waveform", 0xC0567E},
        {{"zip", "gz", "tar", "tgz", "rar", "7z", "bz2"}, "archivebox.fill", 0xA8823E},
        {{"pdf", "doc", "docx", "rtf"}, "doc.richtext.fill", 0xC0473E},
        {{"txt", "log"}, "doc.plaintext.fill", 0x8C8880},
        {{"", "tif", "psd", "PNG", "exe"}, "doc.text.fill", 0x9A958D},
    };
    for (const Row &row : rows)
        for (const QString &ext : row.extensions) {
            const TRVFileIcon icon = fileIcon(ext);
            EXPECT_EQ(icon.symbol, QString::fromUtf8(row.symbol)) << ext.toStdString();
            EXPECT_EQ(icon.tint, QColor::fromRgb(row.tint)) << ext.toStdString();
            EXPECT_EQ(icon.tint.alpha(), 255);
        }
}

TEST(FileIconTest, editorEligibilityTestsTheExtensionBeforeTheSize) {
    struct Case {
        const char *name;
        qint64 size;
        TRVEditorEligibility result;
    } cases[] = {
        {"logo.PSD", 10, TRVEditorEligibility::notText},
        {"movie.mp4", 10LL << 30, TRVEditorEligibility::notText},
        {"index.html", 4194304, TRVEditorEligibility::editable},
        {"index.html", 4194305, TRVEditorEligibility::tooLarge},
        {"Makefile", 100, TRVEditorEligibility::editable},
        {".htaccess", 0, TRVEditorEligibility::editable},
    };
    for (const Case &c : cases) EXPECT_EQ(editorEligibility(c.name, c.size), c.result) << c.name << " " << c.size;
    EXPECT_EQ(editorRefusalMessage(TRVEditorEligibility::editable), std::nullopt);
    EXPECT_EQ(editorRefusalMessage(TRVEditorEligibility::notText),
              QString("This file isn't text and can't be opened in the editor."));
    EXPECT_EQ(editorRefusalMessage(TRVEditorEligibility::tooLarge),
              QString("This file is larger than 4 MB and can't be opened in the editor."));
}

// Every pixel the icon covers has the tint's colour, and some pixels are covered.
void expectTinted(const QPixmap &pixmap, const QColor &tint, const std::string &what) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            if (c.alpha() < 128) continue;
            ++covered;
            ASSERT_LE(std::abs(c.red() - tint.red()), 2) << what;
            ASSERT_LE(std::abs(c.green() - tint.green()), 2) << what;
            ASSERT_LE(std::abs(c.blue() - tint.blue()), 2) << what;
        }
    EXPECT_GT(covered, 0) << what;
}

TEST(IconsTest, everySymbolOfTheTableIsInTheThemeAndDrawsInItsTint) {
    TRVIcons::installThemeFallback();
    const auto table = TRVIcons::table();
    ASSERT_GE(table.size(), 40);
    for (const auto &[symbol, name] : table) {
        EXPECT_FALSE(QIcon::fromTheme(name).isNull()) << symbol.toStdString() << " -> " << name.toStdString();
        expectTinted(TRVIcons::pixmap(symbol, QColor(0x2E, 0x9E, 0x8F), 16), QColor(0x2E, 0x9E, 0x8F), symbol.toStdString());
    }
    // The file kinds' symbols and the folder all have an icon.
    for (const char *ext : {"html", "css", "js", "json", "xml", "env", "md", "swift", "sh", "sql", "svg", "png", "ttf",
                            "mp4", "mp3", "zip", "pdf", "txt", ""})
        EXPECT_TRUE(TRVIcons::iconName(fileIcon(ext).symbol)) << ext;
    EXPECT_TRUE(TRVIcons::iconName("folder.fill"));
}

// The share of a pixmap's pixels that are mostly opaque.
double opaqueShare(const QPixmap &pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) > 128;
    return double(opaque) / (image.width() * image.height());
}

TEST(IconsTest, everySymbolDrawsAShapeNotASquare_underTheLightAndTheDarkTheme) {
    TRVIcons::installThemeFallback();
    const QString before = QIcon::themeName();
    const auto restore = qScopeGuard([&] { QIcon::setThemeName(before); });
    const struct {
        const char *theme;
        QColor tint;
    } themes[] = {{"breeze", QColor(0x3A, 0x37, 0x33)}, {"breeze-dark", QColor(0xEE, 0xEE, 0xEE)},
                  {"Adwaita", QColor(0x3A, 0x37, 0x33)}};
    for (const auto &theme : themes) {
        QIcon::setThemeName(theme.theme);
        for (const auto &[symbol, name] : TRVIcons::table()) {
            for (const qreal ratio : {1.0, 2.0}) {
                const double share = opaqueShare(TRVIcons::pixmap(symbol, theme.tint, 16, ratio));
                EXPECT_GT(share, 0.01) << theme.theme << " " << symbol.toStdString() << " -> " << name.toStdString()
                                       << " at " << ratio << ": nothing drawn";
                EXPECT_LT(share, 0.95) << theme.theme << " " << symbol.toStdString() << " -> " << name.toStdString()
                                      << " at " << ratio << ": a filled square";
            }
        }
    }
}

TEST(IconsTest, anUnknownSymbolWarnsAndDrawsADot) {
    ExpectMissingIcon expected;
    const QPixmap dot = TRVIcons::pixmap("no.such.symbol", QColor(200, 10, 10), 20);
    ASSERT_EQ(expected.warnings().size(), 1);
    EXPECT_TRUE(expected.warnings().first().contains("no.such.symbol"));
    const QImage image = dot.toImage();
    EXPECT_EQ(QColor::fromRgba(image.pixel(10, 10)).rgb(), QColor(200, 10, 10).rgb()) << "a filled dot in the middle";
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "and nothing in the corners";
    expectTinted(dot, QColor(200, 10, 10), "dot");
}

TEST(IconsTest, drawingAnUnknownSymbolOutsideAnExpectingScopeFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(TRVIcons::pixmap("not.in.the.table", Qt::black, 16), "not.in.the.table");
    // A mapped symbol draws without a failure.
    EXPECT_NONFATAL_FAILURE(
        {
            TRVIcons::pixmap("folder.fill", Qt::black, 16);
            ADD_FAILURE() << "only this one";
        },
        "only this one");
}

TEST(IconsTest, anExpectingScopeCollectsOnlyWhileAliveAndNests) {
    ExpectMissingIcon outer;
    {
        ExpectMissingIcon inner;
        TRVIcons::pixmap("first.missing", Qt::black, 16);
        ASSERT_EQ(inner.warnings().size(), 1);
        EXPECT_TRUE(inner.warnings().first().contains("first.missing"));
    }
    TRVIcons::pixmap("second.missing", Qt::black, 16);
    ASSERT_EQ(outer.warnings().size(), 1);
    EXPECT_TRUE(outer.warnings().first().contains("second.missing"));
}

} // namespace
