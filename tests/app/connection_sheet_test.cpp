// The connection sheet: its rules, and the form saving into the store and the
// test session's keyring.
#include "app/dialogs/connection_sheet.h"
#include "app/dialogs/connection_sheet_presenter.h"
#include "app/windows/main_window.h"
#include "platform/keychain.h"
#include "platform/preferences.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "state/server_operations.h"
#include "support/async_helpers.h"
#include "support/late_keyring.h"
#include "support/scripted_dialogs.h"
#include "support/test_environment.h"
#include "transfer/file_transfer_client.h"
#include "workspace/project_bookmark_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Fields = ConnectionSheet::Fields;
using TestCase = ConnectionSheet::TestState::Case;

// Asks the keyring through a separate program, so the answer doesn't depend on the application's
// own keyring code or on anything it remembers. A missing item prints nothing and gives an empty
// string.
QString secretToolLookup(const QString &account) {
    QProcess p;
    p.start(QStringLiteral("secret-tool"),
            {QStringLiteral("lookup"), QStringLiteral("service"), kKeychainService, QStringLiteral("account"), account});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Returns the raw bytes, so that a search for a password finds it under whatever key it was saved.
// A file that can't be opened gives an empty array.
QByteArray preferencesBytes() {
    // What was saved so far, once the saves under way are in.
    Preferences::standard().flush();
    QFile file(Preferences::standard().filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A port on this machine that nothing listens on.
quint16 closedPort() {
    // The system picks the free port, and closing the probe gives it back, so a connection test
    // against it fails quickly with a refusal.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// ---- Rules ----

struct ProtocolCase {
    // The port is the text of the field and not a number, because the rule treats "+21" and " 21"
    // differently.
    const char *port;
    TransferProtocol from;
    TransferProtocol to;
    const char *expected;
};

// The port follows the protocol when the field is blank or its number is the old protocol's
// default. "+21" reads as 21, so going from FTP to SFTP makes it 22. " 21" is not a whole number
// under the strict reading, so it stays as typed, and so do "2121" and "abc".
TEST(ConnectionSheetRules, protocolChangeMovesOnlyADefaultOrBlankPort) {
    const ProtocolCase cases[] = {
        {"21", TransferProtocol::ftp, TransferProtocol::sftp, "22"},
        {"", TransferProtocol::ftp, TransferProtocol::sftp, "22"},
        {" \t", TransferProtocol::ftp, TransferProtocol::sftp, "22"},
        {"2121", TransferProtocol::ftp, TransferProtocol::sftp, "2121"},
        {"22", TransferProtocol::sftp, TransferProtocol::ftps, "21"},
        {"21", TransferProtocol::ftp, TransferProtocol::ftps, "21"},
        {"+21", TransferProtocol::ftp, TransferProtocol::sftp, "22"},
        {" 21", TransferProtocol::ftp, TransferProtocol::sftp, " 21"},
        {"abc", TransferProtocol::sftp, TransferProtocol::ftp, "abc"},
    };
    for (const ProtocolCase &c : cases)
        EXPECT_EQ(ConnectionSheet::protocolChanged(c.port, c.from, c.to), QString::fromUtf8(c.expected))
            << "port \"" << c.port << "\" " << int(c.from) << " -> " << int(c.to);
}

// A sign followed by plain digits is accepted, and nothing around them, not even a space. The
// largest 64-bit value is read, while one more gives no value instead of wrapping round. Negative
// numbers pass, since the range of a port is not checked here.
TEST(ConnectionSheetRules, wholeNumbersAreReadStrictly) {
    const std::pair<const char *, std::optional<qint64>> cases[] = {
        {"21", 21},
        {"+21", 21},
        {"-1", -1},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"9223372036854775808", std::nullopt},
        {" 21", std::nullopt},
        {"21 ", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"2a", std::nullopt},
        {"２１", std::nullopt}, // full-width digits
    };
    // The texts are decoded as UTF-8, or the full-width digits would arrive as other characters.
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(ConnectionSheet::wholeNumber(QString::fromUtf8(text)), expected) << text;
}

// Host and user count as missing when they hold only white space, and the port must pass the
// strict reading, so " 21" disables the test just as "abc" does.
TEST(ConnectionSheetRules, canTestNeedsHostUserAndANumericPort) {
    struct Case {
        const char *host, *user, *port;
        bool expected;
    };
    const Case cases[] = {
        {"ftp.example.com", "me", "21", true},
        {"ftp.example.com", "me", "70000", true}, // the clients check the range
        {"ftp.example.com", "me", "", false},
        {"ftp.example.com", "me", " 21", false},
        {"ftp.example.com", "me", "abc", false},
        {" \t", "me", "21", false},
        {"ftp.example.com", "\t ", "21", false},
        {"", "", "21", false},
    };
    for (const Case &c : cases) {
        Fields f;
        f.host = QString::fromUtf8(c.host);
        f.username = QString::fromUtf8(c.user);
        f.port = QString::fromUtf8(c.port);
        EXPECT_EQ(ConnectionSheet::canTest(f), c.expected) << c.host << "|" << c.user << "|" << c.port;
    }
}

// A port written in the host entry counts only while the port field is blank or holds the
// protocol's default. "ftp.example.com:2121" gives 2121 beside "21" or an empty field, but 2200
// beside "2200". For FTP "22" is not the default, so the last row gives 22. A field that is no
// number, "abc" or " 21", gives the protocol's default and the host's port is not used.
TEST(ConnectionSheetRules, applyFieldsReadsTheHostEntryAndThePortField) {
    struct Case {
        const char *host;
        const char *port;
        TransferProtocol proto;
        const char *expectedHost;
        qint64 expectedPort;
    };
    const Case cases[] = {
        {"ftp.example.com:2121", "21", TransferProtocol::ftp, "ftp.example.com", 2121},
        {"ftp.example.com:2121", "2200", TransferProtocol::ftp, "ftp.example.com", 2200},
        {"ftp.example.com:2121", "", TransferProtocol::ftp, "ftp.example.com", 2121},
        {"ftp.example.com:2121", "abc", TransferProtocol::ftp, "ftp.example.com", 21},
        {"sftp://example.com:2222/www", "22", TransferProtocol::sftp, "example.com", 2222},
        {"example.com", "abc", TransferProtocol::sftp, "example.com", 22},
        {"example.com", "abc", TransferProtocol::ftps, "example.com", 21},
        {"example.com", " 21", TransferProtocol::sftp, "example.com", 22},
        {"example.com:2121", "22", TransferProtocol::ftp, "example.com", 22},
    };
    for (const Case &c : cases) {
        Fields f;
        f.host = QString::fromUtf8(c.host);
        f.port = QString::fromUtf8(c.port);
        f.proto = c.proto;
        f.username = QStringLiteral("  me\t");
        f.remotePath = QString();
        f.passive = false;
        ConnectionConfig config = ConnectionSheet::freshConfiguration();
        const QUuid id = config.id;
        // Name and project are set to values the fields know nothing of, so the checks below show
        // that applying the fields leaves them and the id alone.
        config.name = QStringLiteral("kept");
        config.projectID = QUuid::createUuid();
        const auto project = config.projectID;
        ConnectionSheet::applyFields(f, config);
        EXPECT_EQ(config.host, QString::fromUtf8(c.expectedHost)) << c.host << " / " << c.port;
        EXPECT_EQ(config.port, c.expectedPort) << c.host << " / " << c.port;
        EXPECT_EQ(config.username, QStringLiteral("me"));
        EXPECT_EQ(config.remotePath, QStringLiteral("/")) << "a blank remote path is the root";
        EXPECT_EQ(config.proto, c.proto);
        EXPECT_FALSE(config.passive);
        EXPECT_EQ(config.id, id);
        EXPECT_EQ(config.name, QStringLiteral("kept"));
        EXPECT_EQ(config.projectID, project);
    }
    // Only a blank path is replaced by "/". Spaces around a real path may belong to it, so they
    // stay, unlike those around the user name.
    Fields typed;
    typed.host = QStringLiteral("example.com");
    typed.remotePath = QStringLiteral(" /www ");
    ConnectionConfig config = ConnectionSheet::freshConfiguration();
    ConnectionSheet::applyFields(typed, config);
    EXPECT_EQ(config.remotePath, QStringLiteral(" /www ")) << "a remote path is kept as typed";
}

// The name is trimmed before it is judged, so one of white space alone counts as none. With no
// host either, the result is "Untitled".
TEST(ConnectionSheetRules, theSavedNameFallsBackToTheHostThenUntitled) {
    EXPECT_EQ(ConnectionSheet::savedName(QString(), QStringLiteral("ftp.example.com")), QStringLiteral("ftp.example.com"));
    EXPECT_EQ(ConnectionSheet::savedName(QStringLiteral(" \t"), QString()), QStringLiteral("Untitled"));
    EXPECT_EQ(ConnectionSheet::savedName(QStringLiteral("  My site\t"), QStringLiteral("h")), QStringLiteral("My site"));
}

// ---- The form ----

class ConnectionSheetTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        resetSharedStores();
        dialogs = ScriptedDialogs::install();
    }
    // The sheet goes first, since it works with the stores and may ask the scripted dialogs.
    void TearDown() override {
        sheet.reset();
        ScriptedDialogs::uninstall();
        resetSharedStores();
        IsolatedTest::TearDown();
    }

    // With a connection given the sheet edits it, otherwise it makes a new one. The two callbacks
    // only write down what they are told, so a test can check which of them ran, how often and
    // with what. A second call replaces the sheet before it but keeps both lists.
    void makeSheet(std::optional<ConnectionConfig> existing = std::nullopt,
                   std::optional<QUuid> defaultProject = std::nullopt) {
        sheet = std::make_unique<ConnectionSheet>(
            ConnectionStore::shared(), std::move(existing), ProjectBookmarkStore::shared(), defaultProject,
            [this](const ConnectionConfig &c) { created.append(c); },
            [this](const ConnectionConfig &c, bool changed) { saved.append({c, changed}); });
        // open() shows the sheet and returns at once, so the test drives it from outside while the
        // event loop runs only in the waits.
        sheet->open();
    }

    // Puts a connection straight into the store, without a sheet. Every call makes a new id, so
    // two connections stored with the same fields remain distinct.
    ConnectionConfig storedConnection(const QString &password) {
        ConnectionConfig c = ConnectionSheet::freshConfiguration();
        c.name = QStringLiteral("Stored");
        c.host = QStringLiteral("ftp.example.com");
        c.port = 2121;
        c.username = QStringLiteral("me");
        c.remotePath = QStringLiteral("/www");
        c.proto = TransferProtocol::ftps;
        ConnectionStore::shared().add(c);
        // An empty password leaves the keyring alone, which a test needs when the item must be
        // missing or the keyring doesn't answer yet. Otherwise the call returns only after the
        // password is stored.
        if (!password.isEmpty()) {
            EXPECT_FALSE(runTask(ConnectionStore::shared().setPassword(password, c.id)).has_value());
        }
        return c;
    }

    std::shared_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<ConnectionSheet> sheet;
    // Filled when a new connection has been saved in full, its password included.
    QList<ConnectionConfig> created;
    // Filled when an edited connection has been saved. The flag tells whether the password field
    // differed from the password that was loaded.
    QList<std::pair<ConnectionConfig, bool>> saved;
};

TEST_F(ConnectionSheetTest, aNewSheetShowsTheFormInOrderWithItsDefaults) {
    makeSheet();
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("New Connection"));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->width(), 460);
    EXPECT_EQ(sheet->portField()->text(), QStringLiteral("21"));
    EXPECT_EQ(sheet->remotePathField()->text(), QStringLiteral("/"));
    EXPECT_TRUE(sheet->passiveToggle()->isChecked());
    EXPECT_EQ(sheet->protocolPicker()->currentText(), QStringLiteral("FTP"));
    QStringList protocols;
    for (int i = 0; i < sheet->protocolPicker()->count(); ++i) protocols << sheet->protocolPicker()->itemText(i);
    EXPECT_EQ(protocols, (QStringList{"FTP", "FTPS (TLS)", "SFTP"}));
    EXPECT_EQ(sheet->hostField()->placeholderText(), QStringLiteral("ftp.example.com"));
    EXPECT_EQ(sheet->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(sheet->deleteButton(), nullptr) << "Delete only when editing";
    EXPECT_TRUE(sheet->saveButton()->isDefault());
    EXPECT_FALSE(sheet->testButton()->isEnabled()) << "no host and no user yet";
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    QStringList labels;
    // Searches the children at all depths, so the sentence is found wherever the layout puts it.
    for (QLabel *label : sheet->findChildren<QLabel *>()) labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Credentials are stored in the system keyring.")));

    // Index 2 is SFTP and index 0 is FTP in the list checked above. The untouched 21 becomes 22,
    // while 2200 is nobody's default and survives the way back.
    sheet->protocolPicker()->setCurrentIndex(2);
    EXPECT_EQ(sheet->portField()->text(), QStringLiteral("22")) << "the protocol rule runs on a change of protocol";
    sheet->portField()->setText(QStringLiteral("2200"));
    sheet->protocolPicker()->setCurrentIndex(0);
    EXPECT_EQ(sheet->portField()->text(), QStringLiteral("2200"));
}

