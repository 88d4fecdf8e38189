/*
 * Checks how several starts on one socket path agree on a single running instance. The first one
 * listens; a later one sends its arguments as a framed JSON message and ends as handed over once
 * it is answered, or as failed when no answer comes in time. The serving instance usually lives on
 * the test's own thread and needs its event loop to answer, so the other start runs on a worker
 * thread while the test waits with waitUntil. Later tests cover stale sockets, bad messages, a
 * race between two starts and a lock path holding something unusable.
 */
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

#include <functional>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class SingleInstanceTest : public IsolatedTest {
protected:
    // The instance puts its lock beside this socket, at the same path with ".lock" added.
    QString socketPath() const { return root() + "/instance"; }

    // Runs a second start's check on another thread while this one serves.
    SingleInstance::Outcome handOverFromAnotherStart(const QByteArray &message, QString *error = nullptr,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const QString path = socketPath();
        // The client is made, used and destroyed on the worker thread, and only plain values come
        // back. The lambda captures copies, so it doesn't depend on this function's variables.
        QFuture<std::pair<SingleInstance::Outcome, QString>> later = QtConcurrent::run([path, message, timeout] {
            SingleInstance client(path);
            const SingleInstance::Outcome outcome = client.check(message, timeout);
            return std::make_pair(outcome, client.errorText());
        });
        // Blocking here instead would stop this thread's instance from answering, and the client
        // would time out. The 10 s leave room for the default 5 s timeout of the check.
        EXPECT_TRUE(waitUntil([&] { return later.isFinished(); }, 10000));
        const auto result = later.result();
        if (error) *error = result.second;
        return result.first;
    }

    // Writes raw bytes to the listening instance and waits until it closes the connection.
    void sendRaw(const QByteArray &bytes) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        // A failed connection ends only this helper, not the test that called it.
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(bytes);
        socket.flush();
        // The bytes go out as given, so the caller supplies the length header. Waiting for the
        // close shows that the instance has finished with one message before the next is sent.
        EXPECT_TRUE(waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 12000));
    }
};

} // namespace

TEST_F(SingleInstanceTest, argumentsBecomeAbsoluteFileUrlsOrLinks) {
    const QString work = makeFolder("work");
    QDir().mkpath(work + "/site");
    // The name could also be read as a link with the scheme "notes". A file of that name exists in
    // the working folder, and the expected result is its path.
    QFile colon(work + "/notes:draft.txt");
    ASSERT_TRUE(colon.open(QIODevice::WriteOnly));
    struct Case {
        QString argument;
        QUrl expected;
    };
    // Relative names are resolved against the working folder, dots and a trailing slash are
    // cleaned away, and text that is already a link stays as it is.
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
    // A start without arguments still has something to say: it asks the running instance to show
    // itself again.
    EXPECT_EQ(SingleInstance::messageForArguments({}, work), QByteArray(R"({"reopen":true})"));
}

TEST_F(SingleInstanceTest, aSecondStartHandsItsUrlsToTheFirstAndIsAcknowledged) {
    SingleInstance first(socketPath());
    ASSERT_EQ(first.start(SingleInstance::messageForArguments({}, root())), SingleInstance::Outcome::primary)
        << first.errorText().toStdString();
    // Both spies are connected before the first hand-over, so no signal can slip past them.
    QSignalSpy urls(&first, &SingleInstance::urlsReceived);
    QSignalSpy reopen(&first, &SingleInstance::reopenRequested);

    const QString dir2 = makeFolder("dir2");
    // The sender resolves "dir2" against its own folder, so the first instance receives an
    // absolute URL and needn't know where the second was started.
    EXPECT_EQ(handOverFromAnotherStart(SingleInstance::messageForArguments({"dir2", "lu-corvallo://x?code=1"}, root())),
              SingleInstance::Outcome::handedOver);
    ASSERT_TRUE(waitUntil([&] { return urls.size() == 1; }));
    EXPECT_EQ(urls.first().first().value<QList<QUrl>>(),
              (QList<QUrl>{QUrl::fromLocalFile(dir2), QUrl("lu-corvallo://x?code=1")}));

    EXPECT_EQ(handOverFromAnotherStart(SingleInstance::messageForArguments({}, root())),
              SingleInstance::Outcome::handedOver);
    ASSERT_TRUE(waitUntil([&] { return reopen.size() == 1; }));
    // The reopen message must not also be reported as a list of URLs, so the count stays at the
    // one from before.
    EXPECT_EQ(urls.size(), 1);
}

