/*
 * Keeps the text, saved text, file facts and selection of one open tab, and moves them between the
 * editor engine, the disk and the server. The text lives here; the engine, made when first needed,
 * reads and changes it through `textSource`, and its edits come back through `onEdited`, which
 * recolours, moves the selection and updates the modified state. `save` looks for outside changes,
 * encodes, then writes or uploads. Questions and transfers suspend their method, so after a wait
 * the document may be closed or gone and is checked before it is used again.
 */
#include "workspace/open_document.h"

#include "editor/code_document.h"
#include "editor/html_syntax_highlighter.h"
#include "editor/undo_manager.h"
#include "platform/capture_failure.h"
#include "platform/detached_task.h"
#include "platform/path_containment.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "workspace/local_text_files.h"
#include "workspace/tabs_server.h"
#include "workspace/window_services.h"
#include "workspace/window_status.h"
#include "workspace/work_folders.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

QString keepOrReloadMessage(const QString &name) { return QStringLiteral("\"%1\" was modified by another app").arg(name); }

QString convertQuestion(const QString &name) { return QStringLiteral("Convert \"%1\" to UTF-8?").arg(name); }

// An error that isn't a transfer error counts as not having touched the file.
bool touchedServerFile(const std::exception_ptr &error) {
    const auto transfer = TransferError::from(error);
    return transfer && transfer->serverFileTouched();
}

// Writes a local file's bytes over it (the file keeps its mode).
void writeLocalFile(const QString &path, const QByteArray &bytes, TRVHardLinks links) {
    // Turns the false-and-reason result of `writeLocalBytes` into an exception, so `save` can
    // handle a failed write and a failed upload in one place.
    QString reason;
    if (writeLocalBytes(QUrl::fromLocalFile(path), bytes, &reason, links)) return;
    if (!reason.endsWith(QLatin1Char('.'))) reason += QLatin1Char('.');
    throw TRVFileOpError::failed(QStringLiteral("%1 can't be written: %2").arg(path, reason));
}

// Where an offset of the text lands after `removed` units at `position`
// became `inserted` units: as a caret in the editor moves.
qsizetype shifted(qsizetype offset, qsizetype position, qsizetype removed, qsizetype inserted) {
    // With 3 units at 4 becoming 5, offset 2 stays, offset 10 becomes 12, and offset 5, inside the
    // removed part, lands at 9, just after the new text. An insertion exactly at the offset pushes
    // it along.
    if (offset < position) return offset;
    if (offset >= position + removed) return offset + inserted - removed;
    return position + inserted;
}

// Texts at least this long are coloured as a whole on a worker.
constexpr qsizetype kHighlightAsideLength = OpenDocument::largeTextLength;
// What is coloured at once meanwhile: the text's start.
constexpr qsizetype kHighlightAtOnceLength = 16 * 1024;

} // namespace

// Decodes the bytes and, when they are text, builds a coloured engine meant for `thread`. For
// anything else `engine` is left unset and `decoded.outcome` tells the caller why.
TRVPreparedText prepareTextForTab(const QByteArray &bytes, TRVCodeLanguage language, QThread *thread) {
    TRVPreparedText prepared;
    prepared.decoded = decodeTextFile(bytes);
    if (prepared.decoded.outcome != DecodedText::Outcome::text) return prepared;
    const QString &text = prepared.decoded.text;
    // Coloured on another worker while this one builds the document.
    QFuture<HTMLSyntaxHighlighter::Highlight> colouring =
        QtConcurrent::run([text, language] { return HTMLSyntaxHighlighter::highlightDocument(text, language); });
    // The callback waits for the colouring worker. It holds `colouring` by reference, so it may
    // only be called before this function returns.
    prepared.engine = std::make_shared<std::unique_ptr<CodeDocument>>(
        CodeDocument::prepare(text, [&colouring] { return colouring.result(); }, thread));
    return prepared;
}

// The keep-or-reload question on screen: what it asks, and how it is closed
// unanswered when it has become moot.
struct OpenDocument::Question {
    QString message;
    std::shared_ptr<TRVAlertDismissal> dismissal = std::make_shared<TRVAlertDismissal>();
};

