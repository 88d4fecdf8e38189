/*
 * Connects a window's model to the application's dialogs and window controllers. WindowHost
 * installs itself in the model as both of its service interfaces, forwards questions to TRVDialogs
 * and requests for other windows to the shared controllers, and withdraws when destroyed. The save
 * question takes a separate path: askToSaveChanges() builds a short-lived service object whose
 * alerts name the changed files. connectWelcomeWindow() ties the welcome window to the project
 * lifecycle.
 */
#include "app/windows/window_services.h"

#include "app/dialogs/dialogs.h"
#include "app/windows/main_window.h"
#include "app/windows/main_window_close_guard.h"
#include "app/windows/project_window_controller.h"
#include "app/windows/site_settings_window_controller.h"
#include "app/windows/site_window.h"
#include "app/welcome/welcome_window.h"
#include "app/common/window_fit.h"
#include "platform/product.h"
#include "preview/site_preview.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWebEngineView>

namespace {

// Routes the model's questions to whatever dialogs are installed.
class StandardWindowServices : public WindowServices {
public:
    std::optional<QUrl> chooseFolder(const TRVFolderPanel &panel) override { return TRVDialogs::chooseFolder(panel); }
    int runAlert(const TRVAlert &alert) override { return TRVDialogs::runAlert(alert); }
    // The awaited questions pass null where WindowHost passes its window, since this class holds
    // none.
    QCoro::Task<int> askAlert(TRVAlert alert) override { return TRVDialogs::askAlert(std::move(alert), nullptr); }
    QCoro::Task<std::optional<QUrl>> askFolder(TRVFolderPanel panel) override {
        return TRVDialogs::askFolder(std::move(panel), nullptr);
    }
};

// The project's questions through the standard dialogs, the changed files
// named before the informative text.
class NamingWindowServices : public StandardWindowServices {
public:
    explicit NamingWindowServices(QString names) : m_names(std::move(names)) {}
    // The alert arrives const, so the note is added to a copy on a line of its own. An empty note
    // leaves the text as it was.
    int runAlert(const TRVAlert &alert) override {
        TRVAlert named = alert;
        if (!m_names.isEmpty()) named.informativeText = m_names + QLatin1Char('\n') + alert.informativeText;
        return StandardWindowServices::runAlert(named);
    }

private:
    QString m_names;
};

// "Changed in “site”: index.html and about.html." for the window's project,
// at most five names and how many more; empty with one window open.
QString changedFilesNote(const QWidget *window, const QStringList &files) {
    // An empty result means the question is asked without a note. The test for no files also
    // guarantees that takeLast() below has an entry to take.
    if (!window || files.isEmpty()) return {};
    const QWidgetList tops = QApplication::topLevelWidgets();
    // Only visible main windows count, so dialogs and hidden windows do not cause a project to be
    // named.
    const auto windows = std::count_if(tops.begin(), tops.end(), [](const QWidget *top) {
        return qobject_cast<const QMainWindow *>(top) && top->isVisible();
    });
    if (windows < 2) return {};
    QString project = window->windowTitle();
    // Window titles may end in a dash and the product name; cutting that out leaves the project's
    // own name.
    project.remove(QStringLiteral(" — ") + productName());
    constexpr qsizetype shown = 5;
    QStringList names = files.mid(0, shown);
    // Seven files give five names and "2 more". That entry is then taken as the last one, so the
    // list reads "a, b, c, d, e and 2 more". A single file stays a bare name.
    if (files.size() > shown) names.append(QStringLiteral("%1 more").arg(files.size() - shown));
    const QString last = names.takeLast();
    const QString list = names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    // A title that is empty or just the product name has no project to mention.
    if (project.isEmpty() || project == productName()) return QStringLiteral("Changed: %1.").arg(list);
    // Both values are filled in with one call, so a "%2" inside a project name is not mistaken for
    // the second placeholder.
    return QStringLiteral("Changed in \u201C%1\u201D: %2.").arg(project, list);
}

} // namespace

