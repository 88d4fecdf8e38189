/*
 * Exercises the settings store from its typed values to the JSON file behind them. A write changes
 * the store in memory at once and reaches the file in a later save, so the tests either flush, end
 * or reset the store, or run the event loop before they look at the disk. Tests of the shared
 * store use resetStandard() as a restart, while those on timing build their own store on a path of
 * their own. Damaged files, failing saves, bursts of writes and random sequences check that no
 * setting is lost silently.
 */
#include "platform/preferences.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointF>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <memory>

using PreferencesTest = IsolatedTest;

TEST_F(PreferencesTest, freshStoreHasNoValues) {
    Preferences &prefs = Preferences::standard();
    // A missing key is told apart from a stored false or empty value: object() gives an invalid
    // QVariant and the typed getters nullopt.
    EXPECT_FALSE(prefs.contains("TRVEditorLayout"));
    EXPECT_FALSE(prefs.object("TRVEditorLayout").isValid());
    EXPECT_EQ(prefs.boolValue("TRVPreviewOnTop"), std::nullopt);
}

TEST_F(PreferencesTest, valuesKeepTheirTypeAcrossARestart) {
    const QDateTime when = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
    {
        Preferences &prefs = Preferences::standard();
        prefs.setBool("b", false);
        prefs.setString("s", "false");
        // This is 2^53 + 1, the first whole number a double can't hold. Passed through a JSON
        // number read as a double it would come back as ...992.
        prefs.setInteger("i", 9007199254740993LL);
        prefs.setDouble("d", 0.25);
        // The length is given because the data starts with a NUL. The byte 0xff is not valid
        // UTF-8, so the data can't be stored as plain text either.
        prefs.setData("data", QByteArray("\x00\x01\xff", 3));
        prefs.setDate("date", when);
        prefs.setArray("a", QVariantList{QVariant(true), QVariant(QStringLiteral("x")), QVariant::fromValue<qint64>(3)});
        prefs.setDictionary("m", QVariantMap{{"k", QByteArray("v")}});
    }
    Preferences::resetStandard();
    Preferences &prefs = Preferences::standard();
    EXPECT_EQ(prefs.boolValue("b"), false);
    // The getters don't convert: a Boolean is no string, the text "false" is no Boolean, and 0.25
    // is not cut down to 0.
    EXPECT_EQ(prefs.stringValue("b"), std::nullopt);
    EXPECT_EQ(prefs.stringValue("s"), QStringLiteral("false"));
    EXPECT_EQ(prefs.boolValue("s"), std::nullopt);
    EXPECT_EQ(prefs.integerValue("i"), 9007199254740993LL);
    EXPECT_EQ(prefs.doubleValue("d"), 0.25);
    EXPECT_EQ(prefs.integerValue("d"), std::nullopt);
    EXPECT_EQ(prefs.dataValue("data"), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(prefs.dateValue("date"), when);
    const QVariantList list = prefs.arrayValue("a").value();
    ASSERT_EQ(list.size(), 3);
    // Values inside a list or dictionary need their type kept too; 3 has to come back as a 64-bit
    // integer and not as a double.
    EXPECT_EQ(list[0].typeId(), QMetaType::Bool);
    EXPECT_EQ(list[1].typeId(), QMetaType::QString);
    EXPECT_EQ(list[2].typeId(), QMetaType::LongLong);
    EXPECT_EQ(prefs.dictionaryValue("m").value().value("k").typeId(), QMetaType::QByteArray);
}

TEST_F(PreferencesTest, fileIsPrivateAndRewrittenWhole) {
    Preferences &prefs = Preferences::standard();
    prefs.setString("k", "v");
    // The save is made later, so the file's existence and permissions can be checked only after a
    // flush.
    prefs.flush();
    const QFileInfo info(prefs.filePath());
    ASSERT_TRUE(info.exists());
    EXPECT_EQ(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                    QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(prefs.filePath().endsWith("Ferrowick/preferences.json"));
    // No flush follows, so the reset itself has to save the removal before it reads the file
    // again.
    prefs.remove("k");
    Preferences::resetStandard();
    EXPECT_FALSE(Preferences::standard().contains("k"));
}

// A file that can't be read is kept aside under another name, whole, and
// the user is told where; the store starts empty and never writes over it.
// What isn't a regular file, or is far too large, is looked at and never
// opened or read (a FIFO would wait for ever, /dev/zero never end).
TEST_F(PreferencesTest, anUnreadableFileIsKeptAsideAndTold) {
    struct Case {
        const char *what;
        // Puts the thing at the path; false when it couldn't.
        std::function<bool(const QString &path)> place;
        // The reason the notice gives.
        QString reason;
        // Checks the entry kept aside is the very thing placed.
        std::function<void(const QString &kept)> kept;
    };
    // The bytes are captured by value because both functions run long after this helper has
    // returned.
    const auto bytesCase = [](const char *what, QByteArray bytes, QString reason) {
        return Case{what,
                    [bytes](const QString &path) {
                        QFile f(path);
                        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
                    },
                    reason,
                    [bytes](const QString &kept) {
                        QFile f(kept);
                        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                        EXPECT_EQ(f.readAll(), bytes) << "kept whole";
                    }};
    };
    const auto linkCase = [](const char *what, QString target) {
        // The link must be set aside itself. Comparing its target shows that it was moved and that
        // what it points at was left alone.
        return Case{what, [target](const QString &path) { return QFile::link(target, path); },
                    "it isn't a regular file",
                    [target](const QString &kept) { EXPECT_EQ(QFileInfo(kept).symLinkTarget(), target); }};
    };
    // lstat describes the entry itself and doesn't follow a link. The 0 for a missing entry
    // matches no file type, so the checks below then fail.
    const auto modeOf = [](const QString &path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : mode_t(0);
    };
    // Over the limit whichever way 256 MB is counted, since 256 × 1024 × 1024 is 268,435,456.
    const qint64 huge = 300'000'000;
    const Case cases[] = {
        bytesCase("not JSON", "{not json", "unterminated object"),
        bytesCase("empty", "", "illegal value"),
        bytesCase("not an object", "[1, 2]", "not a settings file"),
        {"a folder", [](const QString &path) { return QDir().mkpath(path + "/inside"); }, "it isn't a regular file",
         [](const QString &kept) { EXPECT_TRUE(QFileInfo(kept + "/inside").isDir()); }},
        {"300 MB", [huge](const QString &path) {
             QFile f(path);
             // The start looks like a settings file, so only the size can be the reason for
             // refusal. resize() extends the file without 300 MB being written by the test.
             return f.open(QIODevice::WriteOnly) && f.write("{\"values\":{") > 0 && f.resize(huge);
         }, "it is larger than 256 MB", [huge](const QString &kept) { EXPECT_EQ(QFileInfo(kept).size(), huge); }},
        {"a FIFO", [](const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         "it isn't a regular file", [modeOf](const QString &kept) { EXPECT_TRUE(S_ISFIFO(modeOf(kept))); }},
        {"a device node", [](const QString &path) {
             // Only root makes device nodes; a link to /dev/null stands in otherwise.
             return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0 ||
                    QFile::link("/dev/null", path);
         }, "it isn't a regular file", [modeOf](const QString &kept) {
             // Accepts whichever of the two was placed: the node itself, or the link used when the
             // process may not make one.
             EXPECT_TRUE(S_ISCHR(modeOf(kept)) || QFileInfo(kept).symLinkTarget() == "/dev/null");
         }},
        linkCase("a link to /dev/zero", "/dev/zero"),
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = Preferences::standardFilePath();
        QDir folder = QFileInfo(path).dir();
        // Each case starts with an empty folder, so the single entry expected below can't come
        // from the case before.
        ASSERT_TRUE(folder.removeRecursively());
        folder.mkpath(".");
        ASSERT_TRUE(c.place(path));
        // The shared store outlives the cases, so it has to be made to read the newly placed
        // entry.
        Preferences::resetStandard();
        Preferences &prefs = Preferences::standard();
        EXPECT_FALSE(prefs.contains("anything"));
        // QDir::System is needed to list FIFOs, device nodes and broken links, which entryList
        // otherwise leaves out.
        const QStringList aside =
            folder.entryList({"preferences.unreadable-*.json"}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        ASSERT_EQ(aside.size(), 1) << folder.entryList(QDir::AllEntries | QDir::System).join(", ").toStdString();
        // exists() follows links and says no for a broken one, so a link left behind has to be
        // asked for separately.
        EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink()) << "nothing is left in its place";
        c.kept(folder.filePath(aside.first()));
        const std::optional<QString> notice = prefs.unreadableFileNotice();
        ASSERT_TRUE(notice);
        // Only the start is compared, with no closing bracket after the reason, so the notice may
        // add detail there, such as where parsing stopped.
        EXPECT_TRUE(notice->startsWith("Your settings file couldn't be read (" + c.reason)) << notice->toStdString();
        EXPECT_TRUE(notice->endsWith("so Corvallo started with default settings. The file was kept as " +
                                     folder.filePath(aside.first()) + "."))
            << notice->toStdString();
        // The next save must make a regular file at the old path. Read again, it gives no notice,
        // so the user is told once and not at each start.
        prefs.setBool("x", true);
        Preferences::resetStandard();
        EXPECT_EQ(Preferences::standard().boolValue("x"), true);
        EXPECT_EQ(Preferences::standard().unreadableFileNotice(), std::nullopt);
        EXPECT_TRUE(QFileInfo::exists(folder.filePath(aside.first())) || QFileInfo(folder.filePath(aside.first())).isSymLink())
            << "the kept entry stays";
    }
}

// A link the user made to a settings file elsewhere is still read and written through.
TEST_F(PreferencesTest, aLinkToARegularFileIsReadAndWrittenThrough) {
    const QString path = Preferences::standardFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString elsewhere = makeFolder("elsewhere") + "/settings.json";
    QFile f(elsewhere);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"format":1,"values":{"b":{"type":"bool","value":true}}})");
    f.close();
    ASSERT_TRUE(QFile::link(elsewhere, path));
    Preferences::resetStandard();
    EXPECT_EQ(Preferences::standard().boolValue("b"), true);
    EXPECT_EQ(Preferences::standard().unreadableFileNotice(), std::nullopt);
    Preferences::standard().setString("s", "x");
    Preferences::standard().flush();
    // A save that renamed its new file over this path would turn the link into a regular file and
    // leave the user's own file out of date. The new file has to replace the link's target
    // instead.
    EXPECT_EQ(QFileInfo(path).symLinkTarget(), elsewhere);
    // Reads through the link once more, so "s" must have reached the file elsewhere.
    Preferences::resetStandard();
    EXPECT_EQ(Preferences::standard().stringValue("s"), QStringLiteral("x"));
}

// Values of a kind this version doesn't know are written back as they were.
TEST_F(PreferencesTest, valuesOfUnknownKindsSurviveASave) {
    const QString path = Preferences::standardFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // "colour" is a type the store can't read, next to a Boolean that it can. The one must not
    // spoil the other.
    f.write(R"({"format":1,"values":{"later":{"type":"colour","value":"#123456"},"b":{"type":"bool","value":true}}})");
    f.close();
    Preferences::resetStandard();
    Preferences &prefs = Preferences::standard();
    EXPECT_EQ(prefs.boolValue("b"), true);
    // To callers the key doesn't exist, yet its entry has to be kept for writing back.
    EXPECT_FALSE(prefs.contains("later"));
    prefs.setString("s", "x");
    prefs.flush();
    // The raw JSON is read here because the store itself hides the entry.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject values = QJsonDocument::fromJson(f.readAll()).object().value("values").toObject();
    f.close();
    EXPECT_EQ(values.value("later").toObject(), QJsonObject({{"type", "colour"}, {"value", "#123456"}}));
    // Removing has to reach the hidden entry as well, although contains() denies it. Otherwise it
    // would come back with each save.
    prefs.remove("later");
    Preferences::resetStandard();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QJsonDocument::fromJson(f.readAll()).object().value("values").toObject().contains("later"));
}

// A save that can't reach the disk is announced once for a run of failures
// with the same reason, and a later one that works clears it. (What stays on
// disk is checked on a full file system.)
TEST_F(PreferencesTest, aFailedSaveIsAnnouncedOnce) {
    Preferences &prefs = Preferences::standard();
    prefs.setString("kept", "yes");
    prefs.flush();
    const QString path = prefs.filePath();
    // A folder in the file's place: nothing can be renamed over it.
    ASSERT_TRUE(QFile::remove(path));
    // The folder isn't empty, so it can't be replaced or removed in passing, and the check for
    // "inside" below shows that it was left alone.
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));
    QSignalSpy failures(&prefs, &Preferences::saveFailed);
    prefs.setString("kept", "no");
    prefs.setString("kept", "still no");
    // No flush comes before this, so the answer has to cover both writes made just above.
    EXPECT_FALSE(prefs.lastSaveSucceeded());
    // One announcement, whether the two writes went in one save or in two, since the reason is the
    // same.
    ASSERT_EQ(failures.size(), 1);
    const QString message = failures.first().first().toString();
    EXPECT_TRUE(message.startsWith("Your settings couldn't be saved to " + path + ": ")) << message.toStdString();
    EXPECT_TRUE(message.endsWith(". The file keeps the settings saved before.")) << message.toStdString();
    EXPECT_EQ(prefs.lastSaveError(), message);
    EXPECT_TRUE(QFileInfo(path + "/inside").isDir());
    // The new file is written under another name before the rename, so a rename that fails must
    // also clean that file up. Hidden files are listed in case its name starts with a dot.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList())
        << "no temporary is left";
    ASSERT_TRUE(QDir(path).removeRecursively());
    // With the folder gone the same store recovers by itself: the next write saves, clears the
    // error and announces nothing.
    prefs.setString("kept", "at last");
    EXPECT_TRUE(prefs.lastSaveSucceeded());
    EXPECT_EQ(prefs.lastSaveError(), std::nullopt);
    EXPECT_EQ(failures.size(), 1);
}

