/*
 * Checks saving, reading and deleting passwords in the system keyring, both directly and through
 * awaited calls. The tests on a real keyring use a fresh account name each and look at the stored
 * item with secret-tool as a second witness. The case without a Secret Service needs another
 * environment, so that test starts its own program again as a child. Failures to save come out as
 * KeychainError, while a read that finds nothing gives no value.
 */
#include "platform/keychain.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSemaphore>
#include <QThreadPool>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// A new name each time keeps the tests apart from real entries and from items an aborted run left
// behind.
QString uniqueAccount() { return QStringLiteral("test.") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

// What `secret-tool search` prints about the item, or empty.
QString secretToolSearch(const QString &account) {
    QProcess p;
    p.start(QStringLiteral("secret-tool"),
            {QStringLiteral("search"), QStringLiteral("service"), kKeychainService, QStringLiteral("account"), account});
    p.waitForFinished(10000);
    // Both streams are joined, so the checks don't depend on which of them the tool prints the
    // attributes to.
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

} // namespace

TEST(KeychainError, texts) {
    // Without a message the text falls back to the numeric code; with one, the message takes its
    // place.
    EXPECT_EQ(KeychainError::unexpectedStatus(-25300).userText(), "System keyring error (code -25300).");
    EXPECT_EQ(KeychainError::unexpectedStatus(2, QStringLiteral("The keyring is locked.")).userText(),
              "System keyring error: The keyring is locked.");
    EXPECT_EQ(KeychainError::encodingFailed().userText(), "Couldn't encode the value to store in the system keyring.");
    EXPECT_EQ(keychainQuery("ftp.X"), (KeychainQuery{"com.qz.int.ferrowick", "ftp.X"}));
}

TEST(Keychain, savesReadsUpdatesAndDeletesInTheRealKeyring) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    const QString account = uniqueAccount();
    EXPECT_EQ(keychainRead(account), std::nullopt);

    keychainSave(QStringLiteral("pässword 1"), account);
    EXPECT_EQ(keychainRead(account), QStringLiteral("pässword 1"));
    const QString found = secretToolSearch(account);
    EXPECT_TRUE(found.contains(QStringLiteral("attribute.service = com.qz.int.ferrowick"))) << found.toStdString();
    EXPECT_TRUE(found.contains(QStringLiteral("attribute.account = ") + account)) << found.toStdString();

    keychainSave(QStringLiteral("second"), account);
    EXPECT_EQ(keychainRead(account), QStringLiteral("second"));
    // Saving again under the same account must replace the item. A second one would show its
    // account attribute twice.
    EXPECT_EQ(secretToolSearch(account).count(QStringLiteral("attribute.account")), 1) << "one item, updated";

    keychainSave(QString(), account);
    EXPECT_EQ(keychainRead(account), std::nullopt) << "an empty value reads as none";

    EXPECT_TRUE(keychainDelete(keychainQuery(account)));
    EXPECT_EQ(keychainRead(account), std::nullopt);
    EXPECT_FALSE(secretToolSearch(account).contains(account));
    EXPECT_TRUE(keychainDelete(keychainQuery(account))) << "deleting a missing item is fine";
}

TEST(Keychain, aLoneSurrogateCannotBeEncoded) {
    QString bad;
    // Half of a surrogate pair has no UTF-8 form, so there are no valid bytes to store.
    bad.append(QChar(0xD800));
    EXPECT_THROW(keychainSave(bad, uniqueAccount()), KeychainError);
}

// Runs in a child process whose D-Bus session address leads nowhere.
TEST(Keychain, withoutASecretServiceSavingFails) {
    // The test plays both parts, and this variable tells the child from the parent. The child
    // returns before the code that starts a process, or it would start children without end.
    if (qEnvironmentVariable("CORVALLO_KEYCHAIN_CHILD") == QLatin1String("1")) {
        try {
            keychainSave(QStringLiteral("x"), uniqueAccount());
            FAIL() << "saved without a Secret Service";
        } catch (const KeychainError &e) {
            EXPECT_EQ(e.kind(), KeychainError::Case::unexpectedStatus);
            EXPECT_TRUE(e.userText().startsWith(QStringLiteral("System keyring error"))) << e.userText().toStdString();
        }
        // Reading doesn't throw here: without a service it gives no value, just as for an unknown
        // account.
        EXPECT_EQ(keychainRead(QStringLiteral("anything")), std::nullopt);
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVALLO_KEYCHAIN_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/corvallo-bus"));
    env.remove(QStringLiteral("DISPLAY"));
    child.setProcessEnvironment(env);
    // The filter spells out this test's own name, so renaming the test means changing it here too.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=Keychain.withoutASecretServiceSavingFails")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A filter that matches nothing also ends with code 0, so this line is what proves that the
    // test really ran in the child.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(Keychain, awaitedCallsRunOffTheCallersThread) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    const QString account = uniqueAccount();

    // With every worker of the pool held, an awaited read can't finish: had it
    // run on the caller's thread it would be done when the call returns.
    QThreadPool *pool = QThreadPool::globalInstance();
    QSemaphore held, release;
    for (int i = 0; i < pool->maxThreadCount(); ++i)
        pool->start([&] {
            held.release();
            release.acquire();
        });
    // Waits until every blocker is running. Before that a worker might still be free to finish the
    // read.
    held.acquire(pool->maxThreadCount());
    QCoro::Task<std::optional<QString>> pending = keychainReadAwaited(account);
    QCoreApplication::processEvents();
    // This must not become an ASSERT: returning here would destroy the semaphores while the
    // workers still wait on them.
    EXPECT_FALSE(pending.isReady());
    // The workers have to be let go before the task is awaited, since the read needs one of them
    // to finish.
    release.release(pool->maxThreadCount());
    EXPECT_EQ(runTask(std::move(pending)), std::nullopt);

    runTask(keychainSaveAwaited(QStringLiteral("awaited"), account));
    EXPECT_EQ(runTask(keychainReadAwaited(account)), QStringLiteral("awaited"));
    EXPECT_TRUE(runTask(keychainDeleteAwaited(keychainQuery(account))));
    EXPECT_EQ(runTask(keychainReadAwaited(account)), std::nullopt);

    QString bad;
    bad.append(QChar(0xD800));
    // The error has to reach the awaiting caller with its type and kind intact, as it does from
    // the direct call.
    try {
        runTask(keychainSaveAwaited(bad, uniqueAccount()));
        FAIL() << "a lone surrogate was saved";
    } catch (const KeychainError &e) {
        EXPECT_EQ(e.kind(), KeychainError::Case::encodingFailed);
    }
}
