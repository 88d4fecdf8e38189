#pragma once

#include <QList>
#include <QPlainTextEdit>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>

class QMimeData;

// The feedback composer's field: plain text where Return sends and
// Shift+Return starts a new line, and where pasted or dropped files of the
// accepted kinds, and pasted pictures, become attachments instead of text.
// Its document's undo history is its own.
class TRVComposerTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TRVComposerTextEdit(QWidget *parent = nullptr);

    std::function<void(const QList<QUrl> &)> onFiles;
    std::function<void()> onSend;
    // True when it took pictures from the clipboard.
    std::function<bool()> onPasteImages;

    // The lower-case extensions of files taken from drags and pastes.
    static const QSet<QString> &composerFileExtensions();
    // The local files of `data` with one of those extensions, in order.
    static QList<QUrl> composerFileURLs(const QMimeData *data);

    // Replaces the text when it differs, emptying the undo history; equal
    // text is left alone so typing keeps its caret and history.
    void setTextFromModel(const QString &text);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    bool m_dropping = false;
};
