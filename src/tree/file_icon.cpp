/*
 * Maps a file extension to its symbol and tint, and decides whether a file may open in the editor.
 * The icon table is written as rows of extensions and flattened once into a hash, so each later
 * lookup is a single search. The editor check works from the name and size without reading the
 * file, and its result is turned into the user's message by editorRefusalMessage.
 */
#include "tree/file_icon.h"

#include "platform/file_tints.h"
#include "tree/tree_paths.h"
#include "workspace/open_file.h"

#include <QHash>

namespace {

struct IconRow {
    QStringList extensions;
    const char *symbol;
    // A function rather than a colour, so the tint is fetched when the table is built.
    const QColor &(*tint)();
};

// Built on the first call; C++ guards that initialisation against concurrent callers, and
// afterwards the table is only read.
const QHash<QString, TRVFileIcon> &iconTable() {
    static const QHash<QString, TRVFileIcon> table = [] {
        const IconRow rows[] = {
            {{"html", "htm", "xhtml"}, "chevron.left.forwardslash.chevron.right", &TRVFileTints::fileTintHTML},
            {{"css"}, "paintbrush.fill", &TRVFileTints::fileTintCSS},
            {{"scss", "sass"}, "paintbrush.fill", &TRVFileTints::fileTintSass},
            {{"less"}, "paintbrush.fill", &TRVFileTints::fileTintLess},
            {{"js", "mjs", "cjs", "jsx"}, "curlybraces", &TRVFileTints::fileTintJavaScript},
            {{"ts", "tsx"}, "curlybraces", &TRVFileTints::fileTintTypeScript},
            {{"json", "jsonc", "lock"}, "curlybraces", &TRVFileTints::fileTintJSON},
            {{"xml", "yml", "yaml", "toml", "plist"}, "doc.badge.gearshape", &TRVFileTints::fileTintData},
            {{"env", "ini", "conf", "cfg", "htaccess"}, "gearshape.fill", &TRVFileTints::fileTintConfig},
            {{"md", "markdown", "mdx"}, "text.alignleft", &TRVFileTints::fileTintMarkdown},
            {{"php", "phtml"}, "chevron.left.forwardslash.chevron.right", &TRVFileTints::fileTintPHP},
            {{"py"}, "chevron.left.forwardslash.chevron.right", &TRVFileTints::fileTintPython},
            {{"swift"}, "swift", &TRVFileTints::fileTintSource},
            {{"vue", "svelte"}, "chevron.left.forwardslash.chevron.right", &TRVFileTints::fileTintComponent},
            {{"sh", "bash", "zsh", "command"}, "terminal.fill", &TRVFileTints::fileTintShell},
            {{"sql", "db", "sqlite", "csv"}, "tablecells.fill", &TRVFileTints::fileTintDatabase},
            {{"svg"}, "scribble.variable", &TRVFileTints::fileTintSVG},
            {{"png", "jpg", "jpeg", "gif", "webp", "avif", "ico", "bmp", "tiff", "heic"}, "photo.fill",
             &TRVFileTints::fileTintImage},
            {{"woff", "woff2", "ttf", "otf", "eot"}, "textformat", &TRVFileTints::fileTintFont},
            {{"mp4", "mov", "webm", "avi", "mkv"}, "film.fill", &TRVFileTints::fileTintMedia},
            {{"mp3", "wav", "aac", "m4a", "ogg"}, "waveform", &TRVFileTints::fileTintMedia},
            {{"zip", "gz", "tar", "tgz", "rar", "7z", "bz2"}, "archivebox.fill", &TRVFileTints::fileTintArchive},
            {{"pdf", "doc", "docx", "rtf"}, "doc.richtext.fill", &TRVFileTints::fileTintDocument},
            {{"txt", "log"}, "doc.plaintext.fill", &TRVFileTints::fileTintText},
        };
        QHash<QString, TRVFileIcon> byExtension;
        for (const IconRow &row : rows)
            for (const QString &ext : row.extensions)
                // The first row naming an extension decides.
                if (!byExtension.contains(ext)) byExtension.insert(ext, TRVFileIcon{QLatin1String(row.symbol), row.tint()});
        return byExtension;
    }();
    return table;
}

} // namespace

// The lookup is case-sensitive and the table holds lower-case keys, so "PNG" would get the
// fallback icon while "png" gets the photo.
TRVFileIcon fileIcon(const QString &extension) {
    static const TRVFileIcon other{QStringLiteral("doc.text.fill"), TRVFileTints::fileTintOther()};
    return iconTable().value(extension, other);
}

// The extension is tested first, so a known binary file gives notText even when it is also too
// large. The name is lower-cased here, so callers may pass it as typed. A size of 4194304 bytes is
// still editable; 4194305 is too large.
TRVEditorEligibility editorEligibility(const QString &name, qint64 size) {
    if (knownBinaryExtensions().contains(pathExtension(name).toLower())) return TRVEditorEligibility::notText;
    return size <= kEditorSizeLimit ? TRVEditorEligibility::editable : TRVEditorEligibility::tooLarge;
}

std::optional<QString> editorRefusalMessage(TRVEditorEligibility eligibility) {
    switch (eligibility) {
    case TRVEditorEligibility::editable: return std::nullopt;
    case TRVEditorEligibility::notText:
        return QStringLiteral("This file isn't text and can't be opened in the editor.");
    case TRVEditorEligibility::tooLarge:
        // The number follows the limit: 4194304 / 1048576 gives 4. The division is integral, so a
        // limit that isn't a whole number of MiB would be shown rounded down.
        return QStringLiteral("This file is larger than %1 MB and can't be opened in the editor.")
            .arg(kEditorSizeLimit / (1024 * 1024));
    }
    // Reached only by a value outside the enumerators.
    return std::nullopt;
}