OpenDocument::OpenDocument(TRVNewTab tab, TRVDocumentHost *host, QObject *parent)
    : QObject(parent), m_text(std::move(tab.text)), m_savedText(std::move(tab.savedText)), m_host(host) {
    m_record = std::move(static_cast<OpenFile &>(tab));
    // Worked out from the two texts, whatever the tab's record said.
    m_record.modified = m_text != m_savedText;
    m_undoManager = new TRVUndoManager(this);
    // Where the path leads at opening counts as agreed; a save asks about it only when it later
    // leads somewhere else outside the project.
    if (m_record.source.isLocal()) m_agreedPlace = resolvedLocalPath(m_record.source.url().toLocalFile());
}

// Takes a ready engine along with the tab. One that shows another text is destroyed with its
// pointer, and `codeDocument` makes a new one when it is needed. An adopted engine is already
// coloured, so `prepareForView` has nothing left to do.
OpenDocument::OpenDocument(TRVNewTab tab, TRVDocumentHost *host, QObject *parent, std::unique_ptr<CodeDocument> engine)
    : OpenDocument(std::move(tab), host, parent) {
    // Taken only when it shows this very text (shared, so mostly without comparing).
    if (isText() && engine && engine->exactText() == m_text) {
        adopt(engine.release());
        m_highlighted = true;
    }
}

// Makes the engine at first use, so a tab that is never shown or changed needs none. The result is
// null only for a document that isn't text.
CodeDocument *OpenDocument::codeDocument() const {
    if (m_code || !isText()) return m_code;
    auto *self = const_cast<OpenDocument *>(this);
    self->adopt(new CodeDocument(self->textSource(), self));
    return m_code;
}

// Builds the engine on a worker, adopts it on this thread and then emits `engineReady`. The flag
// keeps a second call from starting another worker while one is running.
void OpenDocument::prepareEngineAside() {
    if (hasEngine() || m_preparingEngine || m_closed) return;
    m_preparingEngine = true;
    using Made = std::shared_ptr<std::unique_ptr<CodeDocument>>;
    auto *watcher = new QFutureWatcher<Made>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_preparingEngine = false;
        // The watcher hands out a copy of its result, so the sole-owner pointer travels inside a
        // shared one and is released from there.
        const Made made = watcher->result();
        if (m_closed) return;
        // Taken only when nothing made an engine meanwhile and it shows the text as it is.
        if (!m_code && *made && (*made)->exactText() == m_text) {
            adopt(made->release());
            m_highlighted = true;
        }
        // A text changed meanwhile has its engine made here.
        if (codeDocument()) emit engineReady();
    });
    // The worker gets its own text, language and thread pointer, so it never reaches into the
    // document, which may be edited or deleted meanwhile.
    watcher->setFuture(QtConcurrent::run([text = m_text, language = language(), thread = thread()] {
        return std::make_shared<std::unique_ptr<CodeDocument>>(CodeDocument::prepare(
            text, [&] { return HTMLSyntaxHighlighter::highlightDocument(text, language); }, thread));
    }));
}

// Lets the engine read and change `m_text` in place. The callbacks hold `this`, so they must not
// be called once the document is gone.
CodeDocument::TextSource OpenDocument::textSource() {
    CodeDocument::TextSource source;
    source.text = [this]() -> const QString & { return m_text; };
    source.replace = [this](qsizetype position, qsizetype length, const QString &replacement) {
        m_text.replace(position, length, replacement);
    };
    return source;
}

// Takes ownership of the engine and connects it. Callers make sure there is no engine yet, since a
// second one would leave the first still connected.
void OpenDocument::adopt(CodeDocument *engine) {
    m_code = engine;
    m_code->setParent(this);
    // An engine prepared on a worker knows nothing of this document, so the source is set here
    // whichever way the engine was made.
    m_code->setSource(textSource());
    connect(m_code, &CodeDocument::edited, this, &OpenDocument::onEdited);
    // The engine's history is the document's; the manager replays it for the Undo and Redo commands.
    connect(m_code, &CodeDocument::undoStepAdded, m_undoManager, [code = m_code, manager = m_undoManager] {
        manager->registerUndo([code] { code->undo(); }, [code] { code->redo(); });
    });
    connect(m_code, &CodeDocument::caretRequested, this,
            [this](qsizetype position) { setSelection({position, 0}); });
}

