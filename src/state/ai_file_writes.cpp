#include "state/ai_file_writes.h"

#include "ai/svg_snapshot.h"
#include "platform/plain_text.h"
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
    window.status().setStatusMessageOfStep(QStringLiteral("AI changes applied to %1").arg(visibleName(tab->name)),
                                           window.tabs().document(tab->id));
    if (edits.size() == 1) return AIFileWriteOutcome::applied(QStringLiteral("Changes applied to %1.").arg(visibleName(tab->name)), std::nullopt);
    return AIFileWriteOutcome::applied(
        QStringLiteral("Updated %1.").arg(visibleName(tab->name)),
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

// Where the reply's files go, as the window's thread decides it, and what
// each edit came to.
struct AIWritePlan {
    // The paths as the reply gave them.
    QStringList paths;
    QList<AIEditEnd> ends;
    // The name each edit is listed under: its path below the project folder.
    QStringList names;
    // The pictures whose SVG was written in their place, as the warning names them.
    QStringList fallbacks;
    // The files for the worker, in the reply's order.
    QList<AIDiskWrite> writes;
};

// What the reply came to, in its order: the names of each end, the summary
// and the warnings.
struct AIReplyTally {
    QStringList created, updated, outside, refused, withoutSource, tooLarge;
    QString summary;
    QStringList warnings;
};

// The name a file is listed under: its path below the project folder, with its folders.
QString listedName(const QString &localPath, const QString &rootPath) {
    return localPath.mid(rootPath.size()).section(QLatin1Char('/'), 0, -1, QString::SectionSkipEmpty);
}

// Where an edit's file goes inside the project; none when its path leads out
// of it or names what the assistant may not write (the end says which).
std::optional<QUrl> placeOfEdit(const AIFileWrite &edit, const QUrl &root, const QString &rootPath, AIEditEnd &end) {
    const bool controls = std::any_of(edit.path.cbegin(), edit.path.cend(), isControlCharacter);
    const std::optional<QUrl> location = controls ? std::nullopt : resolveRelativePath(edit.path, root);
    if (!location) {
        end = controls ? AIEditEnd::refused : AIEditEnd::outside;
        return std::nullopt;
    }
    if (!mayAgentWriteRelativePath(QStringView(location->toLocalFile()).sliced(rootPath.size()))) {
        end = AIEditEnd::refused;
        return std::nullopt;
    }
    return location;
}

// An open text tab of the file takes the text as one undo step and is
// selected (the disk keeps its file); false when no text tab has the file.
bool writeIntoOpenTab(AppState &window, const QUrl &location, const QString &text) {
    const std::optional<OpenFile> tab = window.tabs().openTab(location);
    if (!tab || tab->kind != TRVFileKind::text) return false;
    if (OpenDocument *document = window.tabs().document(tab->id)) document->write(text, TRVSavedText::stays);
    window.tabs().setSelectedFileID(tab->id);
    return true;
}

// Plans one picture: drawn from its SVG (on this thread, where the web
// engine lives), or its SVG written beside it when drawing gives nothing.
// False when the window went meanwhile.
QCoro::Task<bool> planPicture(QPointer<AppState> self, AIFileWrite &edit, qsizetype i, QUrl location,
                              SvgImageFormat format, QString rootPath, AIWritePlan &plan) {
    QString svg = edit.imageSVG && !edit.imageSVG->isEmpty() ? *edit.imageSVG : edit.content;
    edit.imageSVG.reset();
    edit.content.clear();
    if (svg.isEmpty()) {
        plan.ends[i] = AIEditEnd::noSource;
        co_return true;
    }
    // Refused before anything reads it: no picture is that large.
    if (utf8Length(svg) > SVGSnapshotter::maximumSourceBytes) {
        plan.ends[i] = AIEditEnd::tooLarge;
        co_return true;
    }
    const QSize size = SVGSnapshotter::pixelSize(svg, edit.width, edit.height);
    std::optional<QByteArray> bytes = co_await renderSVGSnapshot(svg, size.width(), size.height(), format);
    if (!self) co_return false;
    if (bytes) {
        plan.writes.append(AIDiskWrite{i, location, {}, std::move(bytes), true, false});
        co_return true;
    }
    const QUrl vector = vectorLocation(location);
    plan.fallbacks.append(QStringLiteral("%1 (saved as %2)").arg(visibleName(plan.names[i]), visibleName(vector.fileName())));
    plan.names[i] = listedName(vector.toLocalFile(), rootPath);
    plan.writes.append(AIDiskWrite{i, vector, std::move(svg), std::nullopt, true, true});
    co_return true;
}

// On this thread: where each edit goes; open text tabs take theirs now, as
// one undo step each; pictures are drawn. The edits' contents move into the
// plan. False when the window went meanwhile.
QCoro::Task<bool> planWrites(QPointer<AppState> self, QList<AIFileWrite> &edits, QUrl root, AIWritePlan &plan) {
    const QString rootPath = root.toLocalFile();
    plan.ends = QList<AIEditEnd>(edits.size(), AIEditEnd::pending);
    plan.names = QStringList(edits.size());
    plan.paths.reserve(edits.size());
    for (const AIFileWrite &edit : std::as_const(edits)) plan.paths.append(edit.path);
    QElapsedTimer slice;
    slice.start();
    for (qsizetype i = 0; i < edits.size(); ++i) {
        // Thousands of files take longer than a frame: other work runs between slices.
        if (slice.elapsed() >= kSliceMs) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!self) co_return false;
            slice.restart();
        }
        AIFileWrite &edit = edits[i];
        const std::optional<QUrl> location = placeOfEdit(edit, root, rootPath, plan.ends[i]);
        if (!location) continue;
        const QString localPath = location->toLocalFile();
        plan.names[i] = listedName(localPath, rootPath);
        const std::optional<SvgImageFormat> format = svgImageFormatForExtension(QFileInfo(localPath).suffix());
        if (format) {
            if (!co_await planPicture(self, edit, i, *location, *format, rootPath, plan)) co_return false;
            continue;
        }
        if (writeIntoOpenTab(*self, *location, edit.content)) {
            plan.ends[i] = AIEditEnd::updated;
            continue;
        }
        plan.writes.append(AIDiskWrite{i, *location, std::exchange(edit.content, QString()), std::nullopt, false, false});
    }
    co_return true;
}

