/*
 * Checks that session secrets stay in the system keyring and out of logs, preferences, output and
 * user files. Both tests start this same test program again as a child process, limited to the one
 * test by a filter, and an environment variable tells the body which role it plays. In the first
 * test the child plays a session against a fake service and leaves its secrets, log and
 * preferences in a folder, which the parent then searches. In the second the child has no
 * reachable keyring and makes its checks itself, so the parent looks only at the exit code and the
 * summary.
 */
#include "fake_lumora_service.h"

#include "platform/preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// What `secret-tool search` prints of the account's items (their secrets included).
QString secretToolSearch() {
    // Both output streams are joined, since the listing may be split between them. If the tool
    // can't run, the text is empty and the checks for the signed-in state fail.
    QProcess p;
    p.start(QStringLiteral("secret-tool"),
            {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"), kLumoraKeychainService});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// A failed assertion here returns from this helper only; the calling test is marked as failed but
// goes on.
void writeLines(const QString &path, const QStringList &lines) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(lines.join('\n').toUtf8());
}

// A file that can't be opened gives an empty list, which the callers' checks on size and content
// then catch.
QStringList readLines(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

class LumoraSecretsTest : public LumoraFixture {
protected:
    // The name is assigned before the base SetUp() so that it is in place while that runs.
    void SetUp() override {
        // The scenario runs under the application's own keyring service.
        service = kLumoraKeychainService;
        LumoraFixture::SetUp();
    }
};

} // namespace

// A whole session (sign-in through the model, refreshes, an action, sign-out)
// in a child process with every debug category on; then its output, session
// log and preference file are searched for every secret the service gave.
TEST_F(LumoraSecretsTest, noTokenOrLinkReachesTheLogThePreferencesOrTheOutput) {
    // Empty in the parent, which skips to the part below; set in the child, which runs the session
    // and returns.
    const QString outputDir = qEnvironmentVariable("CORVALLO_LUMORA_SECRETS_DIR");
    if (!outputDir.isEmpty()) {
        fake.accessLifetime = 200; // every send refreshes first
        QStringList secrets;
        const QUrl manage(QStringLiteral("https://lumora.example/m/SENTINELMANAGE-") +
                          QUuid::createUuid().toString(QUuid::Id128));
        secrets << manage.toString();
        const LumoraSessionTokens first = fake.issue();
        runTask(account->didSignIn(TRVLumoraAccount::Account{Lumora::Provider::email, {}, {}, {}, QStringLiteral("Ada"),
                                                             {}, {}, {}, QDateTime::currentDateTimeUtc()},
                                   std::nullopt, first.accessToken, first.refreshToken, manage));
        // Waits for the loading to end as well as for the profile, so that the refresh count is
        // settled and the next action doesn't overlap the read.
        ASSERT_TRUE(waitUntil([&] { return account->profile().has_value() && !account->isLoadingProfile(); }));
        EXPECT_EQ(fake.refreshCount(), 1);
        runTask(account->setEmailUpdates(false));
        EXPECT_EQ(fake.refreshCount(), 2);
        EXPECT_EQ(account->problem(), std::nullopt);

        // Taken before the sign-out: only because the secrets are found here does their absence
        // afterwards mean anything.
        const QString signedIn = secretToolSearch();
        EXPECT_TRUE(signedIn.contains(fake.validRefresh)) << "the keyring holds the session";
        EXPECT_TRUE(signedIn.contains(fake.validAccess));
        EXPECT_TRUE(signedIn.contains(manage.toString()));

        runTask(account->signOut());
        const QString signedOut = secretToolSearch();
        // Goes through every token issued, so pairs already replaced by a refresh must be gone
        // too.
        for (const QString &token : fake.issued) { EXPECT_FALSE(signedOut.contains(token)); }
        EXPECT_FALSE(signedOut.contains(manage.toString()));
        // The device id survives the sign-out. Finding it also shows that the second search did
        // list the service's items and didn't just come back empty.
        EXPECT_TRUE(signedOut.contains("attribute.account = deviceID")) << signedOut.toStdString();

        // Added after the last refresh, so that the list holds the first pair and both renewed
        // ones.
        secrets << fake.issued;
        // Writes out pending changes first; otherwise the copied file could lack the very values
        // to be searched.
        Preferences::standard().flush();
        writeLines(outputDir + "/secrets", secrets);
        writeLines(outputDir + "/log", logLines());
        QFile preferences(Preferences::standard().filePath());
        ASSERT_TRUE(preferences.exists()) << preferences.fileName().toStdString();
        ASSERT_TRUE(QFile::copy(preferences.fileName(), outputDir + "/preferences.json"));
        // Without this return the child would go on to start a child of its own.
        return;
    }

    // Holds the secrets in plain text for the length of the test; the folder is removed when this
    // object goes out of scope.
    QTemporaryDir outputs;
    ASSERT_TRUE(outputs.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CORVALLO_LUMORA_SECRETS_DIR", outputs.path());
    env.insert("QT_LOGGING_RULES", "*.debug=true");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=LumoraSecretsTest.noTokenOrLinkReachesTheLogThePreferencesOrTheOutput")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
    // An exit code of 0 isn't enough, because a filter that matches no test also ends with
    // success.
    ASSERT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();

    const QStringList secrets = readLines(outputs.filePath("secrets"));
    // One link plus three pairs makes 1 + 3 × 2 = 7: the pair issued at sign-in and one for each
    // of the two refreshes.
    ASSERT_GE(secrets.size(), 7) << "a manage link and three pairs of tokens";
    const QStringList log = readLines(outputs.filePath("log"));
    // These known lines prove that the log searched below is that of the session and not an empty
    // one.
    ASSERT_TRUE(log.contains("Account: session refreshed")) << log.join('\n').toStdString();
    ASSERT_TRUE(log.contains("Account: signed out — account and session forgotten on this computer"));
    QFile preferencesFile(outputs.filePath("preferences.json"));
    ASSERT_TRUE(preferencesFile.open(QIODevice::ReadOnly));
    const QString preferences = QString::fromUtf8(preferencesFile.readAll());

    const QString logText = log.join('\n');
    for (const QString &secret : secrets) {
        SCOPED_TRACE(secret.toStdString());
        // The token's distinctive part, too: a secret cut short leaks all the same.
        const QString marker = secret.contains("SENTINEL") ? secret.mid(secret.indexOf("SENTINEL"), 20) : secret;
        // For the manage link the marker is "SENTINELMANAGE-" and the first 5 digits of its random
        // part, 20 characters in all. A secret without that word is searched for whole, twice.
        for (const QString &needle : {secret, marker}) {
            EXPECT_FALSE(logText.contains(needle));
            EXPECT_FALSE(preferences.contains(needle));
            EXPECT_FALSE(output.contains(needle));
        }
    }
}

// Without a Secret Service (a child process whose D-Bus address leads
// nowhere) a sign-in keeps the account but no session, and no token is
// written anywhere else.
TEST(LumoraWithoutKeyring, aSignInKeepsNoSessionAndWritesNoTokenElsewhere) {
    if (qEnvironmentVariable("CORVALLO_LUMORA_NO_KEYRING_CHILD") == QLatin1String("1")) {
        QTemporaryDir home;
        // The folders are redirected before the preferences are reset, so that the standard
        // preferences opened next belong to the temporary home and not to the user.
        isolateUserFolders(home.path());
        Preferences::resetStandard();
        TransferLog::shared().setLines({});
        FakeLumoraService fake;
        TRVLumoraSession session;
        // Points the session at the fake service before anything is loaded, so its request list
        // can show below that no call was made.
        ASSERT_TRUE(TRVLumoraSessionTesting::setBaseUrl(session, QUrl(fake.server.base())));
        TRVLumoraAccount account(session, Preferences::standard(), std::make_shared<RecordingOpener>());
        runTask(account.load());
        const LumoraSessionTokens tokens = fake.issue();
        runTask(account.didSignIn(TRVLumoraAccount::Account{Lumora::Provider::google, {}, {}, {}, {}, {}, {}, {},
                                                            QDateTime::currentDateTimeUtc()},
                                  std::nullopt, tokens.accessToken, tokens.refreshToken, std::nullopt));
        runPostedWork();
        // The account itself is kept, which is why it asks for a new sign-in instead of appearing
        // signed out.
        EXPECT_FALSE(account.hasSession());
        EXPECT_TRUE(account.needsSignInAgain());
        EXPECT_EQ(session.keychainRead(LumoraItem::refreshToken), std::nullopt);
        const QStringList lines = TransferLog::shared().lines();
        EXPECT_TRUE(lines.contains("Account: signed in with google, WITHOUT a session")) << lines.join('\n').toStdString();
        // Matched by its beginning only, since the code that follows depends on how the keyring
        // failed.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString &l) {
            return l.startsWith("Account: ⚠️ System keyring — refreshToken not saved (code ");
        }));
        EXPECT_TRUE(fake.server.requests().isEmpty()) << "no profile read without a session";
        // The walk below reads files on disk, so values still held in memory have to be written
        // first.
        Preferences::standard().flush();
        // Nothing under the user's folders holds a token.
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // Covers hidden files and subfolders as well, and compares raw bytes, so the format of a
        // file doesn't matter.
        while (files.hasNext()) {
            QFile file(files.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            EXPECT_FALSE(bytes.contains(tokens.refreshToken.toUtf8())) << file.fileName().toStdString();
            EXPECT_FALSE(bytes.contains(tokens.accessToken.toUtf8())) << file.fileName().toStdString();
        }
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CORVALLO_LUMORA_NO_KEYRING_CHILD", "1");
    // Changed in the child's environment only; the parent and the other tests keep their keyring.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvallo-bus");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=LumoraWithoutKeyring.aSignInKeepsNoSessionAndWritesNoTokenElsewhere")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}