OpenDocument::~OpenDocument() {
    // Views let go before the engine goes.
    close();
}

// Null without a host, so callers check it before writing a message.
WindowStatus *OpenDocument::status() const { return m_host ? &m_host->windowStatus() : nullptr; }

WindowServices &OpenDocument::window() const { return m_host ? m_host->windowServices() : WindowServices::fallback(); }

// ---- The engine and its history ----

const TRVTextHistory &OpenDocument::history() const {
    // The method returns a reference, so documents without an engine share this one empty history.
    static const TRVTextHistory none;
    return m_code ? m_code->history() : none;
}

bool OpenDocument::canUndo() const { return m_undoManager->canUndo(); }

bool OpenDocument::canRedo() const { return m_undoManager->canRedo(); }

void OpenDocument::undo() {
    if (m_closed) return;
    m_undoManager->undo();
}

void OpenDocument::redo() {
    if (m_closed) return;
    m_undoManager->redo();
}

// Colours the text the first time it is shown; later calls return at once. A short text is done
// here in one go, while a long one gets its first 16,384 units now and the rest from a worker, so
// the view needn't wait.
void OpenDocument::prepareForView() {
    CodeDocument *code = codeDocument();
    if (!code || m_highlighted) return;
    // Set while the worker may still have everything to do: from here on `highlightEdited` colours
    // each edit as it comes.
    m_highlighted = true;
    if (m_text.size() < kHighlightAsideLength) {
        code->applyHighlight(HTMLSyntaxHighlighter::highlightDocument(m_text, language()));
        return;
    }
    // The start is coloured as the whole would colour it; the rest (and the
    // start again) follows from the worker.
    code->applyHighlight(
        HTMLSyntaxHighlighter::highlightEditedRange(m_text, 0, kHighlightAtOnceLength, language()));
    highlightAside();
}

void OpenDocument::highlightAside() {
    auto *watcher = new QFutureWatcher<HTMLSyntaxHighlighter::Highlight>(this);
    // Marks which text the worker was given. Started at revision 7 and finished at 9, its ranges
    // no longer fit and the work begins again, until a run ends with no edit in between.
    const quint64 revision = m_revision;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, revision] {
        watcher->deleteLater();
        if (m_closed || !m_code) return;
        // The text changed meanwhile: coloured again from the text as it is now.
        if (revision != m_revision) {
            highlightAside();
            return;
        }
        m_code->applyHighlight(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(
        [text = m_text, language = language()] { return HTMLSyntaxHighlighter::highlightDocument(text, language); }));
}

void OpenDocument::highlightEdited(qsizetype position, qsizetype inserted) {
    // Shown or not, the changed text is coloured now; a document never shown
    // is coloured as a whole once it is.
    if (!m_highlighted) return;
    m_code->applyHighlight(
        HTMLSyntaxHighlighter::highlightEditedRange(m_text, position, inserted, language()), true);
}

void OpenDocument::onEdited(qsizetype position, qsizetype removed, qsizetype inserted) {
    ++m_revision;
    highlightEdited(position, inserted);
    // Selection and modified state are brought up to date before `textChanged` goes out, so a
    // listener finds both matching the new text.
    const TRVTextRange old = m_selection;
    const qsizetype start = shifted(old.location, position, removed, inserted);
    const qsizetype end = shifted(old.end(), position, removed, inserted);
    // Each end moves on its own, so a selection swallowed by the change shrinks to a caret: 5 to
    // 9, with 4 to 12 replaced by 3 units, becomes a caret at 7.
    m_selection = {start, std::max<qsizetype>(0, end - start)};
    updateModified();
    emit textChanged(position, removed, inserted);
    if (m_selection != old) emit selectionChanged(m_selection);
}

// ---- The selection ----

void OpenDocument::setSelection(TRVTextRange range) {
    // Takes any range and cuts it to the text: in 10 units, {8, 5} becomes {8, 2} and {12, 3}
    // becomes {10, 0}. An unchanged selection emits nothing, so a view that sets it in answer to
    // the signal doesn't loop.
    const qsizetype n = m_text.size();
    const qsizetype start = std::clamp<qsizetype>(range.location, 0, n);
    const TRVTextRange clamped{start, std::clamp<qsizetype>(range.length, 0, n - start)};
    if (clamped == m_selection) return;
    m_selection = clamped;
    emit selectionChanged(m_selection);
}

