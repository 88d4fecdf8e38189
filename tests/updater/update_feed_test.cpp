/*
 * Exercises the update feed from its parts up to whole checks over real sockets. The first tests
 * call the version, address and parsing functions directly. The later ones share a fixture that
 * joins a feed object at version 1.9.0 to a driver that records what the user would be shown. Such
 * a test starts a local server, writes its address to the preferences, lets runCheck carry one
 * check to its end, and compares the failure text it gives, the recorded messages, the found
 * version and the last check date. The driver's lists grow from check to check, so table tests
 * clear them before each row.
 */
#include "platform/preferences.h"
#include "platform/update_feed.h"
#include "support/test_environment.h"
#include "updater/feed_servers.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <random>

namespace {

// Each pair is compared in both directions, so an order that holds one way but not the other fails
// too.
TEST(UpdateVersion, partsCompareAsNumbersAndASuffixComesBeforeItsRelease) {
    struct Case {
        const char *left;
        const char *right;
        // The exact result wanted, -1, 0 or 1, and not just its sign, because EXPECT_EQ compares
        // it as it is.
        int order;
    };
    // 1.10 beats 1.9 because 10 is more than 9, though as text it would sort first. Parts left out
    // count as zero, so 1.5 equals 1.5.0.0. Numbers inside a suffix compare as numbers too, which
    // puts rc.2 before rc.10, and a suffix that goes on after an equal start, a.b against a, is
    // the later one.
    const Case cases[] = {
        {"1.10", "1.9", 1},         {"1.5", "1.5.0", 0},          {"1.5.0.0", "1.5", 0},
        {"2", "1.99.99.99", 1},     {"1.0.0-beta", "1.0.0", -1},  {"1.0.0-rc.2", "1.0.0-rc.10", -1},
        {"1.0.0-alpha", "1.0.0-beta", -1}, {"999999999", "1000", 1}, {"1.2.3-a.b", "1.2.3-a", 1},
    };
    for (const Case &c : cases) {
        const auto left = TRVUpdateVersion::parse(QString::fromUtf8(c.left));
        const auto right = TRVUpdateVersion::parse(QString::fromUtf8(c.right));
        // Stops here when either side was refused, since the next lines dereference both.
        ASSERT_TRUE(left && right) << c.left << " / " << c.right;
        EXPECT_EQ(left->compare(*right), c.order) << c.left << " against " << c.right;
        EXPECT_EQ(right->compare(*left), -c.order) << c.right << " against " << c.left;
    }
    // These sit just past the accepted limits: four parts are read above but five are not here,
    // and a part of nine digits is read while one of ten is refused. A hyphen needs a suffix after
    // it, and that suffix may hold neither a space nor a letter outside ASCII.
    for (const char *bad : {"", "latest", "1.", ".1", "1.2.3.4.5", "1.1234567890", "1.0-", "1.0-beta 2", "v1.0",
                            "1.0-β", "-1.0", "1..2"})
        EXPECT_FALSE(TRVUpdateVersion::parse(QString::fromUtf8(bad))) << '"' << bad << '"';
}

TEST(UpdateFeedAddress, onlyHTTPSOrThisMachineOverHTTP) {
    const std::pair<const char *, bool> cases[] = {
        {"https://updates.example.com/feed.json", true}, {"http://127.0.0.1:8000/feed.json", true},
        {"http://[::1]/feed.json", true},                {"http://LOCALHOST/feed.json", true},
        {"http://updates.example.com/feed.json", false}, {"http://127.0.0.2/feed.json", false},
        {"ftp://127.0.0.1/feed.json", false},            {"file:///etc/feed.json", false},
        {"https:///feed.json", false},                   {"", false},
    };
    for (const auto &[url, allowed] : cases) EXPECT_EQ(isAllowedUpdateURL(QUrl(QString::fromUtf8(url))), allowed) << url;
}

// Random edits of a good feed, NUL and non-UTF-8 bytes among them: what is
// read is exactly what the feed holds and keeps the feed's rules.
TEST(UpdateFeedFuzz, hostileBodiesAreReadOnlyWhenWholeAndThenAsWritten) {
    // The fixed seed repeats the same edits on each run. The standard fixes this generator's
    // output, and the code below takes remainders of it instead of using a distribution, whose
    // results may differ between libraries.
    std::mt19937 random(20261216);
    const QByteArray valid =
        R"({"version": "1.10.0-rc.1", "downloadPage": "https://example.com/d?a=1", "notes": "Fixes <b>x</b>"})";
    const QUrl feedURL(QStringLiteral("https://example.com/feed.json"));
    // Fragments that upset JSON, versions or addresses when they land inside them. The second is
    // the six-character JSON escape for NUL, 0xff never occurs in UTF-8, and 0xc3 opens a two-byte
    // sequence that may then lack its second byte.
    const QByteArray pieces[] = {"\"", "\\u0000", "9", ".", "-", "\xff", "\xc3", "http:", "{", "]", ",", " "};
    int accepted = 0;
    for (int round = 0; round < 5000; ++round) {
        QByteArray body = valid;
        for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
            // The divisor cannot reach zero: three edits remove at most 12 bytes from a body of
            // about a hundred.
            const auto at = static_cast<qsizetype>(random() % static_cast<unsigned>(body.size()));
            switch (random() % 4) {
            case 0: body[at] = static_cast<char>(random() % 256); break;
            case 1: body.insert(at, pieces[random() % std::size(pieces)]); break;
            // Takes out one to four bytes; QByteArray shortens the range when it runs past the
            // end.
            case 2: body.remove(at, 1 + static_cast<qsizetype>(random() % 4)); break;
            // Repeats up to eight bytes in place. mid() gives a copy before the insertion moves
            // the bytes it was read from.
            default: body.insert(at, body.mid(at, 8)); break;
            }
        }
        const auto item = parseUpdateFeed(body, feedURL);
        // A refusal is a good answer to a damaged body. The checks below are for the bodies that
        // were let through.
        if (!item) continue;
        ++accepted;
        // Reads the same bytes again with Qt's own parser, so an accepted item is measured against
        // the edited body and not against the feed it started from.
        const QJsonObject object = QJsonDocument::fromJson(body).object();
        EXPECT_EQ(item->version, object.value("version").toString()) << body.toStdString();
        EXPECT_TRUE(TRVUpdateVersion::parse(item->version)) << body.toStdString();
        EXPECT_EQ(item->downloadPage, QUrl(object.value("downloadPage").toString())) << body.toStdString();
        // The feed's address is not on this machine, so a plain http page must not get through,
        // even when an edit has made one.
        EXPECT_EQ(item->downloadPage.scheme(), QStringLiteral("https")) << body.toStdString();
        EXPECT_EQ(item->notes, object.value("notes").toString()) << body.toStdString();
    }
    // Keeps the loop from passing with little tested. Of 5000 bodies more than 50 must reach the
    // comparisons above, and more than 500 must be refused, or the edits would be too harsh or too
    // mild to tell anything.
    EXPECT_GT(accepted, 50);
    EXPECT_LT(accepted, 4500);
}

