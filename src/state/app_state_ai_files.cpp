/*
 * Puts the files of an assistant's reply into the project folder, or into the selected text tab
 * when no folder is open. Text goes to an open tab if there is one and otherwise to disk; pictures
 * are rendered from SVG, with the SVG itself written when rendering gives nothing. The loop sorts
 * the outcomes into lists, and after it those lists decide which file is opened and what the
 * summary and warnings say. Rendering and opening a file suspend the coroutine, so the window is
 * checked again after both.
 */
#include "state/ai_file_writes.h"

#include "ai/svg_snapshot.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "state/project_file_writes.h"
#include "state/project_paths.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QFileInfo>
#include <QPointer>

#include <exception>

namespace {

const QString &windowGoneText() {
    static const QString text = QStringLiteral("The editor is no longer available.");
    return text;
}

// How one write ended: written, refused as outside the project, or failed.
enum class AIWriteStep { written, outside, failed };

// The error is set only for failed; an outside refusal carries none, because the loop lists it as
// skipped and goes on.
struct AIWriteAttempt {
    AIWriteStep step = AIWriteStep::written;
    std::exception_ptr error;
};

// Turns the exceptions of writeBytesInProject into a value, so the loop can tell a path to skip
// from an error that ends the reply.
AIWriteAttempt writeAIFile(const QUrl &root, const QUrl &location, const QByteArray &bytes, const QString &path) {
    try {
        writeBytesInProject(root, location, bytes, path);
        return {};
    } catch (const TRVFileOpError &e) {
        if (e.kind() == TRVFileOpError::Case::outsideProject) return {AIWriteStep::outside, nullptr};
        return {AIWriteStep::failed, std::current_exception()};
    } catch (...) {
        return {AIWriteStep::failed, std::current_exception()};
    }
}

// The location with its extension replaced by "svg".
QUrl vectorLocation(const QUrl &location) {
    // The suffix is what follows the last dot: "photo.min.png" has 13 characters, less 3 for "png"
    // and 1 for the dot leaves "photo.min", so the result is "photo.min.svg". A name without a
    // suffix, such as "logo", is kept whole and becomes "logo.svg".
    const QFileInfo info(location.toLocalFile());
    const QString suffix = info.suffix();
    const QString name = info.fileName();
    const QString stem = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    return QUrl::fromLocalFile(info.path() + QLatin1Char('/') + stem + QStringLiteral(".svg"));
}

// The selected tab takes the first text file's content when no project is open.
AIFileWriteOutcome applyAIFileWritesToSelectedTab(AppState &window, const QList<AIFileWrite> &edits) {
    const std::optional<OpenFile> tab = window.tabs().selectedFile();
    if (!tab || tab->kind != TRVFileKind::text) return AIFileWriteOutcome::noProject();
    // A picture's content is its SVG, never the page's new text.
    const auto text = std::find_if(edits.begin(), edits.end(), [](const AIFileWrite &e) { return !isAIImagePath(e.path); });
    if (text == edits.end()) return AIFileWriteOutcome::noProject();
    // Nothing is written to disk here, so the tab's saved text stays as it was.
    window.tabs().writeTabText(tab->id, text->content, TRVSavedText::stays);
    window.status().setStatusMessageOfStep(QStringLiteral("AI changes applied to %1").arg(tab->name),
                                           window.tabs().document(tab->id));
    if (edits.size() == 1) return AIFileWriteOutcome::applied(QStringLiteral("Changes applied to %1.").arg(tab->name), std::nullopt);
    return AIFileWriteOutcome::applied(
        QStringLiteral("Updated %1.").arg(tab->name),
        QStringLiteral("Open a project folder so the assistant can create the other %1 file(s).").arg(edits.size() - 1));
}

} // namespace