// Takes the worker's results into the plan's ends; pictures written lose
// their thumbnails. Gives the files written, in order, and the first write
// that failed.
QList<QUrl> takeDiskResults(AppState &window, AIWritePlan &plan, const AIDiskOutcome &disk,
                            std::optional<qsizetype> &failure) {
    QList<QUrl> written;
    for (qsizetype w = 0; w < plan.writes.size(); ++w) {
        const AIDiskWrite &write = plan.writes.at(w);
        const AIDiskResult &result = disk.results.at(size_t(w));
        if (result.error && !failure) failure = w;
        plan.ends[write.edit] = write.isFallback && result.end == AIEditEnd::updated ? AIEditEnd::created : result.end;
        if (result.end != AIEditEnd::created && result.end != AIEditEnd::updated) continue;
        if (write.isPicture) dropThumbnail(window, write.location);
        written.append(write.location);
    }
    return written;
}

AIReplyTally tallyReply(const AIWritePlan &plan) {
    AIReplyTally tally;
    for (qsizetype i = 0; i < plan.ends.size(); ++i) {
        switch (plan.ends.at(i)) {
        case AIEditEnd::created: tally.created.append(visibleName(plan.names.at(i))); break;
        case AIEditEnd::updated: tally.updated.append(visibleName(plan.names.at(i))); break;
        case AIEditEnd::outside: tally.outside.append(visibleName(plan.paths.at(i))); break;
        case AIEditEnd::refused: tally.refused.append(visibleName(plan.paths.at(i))); break;
        case AIEditEnd::noSource: tally.withoutSource.append(visibleName(plan.paths.at(i))); break;
        case AIEditEnd::tooLarge: tally.tooLarge.append(visibleName(plan.paths.at(i))); break;
        case AIEditEnd::pending: break;
        }
    }
    QStringList parts;
    if (!tally.created.isEmpty()) parts.append(QStringLiteral("Created ") + joinedAsList(tally.created));
    if (!tally.updated.isEmpty()) parts.append(QStringLiteral("Updated ") + joinedAsList(tally.updated));
    tally.summary = parts.isEmpty() ? QString() : parts.join(QStringLiteral(". ")) + QLatin1Char('.');

    QStringList &warnings = tally.warnings;
    if (!tally.outside.isEmpty())
        warnings.append(QStringLiteral("Skipped %1 path(s) outside the project folder: %2.")
                            .arg(tally.outside.size())
                            .arg(tally.outside.join(QStringLiteral(", "))));
    if (!tally.refused.isEmpty())
        warnings.append(QStringLiteral("Skipped %1 path(s) the assistant may not write (hidden names, tool folders such as "
                                       ".git or node_modules, control characters): %2.")
                            .arg(tally.refused.size())
                            .arg(tally.refused.join(QStringLiteral(", "))));
    if (!plan.fallbacks.isEmpty())
        warnings.append(QStringLiteral("Couldn't rasterise %1; the vector source was written instead.")
                            .arg(joinedAsList(plan.fallbacks)));
    if (!tally.withoutSource.isEmpty())
        warnings.append(QStringLiteral("Skipped %1 picture(s) with no SVG source: %2.")
                            .arg(tally.withoutSource.size())
                            .arg(tally.withoutSource.join(QStringLiteral(", "))));
    if (!tally.tooLarge.isEmpty())
        warnings.append(QStringLiteral("Skipped %1 picture(s) whose SVG source is larger than %2 MB: %3.")
                            .arg(tally.tooLarge.size())
                            .arg(SVGSnapshotter::maximumSourceBytes / (1024 * 1024))
                            .arg(tally.tooLarge.join(QStringLiteral(", "))));
    return tally;
}