TEST_F(SingleInstanceTest, aRunningInstanceThatNeverAnswersFailsTheStartInsteadOfMakingASecondOne) {
    // Accepts connections at the socket level but never reads or replies, like a program that
    // hangs.
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(socketPath()));
    QString error;
    QElapsedTimer timer;
    timer.start();
    // The short timeout keeps the test quick and shows up in the message below: 400 ms is told as
    // 0.4 seconds.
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
    // The address was zero-filled above, so the copied path is followed by a zero byte as long as
    // it is shorter than sun_path.
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    // Confirms the premise: closing the descriptor doesn't remove the file that bind created.
    ASSERT_TRUE(QFileInfo::exists(socketPath()));

    SingleInstance instance(socketPath());
    EXPECT_EQ(instance.start("{}"), SingleInstance::Outcome::primary) << instance.errorText().toStdString();
    QSignalSpy reopen(&instance, &SingleInstance::reopenRequested);
    // Becoming primary isn't enough; a client must also reach the instance through the new socket
    // at the same path.
    EXPECT_EQ(handOverFromAnotherStart(R"({"reopen":true})"), SingleInstance::Outcome::handedOver);
    EXPECT_TRUE(waitUntil([&] { return reopen.size() == 1; }));
}

TEST_F(SingleInstanceTest, malformedOrOversizedMessagesAreDropped) {
    SingleInstance instance(socketPath());
    ASSERT_EQ(instance.start("{}"), SingleInstance::Outcome::primary);
    QSignalSpy urls(&instance, &SingleInstance::urlsReceived);
    QSignalSpy reopen(&instance, &SingleInstance::reopenRequested);
    // In order: no JSON at all, JSON that isn't an object, "open" as a string instead of a list,
    // and a list without one absolute URL. The last header announces 0x00100001 bytes, which is
    // 1,048,577 or one more than 1 MiB, while only 64 follow; an instance that waited for the rest
    // would keep the connection open.
    const QList<QByteArray> bad{
        SingleInstance::frame("not json"),
        SingleInstance::frame("[1,2]"),
        SingleInstance::frame(R"({"open":"file:///a"})"),
        SingleInstance::frame(R"({"open":["relative/path", "file:relative", 7]})"),
        // Longer than 1 MiB: refused on its header alone.
        QByteArray::fromHex("00100001") + QByteArray(64, 'x'),
    };
    for (const QByteArray &bytes : bad) sendRaw(bytes);
    // Lets work that is already queued run first, so the zero counts below aren't just taken too
    // early.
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
        // Check and listen are called separately here, so each thread goes through the gap between
        // them where the other start may step in.
        SingleInstance instance(path);
        const SingleInstance::Outcome outcome = instance.check("{\"reopen\":true}", std::chrono::seconds(5));
        if (outcome != SingleInstance::Outcome::primary) return outcome;
        // Only a start that found no one may listen; failing now would mean that the other one
        // took the place in between.
        if (!instance.listen()) return SingleInstance::Outcome::failed;
        // The other start's own hand-over is bounded by the 5 s above; this
        // only waits for it, however slow the machine.
        QSignalSpy reopen(&instance, &SingleInstance::reopenRequested);
        // The wait runs this thread's event loop, which the instance needs to receive and answer
        // the other start. The spy is connected after listen() but before that loop runs, so it
        // misses nothing.
        reopen.wait(30000);
        return reopen.isEmpty() ? SingleInstance::Outcome::failed : SingleInstance::Outcome::primary;
    };
    QFuture<SingleInstance::Outcome> a = QtConcurrent::run(race);
    QFuture<SingleInstance::Outcome> b = QtConcurrent::run(race);
    // Longer than the 5 s check and the 30 s wait together, so a slow run ends with its own
    // outcome rather than here.
    ASSERT_TRUE(waitUntil([&] { return a.isFinished() && b.isFinished(); }, 60000));
    QList<SingleInstance::Outcome> outcomes{a.result(), b.result()};
    // Either thread may win, so the outcomes are sorted before the comparison; primary comes
    // before handedOver in the enum.
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (QList<SingleInstance::Outcome>{SingleInstance::Outcome::primary,
                                                         SingleInstance::Outcome::handedOver}));
}