// A feed checker over preferences of its own, asking the local feed server.
class UpdateFeedTest : public UpdatePreferencesTest {
protected:
    // The base goes first because the feed is built over *preferences.
    void SetUp() override {
        UpdatePreferencesTest::SetUp();
        feed = std::make_unique<TRVUpdateFeed>(*preferences);
        feed->setCurrentVersion(QStringLiteral("1.9.0"));
        driver = std::make_shared<RecordingDriver>();
        feed->setUserDriver(driver);
    }
    void TearDown() override {
        // The feed was given a reference to the preferences, so it goes before the base takes down
        // its part.
        feed.reset();
        UpdatePreferencesTest::TearDown();
    }
    // The address goes through the preferences and not to the feed object. A test can change it
    // between two checks, and the same feed asks the new address at the next one.
    void useFeed(const QUrl &url) { preferences->setString(QStringLiteral("UpdateFeed.url"), url.toString()); }

    std::unique_ptr<TRVUpdateFeed> feed;
    // Shared with the feed, so the test can read what was shown after the check is over.
    std::shared_ptr<RecordingDriver> driver;
};

TEST_F(UpdateFeedTest, userChecksAgainstARealFeedTellTheVersionFoundOrThatNothingIsNewer) {
    FeedFileServer server;
    ASSERT_TRUE(server.isRunning());
    struct Case {
        const char *file;
        const char *current;
        // No value means that the check succeeds but offers nothing.
        std::optional<QString> found;
    };
    // The same suffixed feed is offered to 1.9.0 but not to 1.10.0, because 1.10.0-beta.2 comes
    // before its release. The loopback page is accepted because the feed itself comes from this
    // machine.
    const Case cases[] = {
        {"newer.json", "1.9.0", QStringLiteral("1.10.0")},
        {"equal.json", "1.9.0", std::nullopt},
        {"older.json", "1.9.0", std::nullopt},
        {"suffixed.json", "1.9.0", QStringLiteral("1.10.0-beta.2")},
        {"suffixed.json", "1.10.0", std::nullopt},
        {"loopback-page.json", "1.9.0", QStringLiteral("2.0")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // Without clearing, the second row would still see the first row's alert and the count of
        // one below would fail.
        driver->found.clear();
        driver->notices.clear();
        feed->setCurrentVersion(QString::fromUtf8(c.current));
        useFeed(server.url(QString::fromUtf8(c.file)));
        // No failure text means the check went through, which holds for a feed with nothing newer
        // as well.
        EXPECT_EQ(runCheck(*feed, false), QString());
        EXPECT_EQ(feed->foundVersion(), c.found);
        EXPECT_TRUE(feed->lastUpdateCheckDate().has_value());
        if (c.found) {
            // Guards found[0] below: the test ends here if no alert, or more than one, was
            // recorded.
            ASSERT_EQ(driver->found.size(), 1);
            EXPECT_EQ(driver->found[0].message, QStringLiteral("A new version of Corvallo Pro is available."));
            EXPECT_EQ(driver->found[0].informativeText,
                      QStringLiteral("Corvallo Pro %1 is available — you have %2.").arg(*c.found, QString::fromUtf8(c.current)));
            EXPECT_TRUE(driver->notices.isEmpty());
        } else {
            EXPECT_TRUE(driver->found.isEmpty());
            EXPECT_EQ(driver->notices, (QList<TRVUpdateNotice>{
                                           {QStringLiteral("You're up to date."),
                                            QStringLiteral("Corvallo Pro %1 is the newest version available.")
                                                .arg(QString::fromUtf8(c.current)),
                                            {}}}));
        }
        // The two counts are not reset between rows, so they must balance over all the checks so
        // far: progress that was shown has also been taken away.
        EXPECT_EQ(driver->checkingShown, driver->checkingDismissed);
    }
    // The notes stay the text the feed holds, markup and all.
    QFile newer(testFixturesDir() + QStringLiteral("/update-feed/newer.json"));
    ASSERT_TRUE(newer.open(QIODevice::ReadOnly));
    const auto item = parseUpdateFeed(newer.readAll(), server.url(QStringLiteral("newer.json")));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->notes, QStringLiteral("<b>Faster uploads</b> & <a href=\"https://example.com\">fixes</a>"));
}

