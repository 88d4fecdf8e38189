#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

// Bookmark data that finds a linked folder again: compact JSON holding the
// folder's path, device and inode (the numbers as decimal text, so no digit is
// lost to a double). Resolving looks at the recorded path first; when the folder
// there is not the same one, it looks for a folder with the same device and
// inode in the recorded parent folder (a rename: the data is stale). A folder
// moved anywhere else is not found again.
//
// Access to a folder needs no grant here: starting access always succeeds, and
// starts and stops are only counted, so callers can check that they balance.
class BookmarkError : public std::exception {
public:
    explicit BookmarkError(QString message);
    // The whole sentence shown to the user.
    const QString &userText() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

class Bookmark {
public:
    struct Resolved {
        QUrl url;
        bool isStale = false;
    };

    // Data for a folder URL. Throws BookmarkError when the path names no folder.
    static QByteArray create(const QUrl &folderURL);
    // The folder the data names now, or none (unreadable data, or the folder is gone).
    static std::optional<Resolved> resolve(const QByteArray &data);

    // Always granted; counted per standardised path.
    static bool startAccessing(const QUrl &url);
    // Ends one start; a stop without a start is ignored.
    static void stopAccessing(const QUrl &url);
    // Starts not yet stopped for the folder.
    static int accessCount(const QUrl &url);
    // Starts not yet stopped, over all folders.
    static int totalAccessCount();
};