TEST_F(PreferencesTest, aResetReadsTheFileAgainIntoTheSameStore) {
    Preferences &before = Preferences::standard();
    before.setString("k", "v");
    Preferences::resetStandard();
    // The address stays the same, so references taken before a reset remain usable, as this one is
    // below.
    EXPECT_EQ(&Preferences::standard(), &before);
    EXPECT_EQ(before.stringValue("k"), QStringLiteral("v"));
    ASSERT_TRUE(QFile::remove(before.filePath()));
    Preferences::resetStandard();
    // With the file gone the reset leaves the store empty; the value held in memory must not
    // survive or be written back.
    EXPECT_FALSE(before.contains("k"));
    before.setBool("x", true);
    EXPECT_TRUE(before.lastSaveSucceeded());
}

TEST_F(PreferencesTest, unsupportedTypesAreRefused) {
    Preferences &prefs = Preferences::standard();
    EXPECT_FALSE(prefs.setValue("p", QVariant(QPointF(1, 2))));
    EXPECT_FALSE(prefs.contains("p"));
    // A plain int is accepted and read back through the 64-bit getter, while a point has no stored
    // form, so setValue returns false and keeps nothing.
    EXPECT_TRUE(prefs.setValue("n", QVariant(int(7))));
    EXPECT_EQ(prefs.integerValue("n"), 7);
}