// One broken feed after another goes through the same feed object, so a failed check must also
// leave it ready for the next.
TEST_F(UpdateFeedTest, unreadableFeedsFailTheCheckAndLeaveTheLastCheckDateAlone) {
    FeedFileServer server;
    ASSERT_TRUE(server.isRunning());
    for (const char *file : {"not-json.json", "array.json", "no-version.json", "latest.json", "ten-digits.json",
                             "http-page.json", "file-page.json", "javascript-page.json"}) {
        SCOPED_TRACE(file);
        driver->notices.clear();
        useFeed(server.url(QString::fromUtf8(file)));
        // The different defects give one and the same text, which the driver then shows as the
        // detail under its heading.
        EXPECT_EQ(runCheck(*feed, false), QStringLiteral("The update feed could not be read."));
        EXPECT_EQ(driver->notices, (QList<TRVUpdateNotice>{{QStringLiteral("Corvallo Pro couldn't check for updates."),
                                                            QStringLiteral("The update feed could not be read."),
                                                            {}}}));
        EXPECT_TRUE(driver->found.isEmpty());
        // These preferences start without a date, so one found here would have come from a failed
        // check.
        EXPECT_FALSE(feed->lastUpdateCheckDate().has_value());
        EXPECT_TRUE(feed->canCheckForUpdates());
    }
}

