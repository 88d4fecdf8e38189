#pragma once

#include "editor/code_document.h"
#include "editor/code_language.h"
#include "editor/text_history.h"
#include "editor/text_range.h"
#include "platform/safe_files.h"
#include "workspace/open_file.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class CodeDocument;
class QThread;
class TabsServer;
class TRVUndoManager;
class WindowServices;
class WindowStatus;

// Whether a writer's text becomes the saved text (the write is on disk or on
// the server) or the document's edit stays unsaved.
enum class TRVSavedText { follows, stays };

// How far one document's save got.
enum class TRVSaveOutcome { failed, saved, uploaded };

// A document's text as the bytes to save, and whether they are UTF-8 now
// though the file was read as Latin-1.
struct TRVSaveBytes {
    QByteArray bytes;
    bool convertedToUTF8 = false;
};

// What a save did: how far it got, and the bytes it wrote.
struct TRVSaveResult {
    TRVSaveOutcome outcome = TRVSaveOutcome::failed;
    QByteArray bytes;
};

// How the document met a change of its file on disk.
enum class TRVOutsideChange { unchanged, reloaded, kept, unanswered };

// An agent's write of a local file in place of the user's own: the text of
// its refusal when the file leads where agents don't write (nothing is
// written then), else none once the bytes are written; throws for a write
// that fails. `name` is the tab's name.
using TRVConfinedWrite =
    std::function<std::optional<QString>(const QUrl &file, const QString &name, const QByteArray &bytes)>;

// What a document needs of its window: the window's questions, its status
// line and its server session. (Tabs is it for the tabs' documents.)
class TRVDocumentHost {
public:
    virtual WindowServices &windowServices() = 0;
    virtual WindowStatus &windowStatus() = 0;
    virtual TabsServer &documentServer() = 0;
    // The window's project folder, if any: the user agrees before a save
    // follows a link another program made out of it.
    virtual std::optional<QUrl> documentProjectFolder() = 0;

protected:
    ~TRVDocumentHost() = default;
};

// Bytes read for a tab, made ready on a worker: decoded, and for text its
// engine (CodeDocument) built and coloured, for use on the main thread.
struct TRVPreparedText {
    DecodedText decoded;
    std::shared_ptr<std::unique_ptr<CodeDocument>> engine;
};
TRVPreparedText prepareTextForTab(const QByteArray &bytes, TRVCodeLanguage language, QThread *thread);

// One open file's document: the file's text, exactly as read (positions are
// UTF-16 offsets into it), in the editor's engine (CodeDocument) with its
// highlighting and its history of exact changes; the saved text; the tab's
// record (name, source, kind, encoding, disk stamp, mirror copy); the
// selection the user last left in it; and the operations that save it,
// reload it and decide what an outside change of its file does. Views show
// it (any number, none at all); every writer changes it here. Main thread
// only.
//
// Invariants: the text and the saved text are held here alone (records and
// readers never copy them; a reader notices a change by the revision);
// every change of the text is one undo step of the history, unless it is
// typing that joins the last one, so no unsaved text goes without a step that
// brings it back; the document is modified exactly while its text differs
// from its saved text; at most one keep-or-reload question is open about it.
// A tab that is not text has no engine and takes no writes.
class OpenDocument : public QObject {
    Q_OBJECT
public:
    // Takes the tab's record, text and saved text. Without a host the
    // document asks the process-wide fallback and reports nothing.
    explicit OpenDocument(TRVNewTab tab, TRVDocumentHost *host = nullptr, QObject *parent = nullptr);
    // With the engine made ahead for the tab's text (prepareTextForTab);
    // an engine of another text is dropped.
    OpenDocument(TRVNewTab tab, TRVDocumentHost *host, QObject *parent, std::unique_ptr<CodeDocument> engine);
    ~OpenDocument() override;