TEST_F(ConnectionSheetTest, aNewConnectionIsStoredWithItsPasswordInTheKeyringOnly) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    const QUuid project = QUuid::createUuid();
    makeSheet(std::nullopt, project);
    // The spaces must be trimmed from the name. The port field still holds 21, so the 2121 typed
    // after the host is the one that is saved.
    QTest::keyClicks(sheet->nameField(), QStringLiteral("  Shop "));
    QTest::keyClicks(sheet->hostField(), QStringLiteral("ftp.shop.example:2121"));
    QTest::keyClicks(sheet->usernameField(), QStringLiteral("owner"));
    // The space and the quote would show a password that was split or escaped on its way to the
    // keyring.
    QTest::keyClicks(sheet->passwordField(), QStringLiteral("pa ss\"word"));
    sheet->remotePathField()->setText(QStringLiteral("/htdocs"));
    EXPECT_TRUE(sheet->testButton()->isEnabled());
    QTest::keyClick(sheet->passwordField(), Qt::Key_Return); // Return saves
    EXPECT_TRUE(sheet->isWaitingForKeyring()) << "the password is stored off the main thread";
    // The sheet closes only when the keyring has taken the password, so everything below has to
    // wait for that.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));

    ASSERT_EQ(ConnectionStore::shared().connections().size(), 1);
    const ConnectionConfig c = ConnectionStore::shared().connections().first();
    EXPECT_EQ(c.name, QStringLiteral("Shop"));
    EXPECT_EQ(c.host, QStringLiteral("ftp.shop.example"));
    EXPECT_EQ(c.port, 2121);
    EXPECT_EQ(c.username, QStringLiteral("owner"));
    EXPECT_EQ(c.remotePath, QStringLiteral("/htdocs"));
    // This project is linked nowhere, yet it is kept. Editing an existing connection is stricter
    // and drops such a link.
    EXPECT_EQ(c.projectID, project) << "a new connection belongs to the default project, unchecked";
    EXPECT_EQ(secretToolLookup(ConnectionStore::passwordAccount(c.id)), QStringLiteral("pa ss\"word"));
    // Only the part before the quote is searched for, since the file's format could write the
    // quote in another way.
    EXPECT_FALSE(preferencesBytes().contains("pa ss")) << "the password never reaches the preferences";
    EXPECT_EQ(created, QList<ConnectionConfig>{c});
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_FALSE(sheet->isVisible()) << "the sheet closes after saving";
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

