#pragma once

#include "automation/automation_file_writes.h"
#include "platform/command_error.h"
#include "tree/tree_paths.h"
#include "publishing/publishing_fixture.h"
#include "state/project_deletes.h"
#include "state/project_paths.h"
#include "state/remote_file_ops.h"
#include "tree/tree_paths.h"

#include <QDirIterator>

// What a file operation threw, or none.
template <typename F>
std::optional<TRVFileOpError> fileOpFailure(F &&operation) {
    try {
        operation();
    } catch (const TRVFileOpError &error) {
        return error;
    }
    return std::nullopt;
}

// Whether the operation was refused for its argument's form (a control
// character, a slash after a file) before any file was looked at.
template <typename F>
bool argumentRefused(F &&operation) {
    try {
        operation();
    } catch (const TRVCommandError &error) {
        return error.code() == QLatin1String("invalid_arguments");
    }
    return false;
}

inline const char *fileOpCaseName(TRVFileOpError::Case c) {
    switch (c) {
    case TRVFileOpError::Case::outsideProject: return "outsideProject";
    case TRVFileOpError::Case::notFound: return "notFound";
    case TRVFileOpError::Case::alreadyExists: return "alreadyExists";
    case TRVFileOpError::Case::notText: return "notText";
    case TRVFileOpError::Case::tooLarge: return "tooLarge";
    case TRVFileOpError::Case::failed: return "failed";
    case TRVFileOpError::Case::noProject: return "noProject";
    case TRVFileOpError::Case::notConnected: return "notConnected";
    }
    return "?";
}
inline void PrintTo(TRVFileOpError::Case c, std::ostream *os) { *os << fileOpCaseName(c); }

// A server file read through downloadRemoteFileInPieces, its pieces joined.
inline QCoro::Task<QByteArray> downloadJoined(AppState &window, QString path) {
    QByteArray bytes;
    const bool whole = co_await downloadRemoteFileInPieces(window, std::move(path), [&bytes](const char *data, qsizetype size) {
        bytes.append(data, size);
        return true;
    });
    EXPECT_TRUE(whole) << "every piece was taken";
    co_return bytes;
}

// Every entry below a folder (links not followed) with its size and bytes,
// so a test can tell that nothing there changed.
inline QStringList snapshotOf(const QString &folder) {
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString line = path;
        if (info.isSymLink())
            line += " -> " + info.symLinkTarget();
        else if (info.isFile())
            line += " = " + QString::fromLatin1(PublishingTest::readFile(path).toHex());
        entries.append(line);
    }
    entries.sort();
    return entries;
}
