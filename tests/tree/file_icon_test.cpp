// File icons, editor eligibility and the symbol-to-icon table.
#include "app/common/icons.h"
#include "support/missing_icon_guard.h"
#include "tree/file_icon.h"

#include <QDir>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPixmapCache>
#include <QSet>

#include <gtest/gtest-spi.h>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace {

// The last row is the fallback, used for no extension and for unknown ones. "PNG" is in it because
// fileIcon does not fold case: a caller has to pass the extension in lower case to get the photo
// icon. "tif" falls there too, although "tiff" has an icon.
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
            // The tints are written without an alpha byte. fromRgb ignores that byte and gives an
            // opaque colour, where fromRgba would give a fully transparent one.
            EXPECT_EQ(icon.tint, QColor::fromRgb(row.tint)) << ext.toStdString();
            EXPECT_EQ(icon.tint.alpha(), 255);
        }
}

// The limit is 4 * 1024 * 1024 = 4194304 bytes, itself still allowed. The 10 GiB film is refused
// as notText and not as tooLarge, which shows that the extension is tested first; its size is
// written with LL because the shift would overflow an int. Unlike fileIcon, this check ignores
// case, as "logo.PSD" shows. Names without a known extension count as text.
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
    // No message at all, not an empty one, tells the caller that the file may be opened.
    EXPECT_EQ(editorRefusalMessage(TRVEditorEligibility::editable), std::nullopt);
    EXPECT_EQ(editorRefusalMessage(TRVEditorEligibility::notText),
              QString("This file isn't text and can't be opened in the editor."));
    EXPECT_EQ(editorRefusalMessage(TRVEditorEligibility::tooLarge),
              QString("This file is larger than 4 MB and can't be opened in the editor."));
}

// Every pixel the icon covers has the tint's colour, and some pixels are covered.
void expectTinted(const QPixmap &pixmap, const QColor &tint, const std::string &what) {
    // ARGB32 stores colours not multiplied by alpha, so a half-covered edge pixel still shows the
    // tint itself and can be compared with it.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            // Faint edge pixels lose precision when their colour is worked back from the
            // premultiplied form, so they are left out. The tolerance of 2 below covers the
            // rounding that remains.
            if (c.alpha() < 128) continue;
            ++covered;
            // The ASSERT forms leave this function at the first wrong pixel, so a wrongly coloured
            // icon gives one failure and not hundreds. The calling test goes on with its next
            // symbol.
            ASSERT_LE(std::abs(c.red() - tint.red()), 2) << what;
            ASSERT_LE(std::abs(c.green() - tint.green()), 2) << what;
            ASSERT_LE(std::abs(c.blue() - tint.blue()), 2) << what;
        }
    // Without this a blank pixmap would pass, since the loop would have compared nothing.
    EXPECT_GT(covered, 0) << what;
}

TEST(IconsTest, everySymbolOfTheTableHasItsIconAndDrawsInItsTint) {
    const auto table = TRVIcons::table();
    // Guards the loop below, which would pass without a single check if the table were empty.
    ASSERT_GE(table.size(), 40);
    for (const auto &[symbol, name] : table) {
        EXPECT_TRUE(TRVIcons::hasIcon(symbol)) << symbol.toStdString() << " -> " << TRVIcons::iconFile(name).toStdString();
        expectTinted(TRVIcons::pixmap(symbol, QColor(0x2E, 0x9E, 0x8F), 16), QColor(0x2E, 0x9E, 0x8F), symbol.toStdString());
    }
    // The file kinds' symbols and the folder all have an icon.
    for (const char *ext : {"html", "css", "js", "json", "xml", "env", "md", "swift", "sh", "sql", "svg", "png", "ttf",
                            "mp4", "mp3", "zip", "pdf", "txt", ""})
        EXPECT_TRUE(TRVIcons::hasIcon(fileIcon(ext).symbol)) << ext;
    EXPECT_TRUE(TRVIcons::hasIcon("folder.fill"));
    // Every icon shipped is one the table draws.
    QSet<QString> names;
    for (const auto &[symbol, name] : table) names.insert(name + QStringLiteral(".svg"));
    const QStringList shipped = QDir(QStringLiteral(":/symbols")).entryList(QDir::Files);
    // Equality works both ways: an SVG that no row names fails, and so does a row whose file is
    // not in the resources. Sets are compared because symbols may share a file and the order of
    // the directory does not matter.
    EXPECT_EQ(QSet<QString>(shipped.begin(), shipped.end()), names);
}

// How much of a pixmap is drawn: its ink (the sum of its alpha as a share of
// a filled square), the share of its mostly opaque pixels, and how far what is
// drawn reaches across the square (the larger side of its bounds, as a share
// of the square's side).
struct Coverage {
    double ink = 0;
    double opaque = 0;
    double reach = 0;
};