// An emptied password field means "leave it as it is" and not "remove it": the keyring keeps the
// old secret while the other fields are saved.
TEST_F(ConnectionSheetTest, editingLoadsThePassword_andAnEmptiedFieldKeepsIt) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    const ConnectionConfig stored = storedConnection(QStringLiteral("old secret"));
    makeSheet(stored);
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Edit Connection"));
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Stored"));
    EXPECT_EQ(sheet->portField()->text(), QStringLiteral("2121"));
    EXPECT_EQ(sheet->protocolPicker()->currentText(), QStringLiteral("FTPS (TLS)"));
    // The keyring answers off the main thread; the field waits, disabled. (A
    // keyring that answers late is tested below; this one may answer while
    // the sheet is made.)
    if (sheet->isWaitingForKeyring()) {
        EXPECT_FALSE(sheet->passwordField()->isEnabled());
        EXPECT_FALSE(sheet->testButton()->isEnabled());
    }
    ASSERT_TRUE(waitUntil([&] { return !sheet->isWaitingForKeyring(); }));
    EXPECT_TRUE(sheet->passwordField()->isEnabled());
    EXPECT_EQ(sheet->passwordField()->text(), QStringLiteral("old secret"));
    // The field holds the real text, but what it displays must be the masked form.
    EXPECT_EQ(sheet->passwordField()->displayText().contains(QStringLiteral("old")), false) << "never shown";
    ASSERT_NE(sheet->deleteButton(), nullptr);

    sheet->passwordField()->clear();
    sheet->remotePathField()->setText(QStringLiteral("/public"));
    // With the password field empty there is nothing to store, so the save is complete when
    // click() returns and the checks below don't wait.
    sheet->saveButton()->click();

    EXPECT_EQ(keychainRead(ConnectionStore::passwordAccount(stored.id)), QStringLiteral("old secret"));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(saved.first().second) << "the field differs from the loaded password";
    EXPECT_EQ(saved.first().first.remotePath, QStringLiteral("/public"));
    EXPECT_EQ(saved.first().first.id, stored.id);
    // The store must hold the same connection that the callback was given, and no second one.
    EXPECT_EQ(ConnectionStore::shared().connections(), QList<ConnectionConfig>{saved.first().first});
    EXPECT_TRUE(created.isEmpty());
}