TEST_F(UpdateFeedTest, notesAreCutAtFourThousandCharacters) {
    // Overlong notes do not make the feed unreadable: of 5000 characters the first 4000 are kept
    // and the item is still given.
    QJsonObject object{{"version", "2.0"}, {"downloadPage", "https://example.com/d"}, {"notes", QString(5000, u'n')}};
    const auto item = parseUpdateFeed(QJsonDocument(object).toJson(), QUrl(QStringLiteral("https://example.com/f")));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->notes, QString(4000, u'n'));
    // A loopback page is only good for a loopback feed.
    object.insert("downloadPage", "http://127.0.0.1/d");
    EXPECT_FALSE(parseUpdateFeed(QJsonDocument(object).toJson(), QUrl(QStringLiteral("https://example.com/f"))));
    // Feed and page are now both on this machine, which satisfies the address rule. What is left
    // to refuse is the notes being a number instead of a string.
    object.insert("notes", 12);
    EXPECT_FALSE(parseUpdateFeed(QJsonDocument(object).toJson(), QUrl(QStringLiteral("http://127.0.0.1/f"))));
}

TEST_F(UpdateFeedTest, whatAFileServerWontDoFailsTheCheckWithItsReason) {
    // 70 * 1024 is 71680 bytes, over the limit of 64 * 1024, which is 65536.
    const QByteArray big(70 * 1024, 'x');
    struct Case {
        const char *name;
        QByteArray response;
        QString failure;
    };
    // The two large bodies differ in how their size shows: the first announces it in a header,
    // while the second ends with the connection, so it has to be noticed as the bytes arrive. The
    // redirect names a host under .invalid, which is reserved and never resolves. The expected
    // text shows that the redirect itself is refused, as a failed lookup would read differently.
    const Case cases[] = {
        {"a body over 64 KiB, its length given",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(big.size()) +
             "\r\n\r\n" + big,
         QStringLiteral("The update feed could not be read.")},
        {"a body over 64 KiB until the connection closes",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + big,
         QStringLiteral("The update feed could not be read.")},
        {"silence", QByteArray(), QStringLiteral("The update server didn't answer in time.")},
        {"a server error", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
         QStringLiteral("The update server answered 500.")},
        {"a redirect to plain http elsewhere",
         "HTTP/1.1 302 Found\r\nLocation: http://example.invalid/feed.json\r\nContent-Length: 0\r\n\r\n",
         QStringLiteral("The update feed could not be read.")},
    };
    // Lets the silent server's row end after a second. The other rows get their answer from the
    // response they are sent.
    feed->setTimeout(std::chrono::seconds(1));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, so its list of request lines starts empty.
        ScriptedHTTPServer server(c.response);
        useFeed(server.url());
        driver->notices.clear();
        EXPECT_EQ(runCheck(*feed, false), c.failure);
        ASSERT_EQ(driver->notices.size(), 1);
        EXPECT_EQ(driver->notices[0].informativeText, c.failure);
        // Qt's transport may ask once more, for the same feed, when a close
        // overtakes its own bookkeeping of the request it wrote.
        EXPECT_GE(server.requestLines.size(), 1);
        EXPECT_LE(server.requestLines.size(), 2);
        for (const QString &line : server.requestLines)
            EXPECT_EQ(line, QStringLiteral("GET /feed.json HTTP/1.1")) << "only the feed is asked for";
        EXPECT_FALSE(feed->lastUpdateCheckDate().has_value());
    }
}