int askToSaveChanges(const QWidget *window, const QStringList &changedFiles) {
    // The temporary service object lives until the answer is back, which is all the time its note
    // is needed.
    switch (NamingWindowServices(changedFilesNote(window, changedFiles)).askToSaveChanges()) {
    case WindowServices::SaveAnswer::save: return 0;
    case WindowServices::SaveAnswer::dontSave: return 2;
    case WindowServices::SaveAnswer::cancel: break;
    }
    return 1;
}

// The window is the host's parent and deletes it. The model has its own lifetime, so it is held
// through a guarded pointer.
WindowHost::WindowHost(AppState &state, QWidget *window) : QObject(window), m_state(&state), m_window(window) {
    state.setWindowServices(this);
    state.setProjectWindows(this);
    // The opener captures nothing of the host, so it still works after the host is gone; the
    // destructor leaves it in place.
    state.sitePreview().siteWindowOpener = [](const QUrl &url, const QString &title, const QString &key) {
        TRVSiteWindowController::shared().open(url, title, key);
    };
    connect(&state, &AppState::windowTitleChanged, m_window, &QWidget::setWindowTitle);
    connect(&state.lifecycle(), &ProjectLifecycle::projectActivated, this, [this] {
        // A model that does not own the main window may activate a project without this window
        // being resized.
        if (m_state && m_state->ownsMainWindow()) fillScreen();
    });
}

WindowHost::~WindowHost() {
    // The model may have gone first, or another host may have been installed since. Each service
    // is therefore cleared only while it still points to this host, so that a successor is not
    // removed.
    if (m_state && m_state->windowServices() == this) m_state->setWindowServices(nullptr);
    if (m_state && &m_state->projectWindows() == this) m_state->setProjectWindows(nullptr);
}

std::optional<QUrl> WindowHost::chooseFolder(const TRVFolderPanel &panel) { return TRVDialogs::chooseFolder(panel); }

int WindowHost::runAlert(const TRVAlert &alert) { return TRVDialogs::runAlert(alert); }

// The awaited dialogs are given the host's window, unlike the two blocking calls above, which have
// no such argument.
QCoro::Task<int> WindowHost::askAlert(TRVAlert alert) { return TRVDialogs::askAlert(std::move(alert), m_window); }

QCoro::Task<std::optional<QUrl>> WindowHost::askFolder(TRVFolderPanel panel) {
    return TRVDialogs::askFolder(std::move(panel), m_window);
}

void WindowHost::openProjectConfiguration(AppState &state, const QString &siteKey, bool focusBaseURL) {
    // This and the next three methods go through process-wide controllers that find windows by
    // site key, so the host keeps no list of other windows.
    TRVSiteSettingsWindowController::shared().open(state, siteKey, focusBaseURL);
}

AppState *WindowHost::projectWindowState(const QString &siteKey) {
    return TRVProjectWindowController::shared().state(siteKey);
}

void WindowHost::focusProjectWindow(const QString &siteKey) { TRVProjectWindowController::shared().focus(siteKey); }

void WindowHost::openProjectWindow(std::shared_ptr<AppState> state, const QString &name, const QString &siteKey) {
    TRVProjectWindowController::shared().open(std::move(state), name, siteKey);
}

void WindowHost::fillScreen() { TRVWindowFit::fillScreen(m_window); }

void connectWelcomeWindow(AppState &state) {
    TRVWelcomeWindow &welcome = TRVWelcomeWindow::shared();
    ProjectLifecycle &lifecycle = state.lifecycle();
    // The welcome window is the context object of both connections, so Qt drops them when it is
    // destroyed and the captured reference is not used afterwards.
    QObject::connect(&lifecycle, &ProjectLifecycle::projectActivated, &welcome, [&welcome] { welcome.dismiss(); });
    QObject::connect(&lifecycle, &ProjectLifecycle::welcomeRequested, &welcome, [&welcome] { welcome.show(false); });
}