TEST_F(PreferencesTest, writesAnnounceTheKey) {
    Preferences &prefs = Preferences::standard();
    QStringList seen;
    QObject::connect(&prefs, &Preferences::changed, [&](const QString &k) { seen << k; });
    prefs.setInteger("a", 1);
    prefs.remove("a");
    prefs.remove("a");
    // Three calls, two announcements: the second removal finds no key and changes nothing, so it
    // stays silent.
    EXPECT_EQ(seen, (QStringList{"a", "a"}));
}

// A write saved soon is read at once, reaches the disk with the writes made
// meanwhile, and is never lost when the store ends before its save.
TEST_F(PreferencesTest, aWriteSavedSoonReachesTheDiskShortlyAfter_orWhenTheStoreEnds) {
    const QString path = QDir(makeFolder("soon")).filePath("preferences.json");
    // Builds a separate store on the same path for each look, so it sees what the file holds and
    // not what prefs keeps in memory.
    auto onDisk = [&](const QString &key) { return Preferences(path).object(key); };
    {
        Preferences prefs(path);
        prefs.setDataSoon("a", "1");
        prefs.setDataSoon("a", "2");
        EXPECT_EQ(prefs.dataValue("a"), QByteArray("2")) << "kept at once";
        // This must come before waitUntil, which lets the event loop run and with it the save.
        EXPECT_FALSE(onDisk("a").isValid()) << "not saved before the event loop runs";
        ASSERT_TRUE(waitUntil([&] { return onDisk("a") == QByteArray("2"); }, 5000));

        prefs.setDataSoon("b", "3");
        // setString asks for the earlier save, which writes the whole store, so "b" can't stay
        // behind once "c" is on disk.
        prefs.setString("c", "now");
        ASSERT_TRUE(waitUntil([&] { return onDisk("c") == QStringLiteral("now"); }, 5000));
        EXPECT_EQ(onDisk("b"), QByteArray("3")) << "a save in the same turn takes the waiting write along";

        // The block ends with this write still waiting, so the destructor has to save it.
        prefs.setDataSoon("d", "4");
    }
    EXPECT_EQ(onDisk("d"), QByteArray("4")) << "saved when the store ended";
    EXPECT_EQ(Preferences(path).stringValue("c"), QStringLiteral("now"));
}

