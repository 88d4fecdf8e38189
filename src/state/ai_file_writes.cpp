#include "state/ai_file_writes.h"

#include "ai/svg_snapshot.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "state/project_file_writes.h"
#include "state/project_paths.h"
#include "state/tree_opening.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace {

// The longest run of work on the window's thread before other work gets a turn.
constexpr qint64 kSliceMs = 8;

const QString &windowGoneText() {
    static const QString text = QStringLiteral("The editor is no longer available.");
    return text;
}

bool isControlCharacter(QChar c) { return c.category() == QChar::Other_Control; }

// The path as the summary shows it: control characters as visible symbols
// (LF as ␊), so a name can't break the line or hide what it is.
QString shownPath(const QString &path) {
    QString shown;
    shown.reserve(path.size());
    for (const QChar c : path) {
        if (!isControlCharacter(c))
            shown.append(c);
        else if (c.unicode() < 0x20)
            shown.append(QChar(0x2400 + c.unicode()));
        else if (c.unicode() == 0x7F)
            shown.append(QChar(0x2421));
        else
            shown.append(QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper());
    }
    return shown;
}

qsizetype utf8Length(QStringView text) {
    qsizetype bytes = 0;
    for (const QChar c : text) bytes += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 || c.isSurrogate() ? 2 : 3;
    return bytes;
}

// The location with its extension replaced by "svg".
QUrl vectorLocation(const QUrl &location) {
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
    if (OpenDocument *document = window.tabs().document(tab->id)) document->write(text->content, TRVSavedText::stays);
    window.status().setStatusMessageOfStep(QStringLiteral("AI changes applied to %1").arg(tab->name),
                                           window.tabs().document(tab->id));
    if (edits.size() == 1) return AIFileWriteOutcome::applied(QStringLiteral("Changes applied to %1.").arg(tab->name), std::nullopt);
    return AIFileWriteOutcome::applied(
        QStringLiteral("Updated %1.").arg(tab->name),
        QStringLiteral("Open a project folder so the assistant can create the other %1 file(s).").arg(edits.size() - 1));
}

// What became of one edit.
enum class AIEditEnd {
    pending,
    created,
    updated,
    // Its path leads out of the project.
    outside,
    // Its path names what the assistant may not write.
    refused,
    // A picture without SVG, or one whose SVG passes the limit.
    noSource,
    tooLarge,
};

// One file to write on the worker: text (encoded there) or a picture's bytes.
struct AIDiskWrite {
    qsizetype edit = 0;
    QUrl location;
    QString text;
    std::optional<QByteArray> bytes;
    // A picture, or the SVG written in its place: the tree draws it again.
    bool isPicture = false;
    // The SVG written in a picture's place counts as created, whatever was there.
    bool isFallback = false;
};

// How one write ended; `pending` for one not tried after another failed.
struct AIDiskResult {
    AIEditEnd end = AIEditEnd::pending;
    std::exception_ptr error;
};

struct AIDiskOutcome {
    std::vector<AIDiskResult> results;
    TRVRevealedFolders revealed;
};

AIDiskResult writeOneOnDisk(const QUrl &root, const AIDiskWrite &write, const QString &givenPath) {
    const bool existed = QFileInfo::exists(write.location.toLocalFile());
    // Where the links on the way lead, as they are at the write, must be a place the assistant may write too.
    TRVAgentPlace place = TRVAgentPlace::allowed;
    try {
        place = writeAgentBytesInProject(root, write.location, write.bytes ? *write.bytes : write.text.toUtf8(), givenPath);
    } catch (...) {
        return {AIEditEnd::pending, std::current_exception()};
    }
    switch (place) {
    case TRVAgentPlace::allowed: break;
    case TRVAgentPlace::outside: return {AIEditEnd::outside, nullptr};
    case TRVAgentPlace::leftOut: return {AIEditEnd::refused, nullptr};
    }
    return {existed ? AIEditEnd::updated : AIEditEnd::created, nullptr};
}