std::optional<QString> OpenDocument::selectedText() const {
    // A mere caret gives none rather than an empty text.
    if (!isText() || m_selection.length < 1) return std::nullopt;
    return m_text.mid(m_selection.location, m_selection.length);
}

// ---- Writers ----

void OpenDocument::applyWrite(qsizetype position, qsizetype length, const QString &replacement) {
    // The writers below all change the text through here. The change goes through the engine, made
    // now if need be, so it can be undone and comes back through `onEdited`.
    if (!isText() || m_closed) return;
    const QString &current = m_text;
    // A range that is out of date can't reach past the end: in 10 units, position 8 with length 5
    // is cut to length 2.
    position = std::clamp<qsizetype>(position, 0, current.size());
    length = std::clamp<qsizetype>(length, 0, current.size() - position);
    std::optional<TRVTextChange> change = smallestChange(position, QStringView(current).mid(position, length), replacement);
    // When old and new text are the same there is no change, so the engine isn't called and no
    // edit is reported.
    if (change) codeDocument()->applyExactChanges({std::move(*change)}, true);
}

void OpenDocument::write(const QString &newText, TRVSavedText saved) {
    edit(0, m_text.size(), newText, saved);
}

void OpenDocument::edit(qsizetype position, qsizetype length, const QString &replacement, TRVSavedText saved) {
    if (!isText() || m_closed) return;
    applyWrite(position, length, replacement);
    // With `follows` the new text becomes the saved one too and the document ends unmodified;
    // otherwise the saved text stays as it was.
    if (saved == TRVSavedText::follows) {
        setSaved(m_text);
        emit reloaded();
    }
}

bool OpenDocument::insertAtSelection(const QString &inserted) {
    if (!isText() || m_closed) return false;
    // Copied first, because `applyWrite` moves `m_selection` by way of `onEdited`.
    const TRVTextRange range = m_selection;
    applyWrite(range.location, range.length, inserted);
    // Set outright, since the change made may be smaller than the one asked for: {4, 3} replaced
    // by 5 units puts the caret at 9 in either case.
    setSelection({range.location + inserted.size(), 0});
    return true;
}

bool OpenDocument::wrapSelection(const QString &prefix, const QString &suffix) {
    if (!isText() || m_closed) return false;
    const TRVTextRange range = m_selection;
    // Prefix, selection and suffix go in as a single replacement and the caret ends after the
    // suffix. With nothing selected, the two marks are inserted side by side.
    return insertAtSelection(prefix + m_text.mid(range.location, range.length) + suffix);
}

void OpenDocument::reload(const DecodedText &disk, const std::optional<TRVFileStamp> &stamp) {
    if (!isText() || m_closed) return;
    // The text before stays one undo away.
    applyWrite(0, m_text.size(), disk.text);
    // Takes over the encoding the disk version was read with, so the next save writes it back the
    // same way.
    setFileFacts(disk.encoding, stamp);
    setSaved(m_text);
    emit reloaded();
}

// ---- Saved state and place ----

void OpenDocument::markSaved(const QString &savedNow, std::optional<TRVTextEncoding> encoding,
                             std::optional<std::optional<TRVFileStamp>> stamp) {
    // `savedNow` is the text that was written, which may lag behind what has been typed by now;
    // the document then stays modified.
    setFileFacts(encoding, stamp);
    setSaved(savedNow);
    emit saved();
}

void OpenDocument::setSavedText(const QString &value) { setSaved(value); }

void OpenDocument::setSaved(const QString &value) {
    // The text may have changed although the saved one did not, so the flag is still worked out;
    // only `recordChanged` is spared.
    if (m_savedText == value) {
        updateModified();
        return;
    }
    m_savedText = value;
    updateModified();
    emit recordChanged();
}