TEST_F(ConnectionSheetTest, editingWithTheLoadedPasswordReportsItUnchanged_andDropsAnUnlinkedProject) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    ConnectionConfig stored = storedConnection(QStringLiteral("same"));
    // The project is set in the store as well as in the copy handed to the sheet, so both start
    // from the same link.
    stored.projectID = QUuid::createUuid(); // no such linked project
    ConnectionStore::shared().update(stored);
    makeSheet(stored);
    // The link is dropped when the sheet opens, because no linked project has this id. The save
    // below then writes the connection without it.
    EXPECT_EQ(sheet->projectID(), std::nullopt);
    // Saved before the stored password came: the save waits for it.
    sheet->saveButton()->click();
    EXPECT_TRUE(saved.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }));
    ASSERT_EQ(saved.size(), 1);
    // False because the save waited: compared with the still empty field, the password would have
    // seemed changed.
    EXPECT_FALSE(saved.first().second);
    EXPECT_EQ(saved.first().first.projectID, std::nullopt) << "the link to a project no longer linked is cleared";
}

// A keyring that answers late: the sheet opens at once with the password
// field waiting, a save waits for the stored password and then for the
// keyring to take the new one, and only then closes.
TEST_F(ConnectionSheetTest, aLateKeyringKeepsThePasswordFieldWaiting_andASaveWaitsForItBeforeClosing) {
    // Reads and writes are held separately, and each kind goes on only when the test releases it.
    // That makes the two waits of a save visible one after the other.
    LateKeyring late;
    ConnectionStore::shared().setKeyring(late.keyring());
    // Stored without a password, because storing one would wait on a write that nobody has
    // released yet. The secret is put straight into the keyring's items instead.
    ConnectionConfig stored = storedConnection(QString());
    late.items->insert(ConnectionStore::passwordAccount(stored.id), QStringLiteral("late secret"));
    makeSheet(stored);
    EXPECT_TRUE(sheet->isVisible()) << "shown without waiting for the keyring";
    EXPECT_TRUE(sheet->isWaitingForKeyring());
    EXPECT_FALSE(sheet->passwordField()->isEnabled());
    EXPECT_FALSE(sheet->resultSpinner()->isHidden()) << "the spinner shows the wait";

    sheet->saveButton()->click();
    EXPECT_TRUE(saved.isEmpty()) << "a save waits for the stored password";
    // Answering the read fills the field and lets the waiting save go on, and the save then stops
    // again at its write. Only the second release can close the sheet.
    late.reads->release();
    ASSERT_TRUE(waitUntil([&] { return late.writes->hasWaiters(); })) << "then the keyring is asked to store it";
    EXPECT_EQ(sheet->passwordField()->text(), QStringLiteral("late secret"));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(saved.isEmpty());
    late.writes->release();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    ASSERT_EQ(saved.size(), 1);
    // The unchanged password is written to the keyring again, but the flag compares its text and
    // stays false.
    EXPECT_FALSE(saved.first().second) << "the password is the one that was loaded";
    EXPECT_EQ(late.items->value(ConnectionStore::passwordAccount(stored.id)), QStringLiteral("late secret"));
}

