// The AI pane when no Secret Service can be reached: this suite runs in a
// process of its own whose session bus address leads nowhere.

#include "ai/ai_service.h"
#include "app/settings/ai_pane.h"
#include "platform/preferences.h"
#include "support/async_helpers.h"
#include "support/scoped_env.h"
#include "support/test_environment.h"
#include "settings/ai_key_row_model.h"

#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

// The key text is a marker: it goes through the field and the save button, and afterwards each
// file under the root is searched for it.
TEST(NoKeyringSettingsTest, saveShowsTheKeyringsErrorAndStoresTheKeyNowhereElse) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    isolateUserFolders(root.path());
    // The shared preferences are dropped after the user folders have moved, so the next use opens
    // them under the temporary root.
    Preferences::resetStandard();
    // The socket path lies in the new folder, where nothing listens. It is set before the service
    // is made, so the service never sees a working bus.
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root.filePath("no-bus").toLocal8Bit());
    AIService ai(Preferences::standard());
    ASSERT_TRUE(waitUntil([&] { return ai.hasStarted(); }, 30000));
    {
        AIPane pane(ai);
        pane.show();
        AIKeyTestRow &row = *pane.keyRow(AIVendor::anthropic);
        row.keyField()->insert("sk-test-nowhere");
        row.secondButton()->click();
        // Waits for both conditions, so the checks below see the finished state and not a message
        // shown while saving still runs.
        ASSERT_TRUE(waitUntil([&] { return row.model().message().has_value() && !row.model().isSaving(); }, 30000));
        EXPECT_TRUE(row.model().message()->startsWith("System keyring error")) << row.model().message()->toStdString();
        EXPECT_EQ(row.findChild<QLabel *>("messageLine")->text(), *row.model().message());
        EXPECT_EQ(row.keyField()->text(), "sk-test-nowhere") << "the field stays";
        EXPECT_FALSE(ai.hasKey(AIVendor::anthropic));
        EXPECT_EQ(row.findChild<QLabel *>("keyStatus")->text(), "No key configured");
    }
    // Writes out pending preferences first; otherwise a key kept there by mistake could still be
    // in memory only and escape the search.
    Preferences::standard().flush();
    QDirIterator files(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly)) continue;
        EXPECT_FALSE(file.readAll().contains("sk-test-nowhere")) << file.fileName().toStdString();
    }
}
