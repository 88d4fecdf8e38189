/*
 * Checks that only regular files are read, up to a byte limit, and that a read stops at the size
 * the file had when opened. The first test sends a table of paths through readRegularFile; the
 * second reads a growing file through RegularFile and RegularFileDevice.
 */
#include "platform/regular_file.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class RegularFileTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        folder = makeFolder("project");
    }
    QString at(const QString &name) const { return folder + "/" + name; }
    QString folder;
};

TEST_F(RegularFileTest, onlyRegularFilesAreReadAndNeverPastTheLimit) {
    QFile text(at("page.html"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("<p>hi</p>");
    text.close();
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("pipe.html")).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("stalled.html")).constData(), 0600), 0);
    // O_RDWR lets Linux open the FIFO with no reader there. The descriptor stays open until the
    // rows are done, so a reader would get <p> and then wait, never reaching an end of file.
    const int writer = ::open(QFile::encodeName(at("stalled.html")).constData(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "<p>", 3), 3);
    QFile sparse(at("huge.html"));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    // Sets the length without writing data, so the 1.5 GB row needs hardly any disk space where
    // files may have holes.
    ASSERT_TRUE(sparse.resize(1536LL * 1024 * 1024));
    sparse.close();
    ASSERT_TRUE(QFile::link(at("page.html"), at("alias.html")));

    using O = RegularFileRead::Outcome;
    // For a file over the limit, size still gives its full length while bytes stays empty.
    struct Row {
        QString what;
        QString path;
        O outcome;
        QByteArray bytes;
        qint64 size;
        QString error;
    };
    const Row rows[] = {
        {"a regular file", at("page.html"), O::read, "<p>hi</p>", 9, {}},
        {"a link to one", at("alias.html"), O::read, "<p>hi</p>", 9, {}},
        {"a FIFO without a writer", at("pipe.html"), O::failed, {}, 0, "pipe.html isn't a regular file."},
        {"a FIFO whose writer stalls", at("stalled.html"), O::failed, {}, 0, "stalled.html isn't a regular file."},
        {"a device that never ends", "/dev/zero", O::failed, {}, 0, "zero isn't a regular file."},
        {"a folder", folder, O::failed, {}, 0, "project isn't a regular file."},
        {"a sparse 1.5 GB file", at("huge.html"), O::tooLarge, {}, 1536LL * 1024 * 1024, {}},
        {"nothing", at("missing.html"), O::failed, {}, 0, "No such file or directory"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what.toStdString());
        const RegularFileRead read = readRegularFile(row.path, 4 * 1024 * 1024);
        EXPECT_EQ(read.outcome, row.outcome);
        EXPECT_EQ(read.bytes, row.bytes);
        EXPECT_EQ(read.size, row.size);
        EXPECT_EQ(read.error, row.error);
        // The missing file fails too, but for another reason, so notRegular must be false there.
        EXPECT_EQ(read.notRegular, row.error.endsWith("isn't a regular file."));
    }
    ::close(writer);
}

TEST_F(RegularFileTest, readsEndAtTheSizeTheFileHadWhenOpened) {
    QFile growing(at("log.txt"));
    // Unbuffered sends each write to the file at once: both readers open it at 10 bytes, before
    // the next 24 arrive.
    ASSERT_TRUE(growing.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    growing.write("0123456789");

    RegularFile file(at("log.txt"));
    RegularFileDevice device(at("log.txt"));
    ASSERT_TRUE(file.isOpen());
    ASSERT_TRUE(device.isOpen());
    growing.write("more bytes written later");
    QByteArray bytes;
    // Reads append to bytes: first 4, then the 6 that are left. Asking for 1000 still succeeds.
    ASSERT_TRUE(file.read(4, bytes));
    ASSERT_TRUE(file.read(1000, bytes));
    EXPECT_EQ(bytes, QByteArray("0123456789"));
    EXPECT_EQ(device.readAll(), QByteArray("0123456789"));
    EXPECT_TRUE(device.atEnd());

    RegularFileDevice pipe("/dev/zero");
    EXPECT_FALSE(pipe.isOpen());
    EXPECT_TRUE(pipe.isNotRegular());
    EXPECT_EQ(pipe.error(), QString("zero isn't a regular file."));
}

} // namespace