// No item counts as an empty password. The untouched field equals it, so the save reports no
// change and makes no empty item in the keyring.
TEST_F(ConnectionSheetTest, aMissingKeyringItemLeavesThePasswordFieldEmpty) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    const ConnectionConfig stored = storedConnection(QString());
    makeSheet(stored);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isWaitingForKeyring(); }));
    EXPECT_TRUE(sheet->passwordField()->text().isEmpty());
    sheet->saveButton()->click();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_FALSE(saved.first().second);
    EXPECT_EQ(keychainRead(ConnectionStore::passwordAccount(stored.id)), std::nullopt) << "nothing was written";
}

TEST_F(ConnectionSheetTest, deleteRemovesTheConnectionAndItsSecretWithoutAQuestion) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    // Both connections have the same host, user and name. Only the ids differ, so a removal that
    // went by anything else would take the wrong one.
    const ConnectionConfig stored = storedConnection(QStringLiteral("to go"));
    const ConnectionConfig other = storedConnection(QStringLiteral("stays"));
    makeSheet(stored);
    sheet->deleteButton()->click();
    // The connection leaves the store during the click; its secret follows on the keyring's side.
    EXPECT_EQ(ConnectionStore::shared().connections(), QList<ConnectionConfig>{other});
    // The store's keyring calls run in order: a read after the removal sees it done.
    EXPECT_EQ(runTask(ConnectionStore::shared().password(stored.id)), std::nullopt);
    EXPECT_TRUE(secretToolLookup(ConnectionStore::passwordAccount(stored.id)).isEmpty());
    EXPECT_EQ(keychainRead(ConnectionStore::passwordAccount(other.id)), QStringLiteral("stays"));
    EXPECT_TRUE(dialogs->alerts.isEmpty()) << "no confirmation";
    EXPECT_TRUE(created.isEmpty());
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(ConnectionSheetTest, cancelAndEscapeSaveNothing) {
    // Both ways must end in the same rejected dialog. Escape is sent to the host field, as a user
    // typing there would press it, and must travel up to the sheet.
    for (const bool escape : {false, true}) {
        makeSheet();
        sheet->hostField()->setText(QStringLiteral("example.com"));
        if (escape)
            QTest::keyClick(sheet->hostField(), Qt::Key_Escape);
        else
            sheet->cancelButton()->click();
        EXPECT_FALSE(sheet->isVisible()) << escape;
        EXPECT_EQ(sheet->result(), QDialog::Rejected);
    }
    EXPECT_TRUE(ConnectionStore::shared().connections().isEmpty());
    EXPECT_TRUE(created.isEmpty());
}