// What the lock's place holds is looked at before it is opened: a FIFO would
// wait for ever, /dev/zero never end. Anything but a small regular file is
// moved aside and told, and the start goes on: it listens, or it hands over
// to the instance that runs.
TEST_F(SingleInstanceTest, aLockPlaceHoldingAnythingButALockFileIsMovedAsideAndTold) {
    // Each case has a function that puts the odd thing at the lock's path and the start of the
    // reason the notice must give. For the device node the reason is cut to "it is", because
    // without root a link takes its place and the wording differs.
    const struct Case {
        const char *what;
        std::function<bool(const QString &path)> place;
        QString reason;
    } cases[] = {
        {"a FIFO", [](const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         "it isn't a regular file"},
        {"a device node", [](const QString &path) {
             // Only root makes device nodes; a link to /dev/null stands in otherwise.
             return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0 ||
                    QFile::link("/dev/null", path);
         }, "it is"},
        {"a link to /dev/zero", [](const QString &path) { return QFile::link("/dev/zero", path); }, "it is a link"},
        {"a large file", [](const QString &path) {
             // Resizing sets the length without writing 300 MB of data from here.
             QFile f(path);
             return f.open(QIODevice::WriteOnly) && f.resize(300'000'000);
         }, "it is larger than a lock file can be"},
    };
    const QString lock = socketPath() + ".lock";
    for (const Case &c : cases) {
        for (const bool running : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (running ? ", an instance running" : ", none running"));
            std::unique_ptr<SingleInstance> first;
            if (running) {
                first = std::make_unique<SingleInstance>(socketPath());
                ASSERT_EQ(first->start("{}"), SingleInstance::Outcome::primary) << first->errorText().toStdString();
            }
            // Making a FIFO or a link fails when the name is taken, so this also shows that the
            // running instance has left nothing at the lock's path.
            ASSERT_TRUE(c.place(lock));
            std::unique_ptr<SingleInstance> second;
            SingleInstance::Outcome outcome{};
            if (running) {
                // The other start runs on a thread of its own while this one answers.
                const QString path = socketPath();
                // The notice is read before the client is destroyed and returned as a copy along
                // with the outcome.
                QFuture<std::pair<SingleInstance::Outcome, std::optional<QString>>> later = QtConcurrent::run([path] {
                    SingleInstance client(path);
                    const SingleInstance::Outcome result = client.check("{}", std::chrono::seconds(5));
                    return std::make_pair(result, client.setAsideNotice());
                });
                ASSERT_TRUE(waitUntil([&] { return later.isFinished(); }, 20000));
                outcome = later.result().first;
                EXPECT_EQ(outcome, SingleInstance::Outcome::handedOver);
                ASSERT_TRUE(later.result().second);
                EXPECT_TRUE(later.result().second->contains(lock + " couldn't be used (" + c.reason))
                    << later.result().second->toStdString();
            } else {
                // Kept outside this block because its notice is read again below.
                second = std::make_unique<SingleInstance>(socketPath());
                EXPECT_EQ(second->start("{}"), SingleInstance::Outcome::primary) << second->errorText().toStdString();
                ASSERT_TRUE(second->setAsideNotice());
                EXPECT_TRUE(second->setAsideNotice()->startsWith("Corvallo Pro's instance lock " + lock +
                                                                 " couldn't be used (" + c.reason))
                    << second->setAsideNotice()->toStdString();
            }
            const QDir folder(root());
            // QDir::System is needed for FIFOs, device nodes and dangling links, which a plain
            // listing leaves out.
            const QStringList aside =
                folder.entryList({"instance.lock.unreadable-*"}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
            ASSERT_EQ(aside.size(), 1);
            const QString kept = folder.filePath(aside.first());
            // exists() follows a link to its target, so a link is asked about first; it must have
            // been moved as a link.
            EXPECT_TRUE(QFileInfo(kept).isSymLink() || QFileInfo::exists(kept));
            // With an instance running the notice belonged to the client on the other thread and
            // was checked there, so only the other case checks how it ends.
            const std::optional<QString> told = running ? std::optional<QString>() : second->setAsideNotice();
            if (told) {
                EXPECT_TRUE(told->endsWith(" so it was kept as " + kept + " and a new one was made."))
                    << told->toStdString();
            }
            // Removes the link itself, not what it points to. The next round counts on this, as it
            // expects exactly one file set aside.
            ASSERT_EQ(::unlink(QFile::encodeName(kept).constData()), 0);
        }
    }
}