// The result depends on a square image that is not empty, because reach divides the larger side by
// the width. Callers check the pixmap's size first. As an example, a dot 4 pixels wide on a 16
// pixel square reaches only 0.25, however dark it is.
Coverage coverage(const QPixmap &pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    double ink = 0;
    int opaque = 0;
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            ink += alpha / 255.0;
            opaque += alpha > 128;
            // bounds starts as a null rectangle, and uniting that with a pixel gives the pixel, so
            // no first case is needed. Alpha of 32 or less is left out, so a faint fringe cannot
            // make a dot look wide.
            if (alpha > 32) bounds |= QRect(x, y, 1, 1);
        }
    const double area = double(image.width()) * image.height();
    return {ink / area, opaque / area, double(std::max(bounds.width(), bounds.height())) / image.width()};
}

// Every symbol is drawn, as the same picture, whatever icon theme the desktop
// sets: the app's fallback (breeze), Adwaita (GNOME's, whose names differ and
// whose old icons come in a few sizes only), and none at all but hicolor.
TEST(IconsTest, everySymbolDrawsItsShapeUnderEveryIconTheme_neverADot) {
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    // The icon theme belongs to the whole process. The guard restores it even when an ASSERT below
    // returns early; otherwise later tests would draw under the last theme set here.
    const auto restore = qScopeGuard([&] {
        QIcon::setThemeName(theme);
        QIcon::setFallbackThemeName(fallback);
    });
    const QColor tint(0x3A, 0x37, 0x33);
    const struct {
        const char *theme;
        const char *fallback;
    } themes[] = {{"breeze", "breeze"}, {"Adwaita", "breeze"}, {"Adwaita", ""}, {"hicolor", ""}};
    // The first theme pair fills this with one picture for each symbol, size and ratio. The pairs
    // after it are compared with those pictures pixel by pixel.
    QHash<QString, QImage> drawn;
    for (const auto &t : themes) {
        QIcon::setThemeName(t.theme);
        QIcon::setFallbackThemeName(t.fallback);
        // The cache is shared by the whole process, so a picture kept from the theme before could
        // otherwise be returned and hide a difference.
        QPixmapCache::clear();
        for (const auto &[symbol, name] : TRVIcons::table()) {
            // The tab's close button is 8 pixels, the validation sheet's failure symbol 36.
            for (const int size : {8, 16, 36}) {
                for (const qreal ratio : {1.0, 2.0}) {
                    const std::string what = std::string(t.theme) + "/" + t.fallback + " " + symbol.toStdString() +
                                             " -> " + name.toStdString() + " at " + std::to_string(size) + "x" +
                                             std::to_string(int(ratio));
                    const QPixmap pixmap = TRVIcons::pixmap(symbol, tint, size, ratio);
                    // The pixmap is measured in device pixels, so size 36 at ratio 2 must be 72 by
                    // 72. Stopping here also keeps an empty pixmap away from the division in
                    // coverage.
                    ASSERT_EQ(pixmap.size(), QSize(size, size) * ratio) << what;
                    const Coverage c = coverage(pixmap);
                    // The three limits catch different failures: too little ink means a blank,
                    // nearly all opaque means a filled block, and a short reach means a tiny mark.
                    // At 8 pixels a reach of 0.6 needs at least 5 pixels, since 4 / 8 = 0.5 and 5
                    // / 8 = 0.625.
                    EXPECT_GT(c.ink, 0.01) << what << ": nothing drawn";
                    EXPECT_LT(c.opaque, 0.95) << what << ": a filled square";
                    EXPECT_GE(c.reach, 0.6) << what << ": a dot, not the symbol's shape";
                    const QString key = symbol + QString::number(size) + QString::number(ratio);
                    const QImage image = pixmap.toImage();
                    if (!drawn.contains(key)) drawn.insert(key, image);
                    else EXPECT_EQ(image, drawn.value(key)) << what << ": differs from the fallback theme's";
                }
            }
        }
    }
}

TEST(IconsTest, anUnknownSymbolWarnsAndDrawsNothing) {
    // Has to exist before the drawing call, because it collects the warning that would otherwise
    // fail the test.
    ExpectMissingIcon expected;
    const QPixmap empty = TRVIcons::pixmap("no.such.symbol", QColor(200, 10, 10), 20);
    ASSERT_EQ(expected.warnings().size(), 1);
    EXPECT_TRUE(expected.warnings().first().contains("no.such.symbol"));
    // The pixmap keeps the size asked for, though it is fully transparent, so a missing icon does
    // not change the space it takes.
    EXPECT_EQ(empty.size(), QSize(20, 20));
    EXPECT_EQ(coverage(empty).ink, 0.0) << "no placeholder in the slot";
}

// EXPECT_NONFATAL_FAILURE wants exactly one failure with the given text. The second use relies on
// that count: ADD_FAILURE supplies the one, so a failure from drawing "folder.fill" would make two
// and be noticed.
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
        // While it lives, the inner scope takes the warnings in place of the outer one. Its end
        // hands them back, so outer holds only "second.missing", a count of 1 and not 2.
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
