/*
 * Checks how an AppState takes its settings from Preferences, writes them back and announces
 * changes through Qt signals. The tests build real models, change them through sub-objects such as
 * layout(), trees() and status(), and compare the outcome with Preferences::standard() or with a
 * QSignalSpy count. Settings are read when a model is made, so the order of storing a value and
 * making the model decides what a test sees. The last test covers a model whose final reference is
 * dropped on a worker thread.
 */
#include "platform/preferences.h"
#include "preview/php_preview.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "publishing/site_settings_store.h"
#include "publishing/sync_badges.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "workspace/editor_layout.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/session_store.h"
#include "workspace/window_layout.h"
#include "workspace/window_status.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

class AppStateTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // The stores are process-wide, so entries from an earlier test in the same run would
        // otherwise show up in this one.
        resetSharedStores();
    }
};

TEST_F(AppStateTest, freshPreferencesGiveTheDefaults) {
    AppState state;
    EXPECT_EQ(state.trees().localFilter(), TRVLocalFileFilter::all);
    EXPECT_EQ(state.trees().localSort(), TRVLocalFileSort::name);
    EXPECT_EQ(state.layout().editorLayout(), TRVEditorLayout::split);
    EXPECT_EQ(state.layout().splitOrientation(), TRVSplitOrientation::vertical);
    EXPECT_FALSE(state.layout().previewOnTop());
    EXPECT_TRUE(state.phpPreview().phpServerPreviewEnabled());
    // The remaining values have no stored form in this test: a new model starts unconnected, with
    // the chat tab showing and the local tree holding the selection.
    EXPECT_TRUE(state.session().connectionState().is(ConnectionState::Case::disconnected));
    EXPECT_EQ(state.layout().bottomTab(), BottomTab::chat);
    EXPECT_TRUE(state.layout().isBottomPanelVisible());
    EXPECT_TRUE(state.selection().treeSelectionIsLocal());
    EXPECT_TRUE(state.ownsMainWindow());
    EXPECT_TRUE(state.isIdle());
    // Making a model writes nothing.
    EXPECT_FALSE(Preferences::standard().contains("TRVEditorLayout"));
}

// One row of the table below: stored is put under key, a new model is made, and check looks at
// that model. The text in what is printed when the check fails.
struct StoredFormCase {
    const char *key;
    // A QVariant keeps the type, so a row can store the Boolean false or the text "false", which
    // are read differently.
    QVariant stored;
    std::function<bool(const AppState &)> check;
    const char *what;
};

