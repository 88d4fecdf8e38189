#pragma once

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Points XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR and
// TMPDIR at folders inside `root`, so nothing touches the user's own files.
void isolateUserFolders(const QString &root);

// Drops the process-wide connection, bookmark, site-settings and session
// stores, so the next use reads this test's preferences anew.
void resetSharedStores();

// A test with its own fresh per-user folders and a fresh standard Preferences.
class IsolatedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The root of this test's private folders.
    QString root() const { return m_dir->path(); }
    // A new empty folder inside the test's root.
    QString makeFolder(const QString &name) const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The value of an environment variable that a test service sets (ports, users,
// passwords). When it is missing the test is skipped, or fails when
// CORVALLO_TEST_REQUIRE_SERVICES is "1" (as scripts/test sets it), so CI
// never passes by skipping.
#define CORVALLO_REQUIRE_SERVICE(var, name)                                                                 \
    QString var;                                                                                            \
    do {                                                                                                    \
        var = qEnvironmentVariable(name);                                                                   \
        if (var.isEmpty()) {                                                                                \
            if (qEnvironmentVariable("CORVALLO_TEST_REQUIRE_SERVICES") == QLatin1String("1"))               \
                FAIL() << "The test service variable " << name << " is not set.";                          \
            GTEST_SKIP() << "The test service variable " << name << " is not set.";                        \
        }                                                                                                   \
    } while (0)