// An empty optional leaves its fact as it is. The stamp has a second layer: a filled outer
// optional with an empty inner one records that the file has no stamp.
void OpenDocument::setFileFacts(std::optional<TRVTextEncoding> encoding, std::optional<std::optional<TRVFileStamp>> stamp) {
    bool changed = false;
    if (encoding && m_record.encoding != *encoding) {
        m_record.encoding = *encoding;
        changed = true;
    }
    if (stamp && m_record.diskStamp != *stamp) {
        m_record.diskStamp = *stamp;
        changed = true;
    }
    if (changed) emit recordChanged();
}

void OpenDocument::moveTo(const FileSource &source, const QString &name) {
    if (source == m_record.source && name == m_record.name) return;
    // The old language and the old name are both needed here, so the record is changed only after
    // they have been read.
    const TRVCodeLanguage before = language();
    if (source.isRemote() && name != m_record.name) m_record.mirrorURL = renameRemoteEditCopy(m_record.mirrorURL, name);
    m_record.source = source;
    m_record.name = name;
    // The file moved as the user asked: it leads where its new path leads.
    if (source.isLocal()) m_agreedPlace = resolvedLocalPath(source.url().toLocalFile());
    // Another extension may mean another language.
    if (m_code && m_highlighted && language() != before)
        m_code->applyHighlight(HTMLSyntaxHighlighter::highlightDocument(m_text, language()));
    emit recordChanged();
}

void OpenDocument::updateModified() {
    // Texts are compared rather than edits counted, so undoing back to the saved text clears the
    // flag. The signal goes out only when the flag flips.
    const bool modified = m_text != m_savedText;
    if (modified == m_record.modified) return;
    m_record.modified = modified;
    emit modifiedChanged(modified);
}

// ---- Saving ----

QCoro::Task<std::optional<TRVSaveBytes>> OpenDocument::bytesToSave() {
    // Mostly the text fits its encoding and nothing is asked. A character it can't hold, such as a
    // euro sign typed into a Latin-1 file, leads to the question below.
    if (auto bytes = encodeText(m_text, m_record.encoding)) co_return TRVSaveBytes{std::move(*bytes), false};
    // Cancel comes first, so it is the default.
    const TRVAlert alert{
        convertQuestion(m_record.name),
        QStringLiteral("It was opened as Latin-1, which can't hold some of the characters you typed. Saving it as UTF-8 "
                       "changes the bytes of every character outside ASCII."),
        {{QStringLiteral("Cancel"), {}, false}, {QStringLiteral("Convert to UTF-8"), {}, false}},
    };
    // Tab and window can both go while the question is open, so they are reached through guarded
    // pointers afterwards and the name is copied now.
    QPointer<OpenDocument> self(this);
    const QString name = m_record.name;
    WindowStatus *told = status();
    QPointer<WindowStatus> statusGuard(told);
    const int answer = co_await window().askAlert(alert);
    if (!self) co_return std::nullopt;
    // Only the second button converts; any other answer counts as Cancel.
    if (answer != 1) {
        if (statusGuard) told->setStatusMessage(name + QStringLiteral(" wasn't saved; your changes are still in this tab."));
        co_return std::nullopt;
    }
    co_return TRVSaveBytes{m_text.toUtf8(), true};
}

std::optional<QString> OpenDocument::unagreedOutsidePlace() const {
    // None means that a save needs no agreement: for a server file, without a host or project
    // folder, when a path can't be resolved, and for a place that is agreed to or lies inside the
    // project.
    if (!m_record.source.isLocal() || !m_host) return std::nullopt;
    const QString path = m_record.source.url().toLocalFile();
    const std::optional<QString> place = resolvedLocalPath(path);
    if (!place || place == m_agreedPlace) return std::nullopt;
    const std::optional<QUrl> folder = m_host->documentProjectFolder();
    if (!folder) return std::nullopt;
    const std::optional<QString> root = resolvedLocalPath(folder->toLocalFile());
    // Both sides have their links resolved. With the project at `/p`, a link from `/p/a.html` to
    // `/p/b.html` passes, while one to `/home/me/notes.html` is returned.
    if (!root || isInsideResolvedFolder(*root, *place)) return std::nullopt;
    return place;
}