TEST_F(UpdateFeedTest, aRedirectToAFeedOnThisMachineIsFollowed) {
    FeedFileServer files;
    ASSERT_TRUE(files.isRunning());
    // The target's address is only known once the file server runs, so the response is put
    // together here. toEncoded() gives the bytes a header may carry.
    ScriptedHTTPServer moved("HTTP/1.1 301 Moved Permanently\r\nLocation: " +
                             files.url(QStringLiteral("newer.json")).toEncoded() + "\r\nContent-Length: 0\r\n\r\n");
    useFeed(moved.url());
    EXPECT_EQ(runCheck(*feed, false), QString());
    EXPECT_EQ(feed->foundVersion(), QStringLiteral("1.10.0"));
    EXPECT_EQ(moved.requestLines, QStringList{QStringLiteral("GET /feed.json HTTP/1.1")});
    // The server may note a request later than the check ends, so the test waits for the entry
    // before comparing the list.
    ASSERT_TRUE(waitUntil([&] { return !files.requests().isEmpty(); }));
    EXPECT_EQ(files.requests(), QStringList{QStringLiteral("GET /newer.json")});
}

TEST_F(UpdateFeedTest, askingDuringAQuietCheckMakesItAnswerTheUser) {
    // An empty response stands for a server that takes the request and never answers, so the check
    // stays open until its timeout.
    ScriptedHTTPServer silent({});
    useFeed(silent.url());
    feed->setTimeout(std::chrono::milliseconds(300));
    QSignalSpy finished(feed.get(), &TRVUpdateFeed::checkFinished);
    // The order is the point: the quiet check is already running when the user asks. The second
    // call takes it over instead of starting another or being dropped.
    feed->checkForUpdatesInBackground();
    feed->checkForUpdates();
    // The progress is shown at once, although the check began without it.
    EXPECT_EQ(driver->checkingShown, 1);
    ASSERT_TRUE(finished.wait(5000));
    // The signal's first argument tells a background check, true, from a user's, false. The check
    // has changed sides by the time it ends.
    EXPECT_EQ(finished.constFirst().at(0).toBool(), false) << "answered as a user check";
    // The timeout is reported to the user; a check that had stayed quiet would have kept it from
    // the driver.
    EXPECT_EQ(driver->notices.size(), 1);
    EXPECT_EQ(silent.requestLines.size(), 1) << "one request for both";
}

TEST_F(UpdateFeedTest, cancellingAUserCheckShowsNothingMore) {
    ScriptedHTTPServer silent({});
    useFeed(silent.url());
    QSignalSpy finished(feed.get(), &TRVUpdateFeed::checkFinished);
    feed->checkForUpdates();
    // Waits until the request has reached the server, so that the cancel meets a reply under way
    // and not one still to be sent.
    ASSERT_TRUE(waitUntil([&] { return !silent.requestLines.isEmpty(); }));
    EXPECT_FALSE(feed->canCheckForUpdates()) << "not while a check runs";
    ASSERT_EQ(driver->checkingShown, 1);
    driver->cancel();
    // Cancelling takes effect before it returns: the progress is gone and a new check is possible
    // without the event loop running in between.
    EXPECT_EQ(driver->checkingDismissed, 1);
    EXPECT_TRUE(feed->canCheckForUpdates());
    // The aborted reply's last signals have run.
    ASSERT_TRUE(runPostedWork());
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(driver->notices.isEmpty());
    EXPECT_TRUE(driver->found.isEmpty());
}

TEST_F(UpdateFeedTest, withoutAFeedNothingCanBeCheckedAndTheUserIsToldWhy) {
    // No address, plain http to another host and text that is no address are all treated as having
    // no feed.
    for (const char *url : {"", "http://updates.example.com/feed.json", "not a URL"}) {
        SCOPED_TRACE(url);
        driver->notices.clear();
        useFeed(QUrl(QString::fromUtf8(url)));
        EXPECT_FALSE(feed->canCheckForUpdates());
        QSignalSpy started(feed.get(), &TRVUpdateFeed::checkStarted);
        feed->checkForUpdates();
        feed->checkForUpdatesInBackground();
        EXPECT_TRUE(started.isEmpty());
        // Two calls but one notice: the user's check explains itself, while the background one
        // says nothing.
        EXPECT_EQ(driver->notices, (QList<TRVUpdateNotice>{{TRVUpdateFeed::notConfiguredText(), {}, {}}}));
    }
    EXPECT_EQ(TRVUpdateFeed::notConfiguredText(),
              QStringLiteral("Updates for this copy of Corvallo Pro come through your system's package manager."));
}

