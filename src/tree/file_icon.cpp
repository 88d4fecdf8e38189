#include "tree/file_icon.h"

#include "platform/theme.h"
#include "tree/tree_paths.h"
#include "workspace/open_file.h"

#include <QHash>

namespace {

struct IconRow {
    QStringList extensions;
    const char *symbol;
    const QColor &(*tint)();
};

const QHash<QString, TRVFileIcon> &iconTable() {
    static const QHash<QString, TRVFileIcon> table = [] {
        const IconRow rows[] = {
            {{"html", "htm", "xhtml"}, "chevron.left.forwardslash.chevron.right", &TRVTheme::fileTintHTML},
            {{"css"}, "paintbrush.fill", &TRVTheme::fileTintCSS},
            {{"scss", "sass"}, "paintbrush.fill", &TRVTheme::fileTintSass},
            {{"less"}, "paintbrush.fill", &TRVTheme::fileTintLess},
            {{"js", "mjs", "cjs", "jsx"}, "curlybraces", &TRVTheme::fileTintJavaScript},
            {{"ts", "tsx"}, "curlybraces", &TRVTheme::fileTintTypeScript},
            {{"json", "jsonc", "lock"}, "curlybraces", &TRVTheme::fileTintJSON},
            {{"xml", "yml", "yaml", "toml", "plist"}, "doc.badge.gearshape", &TRVTheme::fileTintData},
            {{"env", "ini", "conf", "cfg", "htaccess"}, "gearshape.fill", &TRVTheme::fileTintConfig},
            {{"md", "markdown", "mdx"}, "text.alignleft", &TRVTheme::fileTintMarkdown},
            {{"php", "phtml"}, "chevron.left.forwardslash.chevron.right", &TRVTheme::fileTintPHP},
            {{"py"}, "chevron.left.forwardslash.chevron.right", &TRVTheme::fileTintPython},
            {{"swift"}, "swift", &TRVTheme::fileTintSource},
            {{"vue", "svelte"}, "chevron.left.forwardslash.chevron.right", &TRVTheme::fileTintComponent},
            {{"sh", "bash", "zsh", "command"}, "terminal.fill", &TRVTheme::fileTintShell},
            {{"sql", "db", "sqlite", "csv"}, "tablecells.fill", &TRVTheme::fileTintDatabase},
            {{"svg"}, "scribble.variable", &TRVTheme::fileTintSVG},
            {{"png", "jpg", "jpeg", "gif", "webp", "avif", "ico", "bmp", "tiff", "heic"}, "photo.fill",
             &TRVTheme::fileTintImage},
            {{"woff", "woff2", "ttf", "otf", "eot"}, "textformat", &TRVTheme::fileTintFont},
            {{"mp4", "mov", "webm", "avi", "mkv"}, "film.fill", &TRVTheme::fileTintMedia},
            {{"mp3", "wav", "aac", "m4a", "ogg"}, "waveform", &TRVTheme::fileTintMedia},
            {{"zip", "gz", "tar", "tgz", "rar", "7z", "bz2"}, "archivebox.fill", &TRVTheme::fileTintArchive},
            {{"pdf", "doc", "docx", "rtf"}, "doc.richtext.fill", &TRVTheme::fileTintDocument},
            {{"txt", "log"}, "doc.plaintext.fill", &TRVTheme::fileTintText},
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

TRVFileIcon fileIcon(const QString &extension) {
    static const TRVFileIcon other{QStringLiteral("doc.text.fill"), TRVTheme::fileTintOther()};
    return iconTable().value(extension, other);
}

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
        return QStringLiteral("This file is larger than %1 MB and can't be opened in the editor.")
            .arg(kEditorSizeLimit / (1024 * 1024));
    }
    return std::nullopt;
}
