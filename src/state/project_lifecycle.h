#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

class AppState;
class ProjectOpeningTabs;
struct OpenFile;
struct ProjectBookmark;
struct TRVFolderPanel;

// What a folder importer gives: a folder, or an error (which may be a cancel).
struct TRVFolderImport {
    std::optional<QUrl> folder;
    QString errorText;
    bool cancelled = false;
};

// How a window's project comes and goes: choosing, linking and opening a
// folder (every way ends in activateProjectFolder), the sample site, opening
// a site in a window of its own, reopening at launch, closing, detaching and
// forgetting. Made and owned by the window's model; main thread.
class ProjectLifecycle : public QObject {
    Q_OBJECT
public:
    explicit ProjectLifecycle(AppState &window);
    ~ProjectLifecycle() override;

    // The panel that asks for a project folder ("Link", "Choose the project's
    // local folder"); views that ask for one show the same.
    static TRVFolderPanel localFolderPanel();
    // Asks with that panel, window-modal without a nested event loop; the
    // chosen folder is opened once the panel is answered.
    void chooseAndOpenLocalFolder();
    // Links the folder and makes it the project (without a link when linking fails).
    void openLocalFolder(const QUrl &folder);
    // The outcome of a folder importer: a folder, or an error (cancelled or not).
    void openImportedFolder(const TRVFolderImport &outcome);
    // Opens a linked project in this window.
    void openLinkedProject(const ProjectBookmark &bookmark);
    // Asks the window to open the Project Configuration window of the site,
    // with the Base URL field focused when asked.
    void openProjectConfiguration(const QString &siteKey, bool focusBaseURL);
    // Makes the folder the window's project: every way of opening one ends here.
    void activateProjectFolder(const QUrl &folder, const std::optional<QUuid> &projectID);
    // Runs the recovery the error text offers, and clears the text.
    void performErrorRecovery();
    // Installs and links the sample site; keeps it the oldest linked project.
    void ensureSampleSiteLinked();
    std::optional<ProjectBookmark> sampleSiteBookmark();
    void openSampleSite();
    // Opens the site ("p:" or "c:" key) in a window of its own with a model of
    // its own, or brings its window forward, and says so in this window's
    // status. An unknown key does nothing.
    void openSiteInNewWindow(const QString &siteKey);
    // Ends the project without touching the tabs.
    void detachProject();
    QList<OpenFile> localTabs() const;
    // Closes the project, asking first about unsaved local tabs.
    void closeProject();
    // Unlinks a project; its folder and files are not touched.
    void forgetProject(const QUuid &projectID);

    // At launch: reopens the project used last (when the preference says so),
    // else the sample site, then connects to the connection used last.
    void reopenLastProject();

    // The project's file watcher stops (the window is closing).
    void stopWatching();

signals:
    // Requests to the window: a project became the window's; the welcome window.
    void projectActivated();
    void welcomeRequested();

private:
    void openSampleHomePage(const QUrl &sampleSite);
    // What detachProject does but for ending the folder access.
    void clearActiveProject();
    void closeLocalTabs();
    void saveAndCloseLocalTabs();
    // What closeProject does once nothing is left to ask.
    void finishCloseProject();
    // "The app can't open "<name>" any more: …" with the choose-folder recovery.
    void showCantOpenProject(const QString &name);

    AppState &m_window;
    std::unique_ptr<ProjectOpeningTabs> m_openingTabs;
};