// The edits are taken by value so that they live in the coroutine through its suspensions. The
// window is only a reference, which is why later steps go through self.
QCoro::Task<AIFileWriteOutcome> applyAIFileWrites(AppState &window, QList<AIFileWrite> edits) {
    QPointer<AppState> self(&window);
    if (edits.isEmpty()) co_return AIFileWriteOutcome::failed(QStringLiteral("The assistant returned no files to write."));
    // The folder of this moment serves the whole reply, whatever happens to the window's project meanwhile.
    const std::optional<QUrl> folder = window.localFolder();
    if (!folder) co_return applyAIFileWritesToSelectedTab(window, edits);
    const QUrl root = QUrl::fromLocalFile(standardizedPath(*folder));

    QStringList created;
    QStringList updated;
    QStringList skipped;
    QStringList withoutSource;
    QStringList fallbacks;
    QList<QUrl> written;
    // Uses self unchecked: it may be called only where no suspension lies between the last check
    // of self and the call.
    const auto failWith = [&self](const QString &path, const std::exception_ptr &error) {
        return AIFileWriteOutcome::failed(
            self->session().reportTransferError(QStringLiteral("Couldn't write %1").arg(path), error, true));
    };

    for (const AIFileWrite &edit : std::as_const(edits)) {
        // A path that doesn't resolve is skipped without stopping the others. One that does
        // resolve can still be refused as outside when it is written, and ends in the same list.
        const std::optional<QUrl> location = resolveRelativePath(edit.path, root);
        if (!location) {
            skipped.append(edit.path);
            continue;
        }
        const QString localPath = location->toLocalFile();
        const QString name = QFileInfo(localPath).fileName();
        // Must be read before the write, after which the file exists either way; it decides
        // between "Updated" and "Created".
        const bool existed = QFileInfo::exists(localPath);
        const std::optional<SvgImageFormat> format = svgImageFormatForExtension(QFileInfo(localPath).suffix());

        if (!format) {
            // An open text tab takes the text as one undo step; the disk keeps its file.
            const std::optional<OpenFile> tab = self->tabs().openTab(*location);
            if (tab && tab->kind == TRVFileKind::text) {
                self->tabs().writeTabText(tab->id, edit.content, TRVSavedText::stays);
                // The tab is selected here because its file isn't added to written, so the opening
                // step after the loop passes it over.
                self->tabs().setSelectedFileID(tab->id);
                updated.append(name);
                continue;
            }
            const AIWriteAttempt attempt = writeAIFile(root, *location, edit.content.toUtf8(), edit.path);
            if (attempt.step == AIWriteStep::outside) {
                skipped.append(edit.path);
                continue;
            }
            // A real write error ends the reply: later edits are not tried, and files written
            // earlier stay.
            if (attempt.step == AIWriteStep::failed) co_return failWith(edit.path, attempt.error);
            written.append(*location);
            (existed ? updated : created).append(name);
            continue;
        }

        // The separate SVG source wins when it has text; otherwise the content is taken as the
        // SVG. If both are empty there is nothing to draw and the picture is listed as without
        // source.
        const QString svg = edit.imageSVG && !edit.imageSVG->isEmpty() ? *edit.imageSVG : edit.content;
        if (svg.isEmpty()) {
            withoutSource.append(edit.path);
            continue;
        }
        const QSize size = SVGSnapshotter::pixelSize(svg, edit.width, edit.height);
        const std::optional<QByteArray> bytes = co_await renderSVGSnapshot(svg, size.width(), size.height(), *format);
        // The window can go away during rendering, and both branches below use self.
        if (!self) co_return AIFileWriteOutcome::failed(windowGoneText());
        if (bytes) {
            const AIWriteAttempt attempt = writeAIFile(root, *location, *bytes, edit.path);
            if (attempt.step == AIWriteStep::outside) {
                skipped.append(edit.path);
                continue;
            }
            if (attempt.step == AIWriteStep::failed) co_return failWith(edit.path, attempt.error);
            // The picture on disk has just changed, so a thumbnail made from the earlier one no
            // longer fits.
            dropThumbnail(*self, *location);
            written.append(*location);
            (existed ? updated : created).append(name);
            continue;
        }
        // No bytes came back from the renderer, so the source is kept beside the intended place:
        // for "hero.png" the file written is "hero.svg", and the warning names both.
        const QUrl vector = vectorLocation(*location);
        const AIWriteAttempt attempt = writeAIFile(root, vector, svg.toUtf8(), edit.path);
        if (attempt.step == AIWriteStep::outside) {
            skipped.append(edit.path);
            continue;
        }
        if (attempt.step == AIWriteStep::failed) co_return failWith(edit.path, attempt.error);
        dropThumbnail(*self, vector);
        written.append(vector);
        created.append(vector.fileName());
        fallbacks.append(QStringLiteral("%1 (saved as %2)").arg(name, vector.fileName()));
    }

    for (const QUrl &location : std::as_const(written)) revealWrittenFile(*self, location, root);
    std::optional<QUrl> toOpen;
    // The first index.html in the reply's order is opened, whatever its letter case; without one,
    // the first file written is. If the reply changed only open tabs, written is empty and nothing
    // is opened.
    for (const QUrl &location : std::as_const(written)) {
        if (location.fileName().toLower() == QLatin1String("index.html")) {
            toOpen = location;
            break;
        }
    }
    if (!toOpen && !written.isEmpty()) toOpen = written.front();
    if (toOpen) {
        RemoteFile row;
        row.name = toOpen->fileName();
        row.path = toOpen->toLocalFile();
        co_await self->openFile(row, true, true);
        if (!self) co_return AIFileWriteOutcome::failed(windowGoneText());
    }

    // Nothing was written or changed. The message about missing SVG source is used only when no
    // path was skipped; if both happened, the one about paths is given.
    if (created.isEmpty() && updated.isEmpty()) {
        if (skipped.isEmpty() && !withoutSource.isEmpty())
            co_return AIFileWriteOutcome::failed(QStringLiteral("The assistant sent pictures without their SVG source."));
        co_return AIFileWriteOutcome::failed(QStringLiteral("None of the requested paths were inside the project folder."));
    }
    QStringList parts;
    if (!created.isEmpty()) parts.append(QStringLiteral("Created ") + joinedAsList(created));
    if (!updated.isEmpty()) parts.append(QStringLiteral("Updated ") + joinedAsList(updated));
    const QString summary = parts.join(QStringLiteral(". ")) + QLatin1Char('.');
    self->status().setStatusMessage(summary);

    QStringList warnings;
    if (!skipped.isEmpty())
        warnings.append(QStringLiteral("Skipped %1 path(s) outside the project folder: %2.")
                            .arg(skipped.size())
                            .arg(skipped.join(QStringLiteral(", "))));
    if (!fallbacks.isEmpty())
        warnings.append(QStringLiteral("Couldn't rasterise %1; the vector source was written instead.")
                            .arg(joinedAsList(fallbacks)));
    if (!withoutSource.isEmpty())
        warnings.append(QStringLiteral("Skipped %1 picture(s) with no SVG source: %2.")
                            .arg(withoutSource.size())
                            .arg(withoutSource.join(QStringLiteral(", "))));
    co_return AIFileWriteOutcome::applied(summary, warnings.isEmpty() ? std::nullopt
                                                                      : std::optional<QString>(warnings.join(QLatin1Char(' '))));
}