// Writes the files, then lists the folders that show what was written.
// Blocking: runs on a worker. Each file is synced to disk before it takes its
// place, which makes one writer wait on the disk for every file: a few lanes
// write at once, the writes of one file in the reply's order in one lane. A
// failure (its result carries the error) stops the files after it that no
// lane has begun; those before it are all written. Nothing is listed then.
AIDiskOutcome writeOnDisk(const QUrl &root, const QList<AIDiskWrite> &writes, const QStringList &paths) {
    AIDiskOutcome outcome;
    outcome.results.resize(size_t(writes.size()));
    const int lanes = int(std::min<qsizetype>(4, writes.size()));
    std::vector<int> laneOf(size_t(writes.size()));
    for (qsizetype w = 0; w < writes.size(); ++w)
        laneOf[size_t(w)] = lanes > 0 ? int(qHash(writes.at(w).location.toLocalFile()) % uint(lanes)) : 0;
    std::atomic<qsizetype> firstFailure = writes.size();
    const auto runLane = [&](int lane) {
        for (qsizetype w = 0; w < writes.size(); ++w) {
            if (laneOf[size_t(w)] != lane) continue;
            if (w > firstFailure.load()) return;
            AIDiskResult &result = outcome.results[size_t(w)];
            result = writeOneOnDisk(root, writes.at(w), paths.at(writes.at(w).edit));
            if (!result.error) continue;
            qsizetype seen = firstFailure.load();
            while (w < seen && !firstFailure.compare_exchange_weak(seen, w)) {
            }
        }
    };
    std::vector<std::thread> others;
    for (int lane = 1; lane < lanes; ++lane) others.emplace_back(runLane, lane);
    runLane(0);
    for (std::thread &other : others) other.join();
    if (firstFailure.load() < writes.size()) return outcome;
    QList<QUrl> written;
    for (qsizetype w = 0; w < writes.size(); ++w) {
        const AIEditEnd end = outcome.results[size_t(w)].end;
        if (end == AIEditEnd::created || end == AIEditEnd::updated) written.append(writes.at(w).location);
    }
    outcome.revealed = listFoldersToReveal(written, root);
    return outcome;
}

} // namespace

