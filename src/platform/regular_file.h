#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

// Reads of project files, which anyone who can write in the project chooses:
// only regular files are opened, so a FIFO, a device node or a socket never
// blocks a reader nor feeds it without end, and no read goes past the size
// the file had when it was opened.

// "<name> isn't a regular file."
QString notRegularFileText(const QString &path);

// A regular file open for reading, or why there is none.
class RegularFile {
public:
    // Opens without waiting (O_NONBLOCK, so a FIFO without a writer can't
    // block), following links, then keeps the file, in blocking mode again,
    // only when fstat says it is a regular file.
    explicit RegularFile(const QString &path);
    // The same for the entry `name` of the folder open as `folderFd`, which
    // must not be a link.
    RegularFile(int folderFd, const QByteArray &name);
    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Whether the path names something other than a regular file.
    bool isNotRegular() const { return m_notRegular; }
    // Why it isn't open, or why the last read failed: the system's reason, or
    // notRegularFileText's sentence.
    const QString &error() const { return m_error; }
    // The size the file had when it was opened.
    qint64 size() const { return m_size; }
    int fd() const { return m_fd; }

    // Reads from the current offset up to `count` bytes, never past size();
    // false with error() set when a read fails.
    bool read(qint64 count, QByteArray &into);

private:
    void keepIfRegular(int fd, const QString &path);

    int m_fd = -1;
    qint64 m_size = 0;
    qint64 m_offset = 0;
    bool m_notRegular = false;
    QString m_error;
};

// A whole regular file read into memory, when it has at most `limit` bytes.
struct RegularFileRead {
    enum class Outcome { read, tooLarge, failed };
    Outcome outcome = Outcome::failed;
    QByteArray bytes;
    qint64 size = 0; // the file's size, also when it was too large to read
    bool notRegular = false;
    QString error;   // when failed
};
RegularFileRead readRegularFile(const QString &path, qint64 limit);

// A regular file as a read-only device that ends at the size the file had
// when it was opened, however the file grows meanwhile. Open when the path
// names a regular file; else error() says why.
class RegularFileDevice : public QIODevice {
public:
    explicit RegularFileDevice(const QString &path);
    bool isNotRegular() const { return m_file.isNotRegular(); }
    const QString &error() const { return m_file.error(); }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_file.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    RegularFile m_file;
};