// A throw-away certificate for 127.0.0.1 and an `openssl s_server` serving
// the newer feed with it. It answers with a whole response of the file's
// (-HTTP): after a body that ends with the connection (-WWW), it waits for the
// client's TLS close before closing, and the client waits for the close.
class TLSFeedServer {
public:
    // Leaves m_ready false on each early return, so a test has to look at isReady() before it uses
    // the address.
    TLSFeedServer() {
        QFile fixture(testFixturesDir() + QStringLiteral("/update-feed/newer.json"));
        QFile response(m_dir.filePath("feed.json"));
        if (!fixture.open(QIODevice::ReadOnly) || !response.open(QIODevice::WriteOnly)) return;
        const QByteArray body = fixture.readAll();
        // With -HTTP the file is sent as it stands, so it must hold the status line and headers as
        // well. The length is that of the fixture's bytes.
        response.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closing writes out what is still buffered; openssl reads the file from another process.
        response.close();
        QProcess req;
        // The names key.pem and cert.pem are relative, so this puts them in the temporary
        // directory.
        req.setWorkingDirectory(m_dir.path());
        // With -nodes the key is stored without a passphrase, which nobody could type here. The
        // subjectAltName carries the IP address because the client checks the host of the URL
        // against it.
        req.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem", "-days",
                   "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
        if (!req.waitForFinished(30000) || req.exitCode() != 0) return;
        // Listening without a port number makes the system pick a free one. The probe lets go of
        // it before openssl is told to listen there.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        m_port = probe.serverPort();
        probe.close();
        m_server.setWorkingDirectory(m_dir.path());
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(QStringLiteral("openssl"), {"s_server", "-HTTP", "-accept", QString::number(m_port), "-cert",
                                                   "cert.pem", "-key", "key.pem", "-quiet"});
        // A started process is not yet a listening one, so readiness means that a connection has
        // succeeded.
        m_ready = m_server.waitForStarted() && waitUntil([&] {
                      QTcpSocket socket;
                      socket.connectToHost(QHostAddress::LocalHost, m_port);
                      return socket.waitForConnected(200);
                  });
    }
    ~TLSFeedServer() {
        // The server runs until it is killed; waiting afterwards lets it be gone before the
        // members are destroyed.
        m_server.kill();
        m_server.waitForFinished();
    }
    bool isReady() const { return m_ready; }
    // Written as a number because that is the address the certificate names.
    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/feed.json").arg(m_port)); }
    QString certificatePath() const { return m_dir.filePath("cert.pem"); }

private:
    // Declared first and so destroyed last, after the process that works in this directory.
    QTemporaryDir m_dir;
    QProcess m_server;
    quint16 m_port = 0;
    bool m_ready = false;
};

TEST_F(UpdateFeedTest, anUntrustedCertificateFailsTheCheck) {
    // Each of these servers makes a new key and certificate, so trust given to one in another test
    // does not cover this one.
    TLSFeedServer untrusted;
    ASSERT_TRUE(untrusted.isReady());
    useFeed(untrusted.url());
    const QString failure = runCheck(*feed, false);
    // Only the start of the text and one word are compared, as the reason in between depends on
    // the TLS library.
    EXPECT_TRUE(failure.startsWith(QStringLiteral("SSL handshake failed"))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QStringLiteral("certificate"), Qt::CaseInsensitive)) << failure.toStdString();
    EXPECT_FALSE(feed->foundVersion().has_value());
}

TEST_F(UpdateFeedTest, aCertificateTrustedInsideTheProcessWorks) {
    TLSFeedServer trusted;
    ASSERT_TRUE(trusted.isReady());
    // Trusted inside this process only.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromPath(trusted.certificatePath()));
    QSslConfiguration::setDefaultConfiguration(configuration);
    useFeed(trusted.url());
    EXPECT_EQ(runCheck(*feed, false), QString());
    EXPECT_EQ(feed->foundVersion(), QStringLiteral("1.10.0"));
    EXPECT_EQ(driver->found.size(), 1);
}

} // namespace