namespace {

// Counts the saves of a file: each one renames a new file over it.
class SaveCounter {
public:
    // The folder is watched and not the file: each save puts a new file under the name, and a
    // watch on the old file would miss the saves after that. Without IN_NONBLOCK the read in
    // saves() would hang once the queue is empty.
    explicit SaveCounter(const QString &path) : m_name(QFile::encodeName(QFileInfo(path).fileName())) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // IN_MOVED_TO reports the rename into place, so creating and writing the temporary file is
        // not counted.
        if (m_fd >= 0) ::inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(path).absolutePath()).constData(), IN_MOVED_TO);
    }
    ~SaveCounter() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool isValid() const { return m_fd >= 0; }
    // Returns the total since construction, not since the last call: it adds the events waiting
    // now to m_saves. Events queue in the kernel between calls, so none need be watched for live.
    int saves() {
        // Read as inotify_event records below, so the buffer needs their alignment. One read may
        // return several records.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // The name is padded with NULs up to len, so it is taken as a C string, which ends
                // at the first one. Comparing it leaves out renames of other files in the folder.
                if (event->len && QByteArray(event->name) == m_name) ++m_saves;
                // Records differ in length: the next one starts after the fixed part plus len,
                // padding included.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_saves;
    }

private:
    QByteArray m_name;
    int m_fd = -1;
    int m_saves = 0;
};

} // namespace