// A field with a line break or a NUL, or past its length, is never saved nor
// sent to a server: the sheet stays open and names the field.
TEST_F(ConnectionSheetTest, lineBreaksNulsAndOverlongFieldsKeepTheSheetOpenAndSaveNothing) {
    // The field is named by a pointer to the sheet's accessor, because every row gets a new sheet
    // and a widget pointer would not outlive the one before.
    const struct Row {
        QLineEdit *(ConnectionSheet::*field)() const;
        QString text;
        QString message;
    } rows[] = {
        {&ConnectionSheet::nameField, "Shop\r\nUSER evil", "The name can't hold a line break or a NUL character."},
        {&ConnectionSheet::hostField, "ftp.example.com\r\nUSER evil", "The host can't hold a line break or a NUL character."},
        {&ConnectionSheet::usernameField, QString("me") + QChar(0) + "x", "The user name can't hold a line break or a NUL character."},
        {&ConnectionSheet::remotePathField, "/www\nDELE x", "The remote path can't hold a line break or a NUL character."},
        {&ConnectionSheet::passwordField, "secret\r\nDELE x", "The password can't hold a line break or a NUL character."},
        {&ConnectionSheet::nameField, QString(256, 'n'), "The name can't be longer than 255 characters."},
        {&ConnectionSheet::hostField, QString(256, 'h'), "The host can't be longer than 255 characters."},
        {&ConnectionSheet::remotePathField, "/" + QString(4096, 'p'), "The remote path can't be longer than 4096 bytes."},
    };
    // An FTP command ends at a line break, so a break inside a value would begin another command.
    // The long values are one past the limit: 256 characters against 255, and a slash with 4096
    // letters, which is 4097 bytes, against 4096.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message.toStdString());
        makeSheet();
        // Good values first, so that only the field of this row can be refused and Test Connection
        // can be clicked. The rows for host and user then overwrite them.
        sheet->hostField()->setText(QStringLiteral("ftp.example.com"));
        sheet->usernameField()->setText(QStringLiteral("me"));
        (sheet.get()->*row.field)()->setText(row.text);
        sheet->saveButton()->click();
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->resultText(), row.message);
        // The name never goes to a server; every other field is checked before a test.
        if (row.field == &ConnectionSheet::nameField) continue;
        // The state is the same as after the refused save, so the same sentence must come up again
        // in place of "Testing…".
        sheet->testButton()->click();
        EXPECT_EQ(sheet->resultText(), row.message) << "nothing is sent to a server";
    }
    EXPECT_TRUE(ConnectionStore::shared().connections().isEmpty());
    EXPECT_TRUE(created.isEmpty());
}

