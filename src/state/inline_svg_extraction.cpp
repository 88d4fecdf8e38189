/*
 * Replaces the inline SVG elements of the selected HTML tab with img elements that point at newly
 * written files. It works on one snapshot of the text: spans are collected, each usable one is
 * written to disk and noted as a replacement, and only then is the new text built and put into the
 * document in a single write. Spans that can't be used are counted and skipped, so one bad element
 * doesn't stop the others.
 */
#include "state/inline_svg_extraction.h"

#include "ai/inline_svgs.h"
#include "editor/html_outline.h"
#include "platform/fs_ops.h"
#include "state/app_state.h"
#include "state/project_file_writes.h"
#include "publishing/sync_badges.h"
#include "state/project_paths.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <exception>

namespace {

const QLatin1String kSvgAssetsFolder("assets");

bool extractionTabIsHTML(const std::optional<OpenFile> &tab) {
    if (!tab || tab->kind != TRVFileKind::text) return false;
    const QString extension = QFileInfo(tab->name).suffix().toLower();
    return extension == QLatin1String("html") || extension == QLatin1String("htm");
}

bool extractionFileExists(const std::optional<QUrl> &location) {
    return location && existsNoFollow(location->toLocalFile());
}

// The folder the page lies in on this computer: a local tab's own folder, a
// server tab's counterpart in the project; none when the page has no place
// there.
std::optional<QString> pageFolder(AppState &window, const OpenFile &tab) {
    if (tab.source.isLocal()) return QFileInfo(standardizedPath(tab.source.url())).path();
    const std::optional<QString> local = window.badges().localPathForRemote(tab.source.path());
    if (!local) return std::nullopt;
    return QFileInfo(*local).path();
}

// The img src of a written file: the path from the page's folder to it, each
// piece percent-encoded as a URL path needs; the path from the project's
// root when the page has no folder here.
QString sourceFromPage(const std::optional<QString> &folder, const QUrl &written, const QString &fromRoot) {
    if (!folder) return fromRoot;
    // A page in /p/pages and a file /p/assets/a b.svg give "../assets/a%20b.svg". Splitting first
    // keeps the slashes from being encoded.
    const QString relative = QDir(*folder).relativeFilePath(written.toLocalFile());
    QStringList pieces;
    for (const QString &piece : relative.split(QLatin1Char('/')))
        pieces << QString::fromLatin1(QUrl::toPercentEncoding(piece));
    return pieces.join(QLatin1Char('/'));
}

QString countedSVGs(qsizetype count, const char *what) {
    return QStringLiteral("%1 %2 SVG%3").arg(count).arg(QLatin1String(what), count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

void extractInlineSVGs(AppState &window) {
    WindowStatus &status = window.status();
    const std::optional<OpenFile> tab = window.tabs().selectedFile();
    if (!extractionTabIsHTML(tab)) {
        status.setErrorMessage(QStringLiteral("Open an HTML file to extract its inline SVGs."));
        return;
    }
    if (!window.localFolder()) {
        status.setErrorMessage(QStringLiteral("Open a project folder to extract inline SVGs to files."));
        return;
    }
    // All ranges below are offsets into this copy, so it must stay unchanged until the
    // replacements are applied.
    const QString text = window.tabs().selectedDocument()->text();
    QList<TRVHTMLOutline::TRVElementSpan> svgs;
    collectSVGSpans(TRVHTMLOutline::spans(text), svgs);
    if (svgs.isEmpty()) {
        status.setErrorMessage(QStringLiteral("No inline SVG found in this file."));
        return;
    }

    const QUrl root = QUrl::fromLocalFile(standardizedPath(*window.localFolder()));
    const std::optional<QString> folder = pageFolder(window, *tab);
    QSet<QString> usedNames;
    QList<std::pair<TRVTextRange, QString>> replacements;
    qsizetype extracted = 0;
    qsizetype skipped = 0;
    std::optional<QUrl> firstWritten;
    qsizetype position = 0;
    for (const TRVHTMLOutline::TRVElementSpan &span : std::as_const(svgs)) {
        // Counts skipped elements too, so the fallback name "svg-3" means the third SVG of the
        // page.
        ++position;
        const TRVTextRange range = span.outer;
        if (range.location < 0 || range.length < 0 || range.end() > text.size()) {
            ++skipped;
            continue;
        }
        const QString markup = text.mid(range.location, range.length);
        // A span that doesn't end in a closing tag may not cover the whole element; cutting it out
        // could damage the page, so it is left in place.
        if (!markup.trimmed().toLower().endsWith(QLatin1String("</svg>"))) {
            ++skipped;
            continue;
        }
        const QList<std::pair<QString, QString>> attributes = svgImgAttributes(markup);
        const auto attribute = [&attributes](const char *name) -> std::optional<QString> {
            for (const auto &[key, value] : attributes)
                if (key == QLatin1String(name)) return value;
            return std::nullopt;
        };
        // The file name comes from the id, else from the first word of the class, else from the
        // element's position.
        std::optional<QString> base = sanitizeAttributeValue(attribute("id"));
        if (!base) {
            const std::optional<QString> classes = attribute("class");
            const QStringList words = classes ? splitOnBlanks(*classes) : QStringList();
            if (!words.isEmpty()) base = sanitizeAttributeValue(words.front());
        }
        if (!base) base = QStringLiteral("svg-%1").arg(position);

        QString name = *base + QStringLiteral(".svg");
        // Tries logo.svg, logo-1.svg, logo-2.svg and so on until a name is free both on disk and
        // in this run. Names are compared in lower case, so Logo and logo don't end up as one file
        // where the file system ignores case. A path that doesn't resolve ends the search and is
        // skipped below.
        for (qsizetype n = 1;; ++n) {
            const auto location = resolveRelativePath(kSvgAssetsFolder + QLatin1Char('/') + name, root);
            if (!location) break;
            if (!usedNames.contains(name.toLower()) && !extractionFileExists(location)) break;
            name = QStringLiteral("%1-%2.svg").arg(*base).arg(n);
        }
        const QString relative = kSvgAssetsFolder + QLatin1Char('/') + name;
        const auto location = resolveRelativePath(relative, root);
        if (!location) {
            ++skipped;
            continue;
        }
        try {
            // The replacement is recorded only after this write succeeds, so the page never gets
            // an img for a file that couldn't be written.
            writeBytesInProject(root, *location, standaloneSVGFile(markup).toUtf8(), relative);
        } catch (const std::exception &) {
            // Outside the project (a linked assets folder) or unwritable: skipped.
            ++skipped;
            continue;
        }
        usedNames.insert(name.toLower());
        if (!firstWritten) firstWritten = *location;
        replacements.append({range, svgImgElement(sourceFromPage(folder, *location, relative), attributes)});
        ++extracted;
    }
    if (extracted == 0) {
        status.setErrorMessage(QStringLiteral("Couldn't extract any inline SVG: the SVG markup looks malformed."));
        return;
    }

    QString result = text;
    // Goes from the last replacement to the first, because a replacement shifts the text behind
    // it. With ranges at 10 and 50, changing 50 first leaves offset 10 valid. This relies on the
    // spans being in ascending order and not overlapping.
    for (auto it = replacements.crbegin(); it != replacements.crend(); ++it)
        result.replace(it->first.location, it->first.length, it->second);
    // One undo step of the tab's document; the editor showing it follows.
    if (OpenDocument *document = window.tabs().document(tab->id)) document->write(result, TRVSavedText::stays);
    // The document is looked up and read again to confirm that the edit took hold. If it didn't,
    // the SVG files stay on disk and the message says so.
    const OpenDocument *written = window.tabs().document(tab->id);
    if (!written || written->text() != result) {
        status.setErrorMessage(QStringLiteral("Saved %1 SVG file(s), but couldn't update the HTML source. Try again "
                                              "with the document focused.")
                                   .arg(extracted));
        return;
    }
    // The first written file is set here, since at least one extraction succeeded.
    revealWrittenFile(window, *firstWritten, root);
    QString message = QStringLiteral("Extracted %1 to %2/.").arg(countedSVGs(extracted, "inline"), kSvgAssetsFolder);
    if (skipped > 0) message += QStringLiteral(" Skipped %1.").arg(countedSVGs(skipped, "malformed"));
    status.setStatusMessageOfStep(message, window.tabs().document(tab->id));
}