// Goes from outside changes to links out of the project, then the encoding, then the write or
// upload. The questions come first because an answer can change the text or end the save, and
// nothing has been written by then.
QCoro::Task<TRVSaveResult> OpenDocument::save(SaveFollowUp followUp, TRVHardLinks links, TRVConfinedWrite confined) {
    QPointer<OpenDocument> self(this);
    // The window outlives nothing it is given: every step after a wait checks it.
    TRVDocumentHost *host = m_host;
    QPointer<WindowStatus> statusGuard(status());
    if (!host) co_return {};
    const QString name = m_record.name;
    if (!isText()) {
        host->windowStatus().setStatusMessage(name + QStringLiteral(" isn't a text file"));
        co_return {};
    }
    // A file changed outside since the document last read or wrote it is
    // never overwritten without the outside-change question.
    if (m_record.source.isLocal() && m_record.diskStamp) {
        const auto now = fileStamp(m_record.source.url());
        if (now && *now != *m_record.diskStamp) {
            const auto disk = readLocalText(m_record.source.url());
            if (!disk) {
                host->windowStatus().setErrorMessage(
                    QStringLiteral("%1 was changed by another app and can't be read as text any more, so it wasn't "
                                   "saved. Your changes are still in this tab.")
                        .arg(name));
                co_return {};
            }
            // Another stamp alone is no conflict: a file that was merely touched still holds the
            // saved text and is written without asking.
            if (disk->text != m_savedText) {
                const TRVOutsideChange answer = co_await askKeepOrReload(*disk);
                // Only keeping goes on to write. After a reload the tab already shows the disk's
                // text, and without an answer the other program's version must stay.
                if (!self || !statusGuard || m_closed || answer != TRVOutsideChange::kept) co_return {};
            }
        }
    }
    // The user's save follows a link another program made out of the project
    // only once the user has agreed to where it leads.
    if (!confined) {
        // Left out for a confined write, where the function passed in does the writing and can
        // refuse it.
        if (const std::optional<QString> place = unagreedOutsidePlace()) {
            const auto disk = readLocalText(m_record.source.url());
            if (disk) {
                const TRVOutsideChange answer = co_await askKeepOrReload(*disk);
                if (!self || !statusGuard || m_closed || answer != TRVOutsideChange::kept) co_return {};
            }
            // Looked up again, because an answer agrees only to the place it named. A link that
            // leads elsewhere by now, or a file that couldn't be read and so wasn't asked about,
            // ends the save here.
            if (const std::optional<QString> now = unagreedOutsidePlace()) {
                host->windowStatus().setErrorMessage(
                    QStringLiteral("%1 wasn't saved: it is now a link to %2, outside the project folder. Your "
                                   "changes are still in this tab.")
                        .arg(name, *now));
                co_return {};
            }
        }
    }
    const QString text = m_text;
    const std::optional<TRVSaveBytes> encoded = co_await bytesToSave();
    if (!self || !statusGuard || !encoded || m_closed) co_return {};
    const QByteArray bytes = encoded->bytes;
    const bool converted = encoded->convertedToUTF8;
    WindowStatus &windowStatus = host->windowStatus();
    // Set only after the last question, so the early returns above have no busy state to clear.
    windowStatus.setIsBusy(true);
    // Copied, because the upload may outlast the document; after that wait its members are read
    // only while `self` still points to it.
    const FileSource source = m_record.source;
    const bool remote = source.isRemote();

    std::optional<QString> refusal;
    // Kept in a named variable, because the coroutine reaches its captures through this closure,
    // which must live until the wait below ends.
    const auto store = [&]() -> QCoro::Task<> {
        if (!remote) {
            if (confined)
                refusal = confined(source.url(), name, bytes);
            else
                writeLocalFile(source.url().toLocalFile(), bytes, links);
        } else {
            if (!host->documentServer().client()) throw TransferError::notConnected();
            // Written before the upload, so the edits are on this computer even when the transfer
            // fails; the log then says where.
            writeCreatingFolders(bytes, m_record.mirrorURL);
            const TRVUploadData data = [bytes]() -> QCoro::Task<QByteArray> { co_return bytes; };
            co_await host->documentServer().upload(name, source.path(), bytes.size(), data);
        }
    };
    std::exception_ptr failure;
    // What `store` throws arrives in `failure`, so one block below words the message for local and
    // server files alike.
    co_await captureFailure(store(), failure);
    // The tab may have closed during the upload: the window still hears how it went.
    if (!statusGuard) co_return {};
    if (refusal) {
        windowStatus.setErrorMessage(*refusal);
        windowStatus.setIsBusy(false);
        co_return {};
    }

    if (failure) {
        // A local file that can't be written was not saved; nothing was uploaded.
        QString message = remote ? host->documentServer().reportTransferError(QStringLiteral("Upload failed"), failure, true)
                                 : host->documentServer().reportTransferError(
                                       QStringLiteral("Couldn't save %1").arg(name), failure, false);
        if (remote) {
            // Once the server had opened the file, it may hold part of the upload.
            message += touchedServerFile(failure)
                           ? QStringLiteral(" The file on the server may be incomplete; your changes are still in this tab.")
                           : QStringLiteral(" The file on the server is unchanged and your changes are still in this tab.");
            if (self && !m_closed && m_record.mirrorURL)
                TransferLog::shared().append(QStringLiteral("↺ Local copy kept at ") + m_record.mirrorURL->toLocalFile());
        }
        windowStatus.setErrorMessage(message);
        windowStatus.setIsBusy(false);
        co_return {};
    }

    if (self && !m_closed) {
        // For a server file the outer optional stays empty and the recorded stamp is left alone. A
        // local stamp is read after the write, so the app's own save isn't taken for another
        // program's change.
        std::optional<std::optional<TRVFileStamp>> stamp;
        if (!remote) stamp = fileStamp(source.url());
        // Edits typed meanwhile keep the document modified.
        markSaved(text, converted ? std::optional(TRVTextEncoding::utf8) : std::nullopt, stamp);
    }
    if (remote) {
        windowStatus.setStatusMessage(QStringLiteral("Saved and uploaded ") + name);
        windowStatus.setIsBusy(false);
        co_return {TRVSaveOutcome::uploaded, bytes};
    }
    // With a follow-up this method neither reports success nor ends the busy state, so whoever
    // asked for it has to do both.
    if (followUp == SaveFollowUp::none) {
        windowStatus.setStatusMessage(QStringLiteral("Saved ") + name);
        windowStatus.setIsBusy(false);
    }
    co_return {TRVSaveOutcome::saved, bytes};
}