TEST_F(AppStateTest, storedFormsAreReadExactly) {
    // An unusable value falls back to the default. The text "false" leaves the PHP preview on,
    // because the default is on, while the Boolean false turns it off. For TRVPreviewOnTop the
    // default is off, so the text "true" leaves it off. Enum texts are compared with their case:
    // "IMAGES" ends as all, "images" as images.
    const std::vector<StoredFormCase> cases = {
        {"TRVPHPServerPreview", QStringLiteral("false"), [](const AppState &s) { return s.phpPreview().phpServerPreviewEnabled(); },
         "the text false is not a Boolean: true"},
        {"TRVPHPServerPreview", false, [](const AppState &s) { return !s.phpPreview().phpServerPreviewEnabled(); },
         "the Boolean false"},
        {"TRVEditorLayout", QStringLiteral("Split"),
         [](const AppState &s) { return s.layout().editorLayout() == TRVEditorLayout::split; }, "Split falls back to split"},
        {"TRVEditorLayout", QStringLiteral("preview"),
         [](const AppState &s) { return s.layout().editorLayout() == TRVEditorLayout::preview; }, "preview"},
        {"TRVEditorLayout", QStringLiteral("code"),
         [](const AppState &s) { return s.layout().editorLayout() == TRVEditorLayout::code; }, "code"},
        {"TRVSplitOrientation", QStringLiteral("horizontal"),
         [](const AppState &s) { return s.layout().splitOrientation() == TRVSplitOrientation::horizontal; }, "horizontal"},
        {"TRVSplitOrientation", QStringLiteral("Horizontal"),
         [](const AppState &s) { return s.layout().splitOrientation() == TRVSplitOrientation::vertical; },
         "anything else is vertical"},
        {"TRVLocalTreeFilter", QStringLiteral("images"),
         [](const AppState &s) { return s.trees().localFilter() == TRVLocalFileFilter::images; }, "images"},
        {"TRVLocalTreeFilter", QStringLiteral("IMAGES"),
         [](const AppState &s) { return s.trees().localFilter() == TRVLocalFileFilter::all; }, "case-sensitive filter"},
        {"TRVLocalTreeSort", QStringLiteral("dateModified"),
         [](const AppState &s) { return s.trees().localSort() == TRVLocalFileSort::dateModified; }, "dateModified"},
        {"TRVLocalTreeSort", true, [](const AppState &s) { return s.trees().localSort() == TRVLocalFileSort::name; },
         "a Boolean sort is unusable"},
        {"TRVPreviewOnTop", true, [](const AppState &s) { return s.layout().previewOnTop(); }, "preview on top"},
        {"TRVPreviewOnTop", QStringLiteral("true"), [](const AppState &s) { return !s.layout().previewOnTop(); },
         "the text true is not a Boolean"},
    };
    for (const auto &c : cases) {
        // Stored before the model is made, since a model that already exists keeps the setting it
        // has.
        Preferences::standard().setValue(c.key, c.stored);
        AppState state;
        EXPECT_TRUE(c.check(state)) << c.what;
        // Without this, a row's value would still be there for the models of later rows.
        Preferences::standard().remove(c.key);
    }
}

TEST_F(AppStateTest, persistedSettingsAreWrittenOnEveryAssignmentButAnnouncedOnlyOnChange) {
    AppState state;
    QSignalSpy spy(&state.layout(), &WindowLayout::editorLayoutChanged);
    // Split is already the default, so nothing changes and no signal is sent, yet the key, absent
    // until now, gets written.
    state.layout().setEditorLayout(TRVEditorLayout::split);
    EXPECT_EQ(Preferences::standard().stringValue("TRVEditorLayout"), QStringLiteral("split"));
    EXPECT_EQ(spy.count(), 0);
    state.layout().setEditorLayout(TRVEditorLayout::code);
    EXPECT_EQ(spy.count(), 1);
    // Also the value it already has: the Boolean found in Preferences can come from nothing but
    // this assignment.
    state.phpPreview().setPhpServerPreviewEnabled(true);
    EXPECT_EQ(Preferences::standard().boolValue("TRVPHPServerPreview"), true);
    state.trees().setLocalFilter(TRVLocalFileFilter::css);
    EXPECT_EQ(Preferences::standard().stringValue("TRVLocalTreeFilter"), QStringLiteral("css"));
}

TEST_F(AppStateTest, observedFieldsAnnounceOnlyRealChanges) {
    AppState state;
    QSignalSpy status(&state.status(), &WindowStatus::statusMessageChanged);
    state.status().setStatusMessage(QStringLiteral("Saved"));
    state.status().setStatusMessage(QStringLiteral("Saved"));
    // Going back to no message is a change too. The count is 1 for "Saved", 0 for its repeat and 1
    // for clearing it, so 2.
    state.status().setStatusMessage(std::nullopt);
    EXPECT_EQ(status.count(), 2);

    QSignalSpy connection(&state.session(), &ServerSession::connectionStateChanged);
    state.session().setConnectionState(ConnectionState::failed("a"));
    state.session().setConnectionState(ConnectionState::failed("a"));
    // The message is part of the comparison: failed("a") and failed("b") differ although both are
    // the failed case. That makes one signal for "a", none for its repeat and one for "b".
    state.session().setConnectionState(ConnectionState::failed("b"));
    EXPECT_EQ(connection.count(), 2);

    // Fields without equality announce every assignment.
    QSignalSpy client(&state.session(), &ServerSession::clientChanged);
    state.session().setClient(nullptr);
    // Null replaces null here and is still announced, so a listener can't take this signal as
    // proof of a new client.
    state.session().setClient(nullptr);
    EXPECT_EQ(client.count(), 2);

    QSignalSpy task(&state.badges(), &SyncBadges::syncPollTaskChanged);
    auto handle = std::make_shared<TaskHandle>();
    state.badges().setSyncPollTask(handle);
    state.badges().setSyncPollTask(handle);
    // Handles are compared by the object they point to. The repeat of handle is silent, while a
    // second, freshly made TaskHandle counts as a change, which gives 2.
    state.badges().setSyncPollTask(std::make_shared<TaskHandle>());
    EXPECT_EQ(task.count(), 2);
}