    // ---- The record ----
    // The tab as readers see it (no text: the text is only here).
    const OpenFile &record() const { return m_record; }
    const QUuid &id() const { return m_record.id; }
    const QString &name() const { return m_record.name; }
    const FileSource &source() const { return m_record.source; }
    TRVFileKind kind() const { return m_record.kind; }
    bool isText() const { return m_record.kind == TRVFileKind::text; }
    TRVTextEncoding encoding() const { return m_record.encoding; }
    const std::optional<TRVFileStamp> &diskStamp() const { return m_record.diskStamp; }
    const std::optional<QUrl> &mirrorURL() const { return m_record.mirrorURL; }
    TRVCodeLanguage language() const { return m_record.language(); }

    const QString &text() const { return m_text; }
    const QString &savedText() const { return m_savedText; }
    bool isModified() const { return m_record.modified; }
    // Counts the changes of the text: a reader that must notice a change
    // keeps this, never a copy of the text.
    quint64 revision() const { return m_revision; }

    // ---- The engine and its history ----
    // The engine views show (none for a tab that is not text). Made when
    // first asked for: a tab never shown or written holds its text once.
    CodeDocument *codeDocument() const;
    // Texts at least this long have their engine made, and are coloured, on a worker.
    static constexpr qsizetype largeTextLength = 256 * 1024;
    // Whether the engine is made (a tab that is not text needs none).
    bool hasEngine() const { return m_code || !isText(); }
    // Makes the engine on a worker (once) and takes it when it is done, then
    // emits engineReady; an engine made meanwhile by a writer stays.
    void prepareEngineAside();
    const TRVTextHistory &history() const;
    // The Undo and Redo commands' manager of this document.
    TRVUndoManager *undoManager() const { return m_undoManager; }
    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    // Colours the whole text, once: a view calls it when it shows the
    // document (a document never shown is never coloured as a whole). A
    // large text is coloured on a worker, its start at once.
    void prepareForView();

    // ---- The selection ----
    // The range the user last left selected (a caret is empty), kept in step
    // with every change of the text; views show it and report theirs.
    TRVTextRange selection() const { return m_selection; }
    void setSelection(TRVTextRange range);
    // The selected text; none for an empty selection or a tab that is not text.
    std::optional<QString> selectedText() const;

    // ---- Writers ----
    // The text becomes `text` as one undo step (only what differs is
    // replaced; the same text changes no byte), then the saved text follows
    // or stays.
    void write(const QString &text, TRVSavedText saved);
    // Replaces `length` units at `position` (UTF-16 offsets, clamped) as one
    // undo step; then the saved text follows or stays.
    void edit(qsizetype position, qsizetype length, const QString &replacement, TRVSavedText saved);
    // The text over the selection as one undo step, the caret after it;
    // false for a tab that is not text.
    bool insertAtSelection(const QString &text);
    // The selection between the two texts as one undo step, the caret after
    // them; false for a tab that is not text.
    bool wrapSelection(const QString &prefix, const QString &suffix);
    // The file's text read again: one undo step after which the saved text,
    // the encoding and the disk stamp are the file's.
    void reload(const DecodedText &disk, const std::optional<TRVFileStamp> &stamp);

    // ---- Saved state and place ----
    // The text reached the file or the server as `text` (a save); the
    // encoding and the stamp, when given, are the file's now.
    void markSaved(const QString &text, std::optional<TRVTextEncoding> encoding = std::nullopt,
                   std::optional<std::optional<TRVFileStamp>> stamp = std::nullopt);
    // Sets the saved text alone (the user kept their edits over the disk's version).
    void setSavedText(const QString &text);
    // The file's encoding and stamp now, when given.
    void setFileFacts(std::optional<TRVTextEncoding> encoding, std::optional<std::optional<TRVFileStamp>> stamp);
    // The file was renamed or moved: the document goes with it (a server
    // tab's mirror copy takes the new name).
    void moveTo(const FileSource &source, const QString &name);