TEST_F(ConnectionSheetTest, typingInNameKeepsAShownResult_andEveryOtherFieldClearsIt) {
    // Nothing listens on this port, so each test fails soon and leaves a result line for the edit
    // to keep or clear.
    const QString port = QString::number(closedPort());
    // One edit and whether it clears the result. All except the name are part of what was tested,
    // so changing one makes the shown result outdated.
    struct Edit {
        const char *what;
        std::function<void(ConnectionSheet &)> apply;
        bool clears;
    };
    const Edit edits[] = {
        {"name", [](ConnectionSheet &s) { QTest::keyClicks(s.nameField(), "x"); }, false},
        {"host", [](ConnectionSheet &s) { QTest::keyClicks(s.hostField(), "x"); }, true},
        {"port", [](ConnectionSheet &s) { QTest::keyClicks(s.portField(), "0"); }, true},
        {"username", [](ConnectionSheet &s) { QTest::keyClicks(s.usernameField(), "x"); }, true},
        {"password", [](ConnectionSheet &s) { QTest::keyClicks(s.passwordField(), "x"); }, true},
        {"remote path", [](ConnectionSheet &s) { QTest::keyClicks(s.remotePathField(), "x"); }, true},
        {"passive", [](ConnectionSheet &s) { s.passiveToggle()->toggle(); }, true},
        {"protocol", [](ConnectionSheet &s) { s.protocolPicker()->setCurrentIndex(1); }, true},
    };
    // Where the button row lies: the result line keeps its room, so it doesn't move.
    const auto buttonsAt = [&] {
        // Applies a pending layout first, or the position would still be the one from before the
        // text changed.
        sheet->layout()->activate();
        return sheet->testButton()->mapTo(sheet.get(), QPoint(0, 0)).y();
    };
    for (const Edit &edit : edits) {
        // A new sheet for every edit, since an edit that clears the result leaves nothing for the
        // next one to be tried on.
        makeSheet();
        sheet->hostField()->setText(QStringLiteral("127.0.0.1"));
        sheet->portField()->setText(port);
        sheet->usernameField()->setText(QStringLiteral("me"));
        const int idleButtons = buttonsAt();
        sheet->testButton()->click();
        EXPECT_EQ(sheet->testState().kind, TestCase::testing);
        EXPECT_EQ(sheet->resultText(), QStringLiteral("Testing…"));
        EXPECT_EQ(buttonsAt(), idleButtons) << edit.what;
        EXPECT_FALSE(sheet->testButton()->isEnabled()) << "disabled while testing";
        ASSERT_TRUE(waitUntil([&] { return sheet->testState().kind == TestCase::failure; }, 20000)) << edit.what;
        // The text is kept because the name edit must leave exactly this line, while a clearing
        // edit must return the sheet to idle with no text.
        const QString shown = sheet->resultText();
        ASSERT_FALSE(shown.isEmpty());
        edit.apply(*sheet);
        if (edit.clears) {
            EXPECT_EQ(sheet->testState().kind, TestCase::idle) << edit.what;
            EXPECT_TRUE(sheet->resultText().isEmpty()) << edit.what;
        } else {
            EXPECT_EQ(sheet->resultText(), shown) << edit.what;
        }
        sheet->reject();
    }
}

// The keyring of this process answers; a child of the test program whose
// session bus points nowhere has none.
TEST_F(ConnectionSheetTest, aKeyringThatRefusesKeepsTheSheetOpenWithItsText) {
    // The test runs its own program again. The parent sets the variable, starts the child with
    // only this test chosen, judges its result and returns; the child finds the variable set and
    // goes on to the real steps below. The bus address has to be wrong before the process first
    // uses its session bus, which can't be arranged in a process that is already using it.
    if (qEnvironmentVariable("CORVALLO_CHILD_WITHOUT_KEYRING") != QLatin1String("1")) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVALLO_CHILD_WITHOUT_KEYRING"), QStringLiteral("1"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + root() + QStringLiteral("/no-bus"));
        child.setProcessEnvironment(env);
        // Both output channels go into one text, so a failure in the child is shown in full by the
        // checks below.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The filter holds this test's name as text, so the two have to be renamed together.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=ConnectionSheetTest.aKeyringThatRefusesKeepsTheSheetOpenWithItsText")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // The exit code is also 0 when the filter matches no test or the test is skipped, so the
        // line that says one test passed is needed as well.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }
    makeSheet();
    sheet->hostField()->setText(QStringLiteral("ftp.example.com"));
    sheet->passwordField()->setText(QStringLiteral("no keyring"));
    sheet->saveButton()->click();
    // The connection goes into the store before the keyring is asked, so it is there even though
    // its password will be refused.
    ASSERT_EQ(ConnectionStore::shared().connections().size(), 1) << "the connection is saved";
    EXPECT_TRUE(sheet->isWaitingForKeyring()) << "the keyring answers off the main thread";
    ASSERT_TRUE(waitUntil([&] { return !sheet->isWaitingForKeyring(); }));
    EXPECT_TRUE(sheet->isVisible()) << "the sheet stays open";
    ASSERT_TRUE(sheet->saveError().has_value());
    EXPECT_TRUE(sheet->resultText().startsWith(QStringLiteral("System keyring error"))) << sheet->resultText().toStdString();
    // The password typed above has the words "no keyring" in it, which the error text must not
    // repeat.
    EXPECT_FALSE(sheet->resultText().contains(QStringLiteral("no keyring"))) << "the password is never shown";
    EXPECT_EQ(sheet->resultLabel()->palette().color(QPalette::WindowText), QColor(0xb3, 0x26, 0x1e));
    EXPECT_TRUE(created.isEmpty()) << "onCreate waits for a save that succeeds";

    sheet->saveButton()->click(); // Save retries the same connection
    // The second save waits and fails in the same way, but it must update the connection already
    // stored. A count of 2 would mean that each try made another one.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isWaitingForKeyring(); }));
    EXPECT_EQ(ConnectionStore::shared().connections().size(), 1);
    EXPECT_TRUE(sheet->isVisible());
    sheet->cancelButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    // Cancelling after the refused save must not report the connection as created either.
    EXPECT_TRUE(created.isEmpty());
    EXPECT_FALSE(preferencesBytes().contains("no keyring"));
}