// The writes of one turn of the event loop go in one save, made off the
// calling thread: a write returns before a large file is encoded or synced.
TEST_F(PreferencesTest, aBurstOfWritesIsOneSave_madeWithoutTheCallerWaiting) {
    const QString path = QDir(makeFolder("burst")).filePath("preferences.json");
    Preferences prefs(path);
    prefs.setData("library", QByteArray(64 * 1024 * 1024, 'L'));
    // Gets the first large save done before the counter starts, so that it doesn't count towards
    // the burst.
    prefs.flush();
    SaveCounter counter(path);
    ASSERT_TRUE(counter.isValid());

    // Each save of this file encodes 85 MB of Base64 and syncs it: far more than a write may take.
    QElapsedTimer slowest;
    qint64 longestMs = 0;
    for (int i = 0; i < 200; ++i) {
        slowest.start();
        prefs.setInteger("count", i);
        // Keeps the slowest single write. A total or an average could hide one write that waited
        // for a save.
        longestMs = std::max(longestMs, slowest.elapsed());
    }
    EXPECT_LT(longestMs, 500) << "a write waited for a save";
    // The loop's last value, read from memory while the file may still hold none of the burst.
    EXPECT_EQ(prefs.integerValue("count"), 199) << "read back at once";
    ASSERT_TRUE(waitUntil([&] { return counter.saves() >= 1; }, 60000));
    // Posted work and a flush give a needless second save the chance to happen before the exact
    // count below.
    ASSERT_TRUE(runPostedWork());
    prefs.flush();
    EXPECT_EQ(counter.saves(), 1) << "one save for the burst";
    EXPECT_EQ(Preferences(path).integerValue("count"), 199);

    // Writes made while a save runs go in the next one, together.
    prefs.setBool("first", true);
    ASSERT_TRUE(runPostedWork());
    for (int i = 0; i < 50; ++i) {
        prefs.setInteger("count", 1000 + i);
        // Ends the turn after each write, so that each could start a save of its own, unlike the
        // burst above, which stayed within one turn.
        QCoreApplication::processEvents();
    }
    prefs.flush();
    // One save from the burst, at most one for "first" and at most one for each of the 50 turns:
    // 52 in all. Writes that arrive during a save share the next one, so the number is usually
    // lower and depends on the disk; only the upper limit is fixed.
    EXPECT_LE(counter.saves(), 1 + 51) << "never more saves than turns";
    const Preferences reread(path);
    EXPECT_EQ(reread.boolValue("first"), true);
    // The last of the 50 writes is 1000 + 49. Sharing saves may drop values in between but never
    // the final one.
    EXPECT_EQ(reread.integerValue("count"), 1049);
}

