/*
 * Checks how ConnectionStore keeps connections in Preferences and their passwords in the keyring.
 * The list is one JSON array under a single preference key, so the tests compare either its raw
 * bytes or what load() parses back. Passwords take another route: setPassword() and remove() hand
 * back tasks, which runTask() drives to their end before the keyring is read. The fixture counts
 * change signals for the list's key, so a test can tell a write from a mere read.
 */
#include "platform/keychain.h"
#include "platform/preferences.h"
#include "publishing/connection_store.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The port follows the protocol, 22 for SFTP and 21 otherwise, and passive keeps its default. The
// id must be text that QUuid can parse: malformed text gives a null id, and two such connections
// would count as the same one.
ConnectionConfig config(const char *id, const char *name, TransferProtocol proto = TransferProtocol::ftp) {
    ConnectionConfig c;
    c.id = QUuid::fromString(QString::fromLatin1(id));
    c.name = QString::fromLatin1(name);
    c.host = QStringLiteral("ftp.example.com");
    c.port = proto == TransferProtocol::sftp ? 22 : 21;
    c.username = QStringLiteral("web");
    c.remotePath = QStringLiteral("/public_html");
    c.proto = proto;
    return c;
}

// What the keyring holds for the account, as `secret-tool lookup` prints it.
QString secretToolLookup(const QString &account) {
    QProcess p;
    p.start(QStringLiteral("secret-tool"),
            {QStringLiteral("lookup"), QStringLiteral("service"), kKeychainService, QStringLiteral("account"), account});
    // Blocks for at most ten seconds. The output is returned untrimmed, so spaces at the ends of a
    // secret survive for an exact comparison.
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class ConnectionStoreTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        prefs = &Preferences::standard();
        QObject::connect(prefs, &Preferences::changed, [this](const QString &key) {
            // Other preferences share this signal, so without the key check their changes would be
            // counted as list writes.
            if (key == QLatin1String(ConnectionStore::preferenceKey)) ++writes;
        });
    }
    // A missing key and an empty value both come back as empty bytes; a test that must tell them
    // apart asks contains() instead.
    QByteArray stored() const { return prefs->dataValue(ConnectionStore::preferenceKey).value_or(QByteArray()); }

    Preferences *prefs = nullptr;
    int writes = 0;
};

