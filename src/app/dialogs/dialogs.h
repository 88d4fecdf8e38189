#pragma once

#include "workspace/window_services.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QMessageBox;
class QPushButton;

// A question answered by typing: a message, an informative text, a field
// holding `text` with its first `selectionLength` UTF-16 units selected once
// shown, and the buttons `confirmTitle` (first, Return) and "Cancel" (Escape).
struct TRVTextPrompt {
    QString message;
    QString informativeText;
    QString confirmTitle;
    QString text;
    qsizetype selectionLength = 0;
    int fieldWidth = 280;
    bool operator==(const TRVTextPrompt &) const = default;
};

// A standard panel choosing a file to open or a file to write: its title,
// the name proposed for a new file and the types it lists ("JSON (*.json)").
struct TRVFilePanel {
    enum class Kind { open, save };
    Kind kind = Kind::open;
    QString title;
    QString proposedName;
    QString nameFilter;
    bool operator==(const TRVFilePanel &) const = default;
};

// Every modal question a window asks goes through here (the window services of
// the main window route here), so tests can
// answer them: a handler they install replaces the standard dialogs.
class TRVDialogs {
public:
    class Handler {
    public:
        virtual ~Handler() = default;
        // The chosen folder, or none when the panel was cancelled.
        virtual std::optional<QUrl> chooseFolder(const TRVFolderPanel &panel) = 0;
        // The index of the button chosen, or -1 when the alert ended otherwise.
        virtual int runAlert(const TRVAlert &alert) = 0;
        // The field's text as typed when confirmed, or none.
        virtual std::optional<QString> promptText(const TRVTextPrompt &) { return std::nullopt; }
        // The chosen file's path, or none when the panel was cancelled.
        virtual std::optional<QString> chooseFile(const TRVFilePanel &) { return std::nullopt; }
        // The file panel shown window-modal over `parent` without a nested
        // event loop; the default answers with chooseFile.
        virtual QCoro::Task<std::optional<QString>> showFilePanel(TRVFilePanel panel, QPointer<QWidget> parent);
        // An open panel choosing several files; the default answers with chooseFile.
        virtual QCoro::Task<std::optional<QStringList>> showFilesPanel(TRVFilePanel panel, QPointer<QWidget> parent);
        // The alert shown window-modal over `parent` without a nested event
        // loop; resumes with the answer. The default answers with runAlert.
        virtual QCoro::Task<int> showAlert(TRVAlert alert, QPointer<QWidget> parent);
        // The folder panel the same way; the default answers with chooseFolder.
        virtual QCoro::Task<std::optional<QUrl>> showFolderPanel(TRVFolderPanel panel, QPointer<QWidget> parent);
    };

    static std::optional<QUrl> chooseFolder(const TRVFolderPanel &panel);
    static int runAlert(const TRVAlert &alert);
    static QCoro::Task<int> askAlert(TRVAlert alert, QPointer<QWidget> parent);
    static QCoro::Task<std::optional<QUrl>> askFolder(TRVFolderPanel panel, QPointer<QWidget> parent);
    static std::optional<QString> promptText(const TRVTextPrompt &prompt);
    static QCoro::Task<std::optional<QString>> askFile(TRVFilePanel panel, QPointer<QWidget> parent);
    static QCoro::Task<std::optional<QStringList>> askFiles(TRVFilePanel panel, QPointer<QWidget> parent);

    // Installs a handler; none puts the standard dialogs back.
    static void setHandler(std::shared_ptr<Handler> handler);

    // The widest an alert's text grows to hold a path or a long word on one line.
    static constexpr int alertTextMaximumWidth = 640;
    // Fills a standard alert box: its title, texts and buttons (in the
    // alert's order). The texts are wide enough for their longest word or
    // path, up to the maximum, and a line breaks at spaces or after a path separator.
    static QList<QPushButton *> prepareAlert(QMessageBox &box, const TRVAlert &alert);
};

// The colour of the title of a button marked destructive.
QColor destructiveButtonColor();