// Gives the message of a question that stands in the way of saving, without saving. An outside
// change is also put on screen at once; the conversion to UTF-8 is only named here and asked when
// `save` runs.
std::optional<QString> OpenDocument::questionBeforeSaving() {
    if (const auto open = keepOrReloadQuestion()) return open;
    if (!isText()) return std::nullopt;
    if (m_record.source.isLocal() && m_record.diskStamp) {
        const auto now = fileStamp(m_record.source.url());
        if (now && *now != *m_record.diskStamp) {
            if (const auto disk = readLocalText(m_record.source.url()); disk && disk->text != m_savedText) {
                // Runs apart from the caller, which gets the message without waiting for the
                // answer, so it holds a guarded pointer and its own copy of the disk's text.
                startDetached([self = QPointer<OpenDocument>(this), disk = *disk]() -> QCoro::Task<> {
                    if (self) co_await self->askKeepOrReload(disk);
                });
                return keepOrReloadMessage(m_record.name);
            }
        }
    }
    if (!encodeText(m_text, m_record.encoding)) return convertQuestion(m_record.name);
    return std::nullopt;
}

// ---- Outside changes ----

QCoro::Task<TRVOutsideChange> OpenDocument::takeOutsideChange(DecodedText disk) {
    // Two comparisons decide. With saved and edited text both `a`, a disk text of `b` is reloaded;
    // with `c` in the editor the user is asked; a disk text that is still `a` changes nothing.
    if (!isText() || m_closed) co_return TRVOutsideChange::unchanged;
    // Same text: nothing to do; a save then finds nothing lost either.
    if (disk.text == m_savedText) co_return TRVOutsideChange::unchanged;
    // There are no edits to lose, so the disk's version is taken without a question.
    if (!m_record.modified) {
        const auto stamp = m_record.source.isLocal() ? fileStamp(m_record.source.url()) : std::nullopt;
        reload(disk, stamp);
        if (WindowStatus *told = status())
            told->setStatusMessageOfStep(m_record.name + QStringLiteral(" changed outside the app: reloaded"), this);
        co_return TRVOutsideChange::reloaded;
    }
    co_return co_await askKeepOrReload(std::move(disk));
}

