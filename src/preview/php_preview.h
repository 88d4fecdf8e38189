#pragma once

#include "platform/observed_value.h"
#include "platform/task_handle.h"
#include "preview/php_preview_badge.h"
#include "preview/php_preview_staging.h"
#include "workspace/open_file.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

class WindowProject;
class ServerSession;
class Tabs;

// The verdict on the selected tab: ready to stage, or the sentence that says
// what the user has to do first.
struct TRVPHPPrereq {
    struct Missing {
        QString sentence;
        bool operator==(const Missing &) const = default;
    };
    std::variant<TRVPHPStagingInputs, Missing> value;

    bool isReady() const { return std::holds_alternative<TRVPHPStagingInputs>(value); }
    const TRVPHPStagingInputs *inputs() const { return std::get_if<TRVPHPStagingInputs>(&value); }
    const Missing *missing() const { return std::get_if<Missing>(&value); }
    bool operator==(const TRVPHPPrereq &) const = default;
};

// What the PHP preview needs of its window beyond the session, the tabs and
// the staging.
struct PHPPreviewWindow {
    // Whether the window has a current site (a site key).
    std::function<bool()> hasSite;
    // The current site's normalised public address, when it has a usable one.
    std::function<std::optional<QUrl>()> baseURL;
};

// A window's PHP preview: whether its selected tab is a PHP page that can run
// on the user's server, the staging runs that put it there, the address the
// preview loads and the badge that says what the preview shows, the PHP
// server preview switch (a persisted setting) and the pending delayed
// re-upload. Main thread only; the verdict is worked out afresh on every call.
// Turning the switch off stops serving and removes the staging folder; a
// session that ends cancels the pending re-upload.
class PHPPreview : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool phpServerPreviewEnabled READ phpServerPreviewEnabled WRITE setPhpServerPreviewEnabled NOTIFY phpServerPreviewEnabledChanged)
    Q_PROPERTY(TaskHandlePtr phpDebounceTask READ phpDebounceTask WRITE setPhpDebounceTask NOTIFY phpDebounceTaskChanged)
public:
    PHPPreview(ServerSession &session, Tabs &tabs, TRVPHPPreviewStaging &staging, const WindowProject &project,
               PHPPreviewWindow window,
               QObject *parent = nullptr);

    bool phpServerPreviewEnabled() const { return m_phpServerPreviewEnabled.get(); }
    void setPhpServerPreviewEnabled(bool value) { m_phpServerPreviewEnabled.set(value); }
    const TaskHandlePtr &phpDebounceTask() const { return m_phpDebounceTask.get(); }
    void setPhpDebounceTask(TaskHandlePtr value) { m_phpDebounceTask.set(std::move(value)); }

    // No verdict when the selected tab is not a PHP page.
    std::optional<TRVPHPPrereq> phpPreviewPrerequisites() const;
    // The staged page the preview loads, when it is the selected tab's.
    std::optional<QUrl> phpPreviewURL() const;
    TRVPHPPreviewBadge phpPreviewBadge() const;
    // Cancels the pending re-upload and stages the selected page afresh, or,
    // when it can't be staged, stops serving.
    void refreshPHPPreview();
    // Uploads the selected page's text 1 s after the last call (each call
    // replaces the pending one); nothing when the page can't be staged.
    void restagePHPPreview();

    // Whether the tab is a text tab whose name ends in ".php" (any case).
    static bool isPHPPage(const std::optional<OpenFile> &tab);

    static constexpr std::chrono::milliseconds restageDelay{1000};

signals:
    void phpServerPreviewEnabledChanged();
    void phpDebounceTaskChanged();

private:
    // The switch went off: the preview shows the source at once and the
    // staging folder is removed.
    void switchChanged();
    // Cancels and drops the pending re-upload.
    void cancelRestage();
    void stopServing();
    // The selected local tab's path under the project folder.
    std::optional<QString> selectedDocumentPath() const;

    ServerSession &m_session;
    Tabs &m_tabs;
    TRVPHPPreviewStaging &m_staging;
    const WindowProject &m_project;
    PHPPreviewWindow m_window;
    PersistedValue<bool> m_phpServerPreviewEnabled = persistedBool(QStringLiteral("TRVPHPServerPreview"), true, [this] { emit phpServerPreviewEnabledChanged(); });
    ObservedValue<TaskHandlePtr> m_phpDebounceTask{TaskHandlePtr{}, [this] { emit phpDebounceTaskChanged(); }};
};