    // ---- Saving ----
    // The text as the bytes to save: in the encoding it was read with, or,
    // when Latin-1 can't hold what was typed, UTF-8 once the user agrees.
    // None when the user said no.
    QCoro::Task<std::optional<TRVSaveBytes>> bytesToSave();
    // Whether the caller goes on once a local file is saved (an upload of
    // the saved bytes); the save then leaves the busy flag and the status to it.
    enum class SaveFollowUp { none, upload };
    // Saves the text: a local file is written in place (a file changed
    // outside since the document last read or wrote it is overwritten only
    // after the outside-change question); a server file's mirror copy is
    // written and the text uploaded. `links` says what becomes of a local
    // file with more than one hard link. A local file that has become a link
    // leading out of the project since it was opened is written only once
    // the user has agreed to that place (the keep-or-reload question names
    // it). An agent's save passes `confined`, which writes the local file
    // instead, or refuses it. Reports in the window's status line and never
    // throws; a failure leaves the text unsaved and says so.
    QCoro::Task<TRVSaveResult> save(SaveFollowUp followUp = SaveFollowUp::none,
                                    TRVHardLinks links = TRVHardLinks::writeThrough, TRVConfinedWrite confined = {});
    // Where the local file leads now (links resolved), when that is outside
    // the project folder and not the place the file led when it was opened
    // or the user has agreed to since; none otherwise.
    std::optional<QString> unagreedOutsidePlace() const;
    // For a caller that can't wait for the user (automation): the question
    // a save needs answered first, when there is one. A keep-or-reload
    // question that is due (the file changed on disk since the document read
    // it) is put to the user now, without waiting for the answer.
    std::optional<QString> questionBeforeSaving();

    // ---- Outside changes ----
    // The file now holds `disk`: the same text as saved changes nothing; an
    // unmodified document is reloaded silently (as one undo step); else the
    // user is asked which version to keep.
    QCoro::Task<TRVOutsideChange> takeOutsideChange(DecodedText disk);
    // Asks which version to keep and applies the answer to the document as
    // it is then, with a local file read again. While a question is open a
    // second one is not asked: it ends unanswered at once. A question closed
    // without an answer (dismissed, the document closed) changes nothing.
    QCoro::Task<TRVOutsideChange> askKeepOrReload(DecodedText disk);
    // The open keep-or-reload question, as its message.
    std::optional<QString> keepOrReloadQuestion() const;
    // Closes the open question unanswered.
    void dismissKeepOrReloadQuestion();

    // ---- Lifetime ----
    // The tab closed: views let go, an open question is closed unanswered,
    // and the document takes no more writes.
    void close();
    bool isClosed() const { return m_closed; }

signals:
    // The text changed: `removed` units at `position` became `inserted` units.
    void textChanged(qsizetype position, qsizetype removed, qsizetype inserted);
    void modifiedChanged(bool modified);
    // A field of the record other than the text changed (the saved text, the
    // name, the source, the encoding, the disk stamp, the mirror copy).
    void recordChanged();
    // The saved text is the text now (after a save).
    void saved();
    // A writer put text from disk or the server into the document.
    void reloaded();
    void selectionChanged(TRVTextRange selection);
    // A keep-or-reload question opened or closed.
    void keepOrReloadQuestionChanged();
    // The document closed: views let go of it now.
    void closed();
    // The engine made aside is taken (prepareEngineAside).
    void engineReady();

private:
    struct Question;

    CodeDocument::TextSource textSource();
    void adopt(CodeDocument *engine);
    void highlightAside();
    void onEdited(qsizetype position, qsizetype removed, qsizetype inserted);
    void setSaved(const QString &text);
    void updateModified();
    void highlightEdited(qsizetype position, qsizetype inserted);
    void applyWrite(qsizetype position, qsizetype length, const QString &replacement);
    WindowStatus *status() const;
    WindowServices &window() const;

    OpenFile m_record;
    QString m_text;
    QString m_savedText;
    quint64 m_revision = 0;
    TRVDocumentHost *m_host = nullptr;
    mutable CodeDocument *m_code = nullptr;
    TRVUndoManager *m_undoManager = nullptr;
    bool m_closed = false;
    bool m_highlighted = false;
    bool m_preparingEngine = false;
    TRVTextRange m_selection;
    std::shared_ptr<Question> m_question;
    // Where the local file led (links resolved) when opened, or where the
    // user has since agreed to save it.
    std::optional<QString> m_agreedPlace;
};