// Random writes, removals and later saves across turns of the event loop,
// with the store ended and read again at random: the file always ends up
// holding exactly what the store held.
TEST_F(PreferencesTest, fuzzNothingWrittenIsLost) {
    const QString path = QDir(makeFolder("fuzz")).filePath("preferences.json");
    // Fixed seeds make a failure repeatable, and the trace names the seed that caused it.
    for (const quint32 seed : {1u, 7u, 20261217u}) {
        SCOPED_TRACE(seed);
        // The seeds share one path, and the model below starts empty, so the store must as well.
        QFile::remove(path);
        QRandomGenerator random(seed);
        // The model: each write or removal is made here too, while turns of the event loop and
        // restarts leave it as it is, because they must not change what the store holds.
        QVariantMap expected;
        auto prefs = std::make_unique<Preferences>(path);
        for (int step = 0; step < 400; ++step) {
            // Only twelve keys, so that writes, later saves and removals often hit the same key
            // while an earlier change still waits.
            const QString key = QStringLiteral("k%1").arg(random.bounded(12));
            // Of eight equally likely numbers, 0 to 3 pick the cases named here and 4 to 7 fall to
            // the default, so half of the steps write an integer. A restart needs a second draw
            // and comes about once in 32 steps.
            switch (random.bounded(8)) {
            case 0:
                prefs->remove(key);
                expected.remove(key);
                break;
            case 1: {
                // The length runs from 0 to 4999, so empty data, which must not be taken for a
                // missing key, can come up as well.
                const QByteArray data(int(random.bounded(5000)), char('a' + random.bounded(26)));
                prefs->setDataSoon(key, data);
                expected.insert(key, data);
                break;
            }
            case 2:
                QCoreApplication::processEvents();
                break;
            case 3:
                if (random.bounded(4) == 0) {
                    // Ended and made again: what waited is saved first.
                    prefs.reset();
                    // The old store is ended on its own line first. Assigning alone would build
                    // the new store, which reads the file, before the old one had saved its
                    // waiting writes.
                    prefs = std::make_unique<Preferences>(path);
                }
                break;
            default: {
                // Dropping one bit leaves 63, so the value always fits a qint64 and is never
                // negative.
                const qint64 value = random.generate64() >> 1;
                prefs->setInteger(key, value);
                expected.insert(key, QVariant::fromValue<qint64>(value));
                break;
            }
            }
            // Checked after each step, so a value that goes missing from memory shows at the step
            // that lost it and not just at the end.
            for (auto it = expected.begin(); it != expected.end(); ++it) ASSERT_EQ(prefs->object(it.key()), it.value());
        }
        // Ending the store saves what still waits, so it must come before the file is read again.
        prefs.reset();
        const Preferences reread(path);
        // Goes over all twelve possible keys and not just those in the model. For a removed or
        // never written key both sides are an invalid QVariant, so a removal that didn't reach the
        // file shows here.
        for (int k = 0; k < 12; ++k) {
            const QString key = QStringLiteral("k%1").arg(k);
            EXPECT_EQ(reread.object(key), expected.value(key)) << key.toStdString();
        }
    }
}
