/*
 * Turns a click on a tree entry into a folder selection, a switch to an open tab, or a new text
 * tab. Each check that fails reports a message and returns before the tab list is touched, so a
 * failed open leaves the tabs as they were.
 */
#include "workspace/app_state.h"

#include <QFile>

// Opening an entry of a tree. This version covers local text files and
// folders; pictures, placeholders, tab replacement and server files come with
// the full loaders.
QCoro::Task<> AppState::openFile(RemoteFile file, bool isLocal, bool newTab) {
    Q_UNUSED(newTab);
    if (file.isDirectory) {
        setSelectedFolder(TRVFolderSelection{file.path, isLocal});
        if (isLocal) toggleFolderExpansion(file);
        co_return;
    }
    // Runs before the checks, so the folder selection is cleared even when the file can't be
    // opened.
    setSelectedFolder(std::nullopt);
    if (!isLocal) {
        setErrorMessage(QStringLiteral("Couldn't open the file. ") + TRVFileOpError::notConnected().userText());
        co_return;
    }
    const QUrl url = QUrl::fromLocalFile(file.path);
    if (m_localFolder && !urlIsInside(*m_localFolder, url)) {
        setStatusMessage(file.name + QStringLiteral(" isn't inside this project. Open its folder as a project to edit it."));
        co_return;
    }
    const FileSource source = FileSource::local(url);
    // An open file is only brought to the front, not read again, so unsaved edits in its tab
    // survive.
    for (const OpenFile &tab : std::as_const(m_openFiles)) {
        if (tab.source == source) {
            selectTab(tab.id);
            co_return;
        }
    }
    QFile reader(file.path);
    if (!reader.open(QIODevice::ReadOnly)) {
        setErrorMessage(QStringLiteral("Couldn't open the file. ") +
                        TRVFileOpError::failed(QStringLiteral("%1 can't be read: %2.").arg(file.name, reader.errorString()))
                            .userText());
        co_return;
    }
    // Reading one byte past the limit lets the decoder tell a file of exactly the limit from a
    // larger one, without loading all of a huge file.
    const DecodedText decoded = decodeTextFile(reader.read(kMaxTextFileBytes + 1));
    if (decoded.outcome == DecodedText::Outcome::binary) {
        setStatusMessage(file.name + QStringLiteral(" is a binary file and can't be opened in the editor"));
        co_return;
    }
    if (decoded.outcome == DecodedText::Outcome::tooLarge) {
        setStatusMessage(file.name + QStringLiteral(" is larger than 4 MB and can't be opened in the editor"));
        co_return;
    }
    const OpenFile tab = makeLocalTextTab(file.name, url, decoded.text);
    OpenFileList tabs = m_openFiles;
    tabs.append(tab);
    setOpenFiles(tabs);
    // The tab has to be in the list before its id is selected.
    setSelectedFileID(tab.id);
    setStatusMessage(QStringLiteral("Opened ") + file.name);
    recordSession();
}