// The message of a write that failed: what was written is still named, and
// so is every file that wasn't, and what was skipped.
QString failureMessage(AppState &window, const AIWritePlan &plan, const AIDiskOutcome &disk, qsizetype failure,
                       const AIReplyTally &tally) {
    const AIDiskWrite &failed = plan.writes.at(failure);
    QString message = window.session().reportTransferError(
        QStringLiteral("Couldn't write %1").arg(visibleName(plan.paths.at(failed.edit))), disk.results.at(size_t(failure)).error,
        true);
    if (!tally.summary.isEmpty()) message += QStringLiteral("\n\n") + tally.summary;
    QStringList notWritten;
    for (const AIDiskWrite &write : std::as_const(plan.writes))
        if (plan.ends.at(write.edit) != AIEditEnd::created && plan.ends.at(write.edit) != AIEditEnd::updated)
            notWritten.append(visibleName(plan.names.at(write.edit)));
    if (!notWritten.isEmpty()) message += QStringLiteral("\n\nNot written: %1.").arg(joinedAsList(notWritten));
    if (!tally.warnings.isEmpty()) message += QStringLiteral("\n\n") + tally.warnings.join(QLatin1Char(' '));
    return message;
}

// The most useful file written: the first index.html, else the first one.
std::optional<QUrl> fileToOpen(const QList<QUrl> &written) {
    for (const QUrl &location : written)
        if (location.fileName().toLower() == QLatin1String("index.html")) return location;
    if (written.isEmpty()) return std::nullopt;
    return written.front();
}

// The reply's outcome once its files are written; the summary becomes the
// status text when anything was written.
AIFileWriteOutcome replyOutcome(AppState &window, const AIReplyTally &tally, qsizetype editCount) {
    if (tally.created.isEmpty() && tally.updated.isEmpty()) {
        if (tally.outside.size() == editCount)
            return AIFileWriteOutcome::failed(QStringLiteral("None of the requested paths were inside the project folder."));
        if (tally.withoutSource.size() == editCount)
            return AIFileWriteOutcome::failed(QStringLiteral("The assistant sent pictures without their SVG source."));
        return AIFileWriteOutcome::failed(QStringLiteral("Nothing was written. ") + tally.warnings.join(QLatin1Char(' ')));
    }
    window.status().setStatusMessage(tally.summary);
    return AIFileWriteOutcome::applied(tally.summary, tally.warnings.isEmpty()
                                                          ? std::nullopt
                                                          : std::optional<QString>(tally.warnings.join(QLatin1Char(' '))));
}

} // namespace

QCoro::Task<AIFileWriteOutcome> applyAIFileWrites(AppState &window, QList<AIFileWrite> edits) {
    QPointer<AppState> self(&window);
    if (edits.isEmpty()) co_return AIFileWriteOutcome::failed(QStringLiteral("The assistant returned no files to write."));
    // The folder of this moment serves the whole reply, whatever happens to the window's project meanwhile.
    const std::optional<QUrl> folder = window.localFolder();
    if (!folder) co_return applyAIFileWritesToSelectedTab(window, edits);
    const QUrl root = QUrl::fromLocalFile(standardizedPath(*folder));

    AIWritePlan plan;
    const bool planned = co_await planWrites(self, edits, root, plan);
    if (!planned) co_return AIFileWriteOutcome::failed(windowGoneText());
    edits.clear();

    // On a worker: the files, in the reply's order, and the listings that show them.
    QFuture<AIDiskOutcome> writing = QtConcurrent::run(writeOnDisk, root, plan.writes, plan.paths);
    const AIDiskOutcome disk = co_await writing;
    if (!self) co_return AIFileWriteOutcome::failed(windowGoneText());

    std::optional<qsizetype> failure;
    const QList<QUrl> written = takeDiskResults(*self, plan, disk, failure);
    const AIReplyTally tally = tallyReply(plan);
    // After a failure nothing is revealed or opened.
    if (failure) co_return AIFileWriteOutcome::failed(failureMessage(*self, plan, disk, *failure, tally));

    revealListedFolders(*self, disk.revealed);
    if (const std::optional<QUrl> toOpen = fileToOpen(written)) {
        RemoteFile row;
        row.name = toOpen->fileName();
        row.path = toOpen->toLocalFile();
        co_await self->treeOpening().openFile(row, true, true);
        if (!self) co_return AIFileWriteOutcome::failed(windowGoneText());
    }
    co_return replyOutcome(*self, tally, plan.paths.size());
}