TEST_F(AppStateTest, errorRecoveryFollowsTheErrorText) {
    AppState state;
    state.status().setErrorMessage(QStringLiteral("T"));
    // The pair carries the error text it belongs to, and the recovery is offered while the current
    // message equals that text. With the pair for "T", the message "Other" gives none, "T" gives
    // chooseProjectFolder again, and no message gives none: changing the message hides the pair
    // without discarding it.
    state.status().setErrorRecoveryPair(TRVErrorRecoveryPair{QStringLiteral("T"), TRVErrorRecovery::chooseProjectFolder});
    EXPECT_EQ(state.status().errorRecovery(), TRVErrorRecovery::chooseProjectFolder);
    state.status().setErrorMessage(QStringLiteral("Other"));
    EXPECT_EQ(state.status().errorRecovery(), std::nullopt);
    state.status().setErrorMessage(QStringLiteral("T"));
    EXPECT_EQ(state.status().errorRecovery(), TRVErrorRecovery::chooseProjectFolder);
    state.status().setErrorMessage(std::nullopt);
    EXPECT_EQ(state.status().errorRecovery(), std::nullopt);
}

TEST_F(AppStateTest, twoWindowsKeepTheirOwnViewSettings) {
    AppState first;
    AppState second;
    first.trees().setLocalFilter(TRVLocalFileFilter::php);
    // The second model was made before the change and keeps its own filter. The third, made
    // afterwards, reads php from Preferences.
    EXPECT_EQ(second.trees().localFilter(), TRVLocalFileFilter::all);
    AppState third;
    EXPECT_EQ(third.trees().localFilter(), TRVLocalFileFilter::php);
    // Both windows refer to the one process-wide store of each list.
    EXPECT_EQ(&first.connections(), &second.connections());
    EXPECT_EQ(&first.projects(), &second.projects());
    EXPECT_EQ(&first.sites(), &second.sites());
    EXPECT_EQ(&first.sessionStore(), &second.sessionStore());
    // Unlike the stores, the preview server belongs to one model, so two windows don't share it.
    EXPECT_NE(&first.previewServer(), &second.previewServer());
}

TEST_F(AppStateTest, modelReleasedOnAnotherThreadIsTornDownOnTheMainThread) {
    auto state = AppState::create();
    QThread *destroyedOn = nullptr;
    bool destroyed = false;
    // The connection names no receiver object, so the lambda runs directly on the thread that
    // destroys the model, and currentThread() tells which one that was.
    QObject::connect(state.get(), &QObject::destroyed, [&] {
        destroyed = true;
        destroyedOn = QThread::currentThread();
    });
    // The move leaves this thread without a reference, so the reset() on the worker drops the last
    // one. The lambda is mutable because reset() changes the captured pointer.
    std::thread worker([s = std::move(state)]() mutable { s.reset(); });
    worker.join();
    // The main thread has run no events since the release, so the teardown can at most be waiting
    // in its queue. A true value here would mean that the worker destroyed the model itself.
    EXPECT_FALSE(destroyed);
    ASSERT_TRUE(waitUntil([&] { return destroyed; }));
    EXPECT_EQ(destroyedOn, QCoreApplication::instance()->thread());
}
