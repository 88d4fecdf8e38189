#pragma once

#include "platform/preferences.h"
#include "publishing/connection_store.h"
#include "publishing/site_settings_store.h"
#include "state/app_state.h"
#include "state/tree_opening.h"
#include "tree/project_trees.h"
#include "support/async_helpers.h"
#include "support/qt_printers.h"
#include "support/scripted_dialogs.h"
#include "support/test_environment.h"
#include "workspace/file_watcher.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/session_store.h"
#include "workspace/tabs.h"
#include "workspace/work_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Window models over a fresh set of user folders, with the process-wide
// stores made anew and the dialogs answered by a script.
class ProjectTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        resetProcessStores();
        dialogs = ScriptedDialogs::install();
    }
    void TearDown() override {
        ScriptedDialogs::uninstall();
        resetProcessStores();
        IsolatedTest::TearDown();
    }

    // What a new run of the application starts from: the stores read the
    // preferences file again and the work folders are computed anew.
    static void resetProcessStores() {
        resetSharedStores();
        resetWorkFoldersForTesting();
    }
    static void newRun() {
        resetProcessStores();
        Preferences::resetStandard();
    }

public:
    static void writeFile(const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    static QByteArray readFile(const QString &path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }
    // A project folder with a few files.
    QString makeProject(const QString &name) {
        const QString folder = makeFolder(name);
        writeFile(folder + "/index.html", "<h1>" + name.toUtf8() + "</h1>");
        writeFile(folder + "/css/site.css", "body { color: teal; }");
        return folder;
    }
    static QUrl url(const QString &path) { return QUrl::fromLocalFile(path); }
    static QStringList tabNames(const AppState &state) {
        QStringList names;
        for (const OpenFile &f : state.tabs().openFiles()) names.append(f.name);
        return names;
    }
    static std::optional<QString> selectedName(const AppState &state) {
        const auto f = state.tabs().selectedFile();
        return f ? std::optional<QString>(f->name) : std::nullopt;
    }
    // Opens a local text file into a tab and waits for it.
    static void openTab(AppState &state, const QString &path) {
        RemoteFile entry;
        entry.name = QFileInfo(path).fileName();
        entry.path = path;
        runTask(state.treeOpening().openFile(entry, true, true));
    }
    static void waitForWatcher(AppState &state) {
        ASSERT_TRUE(waitUntil([&] { return state.fileWatcher().isReady(); })) << "the watcher never got ready";
    }
    // Waits until the project folder's listing has come in from its worker,
    // and what waited for it (the home page) has run.
    static void waitForRootListing(AppState &state) {
        if (!state.localFolder()) return;
        const QString root = state.localFolder()->toLocalFile();
        ASSERT_TRUE(waitUntil([&] { return !state.trees().isLoadingLocalFolder(root); })) << "the folder was never listed";
        ASSERT_TRUE(runPostedWork());
    }

protected:
    std::shared_ptr<ScriptedDialogs> dialogs;
};