std::optional<QString> OpenDocument::keepOrReloadQuestion() const {
    if (m_question) return m_question->message;
    return std::nullopt;
}

void OpenDocument::dismissKeepOrReloadQuestion() {
    if (!m_question) return;
    // Taken out before it is dismissed, so the waiting `askKeepOrReload` finds it is no longer the
    // current question and doesn't emit the change a second time.
    const std::shared_ptr<Question> question = std::exchange(m_question, nullptr);
    question->dismissal->dismiss();
    emit keepOrReloadQuestionChanged();
}

// Shows the question, waits and applies the answer. Keeping makes the disk's version the saved
// text and leaves the editor alone, reloading replaces the editor's text, and `unanswered` changes
// neither.
QCoro::Task<TRVOutsideChange> OpenDocument::askKeepOrReload(DecodedText disk) {
    // One question at a time: the open one reads the disk again when it is answered.
    if (m_question || m_closed || !isText()) co_return TRVOutsideChange::unanswered;
    const QString name = m_record.name;
    // Shared, because `m_question` may be cleared while the alert is open and the dismissal is
    // still read afterwards.
    const auto question = std::make_shared<Question>(Question{keepOrReloadMessage(name)});
    m_question = question;
    emit keepOrReloadQuestionChanged();
    QPointer<OpenDocument> self(this);
    QString informative = QStringLiteral(
        "There are unsaved changes in the editor. The version on disk and yours can't be merged: choose which one to "
        "keep.");
    // Another program made the file a link out of the project: the user sees where a save would go.
    const std::optional<QString> place = unagreedOutsidePlace();
    if (place)
        informative += QStringLiteral(" The file is now a link to %1, outside the project folder: if you keep your "
                                      "changes, saving writes them there.")
                           .arg(*place);
    TRVAlert alert{
        question->message,
        informative,
        {{QStringLiteral("Keep My Changes"), {}, false}, {QStringLiteral("Reload and Discard Mine"), {}, true}},
    };
    alert.dismissal = question->dismissal;
    const int answer = co_await window().askAlert(alert);
    if (!self) co_return TRVOutsideChange::unanswered;
    // Closed as moot meanwhile, or by the window: nothing changes.
    const bool answered = !question->dismissal->isDismissed() && !m_closed && (answer == 0 || answer == 1);
    // Once this question was dismissed another may have opened, and that one must stay.
    if (m_question == question) {
        m_question.reset();
        emit keepOrReloadQuestionChanged();
    }
    if (!answered) co_return TRVOutsideChange::unanswered;
    // The answer meets the document as it is now: the disk read again.
    const FileSource source = m_record.source;
    // When the file can't be read now, the text handed in is used instead.
    if (source.isLocal())
        if (auto now = readLocalText(source.url())) disk = std::move(*now);
    const auto stamp = source.isLocal() ? fileStamp(source.url()) : std::nullopt;
    if (answer == 0) {
        // Keeping agrees to the place named in the message, not to one the link may have been
        // moved to since.
        if (place) m_agreedPlace = place;
        // With saved text `a`, editor `b` and disk `c`, the saved text becomes `c`: the document
        // stays modified, and unless the file changes again the next save replaces `c` without
        // asking.
        setSavedText(disk.text);
        setFileFacts(std::nullopt, stamp);
        if (WindowStatus *told = status()) told->setStatusMessage(name + QStringLiteral(": kept the editor's changes"));
        co_return TRVOutsideChange::kept;
    }
    // The discarded edits stay one undo away.
    reload(disk, stamp);
    if (WindowStatus *told = status())
        told->setStatusMessageOfStep(QStringLiteral("Reloaded ") + name + QStringLiteral(" from disk"), this);
    co_return TRVOutsideChange::reloaded;
}

// ---- Lifetime ----

void OpenDocument::close() {
    if (m_closed) return;
    // Set before the dismissal, so a method that resumes because of it already finds the document
    // closed. It also lets the destructor call this again after an earlier close without a second
    // `closed` signal.
    m_closed = true;
    dismissKeepOrReloadQuestion();
    emit closed();
}