QCoro::Task<AIFileWriteOutcome> applyAIFileWrites(AppState &window, QList<AIFileWrite> edits) {
    QPointer<AppState> self(&window);
    if (edits.isEmpty()) co_return AIFileWriteOutcome::failed(QStringLiteral("The assistant returned no files to write."));
    // The folder of this moment serves the whole reply, whatever happens to the window's project meanwhile.
    const std::optional<QUrl> folder = window.localFolder();
    if (!folder) co_return applyAIFileWritesToSelectedTab(window, edits);
    const QUrl root = QUrl::fromLocalFile(standardizedPath(*folder));
    const QString rootPath = root.toLocalFile();

    // What each edit came to, and the name it is listed under.
    QList<AIEditEnd> ends(edits.size(), AIEditEnd::pending);
    QStringList names(edits.size());
    QStringList paths;
    paths.reserve(edits.size());
    for (const AIFileWrite &edit : std::as_const(edits)) paths.append(edit.path);
    QStringList fallbacks;
    QList<AIDiskWrite> writes;

    // On this thread: where each edit goes; open text tabs take theirs now,
    // as one undo step each; pictures are drawn (the web engine lives here).
    QElapsedTimer slice;
    slice.start();
    for (qsizetype i = 0; i < edits.size(); ++i) {
        // Thousands of files take longer than a frame: other work runs between slices.
        if (slice.elapsed() >= kSliceMs) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!self) co_return AIFileWriteOutcome::failed(windowGoneText());
            slice.restart();
        }
        AIFileWrite &edit = edits[i];
        const bool controls = std::any_of(edit.path.cbegin(), edit.path.cend(), isControlCharacter);
        const std::optional<QUrl> location = controls ? std::nullopt : resolveRelativePath(edit.path, root);
        if (!location) {
            ends[i] = controls ? AIEditEnd::refused : AIEditEnd::outside;
            continue;
        }
        const QString localPath = location->toLocalFile();
        if (!mayAgentWriteRelativePath(QStringView(localPath).sliced(rootPath.size()))) {
            ends[i] = AIEditEnd::refused;
            continue;
        }
        names[i] = QFileInfo(localPath).fileName();
        const std::optional<SvgImageFormat> format = svgImageFormatForExtension(QFileInfo(localPath).suffix());
        if (!format) {
            // An open text tab takes the text as one undo step; the disk keeps its file.
            const std::optional<OpenFile> tab = self->tabs().openTab(*location);
            if (tab && tab->kind == TRVFileKind::text) {
                if (OpenDocument *document = self->tabs().document(tab->id))
                    document->write(edit.content, TRVSavedText::stays);
                self->tabs().setSelectedFileID(tab->id);
                ends[i] = AIEditEnd::updated;
                continue;
            }
            writes.append(AIDiskWrite{i, *location, std::exchange(edit.content, QString()), std::nullopt, false, false});
            continue;
        }

        QString svg = edit.imageSVG && !edit.imageSVG->isEmpty() ? *edit.imageSVG : edit.content;
        edit.imageSVG.reset();
        edit.content.clear();
        if (svg.isEmpty()) {
            ends[i] = AIEditEnd::noSource;
            continue;
        }
        // Refused before anything reads it: no picture is that large.
        if (utf8Length(svg) > SVGSnapshotter::maximumSourceBytes) {
            ends[i] = AIEditEnd::tooLarge;
            continue;
        }
        const QSize size = SVGSnapshotter::pixelSize(svg, edit.width, edit.height);
        std::optional<QByteArray> bytes = co_await renderSVGSnapshot(svg, size.width(), size.height(), *format);
        if (!self) co_return AIFileWriteOutcome::failed(windowGoneText());
        if (bytes) {
            writes.append(AIDiskWrite{i, *location, {}, std::move(bytes), true, false});
            continue;
        }
        const QUrl vector = vectorLocation(*location);
        fallbacks.append(QStringLiteral("%1 (saved as %2)").arg(names[i], vector.fileName()));
        names[i] = vector.fileName();
        writes.append(AIDiskWrite{i, vector, std::move(svg), std::nullopt, true, true});
    }
    edits.clear();

    // On a worker: the files, in the reply's order, and the listings that show them.
    QFuture<AIDiskOutcome> writing = QtConcurrent::run(writeOnDisk, root, writes, paths);
    const AIDiskOutcome disk = co_await writing;
    if (!self) co_return AIFileWriteOutcome::failed(windowGoneText());

    QList<QUrl> written;
    std::optional<qsizetype> failure;
    for (qsizetype w = 0; w < writes.size(); ++w) {
        const AIDiskWrite &write = writes.at(w);
        const AIDiskResult &result = disk.results.at(size_t(w));
        if (result.error && !failure) failure = w;
        ends[write.edit] = write.isFallback && result.end == AIEditEnd::updated ? AIEditEnd::created : result.end;
        if (result.end != AIEditEnd::created && result.end != AIEditEnd::updated) continue;
        if (write.isPicture) dropThumbnail(*self, write.location);
        written.append(write.location);
    }

    // What the reply came to, in its order.
    QStringList created, updated, outside, refused, withoutSource, tooLarge;
    for (qsizetype i = 0; i < ends.size(); ++i) {
        switch (ends.at(i)) {
        case AIEditEnd::created: created.append(names.at(i)); break;
        case AIEditEnd::updated: updated.append(names.at(i)); break;
        case AIEditEnd::outside: outside.append(shownPath(paths.at(i))); break;
        case AIEditEnd::refused: refused.append(shownPath(paths.at(i))); break;
        case AIEditEnd::noSource: withoutSource.append(shownPath(paths.at(i))); break;
        case AIEditEnd::tooLarge: tooLarge.append(shownPath(paths.at(i))); break;
        case AIEditEnd::pending: break;
        }
    }
    QStringList parts;
    if (!created.isEmpty()) parts.append(QStringLiteral("Created ") + joinedAsList(created));
    if (!updated.isEmpty()) parts.append(QStringLiteral("Updated ") + joinedAsList(updated));
    const QString summary = parts.isEmpty() ? QString() : parts.join(QStringLiteral(". ")) + QLatin1Char('.');

    if (failure) {
        // Nothing is revealed or opened; what was written is still named.
        const AIDiskWrite &failed = writes.at(*failure);
        QString message = self->session().reportTransferError(QStringLiteral("Couldn't write %1").arg(paths.at(failed.edit)),
                                                              disk.results.at(size_t(*failure)).error, true);
        if (!summary.isEmpty()) message += QStringLiteral("\n\n") + summary;
        co_return AIFileWriteOutcome::failed(message);
    }

    revealListedFolders(*self, disk.revealed);
    std::optional<QUrl> toOpen;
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
        co_await self->treeOpening().openFile(row, true, true);
        if (!self) co_return AIFileWriteOutcome::failed(windowGoneText());
    }

    QStringList warnings;
    if (!outside.isEmpty())
        warnings.append(QStringLiteral("Skipped %1 path(s) outside the project folder: %2.")
                            .arg(outside.size())
                            .arg(outside.join(QStringLiteral(", "))));
    if (!refused.isEmpty())
        warnings.append(QStringLiteral("Skipped %1 path(s) the assistant may not write (hidden names, tool folders such as "
                                       ".git or node_modules, control characters): %2.")
                            .arg(refused.size())
                            .arg(refused.join(QStringLiteral(", "))));
    if (!fallbacks.isEmpty())
        warnings.append(QStringLiteral("Couldn't rasterise %1; the vector source was written instead.")
                            .arg(joinedAsList(fallbacks)));
    if (!withoutSource.isEmpty())
        warnings.append(QStringLiteral("Skipped %1 picture(s) with no SVG source: %2.")
                            .arg(withoutSource.size())
                            .arg(withoutSource.join(QStringLiteral(", "))));
    if (!tooLarge.isEmpty())
        warnings.append(QStringLiteral("Skipped %1 picture(s) whose SVG source is larger than %2 MB: %3.")
                            .arg(tooLarge.size())
                            .arg(SVGSnapshotter::maximumSourceBytes / (1024 * 1024))
                            .arg(tooLarge.join(QStringLiteral(", "))));

    if (created.isEmpty() && updated.isEmpty()) {
        if (outside.size() == paths.size())
            co_return AIFileWriteOutcome::failed(QStringLiteral("None of the requested paths were inside the project folder."));
        if (withoutSource.size() == paths.size())
            co_return AIFileWriteOutcome::failed(QStringLiteral("The assistant sent pictures without their SVG source."));
        co_return AIFileWriteOutcome::failed(QStringLiteral("Nothing was written. ") + warnings.join(QLatin1Char(' ')));
    }
    self->status().setStatusMessage(summary);
    co_return AIFileWriteOutcome::applied(summary, warnings.isEmpty() ? std::nullopt
                                                                      : std::optional<QString>(warnings.join(QLatin1Char(' '))));
}
