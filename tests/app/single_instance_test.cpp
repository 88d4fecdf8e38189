#include "platform/single_instance.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class SingleInstanceTest : public IsolatedTest {
protected:
    QString socketPath() const { return root() + "/instance"; }

    // Runs a second start's check on another thread while this one serves.
    SingleInstance::Outcome handOverFromAnotherStart(const QByteArray &message, QString *error = nullptr,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const QString path = socketPath();
        QFuture<std::pair<SingleInstance::Outcome, QString>> later = QtConcurrent::run([path, message, timeout] {
            SingleInstance client(path);
            const SingleInstance::Outcome outcome = client.check(message, timeout);
            return std::make_pair(outcome, client.errorText());
        });
        EXPECT_TRUE(waitUntil([&] { return later.isFinished(); }, 10000));
        const auto result = later.result();
        if (error) *error = result.second;
        return result.first;
    }

    // Writes raw bytes to the listening instance and waits until it closes the connection.
    void sendRaw(const QByteArray &bytes) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(bytes);
        socket.flush();
        EXPECT_TRUE(waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 12000));
    }
};

} // namespace

TEST_F(SingleInstanceTest, argumentsBecomeAbsoluteFileUrlsOrLinks) {
    const QString work = makeFolder("work");
    QDir().mkpath(work + "/site");
    QFile colon(work + "/notes:draft.txt");
    ASSERT_TRUE(colon.open(QIODevice::WriteOnly));
    struct Case {
        QString argument;
        QUrl expected;
    };
    const QList<Case> cases{
        {"site", QUrl::fromLocalFile(work + "/site")},
        {"./site/../site/", QUrl::fromLocalFile(work + "/site")},
        {"/tmp/elsewhere", QUrl::fromLocalFile("/tmp/elsewhere")},
        {"lu-corvallo://signin?code=1", QUrl("lu-corvallo://signin?code=1")},
        {"file:///srv/www", QUrl("file:///srv/www")},
        {"notes:draft.txt", QUrl::fromLocalFile(work + "/notes:draft.txt")},
    };
    for (const Case &c : cases) {
        const QList<QUrl> urls = SingleInstance::urlsForArguments({c.argument}, work);
        ASSERT_EQ(urls.size(), 1) << c.argument.toStdString();
        EXPECT_EQ(urls.first(), c.expected) << c.argument.toStdString();
    }
    EXPECT_EQ(SingleInstance::messageForArguments({}, work), QByteArray(R"({"reopen":true})"));
}

TEST_F(SingleInstanceTest, aSecondStartHandsItsUrlsToTheFirstAndIsAcknowledged) {
    SingleInstance first(socketPath());
    ASSERT_EQ(first.start(SingleInstance::messageForArguments({}, root())), SingleInstance::Outcome::primary)
        << first.errorText().toStdString();
    QSignalSpy urls(&first, &SingleInstance::urlsReceived);
    QSignalSpy reopen(&first, &SingleInstance::reopenRequested);

    const QString dir2 = makeFolder("dir2");
    EXPECT_EQ(handOverFromAnotherStart(SingleInstance::messageForArguments({"dir2", "lu-corvallo://x?code=1"}, root())),
              SingleInstance::Outcome::handedOver);
    ASSERT_TRUE(waitUntil([&] { return urls.size() == 1; }));
    EXPECT_EQ(urls.first().first().value<QList<QUrl>>(),
              (QList<QUrl>{QUrl::fromLocalFile(dir2), QUrl("lu-corvallo://x?code=1")}));

    EXPECT_EQ(handOverFromAnotherStart(SingleInstance::messageForArguments({}, root())),
              SingleInstance::Outcome::handedOver);
    ASSERT_TRUE(waitUntil([&] { return reopen.size() == 1; }));
    EXPECT_EQ(urls.size(), 1);
}

TEST_F(SingleInstanceTest, aRunningInstanceThatNeverAnswersFailsTheStartInsteadOfMakingASecondOne) {
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(socketPath()));
    QString error;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(handOverFromAnotherStart("{}", &error, std::chrono::milliseconds(400)), SingleInstance::Outcome::failed);
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_EQ(error, "Corvallo Pro is already running but did not answer within 0.4 seconds.");
    EXPECT_TRUE(silent.isListening()) << "the socket was not taken over";
}

TEST_F(SingleInstanceTest, aSocketLeftByAProcessThatDiedIsTakenOver) {
    // A bound socket whose owner went: the file stays, nothing listens.
    const QByteArray path = QFile::encodeName(socketPath());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(socketPath()));

    SingleInstance instance(socketPath());
    EXPECT_EQ(instance.start("{}"), SingleInstance::Outcome::primary) << instance.errorText().toStdString();
    QSignalSpy reopen(&instance, &SingleInstance::reopenRequested);
    EXPECT_EQ(handOverFromAnotherStart(R"({"reopen":true})"), SingleInstance::Outcome::handedOver);
    EXPECT_TRUE(waitUntil([&] { return reopen.size() == 1; }));
}

TEST_F(SingleInstanceTest, malformedOrOversizedMessagesAreDropped) {
    SingleInstance instance(socketPath());
    ASSERT_EQ(instance.start("{}"), SingleInstance::Outcome::primary);
    QSignalSpy urls(&instance, &SingleInstance::urlsReceived);
    QSignalSpy reopen(&instance, &SingleInstance::reopenRequested);
    const QList<QByteArray> bad{
        SingleInstance::frame("not json"),
        SingleInstance::frame("[1,2]"),
        SingleInstance::frame(R"({"open":"file:///a"})"),
        SingleInstance::frame(R"({"open":["relative/path", "file:relative", 7]})"),
        // Longer than 1 MiB: refused on its header alone.
        QByteArray::fromHex("00100001") + QByteArray(64, 'x'),
    };
    for (const QByteArray &bytes : bad) sendRaw(bytes);
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(urls.size(), 0);
    EXPECT_EQ(reopen.size(), 0);
    // The instance still serves a good message afterwards.
    EXPECT_EQ(handOverFromAnotherStart(SingleInstance::messageForArguments({"/tmp"}, root())),
              SingleInstance::Outcome::handedOver);
    EXPECT_TRUE(waitUntil([&] { return urls.size() == 1; }));
}

TEST_F(SingleInstanceTest, twoSimultaneousStartsMakeOneInstance) {
    const QString path = socketPath();
    // Both race through check-and-listen on their own threads (with their own
    // event loops); exactly one listens and the other hands over to it.
    auto race = [path] {
        SingleInstance instance(path);
        const SingleInstance::Outcome outcome = instance.check("{\"reopen\":true}", std::chrono::seconds(5));
        if (outcome != SingleInstance::Outcome::primary) return outcome;
        if (!instance.listen()) return SingleInstance::Outcome::failed;
        // The other start's own hand-over is bounded by the 5 s above; this
        // only waits for it, however slow the machine.
        QSignalSpy reopen(&instance, &SingleInstance::reopenRequested);
        reopen.wait(30000);
        return reopen.isEmpty() ? SingleInstance::Outcome::failed : SingleInstance::Outcome::primary;
    };
    QFuture<SingleInstance::Outcome> a = QtConcurrent::run(race);
    QFuture<SingleInstance::Outcome> b = QtConcurrent::run(race);
    ASSERT_TRUE(waitUntil([&] { return a.isFinished() && b.isFinished(); }, 60000));
    QList<SingleInstance::Outcome> outcomes{a.result(), b.result()};
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (QList<SingleInstance::Outcome>{SingleInstance::Outcome::primary,
                                                         SingleInstance::Outcome::handedOver}));
}