TEST_F(ConnectionStoreTest, storedFormIsExact) {
    ConnectionStore store(*prefs);
    ConnectionConfig mine = config("c0ffee00-1234-4abc-8def-000000000001", "Live site");
    // One connection differs from the default and the other keeps it, so both values of passive
    // appear in the stored text.
    mine.passive = false;
    ConnectionConfig linked = config("c0ffee00-1234-4abc-8def-000000000002", "Stage", TransferProtocol::sftp);
    linked.projectID = QUuid::fromString(QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
    store.add(mine);
    store.add(linked);
    // Compared byte for byte: ids are given in lower case but stored in upper case, slashes are
    // escaped, the keys keep a fixed order, and projectID is left out when it isn't set.
    EXPECT_EQ(stored(),
              QByteArray("[{\"id\":\"C0FFEE00-1234-4ABC-8DEF-000000000001\",\"name\":\"Live site\","
                         "\"host\":\"ftp.example.com\",\"port\":21,\"username\":\"web\",\"remotePath\":\"\\/public_html\","
                         "\"proto\":\"ftp\",\"passive\":false},"
                         "{\"id\":\"C0FFEE00-1234-4ABC-8DEF-000000000002\",\"name\":\"Stage\",\"host\":\"ftp.example.com\","
                         "\"port\":22,\"username\":\"web\",\"remotePath\":\"\\/public_html\",\"proto\":\"sftp\","
                         "\"passive\":true,\"projectID\":\"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE\"}]"));
    EXPECT_EQ(ConnectionStore::load(*prefs), store.connections());
}

TEST_F(ConnectionStoreTest, addReplacesInPlaceAndUpdateAppendsUnknownOnes) {
    ConnectionStore store(*prefs);
    const ConnectionConfig a = config("00000000-0000-4000-8000-00000000000a", "A");
    const ConnectionConfig b = config("00000000-0000-4000-8000-00000000000b", "B");
    store.add(a);
    store.add(b);
    // Same id, new name: add() matches on the id. The result is renamed then b, not b then
    // renamed, so a replaced connection keeps its place.
    ConnectionConfig renamed = a;
    renamed.name = "A, renamed";
    store.add(renamed);
    EXPECT_EQ(store.connections(), (QList<ConnectionConfig>{renamed, b}));

    const ConnectionConfig c = config("00000000-0000-4000-8000-00000000000c", "C");
    store.update(c);
    EXPECT_EQ(store.connections(), (QList<ConnectionConfig>{renamed, b, c}));
    // Three calls of add() and one of update(): replacing an entry costs one write, just as
    // appending does.
    EXPECT_EQ(writes, 4);
}

TEST_F(ConnectionStoreTest, assigningAnEqualListNotifiesNobody_mutationsAlwaysDo) {
    ConnectionStore store(*prefs);
    const ConnectionConfig a = config("00000000-0000-4000-8000-00000000000a", "A");
    store.add(a);
    // The spy is made after the first add(), so its count starts at zero.
    QSignalSpy changed(&store, &ConnectionStore::connectionsChanged);
    store.setConnections({a});
    EXPECT_EQ(changed.count(), 0);
    ConnectionConfig active = a;
    active.passive = false;
    store.setConnections({active});
    EXPECT_EQ(changed.count(), 1) << "changing only passive is a change";
    store.update(active);
    EXPECT_EQ(changed.count(), 2) << "a mutating operation notifies even without a change";
}

TEST_F(ConnectionStoreTest, anUnreadableListStartsEmptyAndIsReplacedAtTheNextChange) {
    prefs->setData(ConnectionStore::preferenceKey,
                   QByteArray(R"([{"id":"00000000-0000-4000-8000-00000000000a","name":"A","host":"h","port":21,)"
                              R"("username":"u","remotePath":"/","proto":"ftp","passive":true},)"
                              R"({"id":"00000000-0000-4000-8000-00000000000b","name":"B","host":"h","port":21,)"
                              R"("username":"u","remotePath":"/","proto":"ftp"}])"));
    // Planting the value above may itself raise the counter, so it is reset to leave just what the
    // store writes.
    writes = 0;
    ConnectionStore store(*prefs);
    EXPECT_TRUE(store.connections().isEmpty()) << "one element without passive empties the list";
    EXPECT_EQ(writes, 0) << "the unreadable value is left alone until a change";
    const ConnectionConfig c = config("00000000-0000-4000-8000-00000000000c", "C");
    store.add(c);
    // The well-formed first element isn't rescued: the new list holds C alone.
    EXPECT_EQ(ConnectionStore::load(*prefs), QList<ConnectionConfig>{c});
}

TEST_F(ConnectionStoreTest, aMissingListIsWrittenOnlyByAChange) {
    ConnectionStore store(*prefs);
    EXPECT_FALSE(prefs->contains(ConnectionStore::preferenceKey));
    // The returned task isn't run to its end here, so the list has to be written by the time the
    // call returns. Removing an id that isn't there still writes, which turns a missing key into
    // an empty array.
    store.remove(QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-00000000000a")));
    EXPECT_EQ(stored(), QByteArray("[]"));
}

TEST_F(ConnectionStoreTest, passwordsLiveInTheKeyringOnly) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    ConnectionStore store(*prefs);
    // A fresh id in each run keeps the account clear of keyring items from earlier runs. The
    // temporary behind qPrintable lives until the whole call is over, so the pointer stays valid.
    const ConnectionConfig sftp = config(qPrintable(QUuid::createUuid().toString(QUuid::WithoutBraces)), "SFTP site",
                                         TransferProtocol::sftp);
    const QString account = "ftp." + sftp.id.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(ConnectionStore::passwordAccount(sftp.id), account);
    store.add(sftp);
    // The spaces at both ends would expose trimming on the way in or out.
    const QString secret = QStringLiteral(" s3cret with spaces ");
    runTask(store.setPassword(secret, sftp.id));

    EXPECT_EQ(secretToolLookup(account), secret) << "stored exactly, under ftp. for SFTP too";
    EXPECT_EQ(keychainRead(account), secret);
    // Saved on the store's own thread: on disk once the save is in.
    prefs->flush();
    QFile file(prefs->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("s3cret")) << "never in the preferences file";

    runTask(store.setPassword("new", sftp.id));
    EXPECT_EQ(keychainRead(account), QString("new"));
    runTask(store.setPassword("", sftp.id));
    EXPECT_EQ(keychainRead(account), std::nullopt) << "an empty password removes it";

    // Stored once more so that remove() has an item to delete; the empty password above already
    // took the last one.
    runTask(store.setPassword("again", sftp.id));
    runTask(store.remove(sftp.id));
    EXPECT_EQ(keychainRead(account), std::nullopt) << "removing a connection removes its password";
    EXPECT_TRUE(secretToolLookup(account).isEmpty());
    EXPECT_TRUE(store.connections().isEmpty());

    // Removing an unknown connection still clears its keyring item.
    const QUuid stray = QUuid::createUuid();
    // Written straight to the keyring without add(), so the list has no entry that could lead
    // remove() to the item.
    keychainSave("left over", ConnectionStore::passwordAccount(stray));
    runTask(store.remove(stray));
    EXPECT_EQ(keychainRead(ConnectionStore::passwordAccount(stray)), std::nullopt);
}