// ---- The window's presenter ----

class RecordingConnectClient : public FileTransferClient {
public:
    // Every call of this client finishes at once without a network. Connecting succeeds, the
    // directory is "/" and listings are empty, which lets the window go through its whole connect
    // sequence.
    QCoro::Task<> connect(ConnectionConfig, QString) override { co_return; }
    QCoro::Task<> disconnect() override { co_return; }
    QCoro::Task<QString> currentDirectory() override { co_return QStringLiteral("/"); }
    QCoro::Task<RemoteFileList> list(QString) override { co_return RemoteFileList{}; }
    QCoro::Task<QByteArray> download(QString) override { co_return QByteArray(); }
    QCoro::Task<> upload(QByteArray, QString) override { co_return; }
    QCoro::Task<> deleteFile(QString) override { co_return; }
    QCoro::Task<> makeDirectory(QString) override { co_return; }
    QCoro::Task<> removeDirectory(QString) override { co_return; }
    QCoro::Task<> rename(QString, QString) override { co_return; }
};

TEST_F(ConnectionSheetTest, theMainWindowShowsTheSheetWhileItsFlagIsSet_andConnectsANewConnection) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    MainWindow window(AppState::create());
    AppState &state = window.state();
    // Has to be set before the sheet saves, because saving a new connection makes the window
    // connect to it at once, and that must not reach for ftp.example.com.
    state.session().transferClientFactory = [](TransferProtocol) { return std::make_shared<RecordingConnectClient>(); };
    ConnectionSheetPresenter *presenter = window.connectionSheet();
    ASSERT_NE(presenter, nullptr);
    EXPECT_EQ(presenter->sheet(), nullptr);

    // What to edit is set before the flag, since setting the flag makes the sheet. No connection
    // here means a new one.
    presenter->setEditingConnection(std::nullopt);
    presenter->setIsPresentingConnectionSheet(true);
    // Only borrowed: the presenter lets go of the sheet some time after it closes, and sheet() is
    // then null again.
    ConnectionSheet *shown = presenter->sheet();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->parentWidget(), &window);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(shown->isEditing());
    shown->hostField()->setText(QStringLiteral("ftp.example.com"));
    shown->usernameField()->setText(QStringLiteral("me"));
    shown->passwordField()->setText(QStringLiteral("pw"));
    shown->saveButton()->click();
    // The flag clears some time after the click, because the sheet stays open until the keyring
    // has the password.
    EXPECT_TRUE(waitUntil([&] { return !presenter->isPresentingConnectionSheet(); })) << "closing the sheet clears the flag";
    ASSERT_EQ(state.connections().connections().size(), 1);
    const ConnectionConfig made = state.connections().connections().first();
    // Connecting goes on after the sheet has closed, so this is a second wait and not covered by
    // the one above.
    ASSERT_TRUE(waitUntil([&] { return state.session().activeConnection().has_value(); }));
    EXPECT_EQ(state.session().activeConnection()->id, made.id) << "the window connects to the new connection";

    // The same presenter now shows an edit sheet for the stored connection, which proves that
    // nothing of the first sheet is used again.
    presenter->setEditingConnection(made);
    presenter->setIsPresentingConnectionSheet(true);
    ASSERT_NE(presenter->sheet(), nullptr);
    EXPECT_TRUE(presenter->sheet()->isEditing());
    EXPECT_EQ(presenter->sheet()->hostField()->text(), QStringLiteral("ftp.example.com"));
    // It works the other way round as well: clearing the flag closes the sheet. The sheet goes
    // away a little later, hence the wait.
    presenter->setIsPresentingConnectionSheet(false);
    EXPECT_TRUE(waitUntil([&] { return presenter->sheet() == nullptr; }));
    // Ends the session while the window and its state still exist, so that nothing of it is left
    // running when they are destroyed.
    runTask(state.serverOperations().disconnectServer(false));
}

} // namespace
